// Update runs into a game folder on a small real file system (a tmpfs the
// test mounts; skipped without root): a run that cannot fit fetches
// nothing, a disk that fills during a run stops it, and both say how; a
// folder that refuses writes (read-only, or another user's) is said as such.
#include <gtest/gtest.h>

#include <regex>

#include "app/api.h"
#include "app/operations.h"
#include "bridge/callouts.h"
#include "platform/crypto/digest.h"
#include "support/fault_server.h"
#include "support/recording_window.h"
#include "support/small_disk.h"

namespace fs = std::filesystem;
using nlohmann::json;
using quelvar::testing::FaultServer;
using quelvar::testing::read_text;
using quelvar::testing::RecordingWindow;
using quelvar::testing::SmallDisk;

namespace {

// `count` files "pak/pNN.bin" of `size` distinct bytes each, listed with
// their sizes or with 0 (unknown). Without content (for a run that must
// fetch nothing) each is listed alone and served as an error.
struct Release {
  std::map<std::string, std::string> files;  // local name -> content
  std::size_t size;
  bool sizes_listed;
  bool with_content;

  Release(int count, std::size_t size, bool listed, bool with_content = true)
      : size(size), sizes_listed(listed), with_content(with_content) {
    for (int i = 0; i < count; ++i) {
      std::string name = "pak/p" + std::to_string(i / 10) + std::to_string(i % 10) + ".bin";
      std::string content;
      if (with_content) {
        content.assign(size, static_cast<char>('a' + i % 26));
        content.replace(0, name.size(), name);
      }
      files[name] = content;
    }
  }

  json config() const {
    std::string list = "[INFO]\r\nignored 1 2\r\n[FILES]\r\n";
    json served;
    for (const auto& [name, content] : files) {
      std::string listed = "Test_mainfold\\" + name;
      std::replace(listed.begin(), listed.end(), '/', '\\');
      list += listed + " " + (sizes_listed ? std::to_string(size) : "0") + " " +
              (with_content ? quelvar::platform::md5_hex(content) : std::string(32, 'a')) + "\r\n";
      served["Test_mainfold/" + name] =
          with_content ? json{{"mode", "plain"}, {"content", quelvar::platform::base64_encode(content)}}
                       : json{{"mode", "status"}, {"code", 500}};
    }
    return {{"files", served},
            {"static",
             {{"version.dat", quelvar::platform::base64_encode("version=1.07\r\n")},
              {"UpdateList.dat", quelvar::platform::base64_encode(list)}}}};
  }
};

// Temporary files, resume records and scratch files a run may leave.
std::vector<std::string> leftovers(const fs::path& game) {
  std::vector<std::string> out;
  for (const auto& entry : fs::recursive_directory_iterator(game)) {
    const std::string name = entry.path().filename().string();
    if (name.ends_with(".tmp") || name.ends_with(".resume") || name.ends_with(".part")) out.push_back(name);
  }
  return out;
}

// Tenths of a MiB rounded up, as the message gives them.
std::string megabytes_up(std::uint64_t bytes) {
  const std::uint64_t tenths = (bytes * 10 + (1 << 20) - 1) >> 20;
  return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10);
}

bool has(const std::vector<std::string>& scripts, const std::string& s) {
  return std::find(scripts.begin(), scripts.end(), s) != scripts.end();
}

// `server` with a second host out of reach behind it: a failure blamed on
// the first would go there.
quelvar::net::Server with_a_second_host(const FaultServer& server) {
  quelvar::net::Server hosts = server.server();
  hosts.other_hosts = {"127.0.0.1:1"};
  return hosts;
}

// The page's scripts of one operation and what it started, run to its end;
// no operation may leave the update flag taken.
std::vector<std::string> run(const std::string& game, const quelvar::net::Server& hosts, const char* operation) {
  RecordingWindow window;
  quelvar::Api api(game, hosts);
  api.set_window(&window);
  quelvar::call_operation(api, operation, json::array());
  api._wait_background();
  EXPECT_FALSE(api.updating.load());
  return window.scripts();
}

}  // namespace

