// Writing a one-member ZIP archive (stored, not compressed) around a file.
// The launcher unpacks any download that is a ZIP archive, so a file that is
// itself one must travel inside another; the publishing tool makes these.
#pragma once

#include <cstdint>
#include <string>

namespace quelvar::tools {

// Writes `dest` as a ZIP archive whose only member, named `member_name`
// (UTF-8), holds the bytes of `source` unchanged. Throws std::runtime_error
// naming the file; files of 4 GiB and more are refused (no ZIP64).
void write_stored_zip(const std::string& source, const std::string& member_name, const std::string& dest);
// The same for the file open as `source` (read from its start; `source_name`
// names it in errors).
void write_stored_zip(int source, const std::string& source_name, const std::string& member_name,
                      const std::string& dest);
// The same into the file open as `dest` (`dest_name` names it in errors).
void write_stored_zip(int source, const std::string& source_name, const std::string& member_name, int dest,
                      const std::string& dest_name);

// Where the member's bytes start in what write_stored_zip writes: they are
// stored as they are, so a range of the member is a range of the wrapper.
std::uint64_t stored_zip_data_offset(const std::string& member_name);

}  // namespace quelvar::tools
