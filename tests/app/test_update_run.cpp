// Whole start-up checks and update runs against the fault server, checked by
// the exact script texts the page receives and by the files on disk.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>

#include "app/api.h"
#include "app/operations.h"
#include "app/settings.h"
#include "bridge/callouts.h"
#include "patch/verify/verify_cache.h"
#include "platform/crypto/digest.h"
#include "platform/files/file_stamp.h"
#include "support/fault_server.h"
#include "support/private_user_state.h"
#include "support/recording_window.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;
using nlohmann::json;
using quelvar::Api;
using quelvar::testing::FaultServer;
using quelvar::testing::read_text;
using quelvar::testing::RecordingWindow;
using quelvar::testing::TempDir;

namespace {

// The fault server's JSON configuration carries file contents in base64.
std::string b64(const std::string& s) { return quelvar::platform::base64_encode(s); }
std::string md5(const std::string& s) { return quelvar::platform::md5_hex(s); }

// Timings differ from run to run.
std::vector<std::string> normalised(const std::vector<std::string>& scripts) {
  // The count before the speed is kept, so '2/2 archivos  ' can still be compared exactly. "(0.1
  // MB en 0.3s)" becomes "(M MB en Ts)"; the plain seconds pattern cannot match inside it, as it
  // wants the bracket right before the number.
  static const std::regex seconds(R"(\(\d+\.\ds\))"), megabytes(R"(\(\d+\.\d MB en \d+\.\ds\))"),
      speed(R"(archivos  [^']*')");
  std::vector<std::string> out;
  for (auto s : scripts) {
    s = std::regex_replace(s, megabytes, "(M MB en Ts)");
    s = std::regex_replace(s, seconds, "(Ts)");
    // Just the progress lines with two spaces after "archivos" carry a speed; other progress texts
    // pass through unchanged.
    if (s.starts_with("setProgress(") && s.find("archivos  ") != std::string::npos)
      s = std::regex_replace(s, speed, "archivos  …'");
    out.push_back(s);
  }
  return out;
}

void write(const fs::path& path, const std::string& content) { quelvar::testing::write_file(path, content); }

struct Release {
  // As map keys the names are unique, so a test that wants two entries for one file has to spell
  // the path in two ways.
  std::map<std::string, std::string> files;  // listed name -> content
  std::string version = "version=1.07\r\n";

  // Builds the list and the served files from the same contents. An entry in `modes` changes how a
  // file is sent, while the list still states its true size and MD5, so a faulty transfer can be
  // noticed.
  json config(const std::map<std::string, json>& modes = {}) const {
    // The line under [INFO] has the shape of a file entry. A reader that did not wait for [FILES]
    // would count one file too many.
    std::string list = "[INFO]\r\nignored 1 2\r\n[FILES]\r\n";
    json served;
    for (const auto& [name, content] : files) {
      list += name + " " + std::to_string(content.size()) + " " + md5(content) + "\r\n";
      // The list writes backslashes, the server is asked with forward slashes. Request counts in
      // stats() are therefore looked up with forward slashes too.
      std::string sent = name;
      std::replace(sent.begin(), sent.end(), '\\', '/');
      served[sent] = modes.count(name) ? modes.at(name) : json{{"mode", "plain"}, {"content", b64(content)}};
    }
    return {{"files", served}, {"static", {{"version.dat", b64(version)}, {"UpdateList.dat", b64(list)}}}};
  }
};

Release small_release() {
  Release r;
  r.files["Test_mainfold\\data\\a.pak"] = "alpha";
  r.files["Test_mainfold\\b.dat"] = std::string(70000, 'b');
  r.files["Test_mainfold\\música\\c.ogg"] = "gamma";
  return r;
}

// Each name must start with "Test_mainfold\", as that many characters are cut off:
// "Test_mainfold\data\a.pak" is written to data/a.pak. No version.dat is written, so an installed
// folder still has no local version.
void install(const Release& r, const fs::path& game) {
  for (const auto& [name, content] : r.files) {
    std::string local = name.substr(std::string("Test_mainfold\\").size());
    std::replace(local.begin(), local.end(), '\\', '/');
    write(game / local, content);
  }
}

struct Session {
  // Declared before the Api, which keeps a pointer to it, so that it is destroyed last.
  RecordingWindow window;
  Api api;
  Session(const fs::path& game, const quelvar::net::Server& server) : api(game.string(), server) {
    api.set_window(&window);
  }
  // Returns every script since the session began or the window was last cleared, not just those of
  // this operation. Call window.clear() between runs when the earlier lines would confuse a check.
  std::vector<std::string> run(const char* operation) {
    quelvar::call_operation(api, operation, json::array());
    api._wait_background();
    return normalised(window.scripts());
  }
};

// A fault server, a game folder (optionally holding a release) and a session on it.
struct World {
  // The order matters: the session is built from the server and the game path, and being last it
  // is destroyed first, while both still exist.
  FaultServer server;
  TempDir tmp;
  const fs::path game;
  Session session;
  World(const json& config, const Release* installed)
      : server(config), game(tmp.path()), session(game, server.server()) {
    // A null release leaves the folder empty. The files are in place before the first operation,
    // which the test starts later.
    if (installed != nullptr) install(*installed, game);
  }
};

// Matches whole lines, after normalising; timings must be written as the placeholders.
bool has(const std::vector<std::string>& scripts, const std::string& s) {
  return std::find(scripts.begin(), scripts.end(), s) != scripts.end();
}

}  // namespace

