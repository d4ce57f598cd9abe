// The launcher's own page end to end under Xvfb: launcher_harness (the
// launcher's window, page, Api and operation table, aimed at a loopback
// patch server) in a game folder of its own, driven by real clicks and keys.
// Each suite runs the launcher once in SetUpTestSuite; its tests read the
// files and the page it left.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/settings.h"
#include "build_config.h"
#include "driven_launcher.h"
#include "platform/crypto/digest.h"
#include "support/fault_server.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using quelvar::testing::DrivenLauncher;
using quelvar::testing::FaultServer;
using quelvar::testing::read_file;
using quelvar::testing::TempDir;
using quelvar::testing::write_file;
using Json = nlohmann::ordered_json;

namespace {

// A game folder with nothing of the launcher but its executable, which
// carries the page, and a home folder of its own for its web processes.
struct GameFolder {
  // Members are initialized in the order of declaration: `root` needs `temp`, and `game` and
  // `home` need `root`, so the order must stay.
  TempDir temp;
  const fs::path root = temp.path();
  const fs::path game = root / "game";
  const fs::path home = root / "home";

  GameFolder() {
    fs::create_directories(game);
    // The three folders that start() names in the XDG variables.
    for (const char* dir : {"cache", "data", "config"}) fs::create_directories(home / dir);
    fs::copy_file(LAUNCHER_HARNESS, game / "launcher_harness");
  }

  // The two arguments are the harness's HOST and CA_FILE, where an empty CA_FILE means the system
  // store. The output file goes beside the game folder, not into it. The in-memory settings
  // backend keeps GSettings from reading or writing the user's stored settings. The folder has to
  // outlive the launcher returned here.
  std::unique_ptr<DrivenLauncher> start(const std::string& host, const std::string& ca_file) const {
    return std::make_unique<DrivenLauncher>(
        game / "launcher_harness", std::vector<std::string>{host, ca_file}, root, root / "output",
        DrivenLauncher::Environment{{"HOME", home.string()},
                                    {"XDG_CACHE_HOME", (home / "cache").string()},
                                    {"XDG_DATA_HOME", (home / "data").string()},
                                    {"XDG_CONFIG_HOME", (home / "config").string()},
                                    {"GSETTINGS_BACKEND", "memory"}});
  }
};

// A JavaScript expression, not a statement, so callers can evaluate it as it is or append a call
// such as .includes(...).
const std::string LOG_LINES = "Array.from(document.querySelectorAll('#log .log-line'), (l) => l.textContent)";

// A file that is already there returns at once. The look after the loop also counts a file that
// appeared during the last sleep, so the wait can overrun `limit` by about 50 ms.
bool wait_for_file(const fs::path& path, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!fs::exists(path) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  return fs::exists(path);
}

// A bound port nobody listens on: every connection to it is refused at once.
struct RefusingPort {
  const int socket_fd = socket(AF_INET, SOCK_STREAM, 0);
  std::string host;
  RefusingPort() {
    // The port stays zero, which lets the system pick a free one; getsockname then tells which.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    // Bound without a call to listen(). While the socket stays open the port remains taken, so the
    // object must live as long as the launcher that is aimed at it.
    bind(socket_fd, reinterpret_cast<sockaddr*>(&address), size);
    getsockname(socket_fd, reinterpret_cast<sockaddr*>(&address), &size);
    host = "127.0.0.1:" + std::to_string(ntohs(address.sin_port));
  }
  ~RefusingPort() { close(socket_fd); }
};

// Splits at \n only: a \r stays at the end of its line, and a final newline adds no empty line.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

}  // namespace

