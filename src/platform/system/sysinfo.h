// Facts about the machine for the hardware probe. Each query answers nullopt
// when it cannot be made.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace quelvar::platform {

// Total physical memory in bytes.
std::optional<std::uint64_t> total_physical_memory();

// Logical processors online; 0 when the system gives none.
std::optional<int> logical_processor_count();

// The processor's description (for instance "Intel(R) Core(TM) i5-8400 CPU @
// 2.80GHz"); empty when the system names none.
std::optional<std::string> processor_description();

}  // namespace quelvar::platform
