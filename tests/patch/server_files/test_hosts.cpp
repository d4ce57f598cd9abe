// Several patch hosts: the release's own files from the first host that
// answers, the transfers spread over the hosts in use, and a host that
// spoils an attempt set aside while another remains. Single transfers
// against fault servers; whole runs of quelvar-console against two
// reference servers.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "net/https.h"
#include "patch/server_files/host_set.h"
#include "patch/transfer/transfer.h"
#include "platform/crypto/digest.h"
#include "platform/crypto/signature.h"
#include "support/fault_server.h"
#include "support/reference_server.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;
namespace patch = quelvar::patch;
using nlohmann::json;
using quelvar::net::Server;
using quelvar::patch::HostSet;
using quelvar::patch::UpdateEntry;
using quelvar::testing::FaultServer;
using quelvar::testing::free_loopback_port;
using quelvar::testing::read_file;
using quelvar::testing::ReferenceServer;
using quelvar::testing::run_command;
using quelvar::testing::shell_quote;
using quelvar::testing::TempDir;
using quelvar::testing::write_file;

namespace {

// Good answers carry this body, 19 + 3000 bytes, and the entries' MD5 is taken from it, so a
// download counts as right only when it arrives whole and unchanged.
const std::string CONTENT = "the file as listed\n" + std::string(3000, 'c');

// Bodies for the fault servers travel inside JSON, and base64 lets them hold any bytes.
std::string b64(const std::string& s) { return quelvar::platform::base64_encode(s); }
std::string md5(const std::string& s) { return quelvar::platform::md5_hex(s); }

// `first` preferred, then `second`, trusting both servers' CAs.
Server two_hosts(const Server& first, const Server& second) {
  // The copy keeps the first server's remaining settings for both hosts. PEM texts can be joined
  // end to end, and without the second one its certificate would not be accepted.
  Server server = first;
  server.other_hosts = {second.host};
  server.ca_pem = first.ca_pem + second.ca_pem;
  return server;
}

// A host on loopback that nothing listens on.
std::string dead_host() { return "127.0.0.1:" + std::to_string(free_loopback_port()); }

// Collects the notices in the order they come. The callback keeps a pointer to this object, so it
// must outlive the HostSet that is given it and must not be moved meanwhile.
struct Notices {
  std::vector<std::string> lines;  // "host: reason"
  HostSet::Notice notice() {
    return [this](const std::string& host, const std::string& reason) { lines.push_back(host + ": " + reason); };
  }
};

}  // namespace

TEST(HostSet, HostsAreSetAsideOnceEachAndTheLastOneNever) {
  Server server;
  server.host = "a";
  server.other_hosts = {"b", "c"};
  Notices notices;
  HostSet hosts(server, notices.notice());
  EXPECT_EQ(hosts.for_slot(0).host, "a");
  // With three hosts in use, slot 4 falls on index 4 % 3 = 1, which is "b".
  EXPECT_EQ(hosts.for_slot(4).host, "b");  // the slots take the hosts in turn
  struct Step {
    std::string host;
    // The answer tells whether another host is left to try, not whether this call changed
    // anything: the repeated "b" still gives true, and only "c", the last one, gives false.
    bool elsewhere;  // set_aside's answer
    std::vector<std::string> active;
  } steps[] = {
      {"b", true, {"a", "c"}},
      {"b", true, {"a", "c"}},  // already aside: no second notice
      {"a", true, {"c"}},
      {"c", false, {"c"}},  // the last host stays
  };
  // The steps build on one another, since one HostSet carries its state through all of them;
  // reordering them changes the answers.
  for (const auto& step : steps) {
    SCOPED_TRACE(step.host);
    EXPECT_EQ(hosts.set_aside(step.host, "why"), step.elsewhere);
    EXPECT_EQ(hosts.active(), step.active);
  }
  // One host is left, so slot 1, which would have been "b" at the start, now falls on "c", and the
  // server handed out still carries the CA text.
  EXPECT_EQ(hosts.for_slot(1).host, "c");
  EXPECT_EQ(hosts.for_slot(1).ca_pem, server.ca_pem);
  // Four calls give two notices: neither the repeated "b" nor the refused "c" is reported.
  EXPECT_EQ(notices.lines, (std::vector<std::string>{"b: why", "a: why"}));
}