TEST(StartupCheck, UpToDateFolderEnablesPlayAndPromotesTheVersion) {
  Release r = small_release();
  World w(r.config(), &r);
  auto& server = w.server;
  auto& s = w.session;
  const fs::path& game_path = w.game;
  const std::string host = server.server().host;
  // Comparing the complete list also catches extra, missing or reordered lines. The local version
  // shows as 0.00 because the folder has no version.dat yet.
  EXPECT_EQ(s.run("init_launcher"), (std::vector<std::string>{
                                        "addLog('◉ Conectando a " + host + "...', 'highlight')",
                                        "setStatus('Conectando al servidor...', 'working')",
                                        "setStatus('Descargando versión...', 'working')",
                                        "setVersions('0.00', '1.07')",
                                        "addLog('  versión local: 0.00 | Servidor: 1.07', 'info')",
                                        "setStatus('Descargando lista de parches...', 'working')",
                                        "addLog('  3 archivos en la lista de parches', 'info')",
                                        "setStatus('Verificando archivos...', 'working')",
                                        "addLog('⟳ Verificando 3 archivos...', 'highlight')",
                                        "setVerifyProgress(3, 3, 100.0)",
                                        "addLog('  3 archivos verificados OK (Ts)', 'success')",
                                        "addLog('  0 archivos necesitan descarga', 'info')",
                                        "hideProgress()",
                                        "setStatus('✓ Todos los archivos están al día', 'ok')",
                                        "addLog('✓ Todos los archivos están al día', 'success')",
                                        quelvar::bridge::enable_play_script(),
                                    }));
  // The server's version file first lies in tempversion.dat and takes its final name once the
  // folder is known to be current, byte for byte as served.
  EXPECT_EQ(read_text(game_path / "version.dat"), r.version);
  EXPECT_FALSE(fs::exists(game_path / "tempversion.dat"));
}