// The start-up check finds the folder up to date and enables PLAY; a click
// on it deploys the wrapper of the stored mode and starts the stand-in client.
class PlayButton : public ::testing::Test {
 protected:
  // Plays the whole scene once and keeps what the tests need in the static members. A failure goes
  // into problem_, which SetUp asserts to be empty before each test.
  static void SetUpTestSuite() {
    // A runner (wine) would not run the shell stand-in.
    if (quelvar::build::GAME_RUNNER[0] != '\0') return;
    folder_ = std::make_unique<GameFolder>();
    const fs::path& game = folder_->game;
    record_ = folder_->root / "client-record";
    // Writes through a temporary name: the test never reads half a record.
    const std::string client = "#!/bin/sh\n{ pwd -P; for a in \"$@\"; do printf '%s\\n' \"$a\"; done; } > '" +
                               record_.string() + ".tmp' && mv '" + record_.string() + ".tmp' '" +
                               record_.string() + "'\n";
    write_file(game / quelvar::GAME_EXE, client);
    // Adds the right to execute to the script; without it the launcher could not start the client.
    fs::permissions(game / quelvar::GAME_EXE, fs::perms::owner_all, fs::perm_options::add);
    write_file(game / "data" / "world.pak", "world");
    // Each file's text carries its own name, so a wrapper file deployed under the wrong name is
    // noticed.
    for (const char* name : {"D3D8.dll", "D3D9.dll", "dgVoodoo.conf"})
      write_file(game / "dgvoodoo2" / name, std::string("stored ") + name);
    // The stored mode decides what PLAY deploys; DeploysTheStoredWrapperFilesForCompatibleMode
    // depends on it.
    write_file(game / "Quelvar.json", "{\r\n  \"rendering_mode\": \"COMPATIBLE\"\r\n}");

    // The server lists exactly what the folder holds.
    std::string list = "[FILES]\r\n";
    // Both names must be files written above, so the first has to equal GAME_EXE.
    for (const std::string name : {"Brenmark.exe", "data\\world.pak"}) {
      std::string local = name;
      // The list uses backslashes, while the local path needs slashes: data\world.pak is read from
      // data/world.pak.
      std::replace(local.begin(), local.end(), '\\', '/');
      const std::string bytes = read_file(game / local);
      // Path, size and MD5 of the actual bytes. For "world" the line is
      // "Test_mainfold\data\world.pak 5 " and the digest. If size or digest did not fit the file,
      // the folder would not count as up to date.
      list += "Test_mainfold\\" + name + " " + std::to_string(bytes.size()) + " " +
              quelvar::platform::md5_hex(bytes) + "\r\n";
    }
    // Serves the version and the list, with no game files behind them, as nothing should need a
    // download. Declared before the launcher, so it is destroyed after it and answers for as long
    // as the launcher runs.
    FaultServer server({{"files", nlohmann::json::object()},
                        {"static",
                         {{"version.dat", quelvar::platform::base64_encode("version=1.07\r\n")},
                          {"UpdateList.dat", quelvar::platform::base64_encode(list)}}}});

    auto launcher = folder_->start(server.server().host, server.ca_file().string());
    try {
      // The enabled button is the sign that the start-up check has finished and accepted the
      // folder.
      if (!launcher->wait_until("!document.getElementById('btn-play').disabled", 15s)) {
        problem_ = "PLAY was never enabled; log: " + launcher->eval(LOG_LINES).dump() + "\n" + launcher->output();
        return;
      }
      launcher->click("#btn-play");
      // The script moves the record into place as its last step, so once the file exists it is
      // complete.
      if (!wait_for_file(record_, 10s)) {
        problem_ = "the client was not started; log: " + launcher->eval(LOG_LINES).dump() + "\n" +
                   launcher->output();
        return;
      }
      // The client can write its record before the page logs the start, hence this second wait.
      // Its result is not looked at: if the line never comes, the log saved next lacks it and
      // PageLogReportsTheWrapperThenTheStart fails.
      launcher->wait_until(LOG_LINES + ".includes('🎮 Juego iniciado — el launcher queda abierto')", 10s);
      // Has to come before finish(), since the log is read from the live page.
      log_ = launcher->eval(LOG_LINES);
      exit_status_ = launcher->finish();
    } catch (const std::exception& e) {
      problem_ = e.what();
    }
  }

  // Also runs after the early return for a runner build, where folder_ is still null and reset()
  // does nothing.
  static void TearDownTestSuite() { folder_.reset(); }

  // A skip or a fatal failure in SetUp keeps the test body from running, so the bodies can use
  // folder_ and the results without checking them. The runner condition is the one in
  // SetUpTestSuite, and the two must stay alike.
  void SetUp() override {
    if (quelvar::build::GAME_RUNNER[0] != '\0') GTEST_SKIP() << "this build starts the client through a runner";
    ASSERT_EQ(problem_, "");
  }

  static std::unique_ptr<GameFolder> folder_;
  static fs::path record_;
  static Json log_;
  static int exit_status_;
  static std::string problem_;
};

std::unique_ptr<GameFolder> PlayButton::folder_;
fs::path PlayButton::record_;
Json PlayButton::log_;
// Not a normal exit status, so a scene that broke off before finish() cannot look like a clean
// exit.
int PlayButton::exit_status_ = -1;
std::string PlayButton::problem_;

