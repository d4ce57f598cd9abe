// How much a folder's volume can still take.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace quelvar::platform {

// The bytes this user may still write on the volume that holds `folder`
// (quotas and reserved blocks taken off); nullopt when the system does not say.
std::optional<std::uint64_t> free_space(const std::string& folder);

}  // namespace quelvar::platform
