// The headers of an executable as a linker writes them, with the fields the
// launcher checks open to change, for files that need not run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace quelvar::testing {

inline void put_little_endian(std::string& bytes, std::size_t at, std::uint32_t value, std::size_t size) {
  if (bytes.size() < at + size) bytes.resize(at + size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[at + i] = static_cast<char>(value >> (8 * i) & 0xff);
}

// An ELF header: by default a 64-bit little-endian x86-64 position-independent
// executable (ET_DYN), as g++ links on Linux.
struct ElfHead {
  std::uint8_t elf_class = 2, data = 1;
  std::uint16_t type = 3, machine = 62;
};

inline std::string elf_head(const ElfHead& h = {}) {
  std::string bytes =
      "\x7f"
      "ELF";
  bytes.resize(64, '\0');
  bytes[4] = static_cast<char>(h.elf_class);
  bytes[5] = static_cast<char>(h.data);
  bytes[6] = 1;
  put_little_endian(bytes, 16, h.type, 2);
  put_little_endian(bytes, 18, h.machine, 2);
  put_little_endian(bytes, 20, 1, 4);
  return bytes;
}

// A DOS stub and PE headers: by default a PE32+ AMD64 executable image, as
// MinGW links for 64-bit Windows.
struct PeHead {
  std::uint32_t pe_offset = 0x80;
  std::string signature = std::string("PE\0\0", 4);
  std::uint16_t machine = 0x8664;
  std::uint16_t characteristics = 0x0022;  // executable image, large address aware
  std::uint16_t optional_magic = 0x20b;
};

inline std::string pe_head(const PeHead& h = {}) {
  std::string bytes = "MZ";
  put_little_endian(bytes, 0x3c, h.pe_offset, 4);
  if (bytes.size() < h.pe_offset) bytes.resize(h.pe_offset, '\0');
  bytes += h.signature;
  const std::size_t coff = h.pe_offset + 4;
  put_little_endian(bytes, coff, h.machine, 2);
  put_little_endian(bytes, coff + 16, 240, 2);  // the PE32+ optional header's size
  put_little_endian(bytes, coff + 18, h.characteristics, 2);
  put_little_endian(bytes, coff + 20, h.optional_magic, 2);
  bytes.resize(coff + 20 + 240, '\0');
  return bytes;
}

}  // namespace quelvar::testing