TEST_F(PlayButton, StartsTheClientInTheGameFolderWithTheVersionTokenTwice) {
  const std::string token(quelvar::CLIENT_VERSION_TOKEN);
  // The script prints pwd -P, which resolves symbolic links, so the expected folder is made
  // canonical too. Comparing whole lists also rules out further arguments.
  EXPECT_EQ(lines_of(read_file(record_)),
            (std::vector<std::string>{fs::canonical(folder_->game).string(), token, token}));
}

TEST_F(PlayButton, DeploysTheStoredWrapperFilesForCompatibleMode) {
  // A missing file ends the test at once, before its contents are read.
  for (const char* name : {"D3D8.dll", "D3D9.dll", "dgVoodoo.conf"}) {
    ASSERT_TRUE(fs::exists(folder_->game / name)) << name;
    EXPECT_EQ(read_file(folder_->game / name), std::string("stored ") + name);
  }
}

TEST_F(PlayButton, PageLogReportsTheWrapperThenTheStart) {
  // A reference to the array inside log_, so both searches give iterators into the same sequence
  // and can be compared. It throws if log_ holds no array.
  const auto& lines = log_.get_ref<const Json::array_t&>();
  const auto wrapper = std::find(lines.begin(), lines.end(), "🔧 dgVoodoo2 activado (Modo Compatible)");
  const auto started = std::find(lines.begin(), lines.end(), "🎮 Juego iniciado — el launcher queda abierto");
  // Both must be found before the comparison: a missing start would be end(), which lies after any
  // wrapper line and would pass.
  ASSERT_NE(wrapper, lines.end()) << log_.dump(1);
  ASSERT_NE(started, lines.end()) << log_.dump(1);
  EXPECT_LT(wrapper, started);
}

TEST_F(PlayButton, LauncherExitsCleanlyWhenClosedAfterTheStart) {
  EXPECT_EQ(exit_status_, 0);
}

// No patch server answers; the settings dialog works on the folder alone.
class SettingsDialog : public ::testing::Test {
 protected:
  // Goes through the dialog once: choose, save, close and open again. The two saved files and the
  // reopened dialog's values are kept for the tests.
  static void SetUpTestSuite() {
    folder_ = std::make_unique<GameFolder>();
    // Declared before the launcher and so destroyed after it: the port goes on refusing
    // connections while the launcher runs.
    const RefusingPort port;
    auto launcher = folder_->start(port.host, "");
    // Needs both parts, since the dialog can be visible while its loading notice still shows.
    const std::string loaded =
        "!document.getElementById('settings').hidden && document.getElementById('settings-loading').hidden";
    // Builds a script that tells whether one radio button is chosen. checked("preset", "HIGH")
    // looks up input[name="preset"][value="HIGH"] and reads its `checked`.
    auto checked = [](const std::string& name, const std::string& value) {
      return "document.querySelector('input[name=\"" + name + "\"][value=\"" + value + "\"]').checked";
    };
    // Selects the segment that contains the radio button, not the button itself, as the place to
    // click.
    auto choice = [](const std::string& name, const std::string& value) {
      return ".seg-item:has(input[name=\"" + name + "\"][value=\"" + value + "\"])";
    };
    try {
      // The view shows about:blank, already complete, before the page.
      step(*launcher, "page ready", [&] {
        return launcher->wait_until("document.getElementById('btn-settings') && document.readyState === 'complete'",
                                    15s);
      });
      // A real click at the button's place, unlike the script calls that only look at the page.
      launcher->click("#btn-settings");
      step(*launcher, "dialog filled", [&] { return launcher->wait_until(loaded, 10s); });
      // Each choice is waited for before the next action, so a click that had no effect is
      // reported by its own name and not as a wrong file at the end.
      launcher->click(choice("preset", "HIGH"));
      step(*launcher, "preset HIGH", [&] { return launcher->wait_until(checked("preset", "HIGH"), 5s); });
      launcher->click(choice("opt-object", "Cerca"));
      step(*launcher, "object Cerca", [&] { return launcher->wait_until(checked("opt-object", "Cerca"), 5s); });
      launcher->click(choice("opt-shadow", "Realtime"));
      step(*launcher, "shadow Realtime",
           [&] { return launcher->wait_until(checked("opt-shadow", "Realtime"), 5s); });
      // A click would open the select's popup menu; the keyboard chooses in place.
      launcher->eval("document.getElementById('opt-resolution').focus()");
      // Goes to the element that has the focus, hence the focus() call before it. The digit moves
      // the selection to an option that begins with it, and the next step checks that this is
      // 800x600.
      launcher->key("8");
      step(*launcher, "resolution 800x600", [&] {
        return launcher->wait_until("document.getElementById('opt-resolution').value === '800x600'", 5s);
      });
      launcher->click("#settings-save");
      step(*launcher, "saved", [&] {
        return launcher->wait_until(
            "document.getElementById('settings-message').textContent === '✓ Configuración guardada'", 10s);
      });
      // Read after the page has confirmed the save and before the dialog is opened again, so the
      // files are seen as the save left them.
      usersetting_ = read_file(folder_->game / quelvar::USERSETTING_FILE);
      kvspec_ = read_file(folder_->game / quelvar::KVSPEC_FILE);

      launcher->click("#settings-close");
      // This wait matters for the second opening: until the dialog is hidden, `loaded` is still
      // true from the first one and the next wait would end at once.
      step(*launcher, "dialog closed",
           [&] { return launcher->wait_until("document.getElementById('settings').hidden", 5s); });
      launcher->click("#btn-settings");
      step(*launcher, "dialog filled again", [&] { return launcher->wait_until(loaded, 10s); });
      // Without a chosen button, `|| {}` makes the value undefined instead of raising an error.
      // The member is then left out of the JSON and the comparison in the test fails.
      reopened_ = launcher->eval(
          "(() => { const v = (n) => (document.querySelector('input[name=\"' + n + '\"]:checked') || {}).value;"
          " return {preset: v('preset'), shadow: v('opt-shadow'), object: v('opt-object'),"
          " resolution: document.getElementById('opt-resolution').value}; })()");
    } catch (const std::exception& e) {
      problem_ = e.what();
    }
  }