// The check passes its findings on, so the update run announces 2 files from the earlier
// verification and does not verify the folder again.
TEST(StartupCheck, MissingAndDamagedFilesAreHandedToAnUpdateRun) {
  Release r = small_release();
  World w(r.config(), &r);
  auto& server = w.server;
  auto& s = w.session;
  const fs::path& game_path = w.game;
  fs::remove(game_path / "data/a.pak");
  // Seven bytes instead of 70000, so the damage already shows in the size.
  write(game_path / "b.dat", "damaged");
  auto scripts = s.run("init_launcher");
  auto at = std::find(scripts.begin(), scripts.end(), "addLog('  2 archivos necesitan descarga', 'info')");
  ASSERT_NE(at, scripts.end());
  std::vector<std::string> tail(at + 1, scripts.end());
  // Per-file lines and progress arrive in completion order.
  std::vector<std::string> fixed, unordered;
  // With two files the first to finish gives 50.0, which the prefix "setProgress(5" picks out. The
  // closing 100.0 comes at a fixed place and stays in the exact comparison.
  for (const auto& line : tail)
    (line.starts_with("addLog('  ✓ ") || line.starts_with("setProgress(5") ? unordered : fixed).push_back(line);
  EXPECT_EQ(fixed, (std::vector<std::string>{
                       "hideProgress()",
                       "setStatus('2 archivos necesitan actualización', 'working')",
                       "addLog('⟳ Iniciando descarga automática...', 'highlight')",
                       "setStatus('Conectando al servidor...', 'working')",
                       "addLog('⟳ Conectando a " + server.server().host + "...', 'highlight')",
                       "setVersions('0.00', '1.07')",
                       "addLog('  2 archivos pendientes (verificación previa)', 'info')",
                       "setStatus('Descargando 2 archivos...', 'working')",
                       "setProgress(100.0, '2/2 archivos  …', '')",
                       "setStatus('✓ Actualización completa', 'ok')",
                       "addLog('', 'info')",
                       "addLog('✓ 2 archivos descargados (M MB en Ts)', 'success')",
                       "setVersions('1.07', '1.07')",
                       "setProgress(100.0, 'Completado', '')",
                       quelvar::bridge::enable_play_script(),
                   }));
  EXPECT_EQ(read_text(game_path / "data/a.pak"), "alpha");
  EXPECT_EQ(read_text(game_path / "b.dat"), r.files["Test_mainfold\\b.dat"]);
  // The temporary file has taken the place of the damaged one and must not be left beside it.
  EXPECT_FALSE(fs::exists(game_path / "b.dat.tmp"));
  EXPECT_EQ(read_text(game_path / "version.dat"), r.version);
  EXPECT_FALSE(fs::exists(game_path / "tempversion.dat"));
}

TEST(StartupCheck, UnreachableServerShowsTheConnectionFailure) {
  TempDir game_tmp;
  const fs::path game_path(game_tmp.path());
  // Written as 1.5 and expected as 1.50: the local version is shown with two decimals.
  write(game_path / "version.dat", "1.5\n");
  // Port 1 on the loopback address is expected to have no listener, so the connection fails
  // without leaving the machine.
  Session s(game_path, quelvar::net::Server{"127.0.0.1:1", "", ""});
  auto scripts = s.run("init_launcher");
  // Stops the test before the indexed reads below if lines are missing.
  ASSERT_EQ(scripts.size(), 6u);
  EXPECT_EQ(scripts[3], "setStatus('Error de conexión', 'error')");
  // The rest of the line is the connection error itself, whose wording is left open.
  ASSERT_TRUE(scripts[4].starts_with("addLog('✗ No se pudo conectar: "));
  EXPECT_EQ(scripts[5], "setVersions('1.50', '—')");
  EXPECT_FALSE(has(scripts, quelvar::bridge::enable_play_script()));
}

TEST(StartupCheck, ListWhoseEveryEntryIsDroppedIsAnEmptyList) {
  Release r;
  // One entry bears the launcher's own name and the other climbs out of the game folder. Both are
  // dropped while the list is read, so the count is 0 although the server sent two.
  r.files["Test_mainfold\\Quelvar.exe"] = "launcher";
  r.files["..\\evil.dll"] = "evil";
  World w(r.config(), nullptr);
  auto& s = w.session;
  const fs::path& game_path = w.game;
  auto scripts = s.run("init_launcher");
  EXPECT_EQ(scripts.back(), "setStatus('Lista vacía', 'error')");
  EXPECT_TRUE(has(scripts, "addLog('  0 archivos en la lista de parches', 'info')"));
  // The version was fetched before the list, but with nothing to verify it is not promoted.
  EXPECT_TRUE(fs::exists(game_path / "tempversion.dat"));
  EXPECT_FALSE(fs::exists(game_path.parent_path() / "evil.dll"));
}

