// gzip and ZIP reading behind our own seam (on zlib, for every platform). The
// streaming forms hand their output to a sink piece by piece, so nothing a
// server sends is held whole in memory; the sink bounds the output.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace quelvar::patch {

// Takes the next piece of output; false stops the decoding (a ceiling was
// passed or the write failed).
using ByteSink = std::function<bool(std::string_view bytes)>;

// Reads up to `n` bytes at `offset` into `buffer`; fewer only at the end.
// Throws when the bytes cannot be read.
using ReadAt = std::function<std::size_t(std::uint64_t offset, char* buffer, std::size_t n)>;

// Decodes gzip data (every member) as it arrives, in pieces of any size.
class GzipStream {
 public:
  GzipStream();
  ~GzipStream();
  GzipStream(const GzipStream&) = delete;
  GzipStream& operator=(const GzipStream&) = delete;

  // Decodes `data` into `out`. False once the input is known not to be gzip
  // or `out` refused a piece; later calls then do nothing.
  bool feed(std::string_view data, const ByteSink& out);
  // After the last piece: everything fed was whole gzip members, nothing more.
  bool complete() const;
  // `out` refused a piece.
  bool refused() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

enum class GunzipResult { Ok, NotGzip, OverLimit };

// The one-piece form, from memory into memory; stops once the output passes
// `limit` bytes (0: no limit). NotGzip for anything that is not a complete
// gzip stream (bad header, damaged data, trailing bytes).
GunzipResult gunzip(std::string_view data, std::string& out, std::uint64_t limit = 0);

enum class ZipResult {
  Extracted,     // the first member of the central directory went to `out`
  NoMembers,     // a valid archive that lists no member
  NotAnArchive,  // no valid end record or central directory, a damaged local
                 // header of the first member or one named otherwise, or a
                 // CRC-32 mismatch; `out` may have taken part of the member
  Failed,        // encrypted, a method other than stored or deflate, a
                 // damaged stream, or `out` refused a piece
};

// Extracts the first member of the archive of `size` bytes that `read`
// reads. Only the first member is looked at: stray bytes after the archive
// and damage in later members do not matter.
ZipResult unzip_first_member(std::uint64_t size, const ReadAt& read, const ByteSink& out, std::string& error);

// The same from memory into memory; past `limit` bytes (0: no limit) Failed.
ZipResult unzip_first_member(std::string_view archive, std::string& out, std::string& error, std::uint64_t limit = 0);

}  // namespace quelvar::patch
