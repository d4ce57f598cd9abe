// The bridge and the window, end to end: the window harness shows
// pages/bridge.html with test operations behind it under Xvfb.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "window_test.h"

namespace fs = std::filesystem;
using namespace quelvar::testing;
using Json = nlohmann::ordered_json;

// One run of the harness on pages/bridge.html; each test reads one fact of it.
class BridgeWindow : public ::testing::Test {
 protected:
  // GoogleTest calls this once, before the first test of the suite, so the harness runs a single
  // time and the tests share that run through the static members. Nothing is asserted here; a run
  // that failed shows up in the tests, which print run_.output.
  static void SetUpTestSuite() {
    use_scratch_home();
    const TempDir dir("bridge");
    // The harness writes its reports to the events file, while its own output goes to a second
    // file. Both paths lie in `dir`, which is local to this function, so the tests work from run_
    // and events_ and must not go back to the files.
    run_ = run_child({WINDOW_HARNESS, fs::path(WINDOW_PAGES) / "bridge.html", dir.path / "events"}, dir.path,
                     dir.path / "output");
    // Read only after run_child has returned, when the harness has written its last report.
    events_ = lines_of(read_text(dir.path / "events"));
  }

  // The report that starts with `prefix`, without the prefix.
  static std::string report(const std::string& prefix) {
    // The space after the prefix keeps "order" from matching a longer word, and the first matching
    // line wins. For "order fast slow slow", substr(5 + 1) gives "fast slow slow".
    for (const auto& line : events_)
      if (line.starts_with(prefix + " ")) return line.substr(prefix.size() + 1);
    // A non-fatal failure, because the fatal assertions need a function that returns void. The
    // caller goes on with an empty string.
    ADD_FAILURE() << "no report \"" << prefix << "\"; output:\n" << run_.output;
    return {};
  }

  static ChildResult run_;
  static std::vector<std::string> events_;
};

ChildResult BridgeWindow::run_;
std::vector<std::string> BridgeWindow::events_;

TEST_F(BridgeWindow, CloseWindowEndsTheLoopAndTheProcessExitsZero) {
  EXPECT_FALSE(run_.timed_out) << run_.output;
  EXPECT_EQ(run_.status, 0) << run_.output;
  // Fatal, since back() on an empty vector is undefined.
  ASSERT_FALSE(events_.empty());
  EXPECT_EQ(events_.back(), "loop ended 0");
}

TEST_F(BridgeWindow, EveryStepOfThePageHappensInOrder) {
  // Each entry is the start of one report, up to a space. "launcher" therefore stands for the line
  // "launcher is thenable ...", and a new step in the page needs its entry here at the same place.
  const std::vector<std::string> expected = {
      "loaded",     "order",     "echo",       "fail",      "unknown",     "unclonable",
      "launcher",   "callouts",  "burst free", "burst held", "burst evaluations", "facts",
      "drag title", "drag body",  "drag after change", "context menu", "window.open", "after hash",
      "still here", "fetch", "loop ended"};
  std::vector<std::string> seen;
  // Reduces each report to its entry, so only the sequence is compared: "burst free complete in
  // order" becomes "burst free". A missing, repeated or misplaced step makes the lists differ.
  for (const auto& line : events_) {
    auto it = std::find_if(expected.begin(), expected.end(),
                           [&line](const std::string& p) { return line.starts_with(p + " "); });
    // A line that matches no entry stays whole, so the failure message shows it.
    seen.push_back(it != expected.end() ? *it : line);
  }
  EXPECT_EQ(seen, expected) << run_.output;
}

TEST_F(BridgeWindow, CallsAreServedOffTheGtkThread) {
  // The quick call finishes while the blocking one still runs.
  EXPECT_EQ(report("order"), "fast slow slow");
  // Such a line would be an extra event from the operations' side, so its absence has to be
  // checked over the whole list.
  for (const auto& line : events_) EXPECT_FALSE(line.starts_with("served on the GTK thread")) << line;
}