TEST(UpdateRun, FilesThatFailTwiceAreReportedAndTheVersionStillRecorded) {
  Release r = small_release();
  // b.dat arrives wrong three times, which uses up the first pass, and comes right in the retry.
  // a.pak answers 500 throughout and so fails in both.
  auto modes = std::map<std::string, json>{
      {"Test_mainfold\\data\\a.pak", {{"mode", "status"}, {"code", 500}}},
      {"Test_mainfold\\b.dat",
       {{"mode", "wrong_then_right"}, {"n", 3}, {"content", b64(r.files["Test_mainfold\\b.dat"])}}},
  };
  World w(r.config(modes), nullptr);
  auto& s = w.session;
  const fs::path& game_path = w.game;
  auto scripts = s.run("do_update");
  // Log lines show the path with the platform's own separator, so the expected text is built the
  // same way.
  const std::string a = fs::path("data/a.pak").make_preferred().string();
  EXPECT_TRUE(has(scripts, "addLog('⟳ Reintentando 2 archivos fallidos...', 'warn')"));
  EXPECT_TRUE(has(scripts, "setStatus('Descargando... (1 errores)', 'working')"));
  // Retry progress counts the files already dealt with: one of two is 50.0.
  EXPECT_TRUE(has(scripts, "setProgress(50.0, 'Reintento 1/2', '')"));
  EXPECT_TRUE(has(scripts, "addLog('  ✓ (reintento) b.dat', 'success')"));
  EXPECT_TRUE(has(scripts, "addLog('  ✗ (reintento) " + a + "', 'error')"));
  EXPECT_TRUE(has(scripts, "setStatus('Actualizado con 1 error(es)', 'error')"));
  EXPECT_TRUE(has(scripts, "addLog('⚠ 1 archivos fallaron definitivamente:', 'warn')"));
  EXPECT_TRUE(has(scripts, "addLog('  • " + a + "', 'error')"));
  EXPECT_FALSE(has(scripts, "setStatus('✓ Actualización completa', 'ok')"));
  // A failed file changes the status and the log but does not keep the run from ending with PLAY
  // enabled.
  EXPECT_EQ(scripts.back(), quelvar::bridge::enable_play_script());
  EXPECT_EQ(read_text(game_path / "version.dat"), r.version);
  EXPECT_FALSE(fs::exists(game_path / a));
}

TEST(UpdateRun, RepairFetchesEveryFileAndASecondClickChangesNothing) {
  Release r = small_release();
  World w(r.config(), &r);
  auto& server = w.server;
  auto& s = w.session;
  // Called directly and not through run(), which would wait for the repair to end and leave
  // nothing for the second click to collide with.
  quelvar::call_operation(s.api, "do_repair", json::array());
  quelvar::call_operation(s.api, "do_update", json::array());  // ignored while the repair runs
  s.api._wait_background();
  auto scripts = normalised(s.window.scripts());
  EXPECT_TRUE(has(scripts, "addLog('  Reparación: 3 archivos marcados para descarga', 'info')"));
  EXPECT_TRUE(has(scripts, "setStatus('Reparando 3 archivos...', 'working')"));
  // A second run would have announced its own connection, so a single line shows that do_update
  // never began.
  EXPECT_EQ(std::count(scripts.begin(), scripts.end(), "setStatus('Conectando al servidor...', 'working')"), 1);
  EXPECT_TRUE(has(scripts, "setStatus('✓ Actualización completa', 'ok')"));
  json stats = server.stats();
  // The installed copy was intact, so this one request comes from the repair itself; a second run
  // would have raised the count.
  EXPECT_EQ(stats.value("Test_mainfold/b.dat", 0), 1);
}

TEST(UpdateRun, FailedVersionFetchEndsAtOnceAndReleasesTheFlag) {
  TempDir game_tmp;
  const fs::path game_path(game_tmp.path());
  Session s(game_path, quelvar::net::Server{"127.0.0.1:1", "", ""});
  auto scripts = s.run("do_update");
  ASSERT_EQ(scripts.size(), 4u);
  EXPECT_EQ(scripts[2], "setStatus('Error de conexión', 'error')");
  // The early exit must clear the flag as well, or the Api would go on reporting a run that has
  // ended.
  EXPECT_FALSE(s.api.updating.load());
}

