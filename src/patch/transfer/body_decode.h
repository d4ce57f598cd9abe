// Turns a download answer's body into the file's content as it arrives:
// gzip coding when announced exactly as "gzip", then the first member of a
// ZIP archive when the result starts with "PK". Nothing is held whole in
// memory: a gzip-coded body is inflated straight into the temporary file
// while the raw body is kept in a scratch file in case it is no gzip after
// all, and a ZIP archive is kept in a scratch file until its member is read.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/files/files.h"

namespace quelvar::patch {

// The most bytes an entry's body, decoded content or ZIP member may take:
// the listed size plus room for a container or an error page, or, with no
// listed size, 4 GiB: past anything a 32-bit game client can read as one
// file, while a server that sends without end still stops somewhere.
inline constexpr std::uint64_t UNLISTED_SIZE_CEILING = std::uint64_t{4} << 30;
std::uint64_t output_ceiling(std::int64_t listed_size);

struct DecodedBody {
  enum Outcome { Content, NoMembers, Failed } outcome = Content;
  std::string error;       // with Failed: why
  std::string md5;         // with Content: the digest of what the file holds
  bool disk_full = false;  // with Failed: a write found the disk full
};

class BodyDecoder {
 public:
  // `out` is the empty temporary file; scratch files go to `scratch_folder`
  // (the target's folder, where the space for the file is expected).
  BodyDecoder(platform::NewFile& out, std::string scratch_folder, std::string_view content_encoding,
              std::uint64_t ceiling);
  // Scratch files from `make_scratch` (NewFile::scratch or its like).
  using ScratchMaker = std::function<platform::NewFile()>;
  BodyDecoder(platform::NewFile& out, ScratchMaker make_scratch, std::string_view content_encoding,
              std::uint64_t ceiling);
  ~BodyDecoder();
  BodyDecoder(const BodyDecoder&) = delete;
  BodyDecoder& operator=(const BodyDecoder&) = delete;

  // The next piece of the body as received; false once the attempt has
  // failed (over the ceiling, a write failed): finish says why.
  bool take(std::string_view chunk);
  // After the whole body: leaves the content in `out`, unless Failed or
  // NoMembers.
  DecodedBody finish();
  // Whether the attempt failed because the disk is full.
  bool disk_full() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace quelvar::patch
