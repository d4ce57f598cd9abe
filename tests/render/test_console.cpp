// quelvar-console's rendering-mode, game-start and settings commands, run as
// a real process: the exact call-out lines on stdout and the exit status.
#include <gtest/gtest.h>

#include <chrono>

#include "app/api.h"
#include "app/settings.h"
#include "fixtures.h"
#include "gamecfg/hardware.h"
#include "gamecfg/spec_dialog.h"
#include "platform/process/command.h"
#include "support/platform_stand_ins.h"

namespace fs = std::filesystem;
using quelvar::Json;
using quelvar::testing::GameFolder;
using quelvar::testing::read_file;
using quelvar::testing::write_file;

namespace {

// status stays at -1 unless the program ran to its end, so a timed-out run or a program that isn't
// built can't pass for exit status 0 or 1.
struct Outcome {
  std::string out;
  std::string err;
  int status = -1;
};

// Runs one command against the game folder and waits up to 120 s for it. The shell command sends
// the error stream to a file in that folder, so stdout and stderr can be compared apart. A program
// that is not built adds a test failure here and gives back an empty outcome.
Outcome console(const GameFolder& game, std::vector<std::string> args) {
  const fs::path binary = quelvar::testing::built_program("quelvar-console");
  if (!fs::exists(binary)) {
    ADD_FAILURE() << "build quelvar-console first: " << quelvar::util::path_text(binary);
    return {};
  }
  // The options go ahead of the command: {"set-mode", "ULTRA"} becomes --game-dir, the folder,
  // --script, set-mode, ULTRA.
  args.insert(args.begin(), {"--game-dir", game.text(), "--script"});
  const fs::path err_file = game.path / "console.err";
  const auto run = quelvar::platform::run_shell_query(quelvar::testing::shell_command(binary, args, err_file),
                                                      std::chrono::seconds(120));
  Outcome outcome;
  // After a run that did not finish, the error file is neither read nor removed, and the caller
  // gets empty texts with status -1.
  if (run.status != quelvar::platform::CommandResult::Status::finished) return outcome;
  outcome.out = run.output;
  outcome.status = run.exit_code;
  outcome.err = read_file(err_file);
  fs::remove(err_file);
  return outcome;
}

// With a runner built in, the client would not be started directly and its record would hold other
// lines, so the play test is skipped.
bool has_runner() { return !std::string(quelvar::build::GAME_RUNNER).empty(); }

const std::string TOKEN(quelvar::CLIENT_VERSION_TOKEN);
// Both lines follow a successful start in any of the three modes. They are kept as one text so
// that each case only puts its own mode line in front.
const std::string STARTED =
    "addLog('🎮 Juego iniciado — el launcher queda abierto', 'success')\n"
    "setStatus('🎮 Jugando — click en PLAY para entrar de nuevo', 'ok')\n";

}  // namespace

// The mode comes from Quelvar.json, not from the command line. Each mode must give its own log
// line, leave the matching dgVoodoo.conf and hand the client the same two arguments.
TEST(Console, PlayStartsTheClientInTheStoredModeAndExitsZero) {
  if (has_runner()) GTEST_SKIP() << "built with a runner";
  struct Case {
    const char* mode;
    std::string lines;
    const char* conf;
  };
  const Case cases[] = {
      {"NATIVE", "addLog('⚡ Modo Nativo (Direct3D directo)', 'info')\n" + STARTED, "<none>"},
      {"COMPATIBLE", "addLog('🔧 dgVoodoo2 activado (Modo Compatible)', 'info')\n" + STARTED, "stored dgVoodoo.conf"},
      {"ULTRA", "addLog('💎 dgVoodoo2 Ultra activado (8x AA + Aniso)', 'info')\n" + STARTED,
       "stored dgVoodoo_ultra.conf"},
  };
  for (const auto& c : cases) {
    GameFolder game;
    game.install_client();
    game.store({"D3D8.dll", "D3D9.dll", "dgVoodoo.conf", "dgVoodoo_ultra.conf"});
    write_file(game.path / "dgVoodoo.conf", "old");
    write_file(game.path / "Quelvar.json", std::string("{\"rendering_mode\": \"") + c.mode + "\"}");
    Outcome o = console(game, {"play"});
    EXPECT_EQ(o.out, c.lines) << c.mode;
    EXPECT_EQ(o.status, 0) << c.mode << o.err;
    EXPECT_EQ(game.in_use("dgVoodoo.conf"), c.conf) << c.mode;
    // The client runs on its own after the console has ended, so its record is waited for. The
    // first line is its working folder, then come the two arguments, both the version token.
    EXPECT_EQ(game.client_record(), (std::vector<std::string>{game.canonical(), TOKEN, TOKEN}));
  }
}

// The error is reported as a status and a log call-out on stdout, and the exit status of 1 is what
// a calling script can test.
TEST(Console, PlayWithoutTheClientReportsAndExitsOne) {
  GameFolder game;
  Outcome o = console(game, {"play"});
  EXPECT_EQ(o.out,
            "setStatus('No se encontró Brenmark.exe', 'error')\n"
            "addLog('✗ No se encontró Brenmark.exe', 'error')\n");
  EXPECT_EQ(o.status, 1);
}

