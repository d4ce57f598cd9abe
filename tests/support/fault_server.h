// Starts tests/support/fault_server.py on a free loopback port with its own
// throw-away CA, and stops it when destroyed.
#pragma once

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "net/https.h"
#include "net/server.h"
#include "support/temp_dir.h"

// Runs a Python server as a child process for as long as a FaultServer object lives, and the two
// sides talk through files in one private folder. The constructor writes config.json there, spawns
// the script with the folder and that file as arguments, then waits for a file named port to
// appear. After that, server() combines the port with ca.pem from the same folder, and stats() and
// requests() query the running child over that connection.
extern char** environ;

namespace quelvar::testing {

// Kept under the name the transfer tests use.
inline std::string read_text(const std::filesystem::path& path) { return read_file(path); }

class FaultServer {
 public:
  explicit FaultServer(const nlohmann::json& config) {
    // The process id keeps test processes apart and the counter keeps servers within one process
    // apart, as in quelvar-fault-4321-0 and quelvar-fault-4321-1.
    dir_ = std::filesystem::temp_directory_path() /
           ("quelvar-fault-" + std::to_string(getpid()) + "-" + std::to_string(counter()++));
    // A port file left by an earlier process with the same id would end the wait below too early.
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    // The temporary stream closes at the end of this statement, so the config is on disk before
    // the child starts.
    std::ofstream(dir_ / "config.json") << config.dump();
    std::string script = std::string(QUELVAR_SOURCE_DIR) + "/tests/support/fault_server.py";
    std::string state = dir_.string(), cfg = (dir_ / "config.json").string();
    char* argv[] = {const_cast<char*>("python3"), script.data(), state.data(), cfg.data(), nullptr};
    if (posix_spawnp(&pid_, "python3", nullptr, nullptr, argv, environ) != 0)
      throw std::runtime_error("cannot start fault server");
    // Polls for at most 300 × 50 ms, about 15 seconds.
    for (int i = 0; i < 300 && !std::filesystem::exists(dir_ / "port"); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (!std::filesystem::exists(dir_ / "port")) throw std::runtime_error("fault server did not start");
    port_ = std::stoi(read_text(dir_ / "port"));
  }
  ~FaultServer() {
    // Reaping the child before the folder goes means it can no longer write there.
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  // A copy would kill the same process and remove the same folder a second time.
  FaultServer(const FaultServer&) = delete;
  FaultServer& operator=(const FaultServer&) = delete;

  net::Server server() const {
    return net::Server{"127.0.0.1:" + std::to_string(port_), read_text(dir_ / "ca.pem"), ""};
  }
  std::filesystem::path ca_file() const { return dir_ / "ca.pem"; }
  int port() const { return port_; }

  // Requests seen per listed name.
  nlohmann::json stats() const {
    net::Connection c(server(), 5);
    return nlohmann::json::parse(c.get("/stats", {}).body);
  }

  // The requests for "resumable" files, in order: name, range, if_range,
  // accept_encoding, status and the body bytes sent.
  nlohmann::json requests() const {
    net::Connection c(server(), 5);
    return nlohmann::json::parse(c.get("/requests", {}).body);
  }

 private:
  static int& counter() {
    static int n = 0;
    return n;
  }
  std::filesystem::path dir_;
  pid_t pid_ = -1;
  int port_ = 0;
};

}  // namespace quelvar::testing
