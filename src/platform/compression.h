// gzip and ZIP reading from memory, behind our own seam (zlib and libzip on
// Linux). Both stop once their output passes `limit` bytes (0: no limit), so
// a body that decodes without bound cannot take the launcher's memory.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace quelvar::platform {

enum class GunzipResult { Ok, NotGzip, OverLimit };

// Decodes every gzip member of `data` into `out`. NotGzip for anything that
// is not a complete gzip stream (bad header, damaged data, trailing bytes).
GunzipResult gunzip(std::string_view data, std::string& out, std::uint64_t limit = 0);

enum class ZipResult {
  Extracted,     // the first member of the central directory is in `out`
  NoMembers,     // a valid archive that lists no member
  NotAnArchive,  // no valid end record or central directory, an inconsistent
                 // local header, or a CRC-32 mismatch
  Failed,        // encrypted, unsupported method, damaged stream, over the limit
};

ZipResult unzip_first_member(std::string_view archive, std::string& out, std::string& error,
                             std::uint64_t limit = 0);

}  // namespace quelvar::platform