TEST(Console, SetModeLogsTheLabelAndStoresTheMode) {
  GameFolder game;
  Outcome o = console(game, {"set-mode", "ULTRA"});
  // The call-out comes first, then the command's answer on a line starting with "result: ".
  EXPECT_EQ(o.out, "addLog('💎 Modo Ultra (dgVoodoo2 + 8x AA) seleccionado', 'info')\nresult: true\n");
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(read_file(game.path / "Quelvar.json"), "{\r\n  \"rendering_mode\": \"ULTRA\"\r\n}");
}

TEST(Console, GetModeAnswersTheRecord) {
  GameFolder game;
  game.store({"D3D9.dll"});
  write_file(game.path / "Quelvar.json", "{\"rendering_mode\": \"ULTRA\"}");
  Outcome o = console(game, {"get-mode"});
  // The adapters are this machine's.
  quelvar::gamecfg::GpuInfo gpu = quelvar::gamecfg::detect_gpu_type();
  Json expected = {{"current_mode", "ULTRA"},
                   {"recommended_mode", gpu.recommended_mode},
                   {"gpus", gpu.gpus},
                   {"has_dedicated", gpu.has_dedicated},
                   {"dgvoodoo_available", true}};
  // Comparing the dumped text also fixes the order of the members, which a comparison of Json
  // values might let pass.
  EXPECT_EQ(o.out, "result: " + expected.dump() + "\n");
  EXPECT_EQ(o.status, 0);
}

// Saving and reading are two separate processes, so the second can know the values only from what
// the first left in the game folder.
TEST(Console, SaveSpecThenSpecShowsWhatWasSaved) {
  GameFolder game;
  // Terrain, texture, model, camera and fx are left out on purpose: the later reading must show
  // "Medio" for these five beside the values given here.
  Outcome saved = console(game, {"save-spec", R"({"screenwidth":1280,"screenheight":720,"depth":"16 bit",)"
                                              R"("shadow":"Realtime","object":"Cerca","preset":"HIGH"})"});
  EXPECT_EQ(saved.out, "result: true\n");
  EXPECT_EQ(saved.status, 0) << saved.err;
  std::string kvspec = read_file(game.path / "KVSpec.cfg");
  // The number is expected with all the digits of its double, so a writer that rounds it to 220
  // fails here.
  EXPECT_NE(kvspec.find("SoundVisibleDistance=220.00000000000003\r\n"), std::string::npos);
  EXPECT_EQ(read_file(game.path / "KVUserSetting.sys").size(), 24u);

  Outcome spec = console(game, {"spec"});
  EXPECT_EQ(spec.status, 0);
  ASSERT_TRUE(spec.out.starts_with("result: ")) << spec.out;
  // Skips the 8 characters of "result: " to leave the JSON text.
  Json record = Json::parse(spec.out.substr(8));
  EXPECT_EQ(record["settings"].dump(),
            R"({"screenwidth":1280,"screenheight":720,"depth":"16 bit","shadow":"Realtime","terrain":"Medio",)"
            R"("texture":"Medio","model":"Medio","camera":"Medio","fx":"Medio","object":"Cerca"})");
  EXPECT_EQ(record["current_preset"], "HIGH");
  // No window reports a screen to the console: the fall-back, where the
  // system cannot be asked without one.
  quelvar::gamecfg::SystemSpecs hw = quelvar::gamecfg::detect_system_specs();
  std::tie(hw.screen_w, hw.screen_h) = quelvar::testing::system_screen_size().value_or(std::make_pair(1024, 768));
  Json expected_hw = quelvar::gamecfg::to_json(hw);
  // wine's WMI may miss the adapter query's time limit under load, in either
  // process: the name it falls back to then stands for any.
  if (record["hw"]["gpu_name"] == "No detectada" || expected_hw["gpu_name"] == "No detectada")
    expected_hw["gpu_name"] = record["hw"]["gpu_name"];
  EXPECT_EQ(record["hw"], expected_hw);
  EXPECT_EQ(record["recommended"], hw.recommended);
  // No mode was stored in this folder, so the current mode must equal the recommended one.
  EXPECT_EQ(record["rendering"]["current_mode"], quelvar::gamecfg::detect_gpu_type().recommended_mode);
  // Dumping the parsed record again must give the same bytes, which shows that the output is one
  // compact JSON line and nothing else.
  EXPECT_EQ(spec.out, "result: " + record.dump() + "\n");
}

// A width given as text is refused although its digits are within the range. The check comes
// before either file is written, and the message goes to stderr while stdout stays empty.
TEST(Console, SaveSpecWithAWrongValueFailsWithTheMessageAndTouchesNothing) {
  GameFolder game;
  Outcome o = console(game, {"save-spec", R"({"screenwidth":"1024"})"});
  EXPECT_EQ(o.out, "");
  EXPECT_EQ(o.err, "Error: El ancho de pantalla debe ser un número entero de 0 a 65535\n");
  EXPECT_EQ(o.status, 1);
  EXPECT_FALSE(fs::exists(game.path / "KVSpec.cfg"));
  EXPECT_FALSE(fs::exists(game.path / "KVUserSetting.sys"));
}
