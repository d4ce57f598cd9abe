// The two hardware probes: the machine's facts with a recommended quality
// preset, and the graphics adapters with a recommended rendering mode. Neither
// fails: every measurement has its own fall-back.
#pragma once

#include <array>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/process/command.h"

namespace quelvar::gamecfg {

struct SystemSpecs {
  double ram_gb = 0.0;
  int cpu_cores = 1;
  std::string cpu_name = "Unknown";
  int screen_w = 1024;
  int screen_h = 768;
  std::string gpu_name = "No detectada";
  std::string recommended = "LOW";
};

struct GpuInfo {
  std::vector<std::string> gpus;
  bool has_dedicated = false;
  std::string recommended_mode = "COMPATIBLE";
};

// Names that mark a dedicated graphics card, matched as substrings ignoring case.
inline constexpr std::array<std::string_view, 9> DEDICATED_GPU_KEYWORDS = {
    "NVIDIA", "GeForce", "RTX", "GTX", "Radeon RX", "Radeon R7", "Radeon R9", "Radeon Pro", "Arc A"};

// The adapter query: prints a "Name" header, then one adapter per line
// (wmic on Windows; the PCI display controllers on Linux).
inline const char* const ADAPTER_QUERY_COMMAND = platform::VIDEO_ADAPTER_QUERY;
inline constexpr std::chrono::milliseconds ADAPTER_QUERY_LIMIT{5000};

// Which query the probes run; tests point it at stand-in commands.
struct AdapterQuery {
  std::string command_line = ADAPTER_QUERY_COMMAND;
  std::chrono::milliseconds limit = ADAPTER_QUERY_LIMIT;
};

// The adapter names in the query's order (possibly none); nullopt when the
// query cannot start, exits non-zero or outlives `limit`. Only for this
// system's own query: when it fails or names nothing, the system's own list
// of adapters stands in (wmic is leaving Windows).
std::optional<std::vector<std::string>> list_video_adapters();
std::optional<std::vector<std::string>> list_video_adapters(
    const std::string& command_line, std::chrono::milliseconds limit = ADAPTER_QUERY_LIMIT);

// Output to names: decode UTF-16 output (wmic's), drop invalid UTF-8, split
// at LF, trim blanks, tabs and CR, drop empty pieces and the exact header
// "Name".
std::vector<std::string> parse_adapter_names(std::string_view output);

bool is_dedicated_adapter(std::string_view name);

// To the nearest tenth, an exact half to the even tenth (7.25 -> 7.2).
double round_to_tenth(double value);

// "HIGH" from 8.0, "MEDIUM" from 4.0, else "LOW".
std::string recommend_preset(double ram_gb);

// "cpu_cores" and "cpu_name" from the two queries' answers (nullopt: the
// query failed, and then both keys fall back together).
std::pair<int, std::string> processor_fields(std::optional<int> cores,
                                             const std::optional<std::string>& description);

// The GpuInfo for a query's answer; the fall-back record for nullopt.
GpuInfo gpu_info_from(const std::optional<std::vector<std::string>>& adapters);

SystemSpecs detect_system_specs(const AdapterQuery& query = {});
GpuInfo detect_gpu_type(const AdapterQuery& query = {});

// The records as the page receives them, keys in their fixed order.
nlohmann::ordered_json to_json(const SystemSpecs& specs);

}  // namespace quelvar::gamecfg
