#include "selfupdate/launcher_file.h"

#include <algorithm>
#include <cstdint>

namespace quelvar::selfupdate {

namespace {

constexpr std::size_t MAX_VERSION_CHARS = 64;

std::uint32_t little_endian(std::string_view bytes, std::size_t at, std::size_t size) {
  std::uint32_t value = 0;
  for (std::size_t i = size; i-- > 0;) value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
  return value;
}

bool is_elf_x86_64(std::string_view head) {
  constexpr std::size_t ELF64_HEADER = 64;
  if (head.size() < ELF64_HEADER || !head.starts_with("\x7f"
                                                      "ELF"))
    return false;
  const bool elf64_little_endian_v1 = head[4] == 2 && head[5] == 1 && head[6] == 1;
  const std::uint32_t type = little_endian(head, 16, 2), machine = little_endian(head, 18, 2);
  constexpr std::uint32_t ET_EXEC = 2, ET_DYN = 3, EM_X86_64 = 62;
  return elf64_little_endian_v1 && (type == ET_EXEC || type == ET_DYN) && machine == EM_X86_64;
}

bool is_pe_amd64(std::string_view head) {
  constexpr std::size_t DOS_HEADER = 64, COFF_HEADER = 20;
  if (head.size() < DOS_HEADER || !head.starts_with("MZ")) return false;
  const std::size_t pe = little_endian(head, 0x3c, 4);
  // The PE signature, the file header and the optional header's magic.
  if (pe < DOS_HEADER || pe > head.size() || head.size() - pe < 4 + COFF_HEADER + 2) return false;
  if (head.substr(pe, 4) != std::string_view("PE\0\0", 4)) return false;
  const std::size_t coff = pe + 4;
  const std::uint32_t machine = little_endian(head, coff, 2);
  const std::uint32_t optional_size = little_endian(head, coff + 16, 2);
  const std::uint32_t characteristics = little_endian(head, coff + 18, 2);
  const std::uint32_t magic = little_endian(head, coff + COFF_HEADER, 2);
  constexpr std::uint32_t AMD64 = 0x8664, PE32_PLUS = 0x20b, EXECUTABLE_IMAGE = 0x0002, DLL = 0x2000;
  return machine == AMD64 && optional_size >= 2 && magic == PE32_PLUS && (characteristics & EXECUTABLE_IMAGE) &&
         !(characteristics & DLL);
}

bool is_version_char(char c) { return c >= 0x21 && c <= 0x7e; }

}  // namespace

std::optional<platform::LauncherPlatform> executable_platform(std::string_view head) {
  if (is_elf_x86_64(head)) return platform::LauncherPlatform::linux;
  if (is_pe_amd64(head)) return platform::LauncherPlatform::windows;
  return std::nullopt;
}

void VersionMarks::add(std::string_view version) {
  if (std::find(versions_.begin(), versions_.end(), version) == versions_.end()) versions_.emplace_back(version);
}

void VersionMarks::feed(std::string_view piece) {
  std::string text;
  text.reserve(pending_.size() + piece.size());
  text.append(pending_).append(piece);
  const std::string_view all(text);
  std::size_t from = 0;
  for (std::size_t at = all.find(VERSION_MARK); at != std::string_view::npos; at = all.find(VERSION_MARK, from)) {
    const std::size_t start = at + VERSION_MARK.size();
    std::size_t end = start;
    while (end < all.size() && end - start <= MAX_VERSION_CHARS && is_version_char(all[end])) ++end;
    if (end == all.size() && end - start <= MAX_VERSION_CHARS) {
      // The version may go on in the next piece.
      pending_ = all.substr(at);
      return;
    }
    if (end > start && end - start <= MAX_VERSION_CHARS) add(all.substr(start, end - start));
    from = start;
  }
  // Keep what could be the start of a mark cut by the piece's end.
  const std::size_t keep = std::min(all.size() - from, VERSION_MARK.size() - 1);
  pending_ = all.substr(all.size() - keep);
}

void VersionMarks::finish() {
  if (pending_.starts_with(VERSION_MARK)) {
    const std::string_view version = std::string_view(pending_).substr(VERSION_MARK.size());
    if (!version.empty()) add(version);
  }
  pending_.clear();
}

bool VersionMarks::only(std::string_view version) const {
  return versions_.size() == 1 && versions_.front() == version;
}

VersionMarks version_marks(std::string_view bytes) {
  VersionMarks marks;
  marks.feed(bytes);
  marks.finish();
  return marks;
}

}  // namespace quelvar::selfupdate
