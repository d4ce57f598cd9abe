/*
 * Table-driven tests that feed text to the version and list parsers, then put listed names through
 * the rules that decide which of them may touch the game folder. Most tests loop over a local
 * array of cases and print the input of a failing row, so a new rule is usually one more row.
 * Names come in two forms: the listed one keeps its own separators, and the local one has the
 * platform's, which native() supplies for expected values. Where real files matter, a test makes
 * them in its own TempDir, so the tests can run in any order.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "app/settings.h"
#include "patch/list/update_list.h"
#include "platform/files/files.h"
#include "support/platform_stand_ins.h"
#include "support/temp_dir.h"
#include "util/path.h"

using namespace std::string_literals;
using quelvar::patch::UpdateEntry;
using quelvar::testing::TempDir;
using quelvar::testing::write_file;
namespace patch = quelvar::patch;

// A line with the word "version" and an "=" gives its value; without one, a line that is a whole
// decimal does. So "1.2.3\n4" passes over the first line and gives 4.0, while "version=abc\n1.5"
// stops at the bad key line and gives 0.0.
TEST(ParseVersion, ReadsTheRulesOfTheVersionFile) {
  struct Case {
    std::string text;
    double expected;
  };
  const Case cases[] = {
      {"1.07", 1.07},
      {"version=1.07", 1.07},
      {"Version = 2", 2.0},
      {"Client Version 3\n1.5", 1.5},            // a key needs "="
      {"version=abc\n1.5", 0.0},                 // the key line decides, even when bad
      {"version=\n1.5", 0.0},
      {"version=1.5=x", 1.5},                    // only up to the next "="
      {"x=5\n6", 6.0},                           // "=" without the word is no key line
      {"title\r2.5", 2.5},                       // lone CR ends a line
      {"title\r\n  3.25  \r\n", 3.25},
      {"\n\n", 0.0},
      {"", 0.0},
      {"1.2.3\n4", 4.0},
      {"inf\nnan\n1_000\n0x10", 0.0},            // not decimal literals
      {"-1.5", -1.5},
      {"+2", 2.0},
      {"1e2", 100.0},
      // Undecodable bytes are dropped first; Windows' ANSI code page reads \xff as a letter.
      {"ver\xffsion=1.3", quelvar::testing::system_text_drops_non_utf8() ? 1.3 : 0.0},
      {"VERSION: 3\nversion = 7", 7.0},
  };
  for (const Case& c : cases) EXPECT_DOUBLE_EQ(patch::parse_version_text(c.text), c.expected) << c.text;
}

// Failure to read is not an exception here: a missing path and a folder both give 0.0, the same
// answer as a file without a number.
TEST(ParseVersion, UnreadableFilesReadAsZero) {
  TempDir dir;
  EXPECT_EQ(patch::parse_version(dir / "missing.dat"), 0.0);
  EXPECT_EQ(patch::parse_version(dir.path()), 0.0);  // a folder
  // A readable file in the same folder shows that the zeros above come from the reading and not
  // from the path handling.
  write_file(dir / "version.dat", "version=1.07\r\n");
  EXPECT_DOUBLE_EQ(patch::parse_version(dir / "version.dat"), 1.07);
}

// Reading is a matter of being inside or outside a file section. In the row with [OTHER], "a" is
// kept, "b" is dropped because the other marker closed the section, and "c" is kept because a
// second [FILES] opened it again.
TEST(ParseUpdateList, ReadsRowsOfFileSectionsOnly) {
  // A size too large for 64 bits is clamped to this value, which no real file reaches, so such an
  // entry cannot pass for up to date by its size.
  constexpr std::int64_t MAX = std::numeric_limits<std::int64_t>::max();
  struct Case {
    const char* what;
    std::string text;
    // The fields of an entry stand as name, hash, size, while a list row has name, size, hash:
    // "b.pak 2 y" becomes {"b.pak", "y", 2}.
    std::vector<UpdateEntry> expected;
  };
  // A hash of realistic length, 32 hex digits. The rows with "x" or "y" in its place show that the
  // parser takes the last field as it is, without checking its form.
  const std::string h = "0123456789abcdef0123456789abcdef";
  const Case cases[] = {
      {"no section", "a.pak 1 " + h + "\n", {}},
      {"row before the first section", "a.pak 1 x\n[FILES]\nb.pak 2 y\n", {{"b.pak", "y", 2}}},
      {"other section ends a file section",
       "[FILES]\na 1 x\n[OTHER]\nb 2 y\n[FILES]\nc 3 z\n",
       {{"a", "x", 1}, {"c", "z", 3}}},
      {"marker with text behind it", "[FILES] v2\na 1 x\n", {{"a", "x", 1}}},
      {"marker is case-sensitive", "[files]\na 1 x\n", {}},
      {"indented marker and rows", "  [FILES]  \n\t a \t 1   x  \n", {{"a", "x", 1}}},
      {"byte-order mark hides the marker", "\xEF\xBB\xBF[FILES]\na 1 x\n", {}},
      {"two fields are skipped", "[FILES]\na 1\nb 2 y\n", {{"b", "y", 2}}},
      {"four fields take the last as hash", "[FILES]\na 5 ignored " + h + "\n", {{"a", h, 5}}},
      {"size not all digits", "[FILES]\na 12a4 x\nb -5 y\nc +5 z\n", {{"a", "x", 0}, {"b", "y", 0}, {"c", "z", 0}}},
      {"size with leading zeros", "[FILES]\na 007 x\n", {{"a", "x", 7}}},
      {"size past 64 bits never matches a file", "[FILES]\na 99999999999999999999999 x\n", {{"a", "x", MAX}}},
      {"CR LF and lone CR", "[FILES]\r\na 1 x\r\nb 2 y\rc 3 z", {{"a", "x", 1}, {"b", "y", 2}, {"c", "z", 3}}},
      {"empty lines inside a section", "[FILES]\n\n\na 1 x\n\n", {{"a", "x", 1}}},
      {"undecodable bytes dropped", "[FILES]\na\xff.pak 1 x\n", {{"a.pak", "x", 1}}},
      {"duplicates kept in order", "[FILES]\na 1 x\nb 2 y\na 1 x\n", {{"a", "x", 1}, {"b", "y", 2}, {"a", "x", 1}}},
      {"names keep prefix and separators",
       "[FILES]\nTest_mainfold\\data\\a.pak 3 x\nTest_mainfold/b 4 y\n",
       {{"Test_mainfold\\data\\a.pak", "x", 3}, {"Test_mainfold/b", "y", 4}}},
  };
  // Whole vectors are compared, so order, duplicates and surplus entries count as well as the
  // fields.
  for (const Case& c : cases) EXPECT_EQ(patch::parse_update_list_text(c.text), c.expected) << c.what;
}

// Unlike the version file, a list that is not there throws, so a caller can tell it from a list
// without rows, which gives an empty vector.
TEST(ParseUpdateList, MissingFileIsAnError) {
  TempDir dir;
  EXPECT_THROW(patch::parse_update_list(dir / "UpdateList.dat"), std::runtime_error);
  write_file(dir / "UpdateList.dat", "[FILES]\r\nTest_mainfold\\a.pak 3 abc\r\n");
  EXPECT_EQ(patch::parse_update_list(dir / "UpdateList.dat"), (std::vector<UpdateEntry>{{"Test_mainfold\\a.pak", "abc", 3}}));
}

namespace {

// A local name has the platform's separators: "data\\a.pak" on Windows, while
// the listed name, which goes to the server, keeps its own.
std::string native(std::string name) {
  // Only forward slashes change, and where the platform's separator is "/" the name comes back as
  // it was. The cast is needed because the separator is a wchar_t on Windows.
  for (char& c : name)
    if (c == '/') c = static_cast<char>(std::filesystem::path::preferred_separator);
  return name;
}

}  // namespace

// The prefix goes only when a separator follows it, so a bare "Test_mainfold" stays whole, and a
// doubled prefix loses just its first copy. The stripped form has backslashes throughout, the
// local form the platform's separators.
TEST(ListedNames, PrefixIsStrippedOnceAndCaseSensitively) {
  struct Case {
    std::string listed, stripped, local;
  };
  const Case cases[] = {
      {"Test_mainfold/data/a.pak", "data\\a.pak", "data/a.pak"},
      {"Test_mainfold\\data\\a.pak", "data\\a.pak", "data/a.pak"},
      {"test_mainfold\\a.pak", "test_mainfold\\a.pak", "test_mainfold/a.pak"},
      {"TEST_MAINFOLD/a.pak", "TEST_MAINFOLD\\a.pak", "TEST_MAINFOLD/a.pak"},
      {"Test_mainfold\\Test_mainfold\\a", "Test_mainfold\\a", "Test_mainfold/a"},
      {"Test_mainfold", "Test_mainfold", "Test_mainfold"},
      {"data/a.pak", "data\\a.pak", "data/a.pak"},
      {"Test_mainfold\\..\\x.dll", "..\\x.dll", "../x.dll"},
  };
  // Stripping does not judge the name: "Test_mainfold\\..\\x.dll" still holds its ".." afterwards,
  // and refusing it is left to is_unsafe_local_name.
  for (const Case& c : cases) {
    EXPECT_EQ(patch::strip_remote_prefix(c.listed), c.stripped) << c.listed;
    EXPECT_EQ(patch::local_name_of(c.listed), native(c.local)) << c.listed;
  }
}

// A ".." component is enough for a refusal, without working out where the path ends: "a/.." is
// unsafe although it stays inside the folder, while "a.b..c" only has dots within a component.
// Control characters are refused too, but UTF-8 letters are not.
TEST(ListedNames, UnsafeLocalNamesAreThoseThatCanLeaveTheGameFolder) {
  struct Case {
    std::string local;
    bool unsafe;
  };
  // The row with a NUL gives its length, 7, because a string built from the bare literal would end
  // at the NUL and become the harmless "x.dat".
  const Case cases[] = {
      {"../x.dll", true},       {"..\\x.dll", true},   {"/Windows/x.dll", true}, {"\\Windows\\x.dll", true},
      {"C:/x.dll", true},       {"c:x.dll", true},     {"a/../../b", true},      {"a/..", true},
      {"..", true},             {"a.b..c", false},     {"..a/b", false},         {"data/a.pak", false},
      {std::string("x.dat\0y", 7), true},  // the file system would see "x.dat"
      {"a\x1b[2Jb", true},     {"a\tb", true},       {"a\x7f", true},          {"caf\xc3\xa9", false},
  };
  // The names go in without native(), so both kinds of separator are tried on each platform.
  for (const Case& c : cases) EXPECT_EQ(patch::is_unsafe_local_name(c.local), c.unsafe) << c.local;
}

// The list is for Windows players: names that Windows reads as another
// file, a stream or a device are unsafe on every platform.
TEST(ListedNames, WindowsNameFormsAreUnsafeOnEveryPlatform) {
  struct Case {
    std::string local;
    bool unsafe;
  };
  // A short name needs at most eight characters before the dot and three after: "QUELVA~1.EXE"
  // fits, "quelvar-console~1.exe" and "a~1.longext" do not. Device names are matched on the part
  // before the first dot with blanks dropped, so "NUL .txt" is a device, while "COM10" has a digit
  // too many.
  const Case cases[] = {
      // A colon: a drive anywhere, or an alternate data stream.
      {"quelvar-console.exe::$DATA", true}, {"a.pak:evil", true}, {"data/C:x", true}, {"1:/x", true},
      // A component ending in a dot or a blank, which Windows drops.
      {"quelvar.exe.", true}, {"a.pak ", true}, {"data./a.pak", true}, {"data /a.pak", true}, {"...", true},
      {"./a", true}, {"a.b..c", false}, {".hidden", false}, {"a .pak", false},
      // Device names, any case, with or without an extension.
      {"CON", true}, {"con.txt", true}, {"data/Nul.pak", true}, {"AUX", true}, {"prn.log", true},
      {"COM1", true}, {"com9.dat", true}, {"LPT1", true}, {"lpt9.x.y", true}, {"NUL .txt", true},
      {"COM\xc2\xb9", true}, {"lpt\xc2\xb3.txt", true}, {"CONIN$", true}, {"conout$.txt", true},
      {"COM0", false}, {"COM10", false}, {"LPT", false}, {"CONSOLE.txt", false}, {"nul_data/a", false},
      {"icon.png", false}, {"data/aux_files.pak", false},
      // 8.3 short name forms, which can name another file.
      {"QUELVA~1.EXE", true}, {"quelva~1.exe", true}, {"PROGRA~1/a.pak", true}, {"DATA~12", true},
      {"QU2A4B~1.EXE", true}, {"QUEL~A1B.EXE", true}, {"quelvar-console~1.exe", false}, {"a~1.longext", false},
      {"backup~.tar.gz", false}, {"x~1.a.b", false}, {"~1.txt", false}, {"~aa?.bin", false}, {"a~b-c.txt", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(patch::is_unsafe_local_name(native(c.local)), c.unsafe) << c.local;
    // The two functions must agree: a reason exists exactly when the name is unsafe.
    EXPECT_EQ(patch::unsafe_name_reason(native(c.local)) != nullptr, c.unsafe) << c.local;
  }
}

// Only the last component is compared, ignoring case: "sub/quelvar.dat" is skipped, but
// "quelvar.exe/x" is not, since its file is "x".
TEST(ListedNames, LaunchersOwnFilesAreSkippedInAnyFolderAndCase) {
  struct Case {
    std::string local;
    bool skipped;
  };
  const Case cases[] = {
      {"QUELVAR.EXE", true},       {"sub/quelvar.dat", true}, {"Quelvar-Linux", true}, {"a/quelvar-linux.dat", true},
      {"quelvar.exe.bak", false},  {"my_quelvar.exe", false}, {"quelvar.exe/x", false},
      // The Linux programs, their Windows names and what the self-update works with.
      {"quelvar", true},           {"Quelvar-Console", true}, {"quelvar-console.exe", true},
      {"Quelvar.exe.sig", true},   {"temp_launcher_ver.dat", true}, {"_update_launcher.sh", true},
      {"Quelvar_new.exe", true},   {"quelvar_new.Xy12Ab", true}, {"quelvar_newer", false},
      // Windows drops trailing dots and blanks: these open the launcher itself.
      {"Quelvar.exe.", true},      {"quelvar.exe . ", true},  {"quelvar.", true},
  };
  for (const Case& c : cases) EXPECT_EQ(patch::is_skipped_local_name(c.local), c.skipped) << c.local;
}

TEST(ListedNames, EveryNameTheSelfUpdateUsesIsSkippedOnBothPlatforms) {
  for (const quelvar::LauncherSwapNames& n : {quelvar::LINUX_SWAP_NAMES, quelvar::WINDOWS_SWAP_NAMES}) {
    // The names come from the tables of swap names themselves, so changing one there without the
    // skip rule following makes this test fail. The "0a1b2c" plays the variable end that follows
    // the new file's prefix.
    std::vector<std::string> names = {std::string(n.remote_version), std::string(n.remote_executable),
                                      std::string(n.remote_executable) + ".sig",
                                      std::string(n.remote_executable) + ".sig2", std::string(n.version_temp),
                                      std::string(n.lock_file), std::string(n.new_file_prefix) + "0a1b2c"};
    // An empty script name means there is no such file; adding it would test the bare folder
    // "sub/".
    if (!n.script_file.empty()) names.emplace_back(n.script_file);
    for (const auto& name : names) EXPECT_TRUE(patch::is_skipped_local_name("sub/" + name)) << name;
  }
}

TEST(ListedNames, TheRunningLauncherIsRecognisedUnderAnyNameOrLink) {
  TempDir game;
  write_file(game / "MiLauncher", "exe");
  // It has the same content as the launcher, so a comparison by content would wrongly match it.
  // Writing it also creates the "data" folder that "data/../MiLauncher" passes through.
  write_file(game / "data/other", "exe");
  std::filesystem::create_hard_link(quelvar::util::to_path(game / "MiLauncher"), quelvar::util::to_path(game / "hard"));
  const std::string exe = game / "MiLauncher";
  struct Case {
    std::string local;
    bool launcher;
  };
  // Another case is the same file where names ignore case (Windows).
  const bool ignore_case = quelvar::platform::file_names_ignore_case();
  std::vector<Case> cases = {{"MiLauncher", true},
                             {native("./MiLauncher"), true},
                             {native("data/../MiLauncher"), true},
                             {"hard", true},
                             {"MILAUNCHER", ignore_case},
                             {native("./milauncher"), ignore_case},
                             {native("data/other"), false},
                             {"missing", false}};
  // Windows lets only a privileged user make a symbolic link.
  std::error_code no_symlinks;
  // With the error code the call does not throw, and where the link cannot be made its row is
  // simply left out.
  std::filesystem::create_symlink(quelvar::util::to_path(game / "MiLauncher"), quelvar::util::to_path(game / "alias"),
                                  no_symlinks);
  if (!no_symlinks) cases.push_back({"alias", true});
  for (const Case& c : cases)
    EXPECT_EQ(patch::is_launcher_executable(game.path(), c.local, quelvar::platform::SameFile(exe)), c.launcher)
        << c.local;
  // An empty executable path matches nothing, not even the file that was the launcher in the rows
  // above.
  EXPECT_FALSE(patch::is_launcher_executable(game.path(), "MiLauncher", quelvar::platform::SameFile("")));
}