TEST(FullDisk, ARunThatCannotFitFetchesNothingAndSaysHowMuchIsMissing) {
  SmallDisk disk("20m");
  if (!disk.mounted()) GTEST_SKIP() << disk.why_not();
  // The case: 30 files of 1 MiB for a 20 MB file system, one of
  // them replacing an older, smaller file.
  const Release release(30, 1 << 20, true, false);
  FaultServer server(release.config());
  const fs::path game = disk.path();
  quelvar::testing::write_file(game / "pak/p07.bin", "old");
  const std::string out_file = (fs::temp_directory_path() / ("quelvar-full-" + std::to_string(getpid()))).string();
  std::string cmd = std::string(QUELVAR_BINARY_DIR) + "/quelvar-console --game-dir '" + game.string() + "' --host " +
                    server.server().host + " --ca-file '" + server.ca_file().string() + "' --script update > '" +
                    out_file + "'";
  const int status = std::system(cmd.c_str());
  const std::string out = read_text(out_file);
  fs::remove(out_file);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1) << out;

  // Nothing was written since the check: the free space is the one it saw.
  // 29 new files, one grown by 1 MiB less 3 bytes, and the old 3 bytes
  // beside its temporary file.
  const std::uint64_t needed = 30 * (std::uint64_t{1} << 20);
  const std::string text =
      "Espacio insuficiente: faltan " + megabytes_up(needed - disk.free_bytes()) + " MB en " + game.string();
  EXPECT_NE(out.find("\nsetStatus('" + text + "', 'error')\naddLog('✗ " + text + "', 'error')\n"), std::string::npos)
      << out;
  EXPECT_EQ(out.find("Descargando 30"), std::string::npos) << out;
  EXPECT_EQ(out.find(quelvar::bridge::enable_play_script()), std::string::npos) << out;
  EXPECT_EQ(server.stats(), json::object());  // no file asked for
  EXPECT_FALSE(fs::exists(game / "version.dat"));
  EXPECT_TRUE(read_text(game / "pak/p07.bin") == "old") << "the old file was replaced";
}

TEST(FullDisk, ADiskThatFillsDuringARunStopsItWithoutRetries) {
  SmallDisk disk("2m");
  if (!disk.mounted()) GTEST_SKIP() << disk.why_not();
  // Sizes listed as 0 pass the check; 5 MiB for a 2 MB disk. More files than
  // fit (32) and the transfers running at once (32): the last ones are never
  // asked for.
  const Release release(80, 64 << 10, false);
  FaultServer server(release.config());
  const fs::path game = disk.path();
  RecordingWindow window;
  quelvar::Api api(game.string(), server.server());
  api.set_window(&window);
  quelvar::call_operation(api, "do_update", json::array());
  api._wait_background();
  const std::vector<std::string> scripts = window.scripts();

  const json stats = server.stats();
  int asked = 0, failed_full = 0;
  for (const auto& [name, content] : release.files) {
    const int n = stats.value("Test_mainfold/" + name, 0);
    EXPECT_LE(n, 1) << name << " asked for again";
    asked += n;
    if (has(scripts, "addLog('  ✗ " + name + ": disco lleno', 'error')")) ++failed_full;
    // Each file is whole or absent, never cut.
    if (fs::exists(game / name)) {
      EXPECT_TRUE(read_text(game / name) == content) << name << " is not the listed file";
    }
  }
  EXPECT_GE(failed_full, 1);
  EXPECT_LT(asked, 80);
  const std::string text = "Espacio insuficiente: el disco de " + game.string() + " está lleno";
  EXPECT_TRUE(has(scripts, "setStatus('" + text + "', 'error')"));
  EXPECT_EQ(scripts.back(), "addLog('✗ " + text + "', 'error')");
  for (const auto& s : scripts) {
    EXPECT_EQ(s.find("Reintent"), std::string::npos) << s;
    EXPECT_EQ(s.find("fallaron definitivamente"), std::string::npos) << s;
  }
  EXPECT_FALSE(has(scripts, quelvar::bridge::enable_play_script()));
  EXPECT_EQ(leftovers(game), std::vector<std::string>{});
  EXPECT_FALSE(fs::exists(game / "version.dat"));
}

