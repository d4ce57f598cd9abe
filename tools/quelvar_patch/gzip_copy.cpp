#include "gzip_copy.h"

#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>

#include "platform/crypto/digest.h"
#include "release_file.h"
#include "util/path.h"

namespace quelvar::tools {

namespace {

constexpr std::size_t PIECE = 1 << 20;
// Past this much input, a copy already over the ratio is given up on:
// deflate's output trails its input by far less than this.
constexpr std::uint64_t GIVE_UP_AFTER = 4 << 20;

struct Deflater {
  z_stream z{};
  Deflater() {
    // 31: gzip framing; the header's time stays 0, so a copy of the same
    // bytes is the same copy.
    if (deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY) != Z_OK)
      throw std::runtime_error("zlib: deflateInit2");
  }
  ~Deflater() { deflateEnd(&z); }
  Deflater(const Deflater&) = delete;
  Deflater& operator=(const Deflater&) = delete;
};

}  // namespace

std::optional<std::uint64_t> write_gzip_copy(int source, const std::string& source_name, const std::string& dest,
                                             double max_ratio) {
  const Fd out(::open(dest.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644));
  if (!out) throw std::runtime_error("cannot write " + dest);
  auto made = write_gzip_copy(source, source_name, out.get(), dest, max_ratio);
  if (!made) ::unlink(dest.c_str());
  return made;
}

std::optional<std::uint64_t> write_gzip_copy(int source, const std::string& source_name, int dest,
                                             const std::string& dest_name, double max_ratio) {
  Deflater d;
  auto input = std::make_unique_for_overwrite<char[]>(PIECE);
  auto output = std::make_unique_for_overwrite<char[]>(PIECE);
  std::uint64_t read_total = 0, written_total = 0;
  for (bool end = false; !end;) {
    const std::size_t n = read_at(source, input.get(), PIECE, read_total, source_name);
    end = n < PIECE;
    read_total += static_cast<std::uint64_t>(n);
    d.z.next_in = reinterpret_cast<Bytef*>(input.get());
    d.z.avail_in = static_cast<uInt>(n);
    do {
      d.z.next_out = reinterpret_cast<Bytef*>(output.get());
      d.z.avail_out = static_cast<uInt>(PIECE);
      deflate(&d.z, end ? Z_FINISH : Z_NO_FLUSH);
      const std::size_t produced = PIECE - d.z.avail_out;
      write_all(dest, output.get(), produced, dest_name);
      written_total += produced;
    } while (d.z.avail_out == 0);
    if (read_total >= GIVE_UP_AFTER && static_cast<double>(written_total) > max_ratio * static_cast<double>(read_total))
      return std::nullopt;
  }
  if (static_cast<double>(written_total) > max_ratio * static_cast<double>(read_total)) return std::nullopt;
  return written_total;
}

std::optional<std::string> gzip_content_md5(int copy, const std::string& name) {
  z_stream z{};
  if (inflateInit2(&z, 31) != Z_OK) return std::nullopt;
  auto input = std::make_unique_for_overwrite<char[]>(PIECE);
  auto output = std::make_unique_for_overwrite<char[]>(PIECE);
  platform::Md5 md5;
  std::uint64_t offset = 0;
  int status = Z_OK;
  bool whole = false;
  try {
    while (status != Z_STREAM_END) {
      const std::size_t n = read_at(copy, input.get(), PIECE, offset, name);
      if (n == 0) break;
      offset += n;
      z.next_in = reinterpret_cast<Bytef*>(input.get());
      z.avail_in = static_cast<uInt>(n);
      do {
        z.next_out = reinterpret_cast<Bytef*>(output.get());
        z.avail_out = static_cast<uInt>(PIECE);
        status = inflate(&z, Z_NO_FLUSH);
        if (status == Z_BUF_ERROR) {  // no progress without more input
          status = Z_OK;
          break;
        }
        if (status != Z_OK && status != Z_STREAM_END) break;
        md5.update(output.get(), PIECE - z.avail_out);
      } while (status == Z_OK && (z.avail_in > 0 || z.avail_out == 0));
      if (status != Z_OK && status != Z_STREAM_END) break;
    }
    // One stream, nothing after it: as publish writes them.
    whole = status == Z_STREAM_END && z.avail_in == 0 && read_at(copy, input.get(), 1, offset, name) == 0;
  } catch (const std::exception&) {
    whole = false;
  }
  inflateEnd(&z);
  if (!whole) return std::nullopt;
  return md5.hex_digest();
}

}  // namespace quelvar::tools
