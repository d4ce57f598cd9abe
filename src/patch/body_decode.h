// Turns a download answer's body into the file's content: gzip coding when
// announced exactly as "gzip", then the first member of a ZIP archive when
// the result starts with "PK".
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace quelvar::patch {

struct DecodedBody {
  enum Outcome { Content, NoMembers, Failed } outcome = Content;
  std::string content;  // with Content: the bytes to write
  std::string error;    // with Failed: why
};

// `limit` is the entry's listed size (0: unknown). Content that would pass it
// cannot match the list, so decoding stops there and the attempt fails.
DecodedBody decode_body(std::string body, std::string_view content_encoding, std::uint64_t limit);

}  // namespace quelvar::patch
