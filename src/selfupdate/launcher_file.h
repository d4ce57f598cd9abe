// What a new launcher's bytes must be before it takes the running one's
// place: an executable of this platform, built as the version offered.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/process/launcher_swap.h"

namespace quelvar::selfupdate {

// The start of a file that executable_platform reads at most.
inline constexpr std::size_t EXECUTABLE_HEAD_BYTES = 64 << 10;

// The platform whose launcher a file's first bytes make it: an ELF64
// little-endian x86-64 executable or shared object (linux); a PE32+ image
// for AMD64, executable and no DLL, its headers within `head` (windows).
// nullopt for anything else, a cut-off header included.
std::optional<platform::LauncherPlatform> executable_platform(std::string_view head);

// The text before the version in every launcher (build_config.h's
// LAUNCHER_VERSION_MARKER).
inline constexpr std::string_view VERSION_MARK = "QUELVAR-LAUNCHER-VERSION=";

// The versions a file is marked with, read piece by piece. A mark's version
// is the run of 1 to 64 version characters (printable ASCII, no blank) right
// after VERSION_MARK, ended by any other byte or the end of the file: a
// build marked 4.0.10 is never taken for 4.0.1.
class VersionMarks {
 public:
  void feed(std::string_view piece);
  // After the last piece: a mark at the very end of the file counts too.
  void finish();
  // The distinct versions, in the order first found.
  const std::vector<std::string>& versions() const { return versions_; }
  // True when `version` is the one version marked, and it is marked.
  bool only(std::string_view version) const;

 private:
  void add(std::string_view version);
  std::string pending_;  // the end of what was fed that may begin a mark
  std::vector<std::string> versions_;
};

// VersionMarks over a whole file at once.
VersionMarks version_marks(std::string_view bytes);

}  // namespace quelvar::selfupdate