TEST(FullDisk, AFolderWithoutRoomForTheServersFilesSaysSoAndBlamesNoHost) {
  SmallDisk disk("1m");
  if (!disk.mounted()) GTEST_SKIP() << disk.why_not();
  const Release release(2, 1000, true);
  FaultServer server(release.config());
  disk.fill();
  const std::string text = "Espacio insuficiente: el disco de " + disk.path() + " está lleno";
  for (const char* operation : {"init_launcher", "do_update"}) {
    SCOPED_TRACE(operation);
    const std::vector<std::string> scripts = run(disk.path(), with_a_second_host(server), operation);
    for (const auto& s : scripts) EXPECT_EQ(s.find("apartado"), std::string::npos) << s;
    EXPECT_TRUE(has(scripts, "setStatus('" + text + "', 'error')"));
    EXPECT_TRUE(has(scripts, "addLog('✗ " + text + "', 'error')"));
    EXPECT_FALSE(has(scripts, "setStatus('Error de conexión', 'error')"));
    EXPECT_FALSE(has(scripts, quelvar::bridge::enable_play_script()));
  }
  EXPECT_EQ(server.stats(), json::object());
  EXPECT_EQ(leftovers(disk.path()), std::vector<std::string>{});
}

namespace {

std::string not_writable_log(const std::string& folder, const std::string& reason) {
  return "addLog('✗ Sin permiso de escritura en " + folder + ": " + reason +
         ". Mueva el juego a una carpeta de su usuario o dé a su usuario permiso de escritura en ella', 'error')";
}

}  // namespace

TEST(FolderNotWritable, ACheckOrRunInAReadOnlyFolderSaysSoAndAsksForNoGameFile) {
  SmallDisk disk("1m", /*read_only=*/true);
  if (!disk.mounted()) GTEST_SKIP() << disk.why_not();
  const Release release(2, 1000, true);
  FaultServer server(release.config());
  for (const char* operation : {"init_launcher", "do_update", "do_repair"}) {
    SCOPED_TRACE(operation);
    const std::vector<std::string> scripts = run(disk.path(), with_a_second_host(server), operation);
    for (const auto& s : scripts) {
      EXPECT_EQ(s.find("apartado"), std::string::npos) << s;
      EXPECT_EQ(s.find("No se pudo conectar"), std::string::npos) << s;
      EXPECT_EQ(s.find("administrador"), std::string::npos) << s;
    }
    EXPECT_TRUE(has(scripts, "setStatus('Sin permiso de escritura en la carpeta del juego', 'error')"));
    EXPECT_TRUE(has(scripts, not_writable_log(disk.path(), "Read-only file system")));
    EXPECT_TRUE(has(scripts, "setVersions('0.00', '—')"));
    EXPECT_FALSE(has(scripts, "setStatus('Error de conexión', 'error')"));
    EXPECT_FALSE(has(scripts, quelvar::bridge::enable_play_script()));
  }
  const json stats = server.stats();
  for (const auto& [path, count] : stats.items()) EXPECT_FALSE(path.starts_with("Test_mainfold")) << path;
}

TEST(FolderNotWritable, AnotherUsersFolderIsSaidAsSuchByTheConsole) {
  // As a player meets it: the console run by an unprivileged user in a
  // folder that only root may write.
  if (geteuid() != 0 || std::system("setpriv --version >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "running the console as another user needs root and setpriv";
  quelvar::testing::TempDir game;
  fs::permissions(game.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                   fs::perms::others_read | fs::perms::others_exec);
  const std::string out_file = game.path() + ".out";
  const std::string cmd = "setpriv --reuid=65534 --regid=65534 --clear-groups " + std::string(QUELVAR_BINARY_DIR) +
                          "/quelvar-console --game-dir '" + game.path() + "' --host 127.0.0.1:1 --script check > '" +
                          out_file + "' 2>&1";
  const int status = std::system(cmd.c_str());
  const std::string out = read_text(out_file);
  fs::remove(out_file);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 126 || WEXITSTATUS(status) == 127) GTEST_SKIP() << "the build is out of nobody's reach";
  EXPECT_EQ(WEXITSTATUS(status), 1) << out;
  EXPECT_NE(out.find("\nsetStatus('Sin permiso de escritura en la carpeta del juego', 'error')\n"), std::string::npos)
      << out;
  EXPECT_NE(out.find(not_writable_log(game.path(), "Permission denied")), std::string::npos) << out;
  EXPECT_EQ(out.find("No se pudo conectar"), std::string::npos) << out;
}