TEST(HostSet, VersionFileComesFromTheFirstHostThatAnswers) {
  FaultServer live(json{{"static", {{"version.dat", b64("1.07\r\n")}}}});
  const std::string dead = dead_host();
  TempDir dir;
  {
    // The copy is made for its CA and settings; the dead address then takes the preferred place
    // and the live one moves behind it.
    Server server = live.server();
    server.host = dead;
    server.other_hosts = {live.server().host};
    Notices notices;
    HostSet hosts(server, notices.notice());
    // The returned server names the host that really gave the file, not the preferred one.
    EXPECT_EQ(patch::download_version_file(hosts, dir / "v.dat").host, live.server().host);
    EXPECT_EQ(read_file(dir / "v.dat"), "1.07\r\n");
    EXPECT_EQ(notices.lines, (std::vector<std::string>{dead + ": no se pudo conectar"}));
  }
  {
    // The last host's failure is the caller's, as with one host.
    Server server = live.server();
    server.other_hosts = {dead};
    Notices notices;
    HostSet hosts(server, notices.notice());
    // Setting the live host aside by hand leaves the dead one as the only host, so its failure has
    // nowhere else to go and is thrown.
    hosts.set_aside(live.server().host, "why");
    EXPECT_THROW(patch::download_version_file(hosts, dir / "w.dat"), quelvar::net::TransportError);
    // A failed download must leave no file behind that could later be read as a version.
    EXPECT_FALSE(fs::exists(dir / "w.dat"));
  }
}

// One file over two hosts, the preferred one answering as `on_first` says.
TEST(HostSet, AnAttemptTheHostSpoiledSendsTheNextToAnotherHostWithinTheAttemptCounts) {
  // At most three attempts are made for the file. With n at 9, a wrong_then_right host therefore
  // never gets as far as its right answers.
  const json good = {{"mode", "plain"}, {"content", b64(CONTENT)}};
  struct Case {
    std::string name;
    json on_first, on_second;
    bool success;
    std::string set_aside;  // the notice's reason; empty: none
    int first_requests, second_requests;
  } cases[] = {
      {"unavailable", {{"mode", "status"}, {"code", 503}}, good, true, "HTTP 503", 1, 1},
      {"missing", {{"mode", "status"}, {"code", 404}}, good, true, "HTTP 404", 1, 1},
      {"wrong",
       {{"mode", "wrong_then_right"}, {"n", 9}, {"content", b64(CONTENT)}},
       good,
       true,
       "contenido distinto del listado",
       1,
       1},
      {"cut", {{"mode", "short"}, {"content", b64(CONTENT)}}, good, true, "respuesta interrumpida", 1, 1},
      // The second host is the last in use: its failures count against the
      // file alone, and the file still has only three attempts.
      {"both_wrong",
       {{"mode", "wrong_then_right"}, {"n", 9}, {"content", b64(CONTENT)}},
       {{"mode", "wrong_then_right"}, {"n", 9}, {"content", b64(CONTENT)}},
       false,
       "contenido distinto del listado",
       1,
       2},
  };
  // One pair of servers serves all the cases. Each case has its own file name, which also keeps
  // its request counts apart from the others.
  json first_files, second_files;
  for (const auto& c : cases) {
    first_files[c.name] = c.on_first;
    second_files[c.name] = c.on_second;
  }
  FaultServer first(json{{"files", first_files}}), second(json{{"files", second_files}});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir game;
    Notices notices;
    // A fresh set for each case, because a host set aside in one case would otherwise stay so in
    // the next.
    HostSet hosts(two_hosts(first.server(), second.server()), notices.notice());
    // Slot 0 makes the first host the starting one. The entry gives size 0 although the body has
    // 3019 bytes, so success here rests on the MD5.
    const auto result = patch::download_single(hosts, 0, UpdateEntry{c.name, md5(CONTENT), 0}, game.path(), nullptr);
    patch::_reset_conn();
    EXPECT_EQ(result.success, c.success);
    if (c.success) {
      EXPECT_EQ(read_file(game / c.name), CONTENT);
    }
    EXPECT_EQ(notices.lines, (std::vector<std::string>{first.server().host + ": " + c.set_aside}));
    // The counts show where the attempts went: in "both_wrong" one on the first host and two on
    // the second make the three allowed. A name that was never asked for counts as 0.
    EXPECT_EQ(first.stats().value(c.name, 0), c.first_requests);
    EXPECT_EQ(second.stats().value(c.name, 0), c.second_requests);
  }
}