  // Throws, with the page's message and the launcher's output, when `done` is false.
  template <typename Wait>
  static void step(DrivenLauncher& launcher, const std::string& name, Wait done) {
    // `done` does its own waiting, so false means that its time has run out. The exception ends
    // the scene and is stored in problem_ by the handler in SetUpTestSuite.
    if (done()) return;
    throw std::runtime_error("not reached: " + name + "; dialog message: " +
                             launcher.eval("document.getElementById('settings-message').textContent").dump() +
                             "\n" + launcher.output());
  }

  static void TearDownTestSuite() { folder_.reset(); }

  void SetUp() override { ASSERT_EQ(problem_, ""); }

  // The [name] section of KVSpec.cfg as key=value lines.
  static std::vector<std::string> section(const std::string& name) {
    // Lines are taken from the named header up to the next line that starts with "[". Empty lines
    // are dropped, and an unknown name gives an empty list.
    std::vector<std::string> lines;
    bool inside = false;
    for (std::string line : lines_of(kvspec_)) {
      // lines_of leaves the \r of a CRLF ending in place; with it, neither the header nor the
      // key=value lines would compare equal.
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (line.starts_with("[")) inside = line == "[" + name + "]";
      else if (inside && !line.empty()) lines.push_back(line);
    }
    return lines;
  }

  static std::unique_ptr<GameFolder> folder_;
  static std::string usersetting_, kvspec_, problem_;
  static Json reopened_;
};

std::unique_ptr<GameFolder> SettingsDialog::folder_;
std::string SettingsDialog::usersetting_, SettingsDialog::kvspec_, SettingsDialog::problem_;
Json SettingsDialog::reopened_;

TEST_F(SettingsDialog, SaveWritesSizeAndShadowIntoKVUserSetting) {
  // Fatal, because the checks below index up to byte 19.
  ASSERT_EQ(usersetting_.size(), 24u);
  // Plain char can be signed; without the cast, a byte above 127 would turn negative and spoil the
  // sums below.
  const auto byte = [](std::size_t i) { return static_cast<unsigned char>(usersetting_[i]); };
  // Two bytes, low one first. 800 is stored as 32 and 3: 32 + 3 * 256. The shift binds tighter
  // than the |, so no parentheses are needed.
  EXPECT_EQ(byte(1) | byte(2) << 8, 800);
  // 600 is stored as 88 and 2: 88 + 2 * 256.
  EXPECT_EQ(byte(5) | byte(6) << 8, 600);
  EXPECT_EQ(byte(13), 3);  // Realtime
  EXPECT_EQ(byte(19), 0);  // Cerca
}

TEST_F(SettingsDialog, SaveWritesTheChoicesIntoThePresetSection) {
  const std::vector<std::string> high = section("HIGH");
  // Compared as text, so the way the distances are printed counts too, down to the last digit of
  // 220.00000000000003.
  for (const std::string line : {"screenwidth=800", "screenheight=600", "SoundVisibleDistance=220.00000000000003",
                                  "ModelVisibleDistance=200.0"})
    EXPECT_NE(std::find(high.begin(), high.end(), line), high.end()) << line << "\n" << kvspec_;
}

