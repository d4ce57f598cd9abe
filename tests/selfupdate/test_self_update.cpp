#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/digest.h"
#include "platform/launcher_swap.h"
#include "platform/signature.h"
#include "selfupdate/self_update.h"
#include "support/fault_server.h"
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

std::string shell_quoted(const fs::path& path) {
  std::string out = "'";
  for (char c : path.string()) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

int run(const std::string& command) {
  int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool wait_for(const fs::path& path, double seconds) {
  for (int i = 0; i < seconds * 20; ++i) {
    if (fs::exists(path)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return fs::exists(path);
}

// A server offering `version` with this executable and signature.
json offer(const std::string& version, const std::string& executable, const std::string* signature) {
  json statics = {{"Quelvar-linux.dat", b64(version)}, {"Quelvar-linux", b64(executable)}};
  if (signature) statics["Quelvar-linux.sig"] = b64(*signature);
  return {{"files", json::object()}, {"static", statics}};
}

}  // namespace

TEST(LauncherVersion, ComparedAsPlainTextNeverAsNumbers) {
  struct Case {
    const char* server;
    bool newer;
  } cases[] = {{"4.1", true},  {"5.0", true},  {"4.0.1", true}, {"A", true},  {"a1", true},
               {"10.0", false}, {"4", false},  {"0", false},     {"4.0", false}, {"", false}};
  for (const auto& c : cases) EXPECT_EQ(selfupdate::is_newer_version(c.server, "4.0"), c.newer) << c.server;
}

TEST(LauncherVersion, FileIsTrimmedAndUnreadableReadsAsZero) {
  TempDir dir;
  write(fs::path(dir.path()) / "v", " 4.0 \r\n");
  write(fs::path(dir.path()) / "blank", " \n\t ");
  EXPECT_EQ(selfupdate::parse_launcher_version(dir.path() + "/v"), "4.0");
  EXPECT_EQ(selfupdate::parse_launcher_version(dir.path() + "/blank"), "");
  EXPECT_EQ(selfupdate::parse_launcher_version(dir.path() + "/missing"), "0");
}

TEST(SelfUpdateCheck, OffersOnlyANewerTextAndLeavesNoTemporaryFile) {
  TempDir game;
  FaultServer newer(offer("4.1\r\n", "x", nullptr));
  auto o = selfupdate::check_self_update(newer.server(), game.path());
  EXPECT_TRUE(o.newer);
  EXPECT_EQ(o.version, "4.1");
  EXPECT_FALSE(fs::exists(fs::path(game.path()) / "temp_launcher_ver.dat"));
  FaultServer same(offer("4.0\n", "x", nullptr));
  EXPECT_FALSE(selfupdate::check_self_update(same.server(), game.path()).newer);
  auto unreachable = selfupdate::check_self_update(quelvar::net::Server{"127.0.0.1:1", "", ""}, game.path());
  EXPECT_FALSE(unreachable.newer);
  EXPECT_EQ(unreachable.version, "4.0");
}

TEST(ReplaceScript, WindowsScriptIsExactWithPercentDoubled) {
  EXPECT_EQ(platform::windows_replace_script("C:\\Juegos\\100% Osmira\\Quelvar.exe",
                                             "C:\\Juegos\\100% Osmira\\Quelvar_new.exe"),
            "@echo off\r\n"
            "timeout /t 2 /nobreak >nul\r\n"
            "del \"C:\\Juegos\\100%% Osmira\\Quelvar.exe\"\r\n"
            "move \"C:\\Juegos\\100%% Osmira\\Quelvar_new.exe\" \"C:\\Juegos\\100%% Osmira\\Quelvar.exe\"\r\n"
            "start \"\" \"C:\\Juegos\\100%% Osmira\\Quelvar.exe\"\r\n"
            "del \"%~f0\"\r\n");
}

TEST(ReplaceScript, PosixScriptSwapsPathsWithAwkwardCharacters) {
  TempDir dir;
  const fs::path folder = fs::path(dir.path()) / "it's a $HOME & 100% año";
  fs::create_directories(folder);
  const fs::path launcher = folder / "mi launcher", fresh = folder / "new one", marker = folder / "started";
  write(launcher, "old");
  write(fresh, "#!/bin/sh\necho started > \"$(dirname \"$0\")/started\"\n");
  const fs::path script = folder / "_update_launcher.sh";
  write(script, platform::posix_replace_script(launcher.string(), fresh.string()));
  ASSERT_EQ(run("sh " + shell_quoted(script)), 0);
  ASSERT_TRUE(wait_for(marker, 5));
  EXPECT_EQ(read_text(launcher).substr(0, 9), "#!/bin/sh");
  EXPECT_FALSE(fs::exists(fresh));
  EXPECT_FALSE(fs::exists(script));
}

class Signature : public ::testing::Test {
 protected:
  platform::Ed25519KeyPair key = platform::ed25519_generate();
  platform::Ed25519KeyPair other = platform::ed25519_generate();
  const std::string executable = "#!/bin/sh\necho new launcher\n";
  std::string public_b64() const { return b64(key.public_key); }
};

TEST_F(Signature, OnlyAGoodSignatureWouldBeKept) {
  const std::string good = b64(platform::ed25519_sign(key.private_pem, executable));
  const std::string wrong_key = b64(platform::ed25519_sign(other.private_pem, executable));
  const std::string changed = b64(platform::ed25519_sign(key.private_pem, executable + "x"));
  struct Case {
    const char* what;
    std::string served_executable;
    const std::string* signature;
  } cases[] = {
      {"missing", executable, nullptr},
      {"malformed", executable, new std::string("not base64!")},
      {"wrong key", executable, &wrong_key},
      {"file changed", executable, &changed},
      {"truncated file", executable.substr(0, 10), &good},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir game;
    FaultServer server(offer("4.1", c.served_executable, c.signature));
    auto s = server.server();
    s.update_public_key = public_b64();
    quelvar::bridge::Page page;
    EXPECT_THROW(selfupdate::do_self_update(s, game.path(), page), std::runtime_error);
    EXPECT_TRUE(fs::is_empty(game.path())) << "nothing written";
  }
  delete cases[1].signature;
  // The good one verifies, and without a key every update is refused.
  EXPECT_TRUE(platform::ed25519_verify(key.public_key, executable, *platform::base64_decode(good)));
  TempDir game;
  FaultServer server(offer("4.1", executable, &good));
  quelvar::bridge::Page page;
  EXPECT_THROW(selfupdate::do_self_update(server.server(), game.path(), page), std::runtime_error);
  EXPECT_TRUE(fs::is_empty(game.path()));
}

TEST_F(Signature, SignedNewerLauncherReplacesTheRunningOneThroughTheCheck) {
  TempDir game_tmp;
  const fs::path game = fs::path(game_tmp.path()) / "Osmira Vaeloria's $game";
  fs::create_directories(game);
  const fs::path launcher = game / "mi-launcher";
  fs::copy_file(STANDIN_PATH, launcher);
  const std::string next = "#!/bin/sh\necho \"$0 $*\" > \"$(dirname \"$0\")/new-launcher-started\"\n";
  const std::string signature = b64(platform::ed25519_sign(key.private_pem, next));
  FaultServer server(offer("4.1", next, &signature));
  const std::string out = (fs::path(game_tmp.path()) / "out.txt").string();
  const int status = run(shell_quoted(launcher) + " " + server.server().host + " " + shell_quoted(server.ca_file()) + " " +
                         public_b64() + " > " + shell_quoted(out) + " 2>&1");
  EXPECT_EQ(status, 0) << read_text(out);
  const std::string printed = read_text(out);
  EXPECT_NE(printed.find("addLog('⬆ Nueva versión del launcher: v4.1', 'warn')"), std::string::npos);
  EXPECT_NE(printed.find("setStatus('Actualizando launcher...', 'working')"), std::string::npos);
  EXPECT_NE(printed.find("window closed"), std::string::npos);
  EXPECT_EQ(printed.find("check ended"), std::string::npos);
  ASSERT_TRUE(wait_for(game / "new-launcher-started", 10));
  EXPECT_EQ(read_text(launcher), next);
  EXPECT_FALSE(fs::exists(game / "Quelvar_new"));
  EXPECT_FALSE(fs::exists(game / "_update_launcher.sh"));
  EXPECT_FALSE(fs::exists(game / "Quelvar-linux"));
}

TEST_F(Signature, TamperedLauncherNeverRunsAndTheCheckGoesOn) {
  TempDir game_tmp;
  const fs::path game = game_tmp.path();
  const fs::path launcher = game / "quelvar";
  fs::copy_file(STANDIN_PATH, launcher);
  const std::string next = "#!/bin/sh\ntouch \"$(dirname \"$0\")/tampered-ran\"\n";
  const std::string signature = b64(platform::ed25519_sign(key.private_pem, "something else"));
  json config = offer("4.1", next, &signature);
  config["static"]["version.dat"] = b64("1.00");
  config["static"]["UpdateList.dat"] = b64("[FILES]\r\n");
  FaultServer server(config);
  const std::string out = (game / "out.txt").string();
  const int status = run(shell_quoted(launcher) + " " + server.server().host + " " + shell_quoted(server.ca_file()) + " " +
                         public_b64() + " > " + shell_quoted(out) + " 2>&1");
  EXPECT_EQ(status, 3) << read_text(out);
  const std::string printed = read_text(out);
  EXPECT_NE(printed.find("addLog('⬆ Nueva versión del launcher: v4.1', 'warn')"), std::string::npos);
  EXPECT_NE(printed.find("setStatus('Descargando versión...', 'working')"), std::string::npos);
  EXPECT_NE(printed.find("setStatus('Lista vacía', 'error')"), std::string::npos);
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));
  EXPECT_FALSE(fs::exists(game / "tampered-ran"));
  EXPECT_FALSE(fs::exists(game / "Quelvar_new"));
  EXPECT_FALSE(fs::exists(game / "_update_launcher.sh"));
  EXPECT_EQ(read_text(launcher), read_text(STANDIN_PATH));
}
