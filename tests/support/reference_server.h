// The reference patch server (server/start.sh: nginx + njs, TLS from a
// throw-away CA) on a free loopback port, serving one release folder, for
// as long as the object lives.
//
//   quelvar::testing::ReferenceServer ref(release_dir);
//   patch::download_file(ref.server(), ref.url("version.dat"), dest);
#pragma once

#ifdef _WIN32
// Under wine a test cannot start nginx: a ctest fixture starts it instead.
#include "support/fixture_server.h"
#else

#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

#include "net/server.h"
#include "support/temp_dir.h"

#ifndef QUELVAR_SOURCE_DIR
#error "reference_server.h needs QUELVAR_SOURCE_DIR (tests/CMakeLists.txt defines it)"
#endif

namespace quelvar::testing {

inline std::string shell_quote(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'')
      out += "'\\''";
    else
      out += c;
  }
  return out + "'";
}

// A port nothing listens on right now (the kernel's pick).
inline int free_loopback_port() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) throw std::runtime_error("socket failed");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    close(fd);
    throw std::runtime_error("cannot find a free port");
  }
  close(fd);
  return ntohs(addr.sin_port);
}

// Runs a shell command; its exit status and what it printed (stderr too).
inline int run_command(const std::string& command, std::string& output) {
  output.clear();
  FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) throw std::runtime_error("popen failed");
  char buf[4096];
  std::size_t n;
  while ((n = fread(buf, 1, sizeof buf, pipe)) > 0) output.append(buf, n);
  int status = pclose(pipe);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A Server record for `host` trusting `ca_pem` (empty: the system store).
inline net::Server server_at(std::string host, std::string ca_pem) {
  net::Server server;
  server.host = std::move(host);
  server.ca_pem = std::move(ca_pem);
  return server;
}

class ReferenceServer {
 public:
  struct Options {
    // The certificate's subjectAltName; empty: "IP:127.0.0.1,DNS:localhost".
    std::string cert_san;
  };

  explicit ReferenceServer(const std::string& release_dir, Options options = {}) {
    std::string output;
    // Another process may take the chosen port before nginx binds it.
    for (int attempt = 0; attempt < 5; ++attempt) {
      port_ = free_loopback_port();
      std::string command;
      if (!options.cert_san.empty()) command += "QUELVAR_CERT_SAN=" + shell_quote(options.cert_san) + " ";
      command += shell_quote(std::string(QUELVAR_SOURCE_DIR) + "/server/start.sh") + " " +
                 shell_quote(release_dir) + " " + std::to_string(port_) + " " + shell_quote(state_.path());
      std::string all;
      if (run_command(command, all) == 0) {
        output = all;
        break;
      }
      output.clear();
      if (attempt == 4) throw std::runtime_error("server/start.sh failed:\n" + all);
    }
    std::map<std::string, std::string> values;
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);) {
      auto eq = line.find('=');
      if (eq != std::string::npos) values[line.substr(0, eq)] = line.substr(eq + 1);
    }
    ca_file_ = values["ca_file"];
    if (ca_file_.empty()) throw std::runtime_error("server/start.sh printed no ca_file:\n" + output);
    server_ = server_at("127.0.0.1:" + std::to_string(port_), read_file(ca_file_));
  }

  ~ReferenceServer() {
    std::string ignored;
    run_command(shell_quote(std::string(QUELVAR_SOURCE_DIR) + "/server/stop.sh") + " " +
                    shell_quote(state_.path()),
                ignored);
  }

  ReferenceServer(const ReferenceServer&) = delete;
  ReferenceServer& operator=(const ReferenceServer&) = delete;

  // {"127.0.0.1:PORT", the CA's PEM}
  const net::Server& server() const { return server_; }
  int port() const { return port_; }
  // server().base() + name: "https://127.0.0.1:PORT/patch/mainupdate/" + name
  std::string url(std::string_view name) const { return server_.base() + std::string(name); }
  const std::string& ca_file() const { return ca_file_; }
  // The server's certificate and key, for a stand-in server that should
  // look like this one.
  std::string cert_file() const { return state_ / "server.crt"; }
  std::string key_file() const { return state_ / "server.key"; }
  const std::string& state_dir() const { return state_.path(); }
  // Every request the server has finished, one line each (nginx's access log).
  std::string access_log() const {
    std::error_code ignored;
    return std::filesystem::exists(state_ / "access.log", ignored) ? read_file(state_ / "access.log") : "";
  }

 private:
  TempDir state_;
  int port_ = 0;
  std::string ca_file_;
  net::Server server_;
};

}  // namespace quelvar::testing

#endif  // _WIN32