TEST_F(SettingsDialog, ReopenedDialogShowsTheSavedChoices) {
  // Compared without regard to member order.
  EXPECT_EQ(nlohmann::json::parse(reopened_.dump()),
            nlohmann::json::parse(R"({"preset": "HIGH", "shadow": "Realtime", "object": "Cerca",
                                      "resolution": "800x600"})"));
}

// The page comes from the executable alone: each of its files is served
// with its type at the page's address, and nothing else is served or shown.
class BuiltInPage : public ::testing::Test {
 protected:
  // Collects the page's facts in one run, in a fixed order: the fetches and the style first, then
  // the attempts to leave, because one that succeeded would take the page and its answers away.
  static void SetUpTestSuite() {
    folder_ = std::make_unique<GameFolder>();
    const RefusingPort port;
    auto launcher = folder_->start(port.host, "");
    try {
      if (!launcher->wait_until("document.getElementById('btn-play') && document.readyState === 'complete'", 15s)) {
        problem_ = "the page never loaded\n" + launcher->output();
        return;
      }
      // fetch() answers later: the page keeps the answers for the next look.
      launcher->eval(R"JS((async () => {
        const fetched = (url) => fetch(url).then((r) => r.status + ' ' + r.headers.get('content-type'),
                                                  () => 'refused');
        const answers = {};
        for (const url of ['index.html', 'style.css', 'app.js', 'img/emblem.svg', 'missing.html',
                           'quelvar://app/ui/index.html', 'quelvar://other/index.html'])
          answers[url] = await fetched(url);
        window.fetchedForTest = answers;
      })(), undefined)JS");
      // The script sets this variable once, after the last answer, so the object is complete as
      // soon as it exists.
      if (!launcher->wait_until("window.fetchedForTest", 10s)) {
        problem_ = "the fetches never finished\n" + launcher->output();
        return;
      }
      fetched_ = launcher->eval("window.fetchedForTest");
      // A served file is not yet an applied one: the rule count shows that the style sheet was
      // also parsed.
      styled_ = launcher->eval("document.styleSheets.length === 1 && document.styleSheets[0].cssRules.length > 0");
      for (const char* away : {"quelvar://app/missing.html", "file:///etc/hostname"}) {
        // The trailing `undefined` makes the script's value null instead of the address.
        launcher->eval("location.href = '" + std::string(away) + "', undefined");
        // Nothing is waited for by name here; the pause gives the navigation time to be refused or
        // to go through before the next step looks.
        std::this_thread::sleep_for(500ms);
      }
      // Read after both attempts, so it would show whichever of them had got through.
      address_ = launcher->eval("location.href").get<std::string>();
      output_ = launcher->output();
      launcher->finish();
    } catch (const std::exception& e) {
      problem_ = e.what();
    }
  }

  static void TearDownTestSuite() { folder_.reset(); }

  void SetUp() override { ASSERT_EQ(problem_, ""); }

  static std::unique_ptr<GameFolder> folder_;
  static Json fetched_, styled_;
  static std::string address_, output_, problem_;
};

std::unique_ptr<GameFolder> BuiltInPage::folder_;
Json BuiltInPage::fetched_, BuiltInPage::styled_;
std::string BuiltInPage::address_, BuiltInPage::output_, BuiltInPage::problem_;

TEST_F(BuiltInPage, IsShownAtItsAddressWithNoPageFilesInTheGameFolder) {
  // The folder got nothing but the executable, so this shows that the run did not unpack the page
  // beside it either.
  EXPECT_FALSE(fs::exists(folder_->game / "ui"));
  EXPECT_EQ(address_, "quelvar://app/index.html");
  EXPECT_EQ(styled_, true);
}

TEST_F(BuiltInPage, ServesEachFileWithItsTypeAndNothingOutsideTheBundle) {
  // Compared without regard to member order.
  EXPECT_EQ(nlohmann::json::parse(fetched_.dump()), nlohmann::json::parse(R"({
    "index.html": "200 text/html", "style.css": "200 text/css", "app.js": "200 text/javascript",
    "img/emblem.svg": "200 image/svg+xml", "missing.html": "refused",
    "quelvar://app/ui/index.html": "refused", "quelvar://other/index.html": "refused"})"));
}

TEST_F(BuiltInPage, RefusesToLeaveThePage) {
  EXPECT_EQ(address_, "quelvar://app/index.html");
  // The unchanged address alone could also mean that no navigation was tried; the message shows
  // that it was tried and turned down.
  EXPECT_NE(output_.find("navigation refused: quelvar://app/missing.html"), std::string::npos) << output_;
}
