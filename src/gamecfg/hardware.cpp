#include "gamecfg/hardware.h"

#include <cmath>
#include <tuple>

#include "platform/process/command.h"
#include "platform/system/screen.h"
#include "platform/system/sysinfo.h"
#include "util/text.h"

namespace quelvar::gamecfg {

std::optional<std::vector<std::string>> list_video_adapters() {
  return list_video_adapters(ADAPTER_QUERY_COMMAND, ADAPTER_QUERY_LIMIT);
}

std::optional<std::vector<std::string>> list_video_adapters(const std::string& command_line,
                                                            std::chrono::milliseconds limit) {
  platform::CommandResult result = platform::run_shell_query(command_line, limit);
  std::optional<std::vector<std::string>> names;
  if (result.succeeded()) names = parse_adapter_names(result.output);
  if ((!names || names->empty()) && command_line == ADAPTER_QUERY_COMMAND) {
    if (auto listing = platform::list_adapters_directly()) return parse_adapter_names(*listing);
  }
  return names;
}

std::vector<std::string> parse_adapter_names(std::string_view output) {
  std::string text = util::drop_invalid_utf8(platform::decode_query_output(output));
  std::vector<std::string> names;
  std::string_view rest = text;
  while (true) {
    std::size_t lf = rest.find('\n');
    std::string_view piece = rest.substr(0, lf);
    while (!piece.empty() && (piece.front() == ' ' || piece.front() == '\t' || piece.front() == '\r'))
      piece.remove_prefix(1);
    while (!piece.empty() && (piece.back() == ' ' || piece.back() == '\t' || piece.back() == '\r'))
      piece.remove_suffix(1);
    if (!piece.empty() && piece != "Name") names.emplace_back(piece);
    if (lf == std::string_view::npos) break;
    rest.remove_prefix(lf + 1);
  }
  return names;
}

bool is_dedicated_adapter(std::string_view name) {
  std::string lower = util::to_lower_ascii(name);
  for (std::string_view keyword : DEDICATED_GPU_KEYWORDS)
    if (lower.find(util::to_lower_ascii(keyword)) != std::string::npos) return true;
  return false;
}

double round_to_tenth(double value) {
  if (!std::isfinite(value)) return value;
  // value * 10 is rounded once; its exact error tells which way a product
  // that lands on a half really lies, so the result is that of the exact
  // decimal value (0.35, stored just below, goes to 0.3).
  double product = value * 10.0;
  double error = std::fma(value, 10.0, -product);
  double tenths = std::nearbyint(product);  // ties to even in the default mode
  if (std::fabs(product - tenths) == 0.5 && error != 0.0)
    tenths = error > 0 ? std::ceil(product) : std::floor(product);
  return tenths / 10.0;
}

std::string recommend_preset(double ram_gb) {
  if (ram_gb >= 8.0) return "HIGH";
  if (ram_gb >= 4.0) return "MEDIUM";
  return "LOW";
}

std::pair<int, std::string> processor_fields(std::optional<int> cores,
                                             const std::optional<std::string>& description) {
  if (!cores || !description) return {1, "Unknown"};
  return {*cores > 0 ? *cores : 1, description->empty() ? "Unknown" : *description};
}

GpuInfo gpu_info_from(const std::optional<std::vector<std::string>>& adapters) {
  GpuInfo info;
  if (!adapters) return info;
  info.gpus = *adapters;
  for (const auto& name : info.gpus)
    if (is_dedicated_adapter(name)) info.has_dedicated = true;
  info.recommended_mode = info.has_dedicated ? "NATIVE" : "COMPATIBLE";
  return info;
}

SystemSpecs detect_system_specs(const AdapterQuery& query) {
  SystemSpecs specs;
  if (auto bytes = platform::total_physical_memory())
    specs.ram_gb = round_to_tenth(static_cast<double>(*bytes) / 1073741824.0);

  std::tie(specs.cpu_cores, specs.cpu_name) =
      processor_fields(platform::logical_processor_count(), platform::processor_description());

  // Set by the window; without one (the console) the size cannot be asked.
  if (auto screen = platform::primary_screen_size()) {
    specs.screen_w = screen->first;
    specs.screen_h = screen->second;
  }

  auto adapters = list_video_adapters(query.command_line, query.limit);
  if (adapters && !adapters->empty()) specs.gpu_name = adapters->front();

  specs.recommended = recommend_preset(specs.ram_gb);
  return specs;
}

GpuInfo detect_gpu_type(const AdapterQuery& query) {
  return gpu_info_from(list_video_adapters(query.command_line, query.limit));
}

nlohmann::ordered_json to_json(const SystemSpecs& specs) {
  return {{"ram_gb", specs.ram_gb},         {"cpu_cores", specs.cpu_cores},
          {"cpu_name", specs.cpu_name},     {"screen_w", specs.screen_w},
          {"screen_h", specs.screen_h},     {"gpu_name", specs.gpu_name},
          {"recommended", specs.recommended}};
}

}  // namespace quelvar::gamecfg
