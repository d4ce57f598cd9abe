#include <sys/sysinfo.h>
#include <unistd.h>

#include <fstream>
#include <string_view>

#include "platform/system/sysinfo.h"
#include "util/text.h"

namespace quelvar::platform {

namespace {

// The value of the first "key : value" line of a /proc file with that key.
std::optional<std::string> proc_field(const char* file, std::string_view key, bool& readable) {
  std::ifstream in(file);
  readable = static_cast<bool>(in);
  std::string line;
  while (std::getline(in, line)) {
    std::size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    if (util::trim(std::string_view(line).substr(0, colon)) != key) continue;
    return std::string(util::trim(std::string_view(line).substr(colon + 1)));
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::uint64_t> total_physical_memory() {
  struct sysinfo info {};
  if (sysinfo(&info) == 0 && info.totalram > 0)
    return static_cast<std::uint64_t>(info.totalram) * info.mem_unit;
  bool readable = false;
  auto total = proc_field("/proc/meminfo", "MemTotal", readable);  // "16318412 kB"
  if (!total) return std::nullopt;
  std::string_view digits = util::trim(*total);
  if (digits.ends_with("kB")) digits = util::trim(digits.substr(0, digits.size() - 2));
  if (!util::is_all_digits(digits) || digits.size() > 15) return std::nullopt;
  return std::stoull(std::string(digits)) * 1024;
}

std::optional<int> logical_processor_count() {
  long count = sysconf(_SC_NPROCESSORS_ONLN);
  if (count < 0) return std::nullopt;
  return static_cast<int>(count);
}

std::optional<std::string> processor_description() {
  bool readable = false;
  auto name = proc_field("/proc/cpuinfo", "model name", readable);
  if (!readable) return std::nullopt;
  return name.value_or(std::string());
}

}  // namespace quelvar::platform
