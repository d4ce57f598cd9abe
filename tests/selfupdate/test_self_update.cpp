#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>
#include <vector>

#include "platform/crypto/digest.h"
#include "platform/crypto/signature.h"
#include "platform/files/lock.h"
#include "platform/process/launcher_swap.h"
#include "selfupdate/self_update.h"
#include "support/executable_head.h"
#include "support/fault_server.h"
#include "support/small_disk.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;
using nlohmann::json;
using quelvar::testing::FaultServer;
using quelvar::testing::read_text;
using quelvar::testing::TempDir;
namespace platform = quelvar::platform;
namespace selfupdate = quelvar::selfupdate;

namespace {

std::string b64(const std::string& s) { return platform::base64_encode(s); }

void write(const fs::path& path, const std::string& content) { quelvar::testing::write_file(path, content); }

// Inside single quotes the shell leaves everything alone but the quote itself, which is closed,
// escaped and opened again: it's becomes 'it'\''s'. The tests need this for a folder name with
// quotes, blanks and a dollar sign.
std::string shell_quoted(const fs::path& path) {
  std::string out = "'";
  for (char c : path.string()) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// std::system gives a wait status, not an exit status, so it is unpacked here. -1 stands for a
// command that did not exit normally and cannot be mistaken for an exit status, which is 0 to 255.
int run(const std::string& command) {
  int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Looks every 50 ms, 20 times a second, so 10 seconds are at most 200 rounds, and once more after
// the last sleep. It tells only that the name exists; the content is complete by then because
// next_launcher.cpp renames a finished file to that name.
bool wait_for(const fs::path& path, double seconds) {
  for (int i = 0; i < seconds * 20; ++i) {
    if (fs::exists(path)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return fs::exists(path);
}

std::string sha512(const std::string& bytes) {
  platform::Sha512 digest;
  digest.update(bytes);
  return digest.digest();
}

// A ".sig2" file's text: `key`'s signature of `executable` as launcher
// `version` for the platform `platform_name`, by default this one.
std::string sign_launcher(const platform::Ed25519KeyPair& key, const std::string& version,
                          const std::string& executable, std::string_view platform_name = "linux-x86_64") {
  // What is signed is the short text with platform, version and digest, not the executable's
  // bytes. Changing any of the three makes the signature fail.
  return b64(platform::ed25519_sign(key.private_pem,
                                    selfupdate::platform_signed_message(platform_name, version, sha512(executable))));
}

// Today's ".sig" text, which launchers before ".sig2" check.
std::string sign_old_style(const platform::Ed25519KeyPair& key, const std::string& version,
                           const std::string& executable) {
  return b64(platform::ed25519_sign(key.private_pem, selfupdate::signed_message(version, sha512(executable))));
}

// An executable that need not run: `head`, then its version mark among
// other bytes.
std::string executable_marked(const std::string& head, const std::string& version) {
  // The head must come first, since the format is read from the start of the file. The NUL ends
  // the version; without it the filler bytes that follow would be read as part of it.
  return head + std::string(2000, '\x90') + "QUELVAR-LAUNCHER-VERSION=" + version + std::string(1, '\0') +
         std::string(500, '\xcc');
}

// lstat looks at a link itself and not at its target. A missing file gives 0, which matches none
// of the modes expected in these tests.
mode_t mode_of(const fs::path& path) {
  struct stat info {};
  return lstat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

// Names in `folder` that the self-update may leave there: its working files.
std::vector<std::string> leftovers(const fs::path& folder) {
  // The working names come from the code under test, so they follow it when it changes; the two
  // names spelled out below are those of downloads. Tests compare the result with an empty list,
  // so a failure shows which files stayed.
  const auto names = quelvar::selfupdate::launcher_swap_names();
  std::vector<std::string> found;
  for (const auto& entry : fs::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with(names.new_file_prefix) || name == names.lock_file || name == names.version_temp ||
        name.starts_with("_update_launcher") || name == "Quelvar-linux")
      found.push_back(name);
  }
  return found;
}

// A server offering `version` with this executable, its ".sig2" and today's
// ".sig" (none served for a null one).
json offer(const std::string& version, const std::string& executable, const std::string* signature,
           const std::string* old_style_signature = nullptr) {
  // Served contents are given in Base64, which lets JSON carry an executable's bytes. A signature
  // is Base64 text already and is therefore encoded a second time: the launcher downloads the
  // inner text.
  json statics = {{"Quelvar-linux.dat", b64(version)}, {"Quelvar-linux", b64(executable)}};
  // A null signature leaves the name out altogether, so that asking for it is answered with 404
  // and not with an empty file.
  if (signature) statics["Quelvar-linux.sig2"] = b64(*signature);
  if (old_style_signature) statics["Quelvar-linux.sig"] = b64(*old_style_signature);
  return {{"files", json::object()}, {"static", statics}};
}

}  // namespace

TEST(LauncherVersion, ComparedAsPlainTextNeverAsNumbers) {
  // Characters decide from the left. "10.0" is not newer because '1' sorts before '4', "4" is a
  // mere beginning of "4.0" and so smaller, and letters sort after digits. An equal text is not
  // newer.
  struct Case {
    const char* server;
    bool newer;
  } cases[] = {{"4.1", true},   {"5.0", true}, {"4.0.1", true}, {"A", true},    {"a1", true},
               {"10.0", false}, {"4", false},  {"0", false},    {"4.0", false}, {"", false}};
  for (const auto& c : cases) EXPECT_EQ(selfupdate::is_newer_version(c.server, "4.0"), c.newer) << c.server;
}

TEST(LauncherVersion, FileIsTrimmedAndUnreadableReadsAsZero) {
  TempDir dir;
  write(fs::path(dir.path()) / "v", " 4.0 \r\n");
  write(fs::path(dir.path()) / "blank", " \n\t ");
  // A blank file reads as an empty text and a missing one as "0". Both sort before "4.0", so
  // neither would count as newer.
  EXPECT_EQ(selfupdate::parse_launcher_version(dir.path() + "/v"), "4.0");
  EXPECT_EQ(selfupdate::parse_launcher_version(dir.path() + "/blank"), "");
  EXPECT_EQ(selfupdate::parse_launcher_version(dir.path() + "/missing"), "0");
}

TEST(SelfUpdateCheck, OffersOnlyANewerTextAndLeavesNoTemporaryFile) {
  TempDir game;
  // The line ending belongs to the served file, not to the version: the offer must come back as
  // "4.1".
  FaultServer newer(offer("4.1\r\n", "x", nullptr));
  auto o = selfupdate::check_self_update(newer.server(), game.path());
  EXPECT_TRUE(o.newer);
  EXPECT_EQ(o.version, "4.1");
  EXPECT_FALSE(fs::exists(fs::path(game.path()) / "temp_launcher_ver.dat"));
  FaultServer same(offer("4.0\n", "x", nullptr));
  EXPECT_FALSE(selfupdate::check_self_update(same.server(), game.path()).newer);
  // Nothing is expected to listen on port 1 of this machine. The failed download must not throw;
  // it reports no newer version and gives "4.0" as the version.
  auto unreachable = selfupdate::check_self_update(quelvar::net::Server{"127.0.0.1:1", "", ""}, game.path());
  EXPECT_FALSE(unreachable.newer);
  EXPECT_EQ(unreachable.version, "4.0");
}

// Gives each test two fresh key pairs: `key`, which launchers trust by default, and `other`, which
// they trust only where a test says so. googletest builds a new fixture for each test, so no key
// carries over. `executable` is a shell script, which is not of a launcher's format, so tests
// where the new launcher must be taken use the built one at NEXT_LAUNCHER_PATH.
class Signature : public ::testing::Test {
 protected:
  platform::Ed25519KeyPair key = platform::ed25519_generate();
  platform::Ed25519KeyPair other = platform::ed25519_generate();
  const std::string executable = "#!/bin/sh\necho new launcher\n";
  std::string public_b64() const { return b64(key.public_key); }

  // Runs the stand-in launcher from `launcher` against `server`; its output
  // goes to `out`. Returns its exit status.
  // `keys`: the Base64 keys it trusts, comma-separated; by default `key`'s.
  int run_standin(const fs::path& launcher, const FaultServer& server, const fs::path& out,
                  const std::string& keys = "") const {
    // The keys need no quoting, as Base64 and commas hold nothing special to the shell. Status 3
    // means the start-up check ran to its end, 0 that the launcher closed for its successor, and 2
    // that its arguments or the CA file were unusable.
    return run(shell_quoted(launcher) + " " + server.server().host + " " + shell_quoted(server.ca_file()) + " " +
               (keys.empty() ? public_b64() : keys) + " > " + shell_quoted(out) + " 2>&1");
  }
};

TEST_F(Signature, HoldsOnlyForTheVersionTextItWasMadeFor) {
  // The digest is that of the unchanged executable in every row. The rows vary the signature and
  // the offered text, so "another executable" means a signature made for other bytes than those
  // checked.
  const std::string digest = sha512(executable);
  struct Case {
    const char* what;
    std::string signature;
    const char* offered;
    bool authentic;
  } cases[] = {
      {"signed and offered as 4.1", sign_launcher(key, "4.1", executable), "4.1", true},
      {"an older build offered as newer", sign_launcher(key, "4.0.5", executable), "4.1", false},
      {"offered under a longer text", sign_launcher(key, "4.1", executable), "4.1.0", false},
      {"another executable", sign_launcher(key, "4.1", executable + "x"), "4.1", false},
      {"another key", sign_launcher(other, "4.1", executable), "4.1", false},
      {"the other platform", sign_launcher(key, "4.1", executable, "windows-x86_64"), "4.1", false},
      {"today's signature", sign_old_style(key, "4.1", executable), "4.1", false},
      {"the executable's bytes alone", b64(platform::ed25519_sign(key.private_pem, executable)), "4.1", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(selfupdate::is_authentic(
                  public_b64(), selfupdate::platform_signed_message("linux-x86_64", c.offered, digest), c.signature),
              c.authentic)
        << c.what;
}

TEST_F(Signature, NothingButAGoodSignatureForTheOfferedTextIsKept) {
  // This one is valid, so rows that use it must be refused for another reason: an executable cut
  // to its first ten bytes, or a launcher that has no key to check with.
  const std::string good = sign_launcher(key, "4.1", executable);
  struct Case {
    const char* what;
    std::string offered;
    std::string served_executable;
    std::optional<std::string> signature;  // nullopt: none served
    bool with_key;
  } cases[] = {
      {"no signature", "4.1", executable, std::nullopt, true},
      {"malformed signature", "4.1", executable, "not base64!", true},
      {"signature by another key", "4.1", executable, sign_launcher(other, "4.1", executable), true},
      {"executable changed", "4.1", executable.substr(0, 10), good, true},
      {"older build under a newer text", "4.1", executable, sign_launcher(key, "4.0.5", executable), true},
      {"signed as offered but not newer", "4.0", executable, sign_launcher(key, "4.0", executable), true},
      {"launcher built without a key", "4.1", executable, good, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir game, elsewhere;
    // The pointer into the optional is needed only during the call, because offer encodes the text
    // into its own JSON.
    FaultServer server(offer(c.offered, c.served_executable, c.signature ? &*c.signature : nullptr));
    auto s = server.server();
    if (c.with_key) s.update_public_keys = {public_b64()};
    // The lock lies in another folder because a held lock is a file, and the game folder must be
    // found empty at the end.
    platform::FileLock lock(elsewhere / "Quelvar.lock");
    quelvar::bridge::Page page;
    // The offered version is handed in directly, without check_self_update before it. The row
    // offering 4.0 thus shows that do_self_update refuses an offer that is not newer by itself.
    EXPECT_THROW(selfupdate::do_self_update(s, game.path(), c.offered, lock, page), std::runtime_error);
    EXPECT_TRUE(fs::is_empty(game.path())) << "nothing written";
  }
}

// Each check before the placement, failing alone. No ".sig" is served, so
// that a launcher checking only it would refuse too, and not replace the
// test program.
TEST_F(Signature, EachCheckBeforeThePlacementRefusesItsOwnFault) {
  const std::string elf = executable_marked(quelvar::testing::elf_head(), "4.1");
  const std::string pe = executable_marked(quelvar::testing::pe_head(), "4.1");
  // Every row is right in all but one respect, and `refusal` is a part of the message that belongs
  // to that check. The build marked 4.1.0, for example, carries a valid signature for exactly its
  // bytes as 4.1, so only the version mark can refuse it.
  struct Case {
    const char* what;
    std::string served_executable;
    std::optional<std::string> signature;  // the ".sig2"; nullopt: none served
    const char* refusal;
  } cases[] = {
      {"no .sig2", elf, std::nullopt, "Quelvar-linux.sig2"},
      {"a .sig2 for the other platform", elf, sign_launcher(key, "4.1", elf, "windows-x86_64"), "firma no válida"},
      {"a Windows executable signed for Linux", pe, sign_launcher(key, "4.1", pe),
       "no es un ejecutable de Linux x86-64"},
      {"a 32-bit Linux executable", executable_marked(quelvar::testing::elf_head({.elf_class = 1}), "4.1"),
       sign_launcher(key, "4.1", executable_marked(quelvar::testing::elf_head({.elf_class = 1}), "4.1")),
       "no es un ejecutable de Linux x86-64"},
      {"a build marked 4.1.0", executable_marked(quelvar::testing::elf_head(), "4.1.0"),
       sign_launcher(key, "4.1", executable_marked(quelvar::testing::elf_head(), "4.1.0")),
       "el ejecutable no está marcado como v4.1"},
      {"no version mark", quelvar::testing::elf_head() + std::string(3000, 'x'),
       sign_launcher(key, "4.1", quelvar::testing::elf_head() + std::string(3000, 'x')),
       "el ejecutable no está marcado como v4.1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir game, elsewhere;
    FaultServer server(offer("4.1", c.served_executable, c.signature ? &*c.signature : nullptr));
    auto s = server.server();
    s.update_public_keys = {public_b64()};
    platform::FileLock lock(elsewhere / "Quelvar.lock");
    quelvar::bridge::Page page;
    try {
      selfupdate::do_self_update(s, game.path(), "4.1", lock, page);
      // Reached only if nothing was thrown. Without this line an accepted launcher would pass
      // unnoticed, as the catch block would simply not run.
      ADD_FAILURE() << "taken";
    } catch (const std::runtime_error& e) {
      // The text is checked and not just the exception, because a refusal by some other check
      // would also be a runtime_error.
      EXPECT_NE(std::string(e.what()).find(c.refusal), std::string::npos) << e.what();
    }
    EXPECT_TRUE(fs::is_empty(game.path())) << "nothing written";
  }
}

TEST_F(Signature, ALinkPlantedInTheGameFolderIsNeverWrittenThrough) {
  TempDir game, elsewhere;
  // The victim lies outside the game folder and can be reached from there only through the links.
  // A download opened under one of those names would follow the link and overwrite it.
  const fs::path victim = fs::path(elsewhere.path()) / "victim";
  write(victim, "not yours");
  // The names a download could be expected under.
  for (const char* name : {"Quelvar_new", "Quelvar_new.", "Quelvar_new.exe", "Quelvar-linux"})
    fs::create_symlink(victim, fs::path(game.path()) / name);
  FaultServer server(offer("4.1", executable, nullptr));
  auto s = server.server();
  s.update_public_keys = {public_b64()};
  platform::FileLock lock(elsewhere / "Quelvar.lock");
  quelvar::bridge::Page page;
  // The offer has no signature, so a refusal is certain either way; the point of the test is the
  // victim's content after it.
  EXPECT_THROW(selfupdate::do_self_update(s, game.path(), "4.1", lock, page), std::runtime_error);
  EXPECT_EQ(read_text(victim), "not yours");
}

TEST(NewLauncherFile, IsAFreshOwnerOnlyFileUnderAUniqueName) {
  TempDir game;
  std::string first_path;
  {
    // Both objects live at once with the same prefix, so equal names would collide here. The inner
    // block ends their lives before the folder is looked at again.
    platform::NewLauncherFile first(game.path(), "Quelvar_new."), second(game.path(), "Quelvar_new.");
    // Copied out because the path is still needed once the object is gone.
    first_path = first.path();
    EXPECT_NE(first.path(), second.path());
    for (const auto* f : {&first, &second}) {
      EXPECT_EQ(fs::path(f->path()).parent_path(), fs::path(game.path()));
      EXPECT_TRUE(fs::path(f->path()).filename().string().starts_with("Quelvar_new.")) << f->path();
      // Only the owner may touch the file while it is being written and checked. The wider mode
      // 0755 is expected only after put_in_place, in the next test.
      EXPECT_EQ(mode_of(f->path()), 0700u);
    }
    first.append("abc");
    first.append("def");
    std::string back;
    // The content may arrive in several pieces, so they are joined. The returned count is that of
    // all bytes, here 3 + 3 = 6.
    EXPECT_EQ(first.read_back([&](std::string_view piece) { back += piece; }), 6);
    EXPECT_EQ(back, "abcdef");
  }
  EXPECT_FALSE(fs::exists(first_path)) << "removed when not put in place";
  EXPECT_TRUE(fs::is_empty(game.path()));
}

TEST(NewLauncherFile, WhatLandsIsTheCheckedFileOrNothing) {
  TempDir game;
  const fs::path launcher = fs::path(game.path()) / "mi launcher";
  {
    write(launcher, "old launcher");
    platform::NewLauncherFile file(game.path(), "Quelvar_new.");
    file.append("checked bytes");
    // An existing launcher is replaced, and the temporary name is gone at once. The object's end
    // must then remove nothing, which the check after the block confirms.
    file.put_in_place(launcher.string());
    EXPECT_EQ(read_text(launcher), "checked bytes");
    EXPECT_EQ(mode_of(launcher), 0755u);
    EXPECT_FALSE(fs::exists(file.path()));
  }
  EXPECT_EQ(read_text(launcher), "checked bytes") << "kept after the object is gone";

  // Another file swapped in under the name after the check is refused.
  write(launcher, "old launcher");
  platform::NewLauncherFile file(game.path(), "Quelvar_new.");
  file.append("checked bytes");
  const fs::path swapped = fs::path(game.path()) / "swapped";
  write(swapped, "other bytes");
  // The rename puts a different file under the same name, while the object still refers to the one
  // it wrote. Placing by name alone would install "other bytes", which nobody checked.
  fs::rename(swapped, file.path());
  EXPECT_THROW(file.put_in_place(launcher.string()), std::runtime_error);
  EXPECT_EQ(read_text(launcher), "old launcher");
}

TEST(FileLock, OneHolderAtATimeAndNoFileLeftBehind) {
  TempDir game;
  const std::string path = game / "Quelvar.lock";
  {
    platform::FileLock first(path);
    ASSERT_TRUE(first.held());
    // Even a second lock within the same process is refused while the first is held, so a test can
    // play the other launcher itself.
    platform::FileLock second(path);
    EXPECT_FALSE(second.held());
    // Releasing removes the file as well, and the path can then be locked again. `third` is not
    // released by hand: its end must clean up too, or the folder would not be empty below.
    first.release();
    EXPECT_FALSE(fs::exists(path));
    platform::FileLock third(path);
    EXPECT_TRUE(third.held());
  }
  EXPECT_TRUE(fs::is_empty(game.path()));
}

TEST_F(Signature, SignedNewerLauncherReplacesTheRunningOneThroughTheCheck) {
  TempDir game_tmp;
  // Blanks, both kinds of quotes and a dollar sign would break a restart that passes the path
  // through a shell unquoted.
  const fs::path game = fs::path(game_tmp.path()) / "Osmira \"Vaeloria's\" $game";
  fs::create_directories(game);
  const fs::path launcher = game / "mi-launcher";
  fs::copy_file(STANDIN_PATH, launcher);
  // The built launcher is needed here, since this offer must pass every check: signature, format
  // and version mark. The version text is therefore the one it was built with.
  const std::string next = read_text(NEXT_LAUNCHER_PATH);
  const std::string version = NEXT_LAUNCHER_VERSION;
  const std::string signature = sign_launcher(key, version, next);
  FaultServer server(offer(version, next, &signature));
  const fs::path out = fs::path(game_tmp.path()) / "out.txt";
  const int status = run_standin(launcher, server, out);
  EXPECT_EQ(status, 0) << read_text(out);
  const std::string printed = read_text(out);
  EXPECT_NE(printed.find("addLog('⬆ Nueva versión del launcher: v" + version + "', 'warn')"), std::string::npos);
  EXPECT_NE(printed.find("setStatus('Actualizando launcher...', 'working')"), std::string::npos);
  EXPECT_NE(printed.find("window closed"), std::string::npos);
  // The old process must end before the start-up check returns; had it gone on, this line would
  // have been printed and the status would be 3.
  EXPECT_EQ(printed.find("check ended"), std::string::npos);
  // The new launcher runs on its own after the old one has exited, so the end of run_standin says
  // nothing about it. The file has to be waited for.
  ASSERT_TRUE(wait_for(game / "new-launcher-started", 10));
  // The record is the path, a blank, the arguments and a line feed. With no arguments the blank
  // stays, so this also shows that the new launcher was given none.
  EXPECT_EQ(read_text(game / "new-launcher-started"), launcher.string() + " \n");
  // Compared inside EXPECT_TRUE, so that a failure does not print two whole executables.
  EXPECT_TRUE(read_text(launcher) == next) << "the new launcher is not in place";
  EXPECT_EQ(mode_of(launcher), 0755u);
  EXPECT_EQ(leftovers(game), std::vector<std::string>{});
}

// What the launcher refuses never runs, never replaces it, and its check
// goes on. A Windows launcher signed for the same version with today's
// ".sig" replaced the Linux launcher before ".sig2" and left it unable to
// start ("Exec format error").
TEST_F(Signature, RefusedLauncherNeverRunsAndTheCheckGoesOn) {
  const std::string version = NEXT_LAUNCHER_VERSION;
  const std::string next = read_text(NEXT_LAUNCHER_PATH);
  const std::string windows = executable_marked(quelvar::testing::pe_head(), version);
  // The first two rows are refused by the signature check. The second also serves an old-style
  // signature that is valid for its bytes, which must not help it. In the third there is no
  // ".sig2" to download, so the reason is the server's 404.
  struct Case {
    const char* what;
    std::string served_executable;
    std::optional<std::string> signature, old_style_signature;
    std::string reason;  // how the log line that says so begins
  } cases[] = {
      {"signed for something else", next, sign_launcher(key, version, "something else"), std::nullopt,
       "Actualización del launcher rechazada: firma no válida', 'warn')"},
      {"a Windows launcher signed for this version", windows, sign_launcher(key, version, windows, "windows-x86_64"),
       sign_old_style(key, version, windows), "Actualización del launcher rechazada: firma no válida', 'warn')"},
      {"today's signature alone", next, std::nullopt, sign_old_style(key, version, next), "HTTP 404 for https://"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir game_tmp;
    const fs::path game = game_tmp.path();
    const fs::path launcher = game / "quelvar";
    fs::copy_file(STANDIN_PATH, launcher);
    json config = offer(version, c.served_executable, c.signature ? &*c.signature : nullptr,
                        c.old_style_signature ? &*c.old_style_signature : nullptr);
    config["static"]["version.dat"] = b64("1.00");
    // A list with a heading and no entries gives the game check a quick, recognisable end: 'Lista
    // vacía' shows that the launcher went on past the refusal. The test needs no game files for
    // it.
    config["static"]["UpdateList.dat"] = b64("[FILES]\r\n");
    FaultServer server(config);
    const fs::path out = game / "out.txt";
    const int status = run_standin(launcher, server, out);
    EXPECT_EQ(status, 3) << read_text(out);
    const std::string printed = read_text(out);
    const std::size_t offered = printed.find("addLog('⬆ Nueva versión del launcher: v" + version + "', 'warn')");
    EXPECT_NE(offered, std::string::npos);
    // The search starts at the announcement, so the refusal must come after it. If the
    // announcement is missing, the start is npos and this check fails as well.
    EXPECT_NE(printed.find("addLog('⚠ No se pudo actualizar el launcher: " + c.reason, offered), std::string::npos)
        << printed;
    EXPECT_NE(printed.find("setStatus('Descargando versión...', 'working')"), std::string::npos);
    EXPECT_NE(printed.find("setStatus('Lista vacía', 'error')"), std::string::npos);
    // Nothing is started on a failed check, so nothing can have run later.
    EXPECT_FALSE(fs::exists(game / "new-launcher-started"));
    EXPECT_EQ(leftovers(game), std::vector<std::string>{});
    EXPECT_TRUE(read_text(launcher) == read_text(STANDIN_PATH)) << "the running launcher was replaced";
  }
}

// On a disk without room for the new launcher the player is told so, the
// part written is removed and the check goes on.
TEST_F(Signature, AFullDiskIsSaidAndLeavesNoPartOfTheNewLauncher) {
  // Room for the running launcher, whose size a sanitizer build multiplies.
  quelvar::testing::SmallDisk disk(std::to_string((fs::file_size(STANDIN_PATH) >> 20) + 2) + "m");
  if (!disk.mounted()) GTEST_SKIP() << disk.why_not();
  const fs::path game = disk.path();
  const fs::path launcher = game / "quelvar";
  fs::copy_file(STANDIN_PATH, launcher);
  const std::string version = NEXT_LAUNCHER_VERSION;
  const std::string next = read_text(NEXT_LAUNCHER_PATH);
  const std::string signature = sign_launcher(key, version, next);
  json config = offer(version, next, &signature);
  config["static"]["version.dat"] = b64("1.00");
  config["static"]["UpdateList.dat"] = b64("[FILES]\r\n");
  FaultServer server(config);
  // Room for the small files of the check, not for the launcher.
  ASSERT_GT(next.size(), 40000u);
  // 24 << 10 is 24576 bytes, well below the 40000 that the line above demands of the new launcher.
  // If that one ever shrank under the limit, the assertion would say so before the test lost its
  // meaning.
  disk.fill(24 << 10);
  // The output goes to another disk, since on the full one the log itself could be cut short.
  TempDir out_dir;
  const fs::path out = fs::path(out_dir.path()) / "out.txt";
  const int status = run_standin(launcher, server, out);
  const std::string printed = read_text(out);
  EXPECT_EQ(status, 3) << printed;
  // Stops at the slash because the new file's name is unique and cannot be known beforehand.
  const std::string said = "addLog('⚠ No se pudo actualizar el launcher: No se puede escribir " + game.string() + "/";
  const auto at = printed.find(said);
  ASSERT_NE(at, std::string::npos) << printed;
  // Takes the last 23 bytes of the same log line, the length of the expected ending, and so skips
  // the unknown file name between the folder and the reason.
  EXPECT_EQ(printed.substr(printed.find('\n', at) - 23, 23), ": disco lleno', 'warn')") << printed;
  EXPECT_NE(printed.find("setStatus('Lista vacía', 'error')"), std::string::npos) << printed;
  EXPECT_FALSE(fs::exists(game / "new-launcher-started"));
  EXPECT_EQ(leftovers(game), std::vector<std::string>{});
  EXPECT_TRUE(read_text(launcher) == read_text(STANDIN_PATH)) << "the running launcher was replaced";
}

TEST_F(Signature, ASecondLauncherInTheFolderSkipsItsSelfUpdate) {
  TempDir game_tmp;
  const fs::path game = game_tmp.path();
  const fs::path launcher = game / "quelvar";
  fs::copy_file(STANDIN_PATH, launcher);
  // The offer is newer and correctly signed, so a missing announcement can only be due to the
  // lock.
  const std::string signature = sign_launcher(key, "4.1", executable);
  json config = offer("4.1", executable, &signature);
  config["static"]["version.dat"] = b64("1.00");
  config["static"]["UpdateList.dat"] = b64("[FILES]\r\n");
  FaultServer server(config);
  // The first launcher is busy with its own self-update.
  platform::FileLock first(game / "Quelvar.lock");
  // The test process holds the lock under the name that the launcher uses in its game folder. It
  // must stay held for the whole run, which is why `first` lives to the end of the test.
  ASSERT_TRUE(first.held());
  const fs::path out = fs::path(game_tmp.path()) / "out.txt";
  const int status = run_standin(launcher, server, out);
  EXPECT_EQ(status, 3) << read_text(out);
  const std::string printed = read_text(out);
  EXPECT_NE(printed.find("addLog('  Otra instancia del launcher está comprobando su actualización; se omite', "
                         "'warn')"),
            std::string::npos)
      << printed;
  // The lock comes before the offer: a launcher that skips its self-update does not even announce
  // the new version.
  EXPECT_EQ(printed.find("Nueva versión del launcher"), std::string::npos) << printed;
  EXPECT_NE(printed.find("setStatus('Lista vacía', 'error')"), std::string::npos) << "the check goes on";
  EXPECT_EQ(read_text(launcher), read_text(STANDIN_PATH));
}

TEST_F(Signature, TheConsoleReportsANewerLauncherAndChecksTheGameFiles) {
  TempDir game_tmp;
  const fs::path game = fs::path(game_tmp.path()) / "game";
  fs::create_directories(game);
  const fs::path console = game / "quelvar-console";
  fs::copy_file(fs::path(QUELVAR_BINARY_DIR) / "quelvar-console", console);
  // Matches the one entry in the list below: 5 bytes, with the MD5 of "hello". The entry's leading
  // folder is no part of the local path, as the file lies directly in the game folder.
  write(game / "data.txt", "hello");
  const std::string signature = sign_launcher(key, "4.1", executable);
  json config = offer("4.1", executable, &signature);
  config["static"]["version.dat"] = b64("1.00");
  config["static"]["UpdateList.dat"] =
      b64("[FILES]\r\nTest_mainfold\\data.txt 5 " + platform::md5_hex("hello") + "\r\n");
  FaultServer server(config);
  const fs::path out = fs::path(game_tmp.path()) / "out.txt";
  // No --game-dir is given, so the count of one verified file also shows that the console found
  // the folder it was copied into.
  const int status = run(shell_quoted(console) + " --script --host " + server.server().host + " --ca-file " +
                         shell_quoted(server.ca_file()) + " check > " + shell_quoted(out) + " 2>&1");
  const std::string printed = read_text(out);
  EXPECT_EQ(status, 0) << printed;
  EXPECT_NE(printed.find("addLog('⬆ Nueva versión del launcher: v4.1 (actualice con el launcher)', 'warn')"),
            std::string::npos)
      << printed;
  // Unlike the launcher, the console only reports the newer version. It must neither start an
  // update nor change its own executable, which is compared below.
  EXPECT_EQ(printed.find("Actualizando launcher"), std::string::npos) << printed;
  EXPECT_NE(printed.find("1 archivos verificados OK"), std::string::npos) << printed;
  EXPECT_EQ(read_text(console), read_text(fs::path(QUELVAR_BINARY_DIR) / "quelvar-console"));
  EXPECT_EQ(leftovers(game), std::vector<std::string>{});
}

TEST_F(Signature, TheConsoleNeverPassesTheServersControlCharactersToTheTerminal) {
  TempDir game;
  // These are the sequences that set a terminal's title and clear its screen. The text still
  // begins with "4.1" and so sorts after "4.0"; otherwise it would not be announced and the test
  // would prove nothing.
  json config = offer("4.1\x1b]0;pwned\x07\x1b[2J", executable, nullptr);
  config["static"]["version.dat"] = b64("1.00");
  config["static"]["UpdateList.dat"] = b64("[FILES]\r\n");
  FaultServer server(config);
  // The empty mode gives the console's ordinary output, which must hold to the same rule as its
  // script output.
  for (const std::string mode : {"--script", ""}) {
    const fs::path out = fs::path(game.path()) / "out.txt";
    run(shell_quoted(fs::path(QUELVAR_BINARY_DIR) / "quelvar-console") + " --game-dir " + shell_quoted(game.path()) +
        " " + mode + " --host " + server.server().host + " --ca-file " + shell_quoted(server.ca_file()) + " check > " +
        shell_quoted(out) + " 2>&1");
    const std::string printed = read_text(out);
    EXPECT_EQ(printed.find_first_of("\x1b\x07"), std::string::npos) << mode << ": " << printed;
    EXPECT_NE(printed.find("v4.1\\u001b]0;pwned\\u0007\\u001b[2J"), std::string::npos) << mode << ": " << printed;
  }
}

// The launcher key replaced in three steps: a launcher trusting the old and
// the new key, signed with the old one, goes out first; launchers are then
// signed with the new key; the next launcher trusts the new key alone.
TEST_F(Signature, ALauncherKeyIsReplacedInThreeSteps) {
  const std::string version = NEXT_LAUNCHER_VERSION;
  const std::string next = read_text(NEXT_LAUNCHER_PATH);
  const std::string old_key = public_b64(), new_key = b64(other.public_key);
  // `signer` points to the fixture's own key pairs, which outlive the rows. Together the rows show
  // that one matching key among those trusted is enough, in either order, and that a key left out
  // of the list no longer counts.
  struct Case {
    const char* what;
    std::string trusted;  // comma-separated
    const platform::Ed25519KeyPair* signer;
    bool taken;
  } cases[] = {
      {"1: the launcher trusting both keys, signed with the old, taken by today's", old_key, &key, true},
      {"2: signed with the new key, taken by a launcher trusting both", old_key + "," + new_key, &other, true},
      {"2: ... and by one trusting both in the other order", new_key + "," + old_key, &other, true},
      {"2: ... refused by one that trusts the old key alone", old_key, &other, false},
      {"3: the old key's launcher refused by one trusting the new key alone", new_key, &key, false},
      {"3: the new key's taken by it", new_key, &other, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir game_tmp;
    const fs::path game = game_tmp.path();
    const fs::path launcher = game / "quelvar";
    fs::copy_file(STANDIN_PATH, launcher);
    // Signing the same executable with a different key for each row keeps version, format and mark
    // right throughout, so the trusted keys alone decide.
    const std::string signature = sign_launcher(*c.signer, version, next);
    json config = offer(version, next, &signature);
    config["static"]["version.dat"] = b64("1.00");
    config["static"]["UpdateList.dat"] = b64("[FILES]\r\n");
    FaultServer server(config);
    const fs::path out = game / "out.txt";
    const int status = run_standin(launcher, server, out, c.trusted);
    const std::string printed = read_text(out);
    if (c.taken) {
      EXPECT_EQ(status, 0) << printed;
      // Waiting also keeps the temporary folder in place until the new launcher has written its
      // record there.
      ASSERT_TRUE(wait_for(game / "new-launcher-started", 10)) << printed;
      EXPECT_TRUE(read_text(launcher) == next) << "the new launcher is not in place";
    } else {
      // A refusal because of the key is not the end for the launcher: it logs the reason, finishes
      // the check and keeps its own file.
      EXPECT_EQ(status, 3) << printed;
      EXPECT_NE(printed.find("Actualización del launcher rechazada: firma no válida"), std::string::npos) << printed;
      EXPECT_TRUE(read_text(launcher) == read_text(STANDIN_PATH)) << "the running launcher was replaced";
    }
  }
}