TEST(HostSet, AFailureOnThisSideSetsNoHostAside) {
  FaultServer first(json{{"files", {{"blocked/x", {{"mode", "plain"}, {"content", b64(CONTENT)}}}}}});
  FaultServer second(json{{"files", json::object()}});
  TempDir game;
  // A plain file occupies the name of the folder that "blocked/x" needs, so the body arrives
  // intact but cannot be stored.
  write_file(game / "blocked", "a file where the folder should be");
  Notices notices;
  HostSet hosts(two_hosts(first.server(), second.server()), notices.notice());
  const auto result = patch::download_single(hosts, 0, UpdateEntry{"blocked/x", md5(CONTENT), 0}, game.path(), nullptr);
  patch::_reset_conn();
  EXPECT_FALSE(result.success);
  EXPECT_TRUE(notices.lines.empty());
  EXPECT_EQ(hosts.active().size(), 2u);
  // All three attempts stayed with the first host. Had the local failure been blamed on it, the
  // later ones would have gone to the second host, which does not have the file.
  EXPECT_EQ(first.stats().value("blocked/x", 0), 3);
}

namespace {

// Both programs are run as built, so they must exist before these tests start, and the build has
// to define QUELVAR_BINARY_DIR as a string literal.
const std::string TOOL = std::string(QUELVAR_BINARY_DIR) + "/tools/quelvar_patch/quelvar-patch";
const std::string CONSOLE = std::string(QUELVAR_BINARY_DIR) + "/quelvar-console";

// The fixed seed makes the bytes the same in every run, and mt19937 gives the same sequence on
// every platform. Only the low byte of each number is kept.
std::string random_bytes(std::size_t n, unsigned seed) {
  std::string s(n, '\0');
  std::mt19937 random(seed);
  for (char& c : s) c = static_cast<char>(random());
  return s;
}

std::string file_name(int i) { return "data/f" + std::to_string(i) + ".pak"; }

// `count` files of `size` random bytes, published as version 1.00.
void publish_release(const TempDir& release, int count, std::size_t size) {
  // The index is the seed, so each file has its own bytes and a mix-up between two files shows in
  // the comparison.
  for (int i = 0; i < count; ++i) write_file(release / file_name(i), random_bytes(size, static_cast<unsigned>(i)));
  std::string output;
  // ASSERT returns from this helper alone, which is why the helper must be void; the calling test
  // goes on to its next statement.
  ASSERT_EQ(run_command(shell_quote(TOOL) + " publish " + shell_quote(release.path()) + " --version 1.00", output), 0)
      << output;
}

// A host gone wrong: the same version file and list as `release`, and the
// files whose index `spoiled` picks changed in place, same size, other bytes.
void copy_with_wrong_bytes(const TempDir& release, int count, const TempDir& copy, bool (*spoiled)(int)) {
  // The list keeps the hashes of the true files, so each reversed file below no longer matches its
  // own row.
  for (const char* name : {"version.dat", "UpdateList.dat"}) write_file(copy / name, read_file(release / name));
  for (int i = 0; i < count; ++i) {
    std::string bytes = read_file(release / file_name(i));
    if (spoiled(i)) std::reverse(bytes.begin(), bytes.end());
    write_file(copy / file_name(i), bytes);
  }
}

// Both servers' CAs in one file, for --ca-file.
std::string both_cas(const TempDir& dir, const ReferenceServer& a, const ReferenceServer& b) {
  // The returned path lies in `dir`, which therefore has to outlive each command that uses it.
  write_file(dir / "cas.pem", read_file(a.ca_file()) + read_file(b.ca_file()));
  return dir / "cas.pem";
}

std::string console_command(const std::string& game, const std::vector<std::string>& hosts, const std::string& ca,
                            const std::string& command) {
  // The hosts go in the order given, and the first is the preferred one. The script command comes
  // last, so a caller can append further options to the finished line.
  std::string line = shell_quote(CONSOLE) + " --game-dir " + shell_quote(game);
  for (const auto& host : hosts) line += " --host " + host;
  return line + " --ca-file " + shell_quote(ca) + " --script " + command;
}

// Text behind the last newline is left out: "a\nb" gives only "a".
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
    lines.push_back(text.substr(start, end - start));
  return lines;
}