// Starts the real console program as a child process. It prints the page's scripts one per line,
// and since the timings are raw here, just lines without them are compared.
TEST(Console, CheckBringsAFolderUpToDateWithExactPageTexts) {
  Release r = small_release();
  FaultServer server(r.config());
  TempDir game_tmp;
  const fs::path game_path(game_tmp.path());
  // The fault server's certificate is vouched for by its own CA file, which the child needs in
  // order to connect. out.txt lies in the game folder but is not listed, so the update leaves it
  // alone.
  std::string cmd = std::string(QUELVAR_BINARY_DIR) + "/quelvar-console --game-dir '" + game_path.string() +
                    "' --host " + server.server().host + " --ca-file '" + server.ca_file().string() +
                    "' --script check > '" + (game_path / "out.txt").string() + "'";
  int status = std::system(cmd.c_str());
  // system() returns a wait status, and the exit code in it is valid only after a normal exit.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  std::string out = read_text(game_path / "out.txt");
  EXPECT_TRUE(out.starts_with("addLog('◉ Conectando a " + server.server().host + "...', 'highlight')\n"));
  EXPECT_NE(out.find("\nsetStatus('✓ Actualización completa', 'ok')\n"), std::string::npos);
  EXPECT_TRUE(out.ends_with(quelvar::bridge::enable_play_script() + "\n"));
  EXPECT_EQ(read_text(game_path / "música/c.ogg"), "gamma");
}

TEST(Console, ListedLauncherFilesNeverReplaceTheRunningLauncher) {
  Release r;
  r.files["Test_mainfold\\MiLauncher"] = "payload";  // the running launcher, renamed by the player
  r.files["Test_mainfold\\quelvar"] = "payload";
  r.files["Test_mainfold\\quelvar-console"] = "payload";
  r.files["Test_mainfold\\data\\a.pak"] = "alpha";
  FaultServer server(r.config());
  TempDir game_tmp;
  const fs::path game(game_tmp.path());
  const fs::path launcher = game / "MiLauncher";
  // The copy runs under a name the launcher is not built with, so protecting it depends on finding
  // out which file is running.
  fs::copy_file(std::string(QUELVAR_BINARY_DIR) + "/quelvar-console", launcher);
  const std::string before = read_text(launcher);
  // No --game-dir: the launcher's own folder is the game folder.
  std::string cmd = "'" + launcher.string() + "' --host " + server.server().host + " --ca-file '" +
                    server.ca_file().string() + "' --script check > '" + (game / "out.txt").string() + "'";
  int status = std::system(cmd.c_str());
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  std::string out = read_text(game / "out.txt");
  // Of four entries just a.pak is left: the running file and the two launcher names are dropped
  // from the list.
  EXPECT_NE(out.find("addLog('  1 archivos en la lista de parches', 'info')"), std::string::npos) << out;
  EXPECT_EQ(read_text(launcher), before);
  EXPECT_FALSE(fs::exists(game / "quelvar"));
  EXPECT_FALSE(fs::exists(game / "quelvar-console"));
  EXPECT_EQ(read_text(game / "data/a.pak"), "alpha");
}

TEST(UpdateRun, AliasedNamesShareOneTransferAndATemporaryFileNameIsRefused) {
  Release r;
  r.files["Test_mainfold\\a\\b.dat"] = "bravo";
  // The "." folder makes this a second spelling of a/b.dat, so both entries end at one file on
  // disk.
  r.files["Test_mainfold\\a\\.\\b.dat"] = "bravo";
  r.files["Test_mainfold\\x.dat"] = "x-ray";
  // x.dat is downloaded under this very name, so accepting the entry would have two transfers
  // writing one file.
  r.files["Test_mainfold\\x.dat.tmp"] = "not the temporary file";
  World w(r.config(), nullptr);
  auto scripts = w.session.run("do_update");
  const json stats = w.server.stats();
  // Either spelling may be the one requested, so the two counts are added; two transfers would
  // give 2.
  EXPECT_EQ(stats.value("Test_mainfold/a/b.dat", 0) + stats.value("Test_mainfold/a/./b.dat", 0), 1);
  EXPECT_EQ(stats.value("Test_mainfold/x.dat.tmp", 0), 0);
  EXPECT_TRUE(has(scripts, "addLog('  ✗ x.dat.tmp: es el archivo temporal de x.dat', 'error')"));
  EXPECT_TRUE(has(scripts, "setStatus('Actualizado con 1 error(es)', 'error')"));
  EXPECT_EQ(read_text(w.game / "a/b.dat"), "bravo");
  EXPECT_EQ(read_text(w.game / "x.dat"), "x-ray");
  EXPECT_FALSE(fs::exists(w.game / "x.dat.tmp"));
}

