// The launcher binary itself, copied into a game folder of its own.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "window_test.h"

namespace fs = std::filesystem;
using namespace quelvar::testing;

namespace {

// The local addresses (hex, as /proc/net/tcp writes them) on which `pid` listens.
std::vector<std::string> listening_sockets(pid_t pid) {
  // Works in two steps: collect the inodes of the sockets that the process holds, then keep the
  // rows of the TCP tables that are listening and carry one of those inodes.
  const fs::path proc = fs::path("/proc") / std::to_string(pid);
  std::vector<std::string> inodes;
  std::error_code ec;
  // With `ec`, a process that has already gone gives an empty loop instead of an exception.
  for (const auto& fd : fs::directory_iterator(proc / "fd", ec)) {
    // A descriptor can be closed between the listing and this read; `ec` is then set and the entry
    // skipped.
    const std::string target = fs::read_symlink(fd.path(), ec).string();
    // "socket:[" takes 8 characters and "]" one more, so "socket:[12345]", 14 long, yields
    // substr(8, 5), "12345".
    if (!ec && target.starts_with("socket:[")) inodes.push_back(target.substr(8, target.size() - 9));
  }
  std::vector<std::string> listening;
  for (const char* table : {"tcp", "tcp6"}) {
    // The table covers the whole network namespace of the process, other processes' sockets
    // included, hence the match by inode below.
    std::istringstream rows(read_text(proc / "net" / table));
    std::string row;
    std::getline(rows, row);  // header
    while (std::getline(rows, row)) {
      std::istringstream fields(row);
      std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
      // The queue pair and the timer pair are each joined by a colon and read as one word, which
      // makes the inode the tenth field.
      fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
      // 0A is the listening state in the kernel's hexadecimal notation.
      if (state == "0A" && std::find(inodes.begin(), inodes.end(), inode) != inodes.end())
        listening.push_back(local);
    }
  }
  return listening;
}

// Ends the launcher once its page has loaded: the page, run for real, would
// otherwise stay open on its start-up check.
void stop_once_loaded(pid_t launcher, const fs::path& output, const std::function<void()>& meanwhile = {}) {
  // At most 400 waits of 25 ms, about 10 s plus the time of the reads, which stays below the 15 s
  // that the callers give run_child. If the page never loads, the launcher is ended all the same
  // and the caller's check of the output fails.
  for (int i = 0; i < 400 && read_text(output).find("page loaded after") == std::string::npos; ++i) {
    if (meanwhile) meanwhile();
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  // One more call after the loop, which ends without one when the text appears. `meanwhile` thus
  // runs at least once, even if the page had loaded at the first look.
  if (meanwhile) meanwhile();
  kill(launcher, SIGTERM);
}

}  // namespace

TEST(Launcher, AloneInItsFolderAndStartedFromAnotherShowsItsBuiltInPage) {
  use_scratch_home();
  const TempDir temp("elsewhere");
  const fs::path& dir = temp.path;
  const fs::path exe = install_launcher(dir / "game");
  fs::create_directories(dir / "cwd");
  // Started in "cwd", so a launcher that looked for its files in the working folder would not find
  // the game folder. The exit status is not checked, because the run ends by SIGTERM.
  const ChildResult run =
      run_child({exe}, dir / "cwd", dir / "output", {{"QUELVAR_TRACE_STARTUP", "1"}}, std::chrono::seconds(15),
                [&](pid_t launcher) { stop_once_loaded(launcher, dir / "output"); });
  EXPECT_FALSE(run.timed_out) << run.output;
  EXPECT_NE(run.output.find("page loaded after"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find(" ms: quelvar://app/index.html\n"), std::string::npos) << run.output;
  EXPECT_EQ(run.output.find("no se pudo"), std::string::npos) << run.output;
}

TEST(Launcher, OpensNoRemoteInspectorWhateverTheEnvironment) {
  use_scratch_home();
  const TempDir temp("inspector");
  const fs::path& dir = temp.path;
  const fs::path exe = install_launcher(dir / "game");
  // A set, because the same socket would be seen again at each poll.
  std::set<std::string> seen;
  const ChildResult run = run_child(
      {exe}, dir, dir / "output",
      {{"WEBKIT_INSPECTOR_SERVER", "127.0.0.1:47361"}, {"WEBKIT_INSPECTOR_HTTP_SERVER", "127.0.0.1:47362"},
       {"QUELVAR_TRACE_STARTUP", "1"}},
      std::chrono::seconds(15), [&](pid_t launcher) {
        // Watched until the page has loaded: the inspector would open long before.
        stop_once_loaded(launcher, dir / "output", [&] {
          for (const auto& s : listening_sockets(launcher)) seen.insert(s);
        });
      });
  // Without this check, a launcher that died early would pass, having opened no socket.
  EXPECT_NE(run.output.find("page loaded after"), std::string::npos) << run.output;
  EXPECT_EQ(seen, std::set<std::string>{}) << "listening (hex address:port)";
}

// A second start for the same game folder, however it is written, brings the
// first window forward and ends with 0; the first goes on.
TEST(Launcher, ASecondStartForTheSameFolderEndsAndLeavesTheFirst) {
  use_scratch_home();
  const TempDir temp("second");
  const fs::path& dir = temp.path;
  const fs::path exe = install_launcher(dir / "game");
  ChildResult second;
  bool first_alive = false;
  const ChildResult first = run_child(
      {exe}, dir, dir / "output", {{"QUELVAR_TRACE_STARTUP", "1"}}, std::chrono::seconds(30), [&](pid_t launcher) {
        // The same wait as in stop_once_loaded, but without its signal: the first launcher must
        // still be running for the second start. 10 s here and 10 s for the second run fit into
        // the 30 s of the first.
        for (int i = 0; i < 400 && read_text(dir / "output").find("page loaded after") == std::string::npos; ++i)
          std::this_thread::sleep_for(std::chrono::milliseconds(25));
        // Names the same folder by a roundabout path, game/../game, so comparing the two paths as
        // plain text would not find them equal.
        second = run_child({(dir / "game" / ".." / "game" / exe.filename()).string()}, dir, dir / "second_output", {},
                           std::chrono::seconds(10));
        // Signal 0 delivers nothing and only tells whether the process exists. It has to come
        // before the SIGTERM, which ends the first launcher.
        first_alive = kill(launcher, 0) == 0;
        kill(launcher, SIGTERM);
      });
  EXPECT_NE(first.output.find("page loaded after"), std::string::npos) << first.output;
  EXPECT_FALSE(second.timed_out) << second.output;
  EXPECT_EQ(second.status, 0) << second.output;
  EXPECT_NE(second.output.find("ya está abierto para esta carpeta"), std::string::npos) << second.output;
  EXPECT_TRUE(first_alive);
}
