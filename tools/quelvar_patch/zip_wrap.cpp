#include "zip_wrap.h"

#include <fcntl.h>
#include <zlib.h>

#include <cstdint>
#include <fstream>
#include <memory>
#include <stdexcept>

#include "release_file.h"
#include "util/path.h"

namespace quelvar::tools {

namespace {

constexpr std::size_t PIECE = 1 << 20;
constexpr std::uint16_t UTF8_NAME = 0x0800;
constexpr std::uint16_t DOS_DATE_1980_01_01 = (1 << 5) | 1;

void put16(std::string& out, std::uint32_t v) {
  out += static_cast<char>(v & 0xFF);
  out += static_cast<char>((v >> 8) & 0xFF);
}
void put32(std::string& out, std::uint32_t v) {
  put16(out, v & 0xFFFF);
  put16(out, v >> 16);
}

// The fields that the local header and the central directory share.
void common_fields(std::string& out, std::uint32_t crc, std::uint32_t size, std::size_t name_length) {
  put16(out, 10);  // version needed: stored data
  put16(out, UTF8_NAME);
  put16(out, 0);  // method: stored
  put16(out, 0);  // time 00:00
  put16(out, DOS_DATE_1980_01_01);
  put32(out, crc);
  put32(out, size);  // compressed
  put32(out, size);  // uncompressed
  put16(out, static_cast<std::uint32_t>(name_length));
  put16(out, 0);  // extra field length
}

// The local header that the member's bytes follow.
std::string local_header(std::uint32_t crc, std::uint32_t size, const std::string& member_name) {
  std::string head;
  put32(head, 0x04034b50);
  common_fields(head, crc, size, member_name.size());
  head += member_name;
  return head;
}

}  // namespace

std::uint64_t stored_zip_data_offset(const std::string& member_name) { return local_header(0, 0, member_name).size(); }

void write_stored_zip(const std::string& source, const std::string& member_name, const std::string& dest) {
  const Fd in(::open(source.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!in) throw std::runtime_error("No se pudo leer " + source);
  write_stored_zip(in.get(), source, member_name, dest);
}

void write_stored_zip(int source, const std::string& source_name, const std::string& member_name,
                      const std::string& dest) {
  const Fd out(::open(dest.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644));
  if (!out) throw std::runtime_error("No se pudo escribir " + dest);
  write_stored_zip(source, source_name, member_name, out.get(), dest);
}

void write_stored_zip(int source, const std::string& source_name, const std::string& member_name, int dest,
                      const std::string& dest_name) {
  auto fail = [&](const std::string& what) { return std::runtime_error(what); };
  if (member_name.empty() || member_name.size() > 0xFFFF) throw fail("nombre no válido en ZIP: " + member_name);
  auto piece = std::make_unique_for_overwrite<char[]>(PIECE);

  // First pass: the CRC and size go into the header, before the data.
  uLong crc = crc32(0, nullptr, 0);
  std::uint64_t size = 0;
  for (std::size_t n = PIECE; n == PIECE; size += n) {
    n = read_at(source, piece.get(), PIECE, size, source_name);
    crc = crc32(crc, reinterpret_cast<const Bytef*>(piece.get()), static_cast<uInt>(n));
  }
  // Every offset and size of a plain ZIP is 32 bits wide.
  if (size + 2 * (46 + member_name.size()) + 22 >= 0xFFFFFFFFu)
    throw fail("Demasiado grande para un ZIP sin ZIP64: " + source_name);
  const auto crc32_value = static_cast<std::uint32_t>(crc);
  const auto size32 = static_cast<std::uint32_t>(size);

  const std::string head = local_header(crc32_value, size32, member_name);
  write_all(dest, head.data(), head.size(), dest_name);

  std::uint64_t copied = 0;
  for (std::size_t n = PIECE; n == PIECE; copied += n) {
    n = read_at(source, piece.get(), PIECE, copied, source_name);
    write_all(dest, piece.get(), n, dest_name);
  }
  if (copied != size) throw fail("El archivo cambió mientras se leía: " + source_name);

  std::string tail;
  put32(tail, 0x02014b50);
  put16(tail, 20);  // made by: MS-DOS attributes, version 2.0
  common_fields(tail, crc32_value, size32, member_name.size());
  put16(tail, 0);  // comment length
  put16(tail, 0);  // disk number
  put16(tail, 0);  // internal attributes
  put32(tail, 0);  // external attributes
  put32(tail, 0);  // offset of the local header
  tail += member_name;
  const auto directory_size = static_cast<std::uint32_t>(tail.size());
  const auto directory_offset = static_cast<std::uint32_t>(head.size() + size);
  put32(tail, 0x06054b50);
  put16(tail, 0);  // this disk
  put16(tail, 0);  // disk with the directory
  put16(tail, 1);  // entries on this disk
  put16(tail, 1);  // entries
  put32(tail, directory_size);
  put32(tail, directory_offset);
  put16(tail, 0);  // comment length
  write_all(dest, tail.data(), tail.size(), dest_name);
}

}  // namespace quelvar::tools
