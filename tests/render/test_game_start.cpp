// The game start with a stand-in client: a program that records its
// arguments and working folder.
#include <gtest/gtest.h>

#include "app/api.h"
#include "app/settings.h"
#include "fixtures.h"
#include "platform/process/spawn.h"
#include "render/game_start.h"
#include "support/recording_window.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using quelvar::testing::GameFolder;
using quelvar::testing::RecordingWindow;
using quelvar::testing::write_file;
using Lines = std::vector<std::string>;

namespace {

const std::string TOKEN(quelvar::CLIENT_VERSION_TOKEN);
// This call-out and the next are sent once the client has been started, in this order.
const char* const STARTED = "addLog('🎮 Juego iniciado — el launcher queda abierto', 'success')";
const char* const PLAYING = "setStatus('🎮 Jugando — click en PLAY para entrar de nuevo', 'ok')";
// The three mode lines come before the start messages. Those for ULTRA and COMPATIBLE are sent
// only when the wrapper was put in place.
const char* const ULTRA_ON = "addLog('💎 dgVoodoo2 Ultra activado (8x AA + Aniso)', 'info')";
const char* const COMPATIBLE_ON = "addLog('🔧 dgVoodoo2 activado (Modo Compatible)', 'info')";
const char* const NATIVE_ON = "addLog('⚡ Modo Nativo (Direct3D directo)', 'info')";

// One launcher page with a window that records its scripts, and a count in place of real
// minimizing. The window is declared before the page that is given its address, so it is destroyed
// after it.
struct Player {
  RecordingWindow window;
  quelvar::bridge::Page page;
  int minimized = 0;
  bool started = false;

  Player() { page.set_window(&window); }

  // Starts the game without the usual wait before minimizing. If start_game throws, the exception
  // passes through and started keeps its earlier value.
  void play(const GameFolder& game, const std::string& mode, const std::string& runner = "") {
    quelvar::render::GameStart start;
    start.game_dir = game.text();
    // The mode is captured as a copy, so the function does not depend on the caller's text.
    start.active_mode = [mode] { return mode; };
    start.minimize = [this] { ++minimized; };
    start.runner = runner;
    start.minimize_delay = 0ms;
    started = quelvar::render::start_game(start, page);
  }
};

}  // namespace

// COMPATIBLE and ULTRA without a wrapper in storage still start the game, with no mode line. A
// mode that is none of the three, such as "ultra" or the empty text, also starts without the
// wrapper and without a mode line, even when a wrapper is stored. Wherever the wrapper is not
// used, files of an earlier start must be gone.
TEST(GameStart, EveryModeWithAndWithoutTheWrapper) {
  struct Case {
    const char* mode;
    bool wrapper;
    Lines scripts;
    const char* d3d9;  // in the game folder afterwards
    const char* conf;
  };
  const Case cases[] = {
      {"NATIVE", true, {NATIVE_ON, STARTED, PLAYING}, "<none>", "<none>"},
      {"NATIVE", false, {NATIVE_ON, STARTED, PLAYING}, "<none>", "<none>"},
      {"COMPATIBLE", true, {COMPATIBLE_ON, STARTED, PLAYING}, "stored D3D9.dll", "stored dgVoodoo.conf"},
      {"COMPATIBLE", false, {STARTED, PLAYING}, "<none>", "<none>"},
      {"ULTRA", true, {ULTRA_ON, STARTED, PLAYING}, "stored D3D9.dll", "stored dgVoodoo_ultra.conf"},
      {"ULTRA", false, {STARTED, PLAYING}, "<none>", "<none>"},
      {"ultra", true, {STARTED, PLAYING}, "<none>", "<none>"},
      {"", true, {STARTED, PLAYING}, "<none>", "<none>"},
  };
  for (const auto& c : cases) {
    GameFolder game;
    game.install_client();
    if (c.wrapper) game.store({"D3D8.dll", "D3D9.dll", "dgVoodoo.conf", "dgVoodoo_ultra.conf"});
    // Wrapper files of an earlier start.
    write_file(game.path / "D3D9.dll", "old");
    write_file(game.path / "dgVoodoo.conf", "old");
    Player run;
    run.play(game, c.mode);
    const std::string what = std::string(c.mode) + (c.wrapper ? " with" : " without") + " wrapper";
    EXPECT_TRUE(run.started) << what;
    EXPECT_EQ(run.window.scripts(), c.scripts) << what;
    EXPECT_EQ(game.in_use("D3D9.dll"), c.d3d9) << what;
    EXPECT_EQ(game.in_use("dgVoodoo.conf"), c.conf) << what;
    // Reading the record waits for the client, which also keeps the game folder in place until the
    // client has run.
    EXPECT_EQ(game.client_record(), (Lines{game.canonical(), TOKEN, TOKEN})) << what;
    EXPECT_EQ(run.minimized, 1) << what;
  }
}

