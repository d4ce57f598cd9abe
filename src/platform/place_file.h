// Moves a finished temporary file onto its target in one step.
#pragma once

#include <filesystem>

namespace quelvar::platform {

// Replaces `target` by `source` atomically (rename over it): a reader sees
// the old file or the new one, never none. Throws std::filesystem_error.
void place_file(const std::filesystem::path& source, const std::filesystem::path& target);

}  // namespace quelvar::platform
