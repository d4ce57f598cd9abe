// Signed releases end to end: releases published with quelvar-patch and
// served by the reference server, checked by the Api with a release key.
// A refused release downloads nothing and leaves PLAY disabled.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>

#include "app/api.h"
#include "app/operations.h"
#include "bridge/callouts.h"
#include "patch/list/update_entry.h"
#include "patch/server_files/server_files.h"
#include "patch/trust/release_check.h"
#include "platform/crypto/digest.h"
#include "platform/crypto/signature.h"
#include "platform/user_state/user_state.h"
#include "support/private_user_state.h"
#include "support/recording_window.h"
#include "support/reference_server.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;
namespace patch = quelvar::patch;
namespace platform = quelvar::platform;
using nlohmann::json;
using quelvar::testing::read_file;
using quelvar::testing::ReferenceServer;
using quelvar::testing::run_command;
using quelvar::testing::shell_quote;
using quelvar::testing::TempDir;
using quelvar::testing::write_file;

namespace {

// The tool is taken from the build tree, so it must have been built before these tests run.
const std::string TOOL = std::string(QUELVAR_BINARY_DIR) + "/tools/quelvar_patch/quelvar-patch";

// A non-zero exit becomes an exception carrying the tool's output, so no test goes on with a
// half-published release. `args` goes into the command line as it stands, which is why callers
// quote each path themselves.
void tool(const std::string& args) {
  std::string output;
  if (run_command(shell_quote(TOOL) + " " + args, output) != 0)
    throw std::runtime_error("quelvar-patch " + args + ":\n" + output);
}

// A negative count gives a time ahead: days_ago(-3) is now plus 259200 seconds. Two calls seconds
// apart return different texts, so expected messages use only the first ten characters, the date.
std::string days_ago(int days) {
  using namespace std::chrono;
  return patch::utc_text(duration_cast<seconds>(system_clock::now().time_since_epoch()).count() - days * 86400);
}

// A release folder served by the reference server, two keys, and the
// per-user records in a folder of the test's own.
struct World {
  // Declared first because the paths below are built from it. Members are destroyed in reverse
  // order, so the folder also outlives the server that reads from it.
  TempDir tmp;
  const std::string release = tmp / "release";
  const std::string key = tmp / "release.key";
  const std::string other_key = tmp / "other.key";
  // Held by pointer so that the server can start at the end of the constructor, once there is a
  // published release to serve.
  std::unique_ptr<ReferenceServer> ref;
  int games = 0;

  // The records are redirected before anything else, so no run in this World can touch the suite's
  // own. The files and keys must exist before publish(), which lists the first and signs with the
  // second.
  World() {
    platform::use_user_state_folder_for_tests(tmp / "user-state");
    write_file(fs::path(release) / "Brenmark.exe", "stand-in client");
    write_file(fs::path(release) / "data/a.pak", "alpha");
    tool("keygen " + shell_quote(key));
    tool("keygen " + shell_quote(other_key));
    publish();
    ref = std::make_unique<ReferenceServer>(release);
  }
  // The suite's folder is put back here, before the members go, so the records no longer point
  // into `tmp` when it is removed.
  ~World() { platform::use_user_state_folder_for_tests(quelvar::testing::suite_user_state()); }

