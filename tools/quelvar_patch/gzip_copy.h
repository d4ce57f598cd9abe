// Writing a gzip copy of a file, for a server that sends stored copies to the
// clients that ask instead of compressing each answer.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace quelvar::tools {

// Writes the file open as `source` (read from its start; `source_name` names
// it in errors) gzip-coded to `dest` when the copy takes at most `max_ratio`
// of the original's size, and answers the copy's size. Answers nothing,
// leaving no `dest`, when it would be larger: data that does not shrink is
// given up on early, so a large archive costs little more than one read.
// Throws std::runtime_error naming the file when a read or write fails.
std::optional<std::uint64_t> write_gzip_copy(int source, const std::string& source_name, const std::string& dest,
                                             double max_ratio);
// The same into the file open as `dest` (`dest_name` names it in errors);
// when it answers nothing, the caller removes that file.
std::optional<std::uint64_t> write_gzip_copy(int source, const std::string& source_name, int dest,
                                             const std::string& dest_name, double max_ratio);

// The MD5 (hex) of what the gzip file open as `copy` decompresses to, or
// nullopt when it is no whole gzip stream (damaged, cut, trailing bytes).
std::optional<std::string> gzip_content_md5(int copy, const std::string& name);

}  // namespace quelvar::tools