// Both words are required, so other lines that merely mention a server are not counted.
std::vector<std::string> set_aside_lines(const std::string& out) {
  std::vector<std::string> found;
  for (const auto& line : lines_of(out))
    if (line.find("Servidor") != std::string::npos && line.find("apartado") != std::string::npos) found.push_back(line);
  return found;
}

// The whole line must be equal; a longer line that contains the text does not count.
bool has_line(const std::string& out, const std::string& line) {
  // The lines are kept in a variable because both iterators must come from the same vector.
  const auto lines = lines_of(out);
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

void expect_in_step(const TempDir& release, const std::string& game, int count) {
  for (int i = 0; i < count; ++i) {
    const std::string name = file_name(i);
    // A missing file ends the check at once, as reading it for the comparison would make no sense.
    ASSERT_TRUE(fs::exists(fs::path(game) / name)) << name;
    // Comparing inside EXPECT_TRUE keeps a mismatch from printing the binary contents of both
    // files, which can be 256 KiB each.
    EXPECT_TRUE(read_file(fs::path(game) / name) == read_file(release / name)) << name;
  }
  EXPECT_EQ(read_file(fs::path(game) / "version.dat"), read_file(release / "version.dat"));
}

const std::string COMPLETE = "setStatus('✓ Actualización completa', 'ok')";

}  // namespace

TEST(SeveralHosts, PreferredHostDeadFromTheStartTheCheckAndTheUpdateGoThroughTheNext) {
  constexpr int COUNT = 6;
  TempDir release;
  publish_release(release, COUNT, 5000);
  ReferenceServer live(release.path());
  // Only the live server's CA is needed: a connection to the dead host fails before any
  // certificate is shown.
  const std::string ca = live.ca_file();
  // The two commands are held to the same result: "check" on an empty game folder also ends with
  // all files in place.
  for (const char* command : {"check", "update"}) {
    SCOPED_TRACE(command);
    TempDir game;
    const std::string dead = dead_host();
    std::string out;
    EXPECT_EQ(run_command(console_command(game.path(), {dead, live.server().host}, ca, command), out), 0) << out;
    // The preferred host is the one the log announces.
    EXPECT_TRUE(out.starts_with("addLog('◉ Conectando a " + dead + "...', 'highlight')\n") ||
                out.starts_with("setStatus('Conectando al servidor...', 'working')\naddLog('⟳ Conectando a " + dead +
                                "...', 'highlight')\n"))
        << out;
    // The list has exactly one entry although the version file, the list and six files are
    // fetched, so the dead host is given up once for the whole run.
    EXPECT_EQ(set_aside_lines(out),
              (std::vector<std::string>{"addLog('  ⚠ Servidor " + dead + " apartado: no se pudo conectar', 'warn')"}))
        << out;
    EXPECT_TRUE(has_line(out, COMPLETE)) << out;
    expect_in_step(release, game.path(), COUNT);
  }
}

