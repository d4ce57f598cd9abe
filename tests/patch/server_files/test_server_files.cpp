#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>

#include "net/https.h"
#include "patch/server_files/server_files.h"
#include "platform/crypto/digest.h"
#include "support/fault_server.h"
#include "support/reference_server.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;
namespace patch = quelvar::patch;
namespace net = quelvar::net;
using quelvar::testing::read_file;
using quelvar::testing::ReferenceServer;
using quelvar::testing::TempDir;
using quelvar::testing::write_file;

extern char** environ;

namespace {

constexpr net::DownloadLimits ANY_FILE{64 << 20, 600};

// A body that a client asking for gzip would get coded: text, then random
// bytes, over two CHUNK_SIZE pieces long.
std::string mixed_body() {
  std::string body;
  while (body.size() < 1'200'000) body += "Osmira Vaeloria patch body line\r\n";
  std::mt19937 random(7);
  for (int i = 0; i < 1'000'000; ++i) body += static_cast<char>(random() & 0xFF);
  return body;
}

class DownloadFile : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    release_ = new TempDir;
    write_file(*release_ / "data.bin", mixed_body());
    server_ = new ReferenceServer(release_->path());
  }
  static void TearDownTestSuite() {
    delete server_;
    delete release_;
  }
  static TempDir* release_;
  static ReferenceServer* server_;
  TempDir dest_;
};
TempDir* DownloadFile::release_ = nullptr;
ReferenceServer* DownloadFile::server_ = nullptr;

TEST_F(DownloadFile, StoresTheBodyExactlyAsServed) {
  const std::string expected = read_file(*release_ / "data.bin");
  const auto written = patch::download_file(server_->server(), server_->url("data.bin"), dest_ / "data.bin", ANY_FILE);
  EXPECT_EQ(written, static_cast<std::int64_t>(expected.size()));
  EXPECT_TRUE(read_file(dest_ / "data.bin") == expected);  // not gzip-coded, not cut
}

TEST_F(DownloadFile, NotFoundIsAnErrorNamingTheStatus) {
  try {
    patch::download_file(server_->server(), server_->url("missing.dat"), dest_ / "missing.dat", ANY_FILE);
    FAIL() << "no error";
  } catch (const net::HttpStatusError& e) {
    EXPECT_EQ(e.status, 404);
    EXPECT_NE(std::string(e.what()).find("404"), std::string::npos) << e.what();
  }
}

TEST_F(DownloadFile, CreatesTheMissingFolderOfDest) {
  const std::string dest = dest_ / "a/b/c/data.bin";
  patch::download_file(server_->server(), server_->url("data.bin"), dest, ANY_FILE);
  EXPECT_EQ(fs::file_size(dest), fs::file_size(*release_ / "data.bin"));
}

TEST_F(DownloadFile, RefusesACertificateFromAnUntrustedAuthority) {
  // Empty ca_pem: the system's store, which never saw the throw-away CA.
  const net::Server untrusted = quelvar::testing::server_at(server_->server().host, "");
  EXPECT_THROW(patch::download_file(untrusted, server_->url("data.bin"), dest_ / "x", ANY_FILE), net::TransportError);
}

TEST(DownloadFileHostName, RefusesACertificateForAnotherName) {
  TempDir release, dest;
  write_file(release / "version.dat", "1.0\r\n");
  ReferenceServer only_ip(release.path(), {"IP:127.0.0.1"});
  const net::Server by_name =
      quelvar::testing::server_at("localhost:" + std::to_string(only_ip.port()), only_ip.server().ca_pem);
  ASSERT_NO_THROW(patch::download_file(only_ip.server(), only_ip.url("version.dat"), dest / "ok", ANY_FILE));

  EXPECT_THROW(patch::download_file(by_name, by_name.base() + "version.dat", dest / "x", ANY_FILE),
               net::TransportError);
}