// The old configuration can survive only if the files in use are not removed before the new ones
// are copied. A clean-up ahead of every deploy would leave ULTRA without any configuration here.
TEST(GameStart, UltraWithoutItsConfigurationKeepsTheOneInUse) {
  GameFolder game;
  game.install_client();
  game.store({"D3D8.dll", "D3D9.dll", "dgVoodoo.conf"});
  write_file(game.path / "dgVoodoo.conf", "from an earlier start");
  Player run;
  run.play(game, "ULTRA");
  EXPECT_EQ(run.window.scripts(), (Lines{ULTRA_ON, STARTED, PLAYING}));
  EXPECT_EQ(game.in_use("D3D8.dll"), "stored D3D8.dll");
  EXPECT_EQ(game.in_use("dgVoodoo.conf"), "from an earlier start");
  EXPECT_EQ(game.client_record().size(), 3u);  // also: the client ran before its folder goes
}

// The check for the client comes before everything else: the mode is not asked for, no wrapper
// file is touched and the window is not minimized.
TEST(GameStart, AMissingClientReportsAndTouchesNothing) {
  GameFolder game;
  game.store({"D3D8.dll", "D3D9.dll", "dgVoodoo.conf"});
  write_file(game.path / "D3D9.dll", "old");
  Player run;
  bool asked = false;
  // Built by hand because Player::play has no way to tell whether the mode was asked for.
  quelvar::render::GameStart start;
  start.game_dir = game.text();
  start.active_mode = [&] {
    asked = true;
    return std::string("NATIVE");
  };
  start.minimize = [&] { ++run.minimized; };
  start.minimize_delay = 0ms;
  EXPECT_FALSE(quelvar::render::start_game(start, run.page));
  EXPECT_EQ(run.window.scripts(), (Lines{"setStatus('No se encontró Brenmark.exe', 'error')",
                                         "addLog('✗ No se encontró Brenmark.exe', 'error')"}));
  EXPECT_FALSE(asked);
  EXPECT_EQ(run.minimized, 0);
  // The mode function would have answered NATIVE, which removes this file, so its old content
  // shows that the start ended earlier.
  EXPECT_EQ(game.in_use("D3D9.dll"), "old");
}

// The runner is a second copy of the recording program. It writes down its arguments and does not
// go on to start the client, so the record shows exactly what a runner is given.
TEST(GameStart, TheRunnerGetsTheClientPathThenTheTwoTokens) {
  GameFolder game;
  game.install_client();
  const std::string runner = quelvar::testing::program_file_name("runner");
  game.install_client(runner);
  Player run;
  run.play(game, "NATIVE", quelvar::util::path_text(game.path / runner));
  EXPECT_TRUE(run.started);
  EXPECT_EQ(game.client_record(),
            (Lines{game.canonical(), quelvar::util::path_text(game.path / "Brenmark.exe"), TOKEN, TOKEN}));
}

// Spaces and letters such as ñ must survive in the working folder, in the runner's own name and in
// the client path passed as an argument.
TEST(GameStart, AFolderWithBlanksAndLettersBeyondAsciiReachesTheClientWhole) {
  GameFolder game;
  // Only path moves into the subfolder; storage still points into the outer folder. That does no
  // harm here because both starts are NATIVE and nothing is stored.
  game.path /= quelvar::util::to_path("Begoña/Juegos/Osmira Vaeloria");
  fs::create_directories(game.path);
  game.install_client();
  const std::string runner = quelvar::testing::program_file_name("runner de prueba ñ");
  game.install_client(runner);
  Player direct;
  direct.play(game, "NATIVE");
  EXPECT_EQ(game.client_record(), (Lines{game.canonical(), TOKEN, TOKEN}));
  // client_record() takes the first record it finds, so without this the second check could read
  // the lines of the first start.
  fs::remove(game.path / "client_record.txt");
  // Through a runner, the client's path is an argument of its own.
  Player through_runner;
  through_runner.play(game, "NATIVE", quelvar::util::path_text(game.path / quelvar::util::to_path(runner)));
  EXPECT_EQ(game.client_record(),
            (Lines{game.canonical(), quelvar::util::path_text(game.path / "Brenmark.exe"), TOKEN, TOKEN}));
}

