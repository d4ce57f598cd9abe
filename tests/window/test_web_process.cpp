// A page the window cannot show: one that cannot be served, or a web process
// that goes away. Before the page was shown the window gives up with status
// 1; afterwards it brings the page back.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "window_test.h"

namespace fs = std::filesystem;
using namespace quelvar::testing;

TEST(WindowFailure, AWebProcessLostBeforeThePageLoadsEndsWithStatusOne) {
  use_scratch_home();
  const TempDir dir("hang");
  const ChildResult run = run_child(
      {WINDOW_HARNESS, fs::path(WINDOW_PAGES) / "hang.html", dir.path / "events"}, dir.path,
      dir.path / "output", {}, std::chrono::seconds(20), [&dir](pid_t harness) {
        // In the page's endless script, long before any load event. Killed
        // any earlier, a web process that has not yet told WebKit its id
        // makes WebKit abort the whole program.
        end_web_process(harness, [&dir] {
          return read_text(dir.path / "events").find("script running") != std::string::npos;
        });
      });
  EXPECT_EQ(run.status, 1) << run.output;
  EXPECT_NE(run.output.find("no se pudo mostrar la página: el proceso web terminó"), std::string::npos)
      << run.output;
}

TEST(WindowFailure, AWebProcessLostAfterTheLoadBringsThePageBack) {
  use_scratch_home();
  const TempDir dir("reload");
  const fs::path events = dir.path / "events";
  const ChildResult run = run_child(
      {WINDOW_HARNESS, fs::path(WINDOW_PAGES) / "reload.html", events}, dir.path, dir.path / "output", {},
      std::chrono::seconds(20), [&events](pid_t harness) {
        end_web_process(harness,
                        [&events] { return read_text(events).find("first load") != std::string::npos; });
      });
  EXPECT_EQ(run.status, 0) << run.output;
  const std::vector<std::string> expected = {"first load", "loaded again", "loop ended 0"};
  EXPECT_EQ(lines_of(read_text(events)), expected) << run.output;
}

// What a damaged bundle without its page would meet.
TEST(WindowFailure, APageThatCannotBeServedEndsWithStatusOne) {
  use_scratch_home();
  const TempDir dir("nopage");
  const ChildResult run = run_child({WINDOW_HARNESS, fs::path(WINDOW_PAGES) / "missing.html", dir.path / "events"},
                                    dir.path, dir.path / "output", {}, std::chrono::seconds(10));
  EXPECT_EQ(run.status, 1) << run.output;
  EXPECT_NE(run.output.find("no se pudo cargar la página quelvar://app/missing.html"), std::string::npos)
      << run.output;
}