  // Always signs version 1.07 with `key`. It can be called again on the same folder, and tests
  // rely on that to replace a list, version file or signature they have altered. `extra` is
  // appended unquoted, so it can carry several options.
  void publish(const std::string& extra = "") {
    tool("publish " + shell_quote(release) + " --version 1.07 --key " + shell_quote(key) + " " + extra);
  }
  // An empty `key_file` gives a launcher with no release key added. Otherwise the vector type is
  // spelled out so that the call reaches the overload below and not this one again.
  quelvar::net::Server server(const std::string& key_file) const {
    return key_file.empty() ? ref->server() : server(std::vector<std::string>{key_file});
  }
  // A launcher trusting each of `key_files`.
  quelvar::net::Server server(const std::vector<std::string>& key_files) const {
    // A copy, so the keys added here stay out of the Server other callers get.
    quelvar::net::Server s = ref->server();
    // The files hold the signing keys; the launcher is given just the public half of each, in
    // base64.
    for (const std::string& file : key_files)
      s.release_public_keys.push_back(platform::base64_encode(platform::ed25519_public_of(read_file(file))));
    return s;
  }
  // The counter is raised first, so folders are game-1, game-2 and so on. Accepted releases are
  // looked up by game folder, so a new folder starts with neither files nor a record from an
  // earlier run.
  fs::path new_game() {
    const fs::path game = fs::path(tmp.path()) / ("game-" + std::to_string(++games));
    fs::create_directories(game);
    return game;
  }
};

// Each call builds a new Api, like a launcher started afresh. What one run passes to the next is
// therefore what it left on disk: the game folder and the user records.
std::vector<std::string> run(const fs::path& game, const quelvar::net::Server& server, const char* operation) {
  // Declared before the Api, which is given a pointer to it, so that it is destroyed after it.
  quelvar::testing::RecordingWindow window;
  quelvar::Api api(game.string(), server);
  api.set_window(&window);
  quelvar::call_operation(api, operation, json::array());
  // The operation goes on in the background after call_operation returns. Reading the scripts
  // before this wait could miss the last lines, such as the one enabling PLAY.
  api._wait_background();
  return window.scripts();
}

// Compares whole lines. Tests that know just the start of a line search the text from joined()
// instead.
bool has(const std::vector<std::string>& scripts, const std::string& line) {
  return std::find(scripts.begin(), scripts.end(), line) != scripts.end();
}

// Serves both for substring searches and as the text shown when an expectation fails. Each script
// ends in a newline, so lines stay apart.
std::string joined(const std::vector<std::string>& scripts) {
  std::string all;
  for (const auto& s : scripts) all += s + "\n";
  return all;
}

// The game files the release lists, and the version file.
bool holds_game_files(const fs::path& game) {
  // One of the three is enough for true, so a false result means none of them arrived. Files such
  // as tempversion.dat are not looked at.
  return fs::exists(game / "Brenmark.exe") || fs::exists(game / "data") || fs::exists(game / "version.dat");
}

}  // namespace

// The folder starts empty, so PLAY is reached only through a download. The second run then meets
// its own record with the same publication date, which must not count as older.
TEST(SignedRelease, IsAcceptedUpdatedAndRememberedForTheFolder) {
  World w;
  const fs::path game = w.new_game();
  const auto scripts = run(game, w.server(w.key), "init_launcher");
  EXPECT_TRUE(has(scripts, quelvar::bridge::enable_play_script())) << joined(scripts);
  EXPECT_EQ(read_file(game / "data/a.pak"), "alpha");
  EXPECT_EQ(read_file(game / "version.dat"), "1.07\r\n");
  // The release was published moments ago, so its date is not ahead of the clock and the record
  // equals the served statement unchanged.
  EXPECT_EQ(patch::newest_accepted_release(game.string()),
            patch::parse_statement_file(read_file(fs::path(w.release) / "UpdateList.sig")));
  // The same statement again passes.
  EXPECT_TRUE(has(run(game, w.server(w.key), "init_launcher"), quelvar::bridge::enable_play_script()));
}

TEST(SignedRelease, WithoutAKeyTheStatementIsNeverAskedFor) {
  World w;
  const fs::path game = w.new_game();
  EXPECT_TRUE(has(run(game, w.server(""), "init_launcher"), quelvar::bridge::enable_play_script()));
  EXPECT_EQ(w.ref->access_log().find("UpdateList.sig"), std::string::npos) << w.ref->access_log();
  // Finding the list in the same log shows that the run reached the server, which gives the
  // missing signature request its meaning.
  EXPECT_NE(w.ref->access_log().find("UpdateList.dat"), std::string::npos);
}