TEST_F(BridgeWindow, ArgumentsAndResultsTravelAsJson) {
  EXPECT_EQ(Json::parse(report("echo")), Json::parse(R"([1, "dos", {"tres": [3, null]}, "ñ'\\\n"])"));
}

TEST_F(BridgeWindow, AFailedOperationRejectsWithItsMessage) {
  EXPECT_EQ(report("fail"), "Error No se pudo leer KVSpec.cfg");
}

TEST_F(BridgeWindow, UnknownOperationsAndUnclonableArgumentsReject) {
  EXPECT_EQ(report("unknown"), "Error Operación desconocida: no_such_operation");
  EXPECT_EQ(report("unclonable"), "Error");
  EXPECT_EQ(report("launcher is thenable"), "undefined");
}

TEST_F(BridgeWindow, ScriptsSentByAWorkerRunInTheirOrder) {
  EXPECT_EQ(report("callouts"), "200 in order");
}

// Four threads, 500 call-outs each, among them ones that throw, end in a
// line comment, do not parse or run alone; checked as soon as the call that
// sent them is answered.
TEST_F(BridgeWindow, BurstsFromManyThreadsArriveWholeInOrderAndBeforeTheAnswer) {
  EXPECT_EQ(report("burst free"), "complete in order");
  EXPECT_EQ(report("burst held"), "complete in order");
}

TEST_F(BridgeWindow, CalloutsQueuedTogetherRunInOneEvaluation) { EXPECT_EQ(report("burst evaluations"), "joined"); }

TEST_F(BridgeWindow, WindowHasTheLauncherSettings) {
  EXPECT_EQ(report("loaded"), "960x620");
  // With exceptions off, a report that is not JSON gives a discarded value instead of a parse
  // error.
  const Json facts = Json::parse(report("facts"), nullptr, false);
  EXPECT_EQ(facts.value("title", ""), "Osmira Vaeloria");
  // The defaults in these checks are the opposite of what is expected, so a fact that the report
  // lacks fails the test instead of passing by accident.
  EXPECT_EQ(facts.value("decorated", true), false);
  EXPECT_EQ(facts.value("resizable", true), false);
  EXPECT_EQ(facts.value("size", Json()), Json::array({960, 620}));
  EXPECT_EQ(facts.value("developer_extras", true), false);
  EXPECT_EQ(facts.value("ephemeral", false), true);
}

TEST_F(BridgeWindow, WindowOpensCentredOnTheScreen) {
  const Json facts = Json::parse(report("facts"), nullptr, false);
  // The screen is 1280x800 and the window 960x620, which puts the corner at (160, 90).
  EXPECT_EQ(facts.value("origin", Json()), Json::array({(1280 - 960) / 2, (800 - 620) / 2}));
}

TEST_F(BridgeWindow, ReportsThePrimaryScreenSize) {
  const Json facts = Json::parse(report("facts"), nullptr, false);
  EXPECT_EQ(facts.value("screen", Json()), Json::array({1280, 800}));
}

TEST_F(BridgeWindow, TheXWindowCarriesTheDesktopEntrysClassAndTheEmblemAtEachSize) {
  const Json facts = Json::parse(report("facts"), nullptr, false);
  const Json x_window = facts.value("x_window", Json::object());
  // scripts/desktop_entry.sh names the class as StartupWMClass.
  EXPECT_EQ(x_window.value("wm_class", Json()), Json::array({"quelvar", "Quelvar"}));
  Json expected = Json::array();
  // A pair of numbers becomes an inner array, so the list reads [[16,16],[20,20],...], already in
  // ascending order.
  for (int edge : {16, 20, 24, 32, 40, 48, 64, 256}) expected.push_back({edge, edge});
  Json sizes = x_window.value("icon_sizes", Json::array());
  // The order of the icons does not matter here. Arrays compare element by element, so sorting
  // gives the ascending order of `expected`.
  std::sort(sizes.begin(), sizes.end());
  EXPECT_EQ(sizes, expected);
}

TEST_F(BridgeWindow, DraggingADragRegionMovesTheWindowAndNothingElseDoes) {
  EXPECT_EQ(report("drag title"), "[40,30]");
  EXPECT_EQ(report("drag body"), "[0,0]");
}

TEST_F(BridgeWindow, DragRegionsAreReadAgainAfterAClick) {
  EXPECT_EQ(report("drag after change"), "[0,0]");
}

TEST_F(BridgeWindow, ShowsNoContextMenu) {
  // Counts windows, so a menu that opened would raise the number above 1.
  EXPECT_EQ(report("context menu"), R"({"visible_windows":1})");
}

TEST_F(BridgeWindow, RefusesNavigationAwayAndNewWindows) {
  EXPECT_EQ(report("window.open"), "null");
  EXPECT_EQ(report("after hash"), "#step");
  EXPECT_EQ(report("still here"), "quelvar://app/bridge.html#step");
  // The refusals are looked for in the harness's output, not in its events. The second address has
  // the page's own scheme and host, so sharing them is not enough to be let through.
  for (const char* away : {"https://example.com/", "quelvar://app/nav.html"})
    EXPECT_NE(run_.output.find(std::string("navigation refused: ") + away), std::string::npos) << run_.output;
}

TEST_F(BridgeWindow, ServesThePageFilesUnderThePageAddressAndNothingElse) {
  // One answer for each of four fetches, in the order the page made them; only the first is
  // served.
  EXPECT_EQ(report("fetch"), R"(["200 text/html","refused","refused","refused"])");
}