TEST(GameStart, EveryArgumentArrivesAsItWasGiven) {
  GameFolder game;
  game.install_client();
  // Blanks, quotes, backslashes before a quote and at the end, an empty
  // argument, letters beyond ASCII: each must come back unchanged.
  const Lines args = {"1.0.0.1",       "a b",    "say \"hi\"", "C:\\dir with blank\\",
                      "back\\\"quote", "",       "\t tab",     "Begoña árbol",
                      "ends\\",        "%PATH%", "^&|<>"};
  // Calls the spawn function directly, since start_game passes a fixed set of arguments. "%PATH%"
  // and "^&|<>" would be changed by a Windows command shell, so they show that none gets to
  // interpret them.
  quelvar::platform::spawn_detached(quelvar::util::path_text(game.path / "Brenmark.exe"), args, game.text());
  Lines expected = {game.canonical()};
  expected.insert(expected.end(), args.begin(), args.end());
  // The record has one line per argument, so 11 arguments and the folder make 12 lines, with an
  // empty line for the empty argument.
  EXPECT_EQ(game.client_record(), expected);
}

TEST(GameStart, AClientThatCannotBeStartedFailsTheCallBeforeTheSuccessMessages) {
  GameFolder game;
  write_file(game.path / "Brenmark.exe", "MZ not runnable here");
  // Takes away the execute permission where the system has one; on Windows it is the content that
  // is no program.
  fs::permissions(game.path / "Brenmark.exe", fs::perms::owner_read | fs::perms::owner_write);
  Player run;
  EXPECT_THROW(run.play(game, "NATIVE"), std::runtime_error);
  // The mode line is already out when the start fails, but neither success message may follow it.
  EXPECT_EQ(run.window.scripts(), Lines{NATIVE_ON});
  EXPECT_EQ(run.minimized, 0);
  // The same must hold when the runner is what can't be started: the call throws and doesn't fall
  // back to starting the client itself.
  Player with_missing_runner;
  EXPECT_THROW(with_missing_runner.play(game, "NATIVE", "no-such-runner-program"), std::runtime_error);
}

TEST(GameStart, AFailedWrapperCopyFailsTheCallAndStartsNothing) {
  GameFolder game;
  game.install_client();
  game.store({"D3D8.dll"});
  fs::create_directories(game.storage / "D3D9.dll");  // a copy that fails
  Player run;
  EXPECT_THROW(run.play(game, "COMPATIBLE"), std::runtime_error);
  // The mode line is sent only after the copies have succeeded, so here not even that appears.
  EXPECT_TRUE(run.window.scripts().empty());
  EXPECT_EQ(run.minimized, 0);
  EXPECT_EQ(game.in_use("D3D8.dll"), "stored D3D8.dll");
  // A short wait gives a client started by mistake time to leave its record. client_record() would
  // spend its full 20 s before answering that there is none.
  std::this_thread::sleep_for(200ms);
  EXPECT_FALSE(fs::exists(game.path / "client_record.txt"));
}

TEST(DoPlay, StartsInTheStoredModeCountsTheStartAndMinimizesASecondLater) {
  GameFolder game;
  game.install_client();
  // No plain dgVoodoo.conf is stored, so the file found in the game folder at the end can only be
  // the ultra configuration.
  game.store({"D3D8.dll", "D3D9.dll", "dgVoodoo_ultra.conf"});
  write_file(game.path / "Quelvar.json", "{\"rendering_mode\": \"ULTRA\"}");
  quelvar::Api api(game.text());
  RecordingWindow window;
  api.set_window(&window);
  if (!std::string(quelvar::build::GAME_RUNNER).empty()) GTEST_SKIP() << "built with a runner";
  auto before = std::chrono::steady_clock::now();
  api.do_play();
  // The delay before minimizing runs inside the call, so do_play itself takes at least a second.
  // Minimizing can therefore be checked right after it returns.
  EXPECT_GE(std::chrono::steady_clock::now() - before, 1s);
  EXPECT_EQ(window.scripts(), (Lines{ULTRA_ON, STARTED, PLAYING}));
  EXPECT_EQ(window.minimized(), 1);
  EXPECT_EQ(api.games_started.load(), 1);
  EXPECT_EQ(game.in_use("dgVoodoo.conf"), "stored dgVoodoo_ultra.conf");
  EXPECT_EQ(game.client_record(), (Lines{game.canonical(), TOKEN, TOKEN}));
}

// A missing client is no exception here: do_play returns normally after sending the status and the
// log message, and the counter stays at 0.
TEST(DoPlay, AMissingClientIsNotCounted) {
  GameFolder game;
  quelvar::Api api(game.text());
  RecordingWindow window;
  api.set_window(&window);
  api.do_play();
  EXPECT_EQ(api.games_started.load(), 0);
  EXPECT_EQ(window.minimized(), 0);
  EXPECT_EQ(window.scripts().size(), 2u);
}