TEST(SeveralHosts, FilesAHostServesWrongComeFromTheOtherWithinTheFirstPass) {
  constexpr int COUNT = 40;
  TempDir release, wrong, tmp, game;
  publish_release(release, COUNT, 20000);
  // Odd indexes are spoiled, 20 of the 40 files, while version file and list stay right. The
  // preferred host thus looks healthy until its first wrong file.
  copy_with_wrong_bytes(release, COUNT, wrong, [](int i) { return i % 2 == 1; });
  ReferenceServer bad(wrong.path()), good(release.path());
  std::string out;
  EXPECT_EQ(run_command(console_command(game.path(), {bad.server().host, good.server().host}, both_cas(tmp, bad, good),
                                        "update"),
                        out),
            0)
      << out;
  EXPECT_EQ(set_aside_lines(out), (std::vector<std::string>{"addLog('  ⚠ Servidor " + bad.server().host +
                                                            " apartado: contenido distinto del listado', 'warn')"}))
      << out;
  EXPECT_TRUE(has_line(out, COMPLETE)) << out;
  // No retry message means that the wrong files were fetched again from the other host during the
  // first pass, not in a later one.
  EXPECT_EQ(out.find("Reintentando"), std::string::npos) << out;
  expect_in_step(release, game.path(), COUNT);
}

namespace {

// Runs `command` with its output on a pipe; `on_line` sees each line as it
// comes. Returns the exit status and everything printed.
int run_watching(const std::string& command, const std::function<void(const std::string&, pid_t)>& on_line,
                 std::string& out) {
  int fds[2];
  if (pipe(fds) != 0) throw std::runtime_error("pipe failed");
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    // The child's standard output becomes the pipe. Both original descriptors are then closed,
    // since the duplicate alone keeps the pipe open.
    dup2(fds[1], STDOUT_FILENO);
    close(fds[0]);
    close(fds[1]);
    // The "exec" makes the shell turn into the command itself, so `pid` is the program's own and a
    // signal sent to it does not stop at a shell in between.
    execl("/bin/sh", "sh", "-c", ("exec " + command).c_str(), static_cast<char*>(nullptr));
    // Reached only when the shell could not be started. _exit leaves without flushing the buffers
    // or running the exit handlers copied from the test process.
    _exit(127);
  }
  // The parent must give up its writing end, or read() would never report the end of the output
  // and the loop would hang.
  close(fds[1]);
  out.clear();
  // Holds what has arrived of a line not yet ended, since a read can stop in the middle of one or
  // bring several at once.
  std::string pending;
  char buf[4096];
  for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) {
    pending.append(buf, static_cast<std::size_t>(n));
    for (std::size_t end; (end = pending.find('\n')) != std::string::npos;) {
      const std::string line = pending.substr(0, end);
      pending.erase(0, end + 1);
      out += line + "\n";
      // The callback runs inside the reading loop, so nothing more is read until it returns; it
      // may stop and resume the process meanwhile.
      on_line(line, pid);
    }
  }
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  // A process ended by a signal has no exit status and gives -1, which cannot be mistaken for
  // success.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

TEST(SeveralHosts, HostStoppedMidRunTheRunCompletesThroughTheOther) {
  // Enough to keep the run going well after its first file.
  constexpr int COUNT = 96;
  TempDir release, tmp, game;
  // 96 files of 256 << 10 = 262144 bytes make 24 MiB, published alike by both servers.
  publish_release(release, COUNT, 256 << 10);
  ReferenceServer doomed(release.path()), other(release.path());
  bool stopped = false;
  std::string out;
  const int status = run_watching(
      console_command(game.path(), {doomed.server().host, other.server().host}, both_cas(tmp, doomed, other), "update"),
      [&](const std::string& line, pid_t console) {
        // Acts on the first line that reports a finished file and ignores the rest, so the host
        // goes down once, with transfers surely under way.
        if (stopped || !line.starts_with("addLog('  ✓ ")) return;
        // The run holds still while its preferred host goes away under it:
        // nginx's fast shutdown, which drops the connections at once.
        stopped = true;
        kill(console, SIGSTOP);
        const std::string state = shell_quote(doomed.state_dir());
        std::string ignored;
        // run_command returns only after the stop script has ended, so the host is already down
        // when the console is resumed.
        run_command("kill -TERM \"$(cat " + state + "/nginx.pid)\"; " +
                        shell_quote(std::string(QUELVAR_SOURCE_DIR) + "/server/stop.sh") + " " + state,
                    ignored);
        kill(console, SIGCONT);
      },
      out);
  // Without this, a run that never printed a finished file would pass without any host having been
  // stopped.
  ASSERT_TRUE(stopped) << out;
  EXPECT_EQ(status, 0) << out;
  const auto aside = set_aside_lines(out);
  ASSERT_EQ(aside.size(), 1u) << out;
  // The reason is left open, because a dropped connection and a refused new one can be reported
  // differently.
  EXPECT_TRUE(aside[0].starts_with("addLog('  ⚠ Servidor " + doomed.server().host + " apartado: ")) << aside[0];
  EXPECT_TRUE(has_line(out, COMPLETE)) << out;
  expect_in_step(release, game.path(), COUNT);
}

