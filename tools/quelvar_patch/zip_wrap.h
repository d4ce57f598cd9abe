// Writing a one-member ZIP archive (stored, not compressed) around a file.
// The launcher unpacks any download that is a ZIP archive, so a file that is
// itself one must travel inside another; the publishing tool makes these.
#pragma once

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

}  // namespace quelvar::tools