// A TLS server that completes the handshake, reads the request and never
// answers; it ends itself after a minute at the latest.
class StallingServer {
 public:
  StallingServer(const std::string& cert, const std::string& key) {
    const std::string script =
        "import socket, ssl, sys, time\n"
        "ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)\n"
        "ctx.load_cert_chain(sys.argv[1], sys.argv[2])\n"
        "s = socket.socket()\n"
        "s.bind(('127.0.0.1', 0))\n"
        "s.listen(8)\n"
        "s.settimeout(60)\n"
        "print(s.getsockname()[1], flush=True)\n"
        "held = []\n"
        "deadline = time.time() + 60\n"
        "while time.time() < deadline:\n"
        "    try:\n"
        "        c, _ = s.accept()\n"
        "        t = ctx.wrap_socket(c, server_side=True)\n"
        "        t.recv(65536)\n"
        "        held.append(t)\n"
        "    except Exception:\n"
        "        pass\n";
    int out[2];
    if (pipe(out) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    const char* argv[] = {"python3", "-c", script.c_str(), cert.c_str(), key.c_str(), nullptr};
    const int rc = posix_spawnp(&pid_, "python3", &actions, nullptr, const_cast<char* const*>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    if (rc != 0) {
      close(out[0]);
      throw std::runtime_error("cannot start python3");
    }
    FILE* in = fdopen(out[0], "r");
    if (in == nullptr || fscanf(in, "%d", &port_) != 1) port_ = 0;
    if (in != nullptr) fclose(in);
  }
  ~StallingServer() {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
  int port() const { return port_; }

 private:
  pid_t pid_ = 0;
  int port_ = 0;
};

TEST_F(DownloadFile, FailsAfterAboutTheTimeoutWhenTheServerStalls) {
  StallingServer stalling(server_->cert_file(), server_->key_file());
  ASSERT_NE(stalling.port(), 0);
  const net::Server server =
      quelvar::testing::server_at("127.0.0.1:" + std::to_string(stalling.port()), server_->server().ca_pem);

  const auto start = std::chrono::steady_clock::now();
  EXPECT_ANY_THROW(patch::download_file(server, server.base() + "version.dat", dest_ / "x", ANY_FILE, 2));
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_GE(seconds, 1.5);
  EXPECT_LT(seconds, 10.0);
}

// One-off files from a server that sends too much or too slowly.
class DownloadFileLimits : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    using nlohmann::json;
    json statics = {
        {"version.dat", quelvar::platform::base64_encode("1.07\r\n")},
        {"long.dat", quelvar::platform::base64_encode(std::string(100 << 10, 'v'))},
        {"endless.dat", {{"mode", "endless"}}},
        {"slow.dat", {{"mode", "trickle"}, {"bytes", 80}, {"interval", 0.25}}},
    };
    server_ = new quelvar::testing::FaultServer({{"files", json::object()}, {"static", statics}});
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  std::string url(const std::string& name) const { return server_->server().base() + name; }
  static quelvar::testing::FaultServer* server_;
  TempDir game_;
};
quelvar::testing::FaultServer* DownloadFileLimits::server_ = nullptr;

TEST_F(DownloadFileLimits, ABodyOverItsCeilingFailsAndLeavesNoFile) {
  for (const char* name : {"long.dat", "endless.dat"}) {  // with a length, and without one
    SCOPED_TRACE(name);
    EXPECT_THROW(patch::download_file(server_->server(), url(name), game_ / "tempversion.dat",
                                      patch::VERSION_FILE_LIMITS),
                 net::TransferError);
    EXPECT_TRUE(fs::is_empty(game_.path()));
  }
}

TEST_F(DownloadFileLimits, ALauncherVersionFileThatTricklesIsCutAtItsDeadline) {
  // 80 bytes at 4 a second: no single wait is long, the whole takes 20 s.
  const auto start = std::chrono::steady_clock::now();
  EXPECT_THROW(patch::download_file(server_->server(), url("slow.dat"), game_ / "temp_launcher_ver.dat",
                                    patch::LAUNCHER_VERSION_LIMITS, 3),
               net::TransferError);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_LT(seconds, 10.0);
  EXPECT_TRUE(fs::is_empty(game_.path()));
}

TEST_F(DownloadFileLimits, ALinkPlantedAtDestIsReplacedNotWrittenThrough) {
  TempDir outside;
  write_file(outside / "victim", "outside");
  fs::create_symlink(outside / "victim", game_ / "tempversion.dat");
  patch::download_file(server_->server(), url("version.dat"), game_ / "tempversion.dat", patch::VERSION_FILE_LIMITS);
  EXPECT_EQ(read_file(outside / "victim"), "outside");
  EXPECT_FALSE(fs::is_symlink(game_ / "tempversion.dat"));
  EXPECT_EQ(read_file(game_ / "tempversion.dat"), "1.07\r\n");
}

TEST_F(DownloadFileLimits, AFailedDownloadLeavesAnOlderDestAsItWas) {
  write_file(game_ / "tempversion.dat", "1.00\r\n");
  EXPECT_ANY_THROW(patch::download_file(server_->server(), url("endless.dat"), game_ / "tempversion.dat",
                                        patch::VERSION_FILE_LIMITS));
  EXPECT_EQ(read_file(game_ / "tempversion.dat"), "1.00\r\n");
  EXPECT_EQ(std::distance(fs::directory_iterator(game_.path()), fs::directory_iterator()), 1);
}

TEST(PromoteVersion, WritesTheBytesCheckedWithTheFetchedFilesTimesAndReadOnlyThenDeletesIt) {
  TempDir game;
  write_file(game / "version.dat", "1.00\r\n");
  // Changed on disk since it was read and checked: the bytes held count.
  write_file(game / "tempversion.dat", "9.99\r\n");
  const timespec times[2] = {{1'000'000'000, 123'000'000}, {1'100'000'000, 456'000'000}};
  ASSERT_EQ(utimensat(AT_FDCWD, (game / "tempversion.dat").c_str(), times, 0), 0);
  ASSERT_EQ(chmod((game / "tempversion.dat").c_str(), 0444), 0);

  patch::promote_version(game.path(), "1.07\r\n");

  struct stat info {};  // before any read moves the access time
  ASSERT_EQ(stat((game / "version.dat").c_str(), &info), 0);
  EXPECT_EQ(read_file(game / "version.dat"), "1.07\r\n");
  EXPECT_FALSE(fs::exists(game / "tempversion.dat"));
  EXPECT_EQ(info.st_atim.tv_sec, times[0].tv_sec);
  EXPECT_EQ(info.st_atim.tv_nsec, times[0].tv_nsec);
  EXPECT_EQ(info.st_mtim.tv_sec, times[1].tv_sec);
  EXPECT_EQ(info.st_mtim.tv_nsec, times[1].tv_nsec);
  EXPECT_EQ(info.st_mode & 0777, 0444u);
}

TEST(PromoteVersion, AVersionFileLinkedElsewhereIsReplacedNotWrittenThrough) {
  TempDir game, elsewhere;
  write_file(elsewhere / "precious.txt", "keep me");
  fs::create_symlink(elsewhere / "precious.txt", game / "version.dat");
  write_file(game / "tempversion.dat", "1.07\r\n");

  patch::promote_version(game.path());

  EXPECT_EQ(read_file(elsewhere / "precious.txt"), "keep me");
  EXPECT_FALSE(fs::is_symlink(game / "version.dat"));
  EXPECT_EQ(read_file(game / "version.dat"), "1.07\r\n");
  EXPECT_EQ(std::distance(fs::directory_iterator(game.path()), fs::directory_iterator()), 1);  // no temporary left
}

TEST(PromoteVersion, AFailedCopyIsAnErrorAndKeepsTheTemporaryFile) {
  TempDir game;
  write_file(game / "tempversion.dat", "1.07\r\n");
  fs::create_directory(game / "version.dat");  // cannot be replaced by a file

  EXPECT_THROW(patch::promote_version(game.path()), std::runtime_error);
  EXPECT_TRUE(fs::exists(game / "tempversion.dat"));
}

}  // namespace