TEST(SeveralHosts, AHostWhoseReleaseIsRefusedIsPassedOverForTheWholeRelease) {
  constexpr int COUNT = 3;
  TempDir release, stale, tmp;
  const std::string key = tmp / "release.key";
  std::string output;
  ASSERT_EQ(run_command(shell_quote(TOOL) + " keygen " + shell_quote(key), output), 0) << output;
  // The console takes the public key as base64 text; it is derived from the private key file that
  // keygen has just written.
  const std::string public_key = b64(quelvar::platform::ed25519_public_of(read_file(key)));
  publish_release(release, COUNT, 5000);
  // Signing comes after publishing, because the statement has to cover the release as it now
  // stands.
  ASSERT_EQ(
      run_command(shell_quote(TOOL) + " sign-release " + shell_quote(release.path()) + " --key " + shell_quote(key),
                  output),
      0)
      << output;
  // The stale server is started on an empty folder and keeps running while each case replaces what
  // lies in it.
  ReferenceServer stale_host(stale.path()), good(release.path());
  const std::string ca = both_cas(tmp, stale_host, good);
  // Each call adds the public key, so every check in this test demands a signed release.
  const auto check = [&](const TempDir& game, const std::vector<std::string>& hosts, std::string& out) {
    return run_command(console_command(game.path(), hosts, ca, "check") + " --release-key " + public_key, out);
  };
  struct Case {
    const char* name;
    // The text begins with a blank because it is put straight behind the quoted key path.
    const char* sign;  // quelvar-patch's options for the stale host's statement; null: none
    const char* reason;
  };
  const Case cases[] = {
      {"an edge still without a statement", nullptr, "Publicación sin firmar"},
      {"an edge lagging behind the release taken here", " --published 2020-01-01T00:00:00Z",
       "Publicación antigua rechazada"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir game;
    fs::remove_all(stale.path());
    // The stale release has two files of 4000 bytes against three of 5000, so a file taken from it
    // would fail the final comparison.
    publish_release(stale, COUNT - 1, 4000);
    if (c.sign != nullptr) {
      ASSERT_EQ(run_command(shell_quote(TOOL) + " sign-release " + shell_quote(stale.path()) + " --key " +
                                shell_quote(key) + c.sign,
                            output),
                0)
          << output;
      // The release taken here first, so the lagging one is older.
      std::string first;
      ASSERT_EQ(check(game, {good.server().host}, first), 0) << first;
      // Removing the data forces the next check to fetch the files again, while the rest of what
      // the first check left in the game folder stays.
      fs::remove_all(fs::path(game.path()) / "data");
    }
    std::string out;
    // The stale host comes first, so the run has to meet its release and refuse it before turning
    // to the good one.
    EXPECT_EQ(check(game, {stale_host.server().host, good.server().host}, out), 0) << out;
    const auto aside = set_aside_lines(out);
    ASSERT_EQ(aside.size(), 1u) << out;
    EXPECT_TRUE(aside[0].starts_with("addLog('  ⚠ Servidor " + stale_host.server().host + " apartado: " + c.reason))
        << out;
    // A refused host is only a warning as long as another one serves; the error mark must not
    // appear anywhere in the output.
    EXPECT_EQ(out.find("✗"), std::string::npos) << out;
    EXPECT_TRUE(has_line(out, COMPLETE)) << out;
    expect_in_step(release, game.path(), COUNT);
  }
}
