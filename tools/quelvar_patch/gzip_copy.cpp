#include "gzip_copy.h"

#include <zlib.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>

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
  const std::filesystem::path dest_path = util::to_path(dest);
  std::ofstream out(dest_path, std::ios::binary | std::ios::trunc);
  if (!out) throw std::runtime_error("cannot write " + dest);

  auto give_up = [&] {
    out.close();
    std::error_code ec;
    std::filesystem::remove(dest_path, ec);
    return std::nullopt;
  };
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
      out.write(output.get(), static_cast<std::streamsize>(produced));
      written_total += produced;
    } while (d.z.avail_out == 0);
    if (!out) throw std::runtime_error("cannot write " + dest);
    if (read_total >= GIVE_UP_AFTER && static_cast<double>(written_total) > max_ratio * static_cast<double>(read_total))
      return give_up();
  }
  out.close();
  if (!out) throw std::runtime_error("cannot write " + dest);
  if (static_cast<double>(written_total) > max_ratio * static_cast<double>(read_total)) return give_up();
  return written_total;
}

}  // namespace quelvar::tools