// A table of faults, each applied to a freshly published release and tried in its own game folder.
// Every case expects the same outcome: its message in the log, an error status, no PLAY, no game
// files and an unchanged record.
TEST(SignedRelease, EachFaultIsRefusedBeforeAnythingIsDownloaded) {
  World w;
  struct Case {
    const char* name;
    const char* operation;
    // Runs after the clean publish and before the run under test. It gets the game folder because
    // the "older" case must first have a release accepted in that very folder.
    std::function<void(World&, const fs::path& game)> prepare;
    // When true, the launcher trusts the second key although the release is signed with the first.
    bool other_key;
    // A function because some texts hold the server's address or a date relative to today. The
    // future-date messages have no "Error: " in front, so those cases do not use `fixed`.
    std::function<std::string(World&)> message;
  };
  // The log line after "✗ ".
  const auto fixed = [](std::string text) { return [text](World&) { return "Error: " + text; }; };
  const Case cases[] = {
      {"tampered list", "init_launcher",
       [](World& w, const fs::path&) {
         // The signed statement holds a hash of the list, so one line added after signing is
         // enough to break the match.
         write_file(fs::path(w.release) / "UpdateList.dat",
                    read_file(fs::path(w.release) / "UpdateList.dat") + "Test_mainfold\\evil.dll 4 00000000\r\n");
       },
       false, fixed("La lista de parches no coincide con la publicación firmada")},
      {"tampered list, repair", "do_repair",
       [](World& w, const fs::path&) {
         // The same check reached by way of a repair, this time with the whole list replaced
         // instead of extended.
         write_file(fs::path(w.release) / "UpdateList.dat", "[FILES]\r\nTest_mainfold\\evil.dll 4 00000000\r\n");
       },
       false, fixed("La lista de parches no coincide con la publicación firmada")},
      {"tampered version file", "init_launcher",
       [](World& w, const fs::path&) { write_file(fs::path(w.release) / "version.dat", "9.99\r\n"); }, false,
       fixed("El archivo de versión no coincide con la publicación firmada")},
      {"unsigned", "do_update", [](World& w, const fs::path&) { fs::remove(fs::path(w.release) / "UpdateList.sig"); },
       false, [](World& w) { return "Error: Publicación sin firmar: HTTP 404 for " + w.ref->url("UpdateList.sig"); }},
      {"another key", "init_launcher", [](World&, const fs::path&) {}, true,
       fixed("Firma de la publicación no válida")},
      {"expired", "init_launcher",
       [](World& w, const fs::path&) { w.publish("--published 2020-01-01T00:00:00Z --expires 2020-02-01T00:00:00Z"); },
       false, fixed("Publicación caducada el 2020-02-01T00:00:00Z")},
      {"older than the one accepted here", "init_launcher",
       [](World& w, const fs::path& game) {
         // Yesterday's release is accepted first and becomes the record; the one dated two days
         // ago is then behind it and must be refused by its date.
         w.publish("--published " + days_ago(1));
         // Without an accepted release there would be no record to fall behind, and the case would
         // test nothing, so it ends the test here.
         if (!has(run(game, w.server(w.key), "init_launcher"), quelvar::bridge::enable_play_script()))
           throw std::runtime_error("the newer release was not accepted");
         // The accepted run has just downloaded these, and holds_game_files() would blame them on
         // the refused one. The record lives in the user-state folder, so deleting them does not
         // remove it.
         for (const char* name : {"Brenmark.exe", "data", "version.dat"}) fs::remove_all(game / name);
         w.publish("--published " + days_ago(2));
       },
       false, [](World&) { return "Error: Publicación antigua rechazada: es del " + days_ago(2).substr(0, 10); }},
      {"published three days ahead", "init_launcher",
       [](World& w, const fs::path&) { w.publish("--published " + days_ago(-3) + " --allow-future"); }, false,
       [](World&) { return "Publicación con fecha futura: " + days_ago(-3).substr(0, 10); }},
      {"published three days ahead, update", "do_update",
       [](World& w, const fs::path&) { w.publish("--published " + days_ago(-3) + " --allow-future"); }, false,
       [](World&) { return "Publicación con fecha futura: " + days_ago(-3).substr(0, 10); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Undoes what the previous case did to the served files: a changed list, a missing signature,
    // an expired or misdated statement.
    w.publish();
    const fs::path game = w.new_game();
    c.prepare(w, game);
    // Read after prepare(), because the "older" case writes a record there. In the other cases
    // nothing has been accepted in this new folder yet.
    const auto recorded = patch::newest_accepted_release(game.string());
    const auto scripts = run(game, w.server(c.other_key ? w.other_key : w.key), c.operation);
    const std::string all = joined(scripts);
    // The search stops where the expected text does, without a closing quote, so a message given
    // up to its date also matches a line that goes on after it.
    EXPECT_NE(all.find("addLog('✗ " + c.message(w)), std::string::npos) << all;
    // The status wording is left open; what counts is that some status line carries the error
    // class.
    EXPECT_TRUE(std::any_of(scripts.begin(), scripts.end(), [](const std::string& line) {
      return line.starts_with("setStatus(") && line.ends_with(", 'error')");
    })) << all;
    EXPECT_FALSE(has(scripts, quelvar::bridge::enable_play_script())) << all;
    EXPECT_FALSE(holds_game_files(game));
    EXPECT_EQ(patch::newest_accepted_release(game.string()), recorded);  // a refusal records nothing
  }
}

// All steps use one game folder in order, so each starts from the record the one before it left.
// That is how a misdated release could shut out the correct ones after it.
TEST(SignedRelease, AReleaseDatedAheadLocksNoOneOutAndARecordLeftAheadHeals) {
  World w;
  const fs::path game = w.new_game();
  const auto now = [] {
    using namespace std::chrono;
    return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
  };
  // Reads the file at each call, so after a step's prepare() it gives the statement now being
  // served.
  const auto published_here = [&] { return read_file(fs::path(w.release) / "UpdateList.sig"); };
  // Left without a closing quote, as it is matched against the start of a log line.
  const std::string future_line = "addLog('✗ Publicación con fecha futura: " + days_ago(-3).substr(0, 10);
  struct Step {
    const char* name;
    std::function<void()> prepare;
    // Also decides how the record is judged: a refused step must leave it as it was, a taken step
    // must bring it to the served release.
    bool play;
    std::string line;  // a log line that starts so, or empty
  };
  const Step steps[] = {
      {"three days ahead: refused, nothing recorded",
       [&] { w.publish("--published " + days_ago(-3) + " --allow-future"); }, false, future_line},
      {"the release after it, correctly dated", [&] { w.publish(); }, true, ""},
      {"twelve hours ahead: taken",
       [&] { w.publish("--published " + patch::utc_text(now() + 12 * 3600) + " --allow-future"); }, true, ""},
      {"the next correctly dated release", [&] { w.publish(); }, true, ""},
      {"a record an earlier launcher left at 2099",
       [&] {
         // The record is built from a real statement with both dates moved, the expiry one day
         // after the publication so that their order stays valid.
         const auto at_2099 = *patch::parse_utc_text("2099-01-01T00:00:00Z");
         auto record = *patch::parse_statement_file(published_here());
         record.statement.published = at_2099;
         record.statement.expires = at_2099 + 86400;
         // The record's file name is not worked out here; each "release-" file in this World's own
         // folder is overwritten. One game folder has been used, so no other test data is
         // affected.
         for (const auto& entry : fs::directory_iterator(w.tmp / "user-state"))
           if (entry.path().filename().string().starts_with("release-"))
             write_file(entry.path(), patch::statement_file(record));
         // This release is dated today, far behind 2099. If the planted record counted it would be
         // refused as old; instead a warning is logged and PLAY is enabled.
         w.publish();
       },
       true, "addLog('  ⚠ Se ignora la publicación registrada con fecha futura: 2099-01-01T00:00:00Z', 'warn')"},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    step.prepare();
    // Taken after prepare(), since the last step rewrites the record there.
    const auto recorded = patch::newest_accepted_release(game.string());
    const auto scripts = run(game, w.server(w.key), "init_launcher");
    const std::string all = joined(scripts);
    EXPECT_EQ(has(scripts, quelvar::bridge::enable_play_script()), step.play) << all;
    if (!step.line.empty()) {
      EXPECT_NE(all.find(step.line), std::string::npos) << all;
    }
    const auto newest = patch::newest_accepted_release(game.string());
    if (!step.play) {
      EXPECT_EQ(newest, recorded);
      continue;
    }
    // The floor is the publication or the clock, whichever came first.
    ASSERT_TRUE(newest);
    // After the release dated twelve hours ahead, a record keeping its full date would be 43200
    // seconds past the clock and would refuse the next correct one. The clock is read after the
    // run, so a record capped during the run passes.
    EXPECT_LE(newest->statement.published, now());
    // The list's hash identifies the release here, because the recorded date may differ from the
    // published one when it was capped.
    EXPECT_EQ(newest->statement.update_list_sha256,
              patch::parse_statement_file(published_here())->statement.update_list_sha256);
  }
}

TEST(SignedRelease, TheBytesCheckedAreTheBytesUsedWhateverHappensToTheFilesOnDisk) {
  World w;
  // Swapped on disk between their fetch and their use, as something that
  // only writes the game folder could: a changed client listed, another version.
  const std::string changed = "changed client";
  // This list gives the true size and MD5 of the changed client. Were it read back from disk, that
  // client would pass as up to date and stay in place.
  const std::string evil_list = "[FILES]\r\nTest_mainfold\\Brenmark.exe " + std::to_string(changed.size()) + " " +
                                platform::md5_hex(changed) + "\r\n";
  // The hook gets the path of a fetched file and rewrites it on disk. It refers to evil_list, so
  // it must be removed before this test returns.
  patch::set_server_file_read_hook_for_tests([&](const std::string& path) {
    if (path.ends_with("UpdateList.dat")) write_file(path, evil_list);
    if (path.ends_with("tempversion.dat")) write_file(path, "9.99\r\n");
  });
  for (const bool key : {true, false}) {
    SCOPED_TRACE(key ? "signed" : "unsigned");
    const fs::path game = w.new_game();
    write_file(game / "Brenmark.exe", changed);
    const auto scripts = run(game, w.server(key ? w.key : ""), "init_launcher");
    EXPECT_TRUE(has(scripts, quelvar::bridge::enable_play_script())) << joined(scripts);
    EXPECT_EQ(read_file(game / "Brenmark.exe"), "stand-in client");
    EXPECT_EQ(read_file(game / "version.dat"), "1.07\r\n");
  }
  // Other tests run in the same process, so the hook must not stay installed.
  patch::set_server_file_read_hook_for_tests({});
}

// A run given a list by an earlier check does not get its trust from the list alone: it needs the
// statement from that check, and the version file must still match it. Without a prior check there
// is no statement, and the run counts as unsigned.
TEST(SignedRelease, ARunHandedTheChecksListTakesOnlyTheVersionFileItsStatementNames) {
  World w;
  const fs::path game = w.new_game();
  const std::vector<patch::UpdateEntry> list = {{"Test_mainfold\\data\\a.pak", platform::md5_hex("alpha"), 5}};
  struct Case {
    const char* name;
    // Whether the same Api completes a start-up check first and so holds a statement.
    bool checked_first;
    const char* message;
  };
  const Case cases[] = {
      {"no check before", false, "Publicación sin firmar"},
      {"version file changed since the check", true, "El archivo de versión no coincide con la publicación firmada"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    w.publish();
    quelvar::testing::RecordingWindow window;
    quelvar::Api api(game.string(), w.server(w.key));
    api.set_window(&window);
    if (c.checked_first) {
      quelvar::call_operation(api, "init_launcher", json::array());
      api._wait_background();
      ASSERT_TRUE(has(window.scripts(), quelvar::bridge::enable_play_script())) << joined(window.scripts());
      // Changed without signing again, so the statement from the check still names the 1.07 file.
      write_file(fs::path(w.release) / "version.dat", "1.08\r\n");
    }
    // Gives the run something to download, so that the file's absence at the end means something.
    // In the first case it was never there, and remove() then simply does nothing.
    fs::remove(game / "data/a.pak");
    // The start-up check has already written an enable-PLAY line to this window. Just the lines
    // after this mark belong to the run being judged.
    const std::size_t before = window.scripts().size();
    api._run_update(false, &list);
    const std::vector<std::string> all = window.scripts();
    const std::vector<std::string> scripts(all.begin() + static_cast<std::ptrdiff_t>(before), all.end());
    EXPECT_NE(joined(scripts).find(std::string("addLog('✗ Error: ") + c.message), std::string::npos) << joined(scripts);
    EXPECT_FALSE(has(scripts, quelvar::bridge::enable_play_script()));
    EXPECT_FALSE(fs::exists(game / "data/a.pak"));
  }
}

// A release key replaced in the README's three steps, through the reference
// server: launchers trusting the old and the new key go out; releases are
// signed with the new key; the next launchers trust the new key alone.
TEST(SignedReleaseKeys, AReleaseKeyIsReplacedInThreeSteps) {
  World w;
  // The three launcher generations, told apart by the keys they trust.
  const std::vector<std::string> old_only{w.key}, both{w.key, w.other_key}, new_only{w.other_key};
  const auto taken = [](const std::vector<std::string>& scripts) {
    return has(scripts, quelvar::bridge::enable_play_script());
  };
  // Uses a new folder each time, because `game` already holds files from accepted releases and
  // could not show that nothing was downloaded.
  const auto refused = [&](const quelvar::net::Server& server) {
    const fs::path game = w.new_game();
    const auto scripts = run(game, server, "init_launcher");
    EXPECT_NE(joined(scripts).find("addLog('✗ Error: Firma de la publicación no válida"), std::string::npos)
        << joined(scripts);
    EXPECT_FALSE(taken(scripts));
    EXPECT_FALSE(holds_game_files(game));
  };
  // One folder goes through all the accepted steps, as a player's would, so each release must also
  // get past the record of the last.
  const fs::path game = w.new_game();
  ASSERT_TRUE(taken(run(game, w.server(old_only), "init_launcher")));
  // 1. The launcher trusting both keys takes the old key's releases.
  EXPECT_TRUE(taken(run(game, w.server(both), "init_launcher")));
  // 2. Releases signed with the new key: taken by it, refused by the old launcher.
  tool("publish " + shell_quote(w.release) + " --version 1.08 --key " + shell_quote(w.other_key));
  EXPECT_TRUE(taken(run(game, w.server(both), "init_launcher")));
  // PLAY alone could come from a folder still at 1.07; the version file shows that the newly
  // signed release was the one installed.
  EXPECT_EQ(read_file(game / "version.dat"), "1.08\r\n");
  refused(w.server(old_only));
  // 3. The launcher trusting the new key alone: the old key, lost or
  // stolen, signs nothing it takes.
  EXPECT_TRUE(taken(run(game, w.server(new_only), "init_launcher")));
  // A newer version signed with the old key, so the refusal that follows rests on the key and not
  // on the release's age.
  tool("publish " + shell_quote(w.release) + " --version 1.09 --key " + shell_quote(w.key));
  refused(w.server(new_only));
  // A key that is none is refused, not skipped.
  quelvar::net::Server broken = w.server(new_only);
  // The served release is signed with the old key. Skipping the bad entry would therefore end in
  // the invalid-signature message; the message about the launcher's own key shows that the entry
  // itself was the reason.
  broken.release_public_keys.push_back("not a key");
  const auto scripts = run(w.new_game(), broken, "init_launcher");
  EXPECT_NE(joined(scripts).find("La clave de publicación del launcher no es válida"), std::string::npos)
      << joined(scripts);
}
