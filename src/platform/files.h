// File operations that need more than the standard library offers: whole-file
// replacement that never leaves a partial file, and copies that keep times.
#pragma once

#include <string>
#include <string_view>

namespace quelvar::platform {

// Writes `bytes` to `path` through a temporary file in the same folder,
// flushed to disk and then renamed over `path`: readers see the old content
// or the new, never a part. Throws std::runtime_error naming the file; the
// old file then stays.
void write_file_atomic(const std::string& path, std::string_view bytes);

// Copies `from` to `to`, replacing `to`, and gives the copy the source's
// access and modification times and permission bits (read-only included). Throws std::runtime_error naming the file;
// a copy that fails part way may leave `to` incomplete.
void copy_file_keep_times(const std::string& from, const std::string& to);

}  // namespace quelvar::platform