TEST(UpdateRun, RepairIgnoresTheCacheAndAFailedTransferIsReadAgainAtTheNextCheck) {
  Release r = small_release();
  auto modes = std::map<std::string, json>{{"Test_mainfold\\data\\a.pak", {{"mode", "status"}, {"code", 500}}}};
  World w(r.config(modes), &r);
  const fs::path a = w.game / "data/a.pak";
  // With the size unchanged, only the content tells the damage, and the content is not read when
  // the cache is believed.
  write(a, "ALPHA");  // damaged, same size
  // A cache that vouches for the damaged file as it stands.
  const auto stamp = quelvar::platform::file_stamp(a.string());
  ASSERT_TRUE(stamp);
  // Pairs the damaged file's present stamp with the MD5 of the right content, so the check finds a
  // matching stamp and the listed hash.
  quelvar::patch::write_verify_cache(w.game.string(), {{"data/a.pak", {*stamp, md5("alpha")}}});

  auto scripts = w.session.run("init_launcher");
  ASSERT_TRUE(has(scripts, "setStatus('✓ Todos los archivos están al día', 'ok')"));  // the cache is believed

  // run() returns everything recorded, so the successful check above has to be cleared before the
  // repair is judged.
  w.session.window.clear();
  scripts = w.session.run("do_repair");
  // All three files are marked, including the one the cache calls good.
  EXPECT_TRUE(has(scripts, "setStatus('Reparando 3 archivos...', 'working')"));
  EXPECT_TRUE(has(scripts, "setStatus('Actualizado con 1 error(es)', 'error')"));
  EXPECT_EQ(read_text(a), "ALPHA");  // untouched by the failed transfers

  // A second session on the same folder stands for the next start of the launcher and finds
  // whatever cache the failed repair left on disk.
  Session next(w.game, w.server.server());
  scripts = next.run("init_launcher");
  // The file has the same bytes as when the cache was believed, so finding it now means that its
  // entry no longer counted and the content was read.
  EXPECT_TRUE(has(scripts, "addLog('  1 archivos necesitan descarga', 'info')"));
  EXPECT_FALSE(has(scripts, "setStatus('✓ Todos los archivos están al día', 'ok')"));
}

// A folder link inside the game folder fails the files under it with the
// reason, the others still come, and nothing reaches the link's target.
TEST(UpdateRun, AFileUnderAFolderLinkFailsWithTheReasonAndTheRestUpdates) {
  Release r = small_release();
  World w(r.config(), nullptr);
  TempDir outside;
  // Of the three listed files just data/a.pak lies below the link; the other two show that one
  // refusal does not stop the run.
  fs::create_directory_symlink(outside.path(), w.game / "data");
  auto scripts = w.session.run("do_update");
  EXPECT_TRUE(has(scripts, "addLog('  ✗ La ruta de data/a.pak atraviesa un enlace', 'error')"));
  // The link is still there in the retry round, so the file is refused again for the same reason
  // and ends as the single error.
  EXPECT_TRUE(has(scripts, "addLog('  ✗ (reintento) La ruta de data/a.pak atraviesa un enlace', 'error')"));
  EXPECT_TRUE(has(scripts, "setStatus('Actualizado con 1 error(es)', 'error')"));
  EXPECT_EQ(read_text(w.game / "b.dat"), r.files["Test_mainfold\\b.dat"]);
  EXPECT_EQ(read_text(w.game / "música" / "c.ogg"), "gamma");
  EXPECT_TRUE(fs::is_empty(outside.path()));
  // No request was made, so the path is refused before any transfer starts.
  EXPECT_EQ(w.server.stats().value("Test_mainfold/data/a.pak", 0), 0);
}
