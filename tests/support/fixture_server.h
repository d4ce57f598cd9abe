// The reference patch server for the Windows tests under wine, which cannot
// start nginx themselves: the ctest fixture "wine_scratch_server"
// (tests/wine) starts one on the Linux side, serving an empty folder, and
// writes where it listens. A ReferenceServer fills that folder with a copy
// of its release folder; the suite's tests run one at a time, so one folder
// serves them all.
//
//   quelvar::testing::ReferenceServer ref(release_dir);
//   patch::download_file(ref.server(), ref.url("version.dat"), dest);
#pragma once

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>

#include "net/server.h"
#include "support/temp_dir.h"
#include "util/path.h"

#ifndef QUELVAR_SCRATCH_SERVER_ENV
#error "fixture_server.h needs QUELVAR_SCRATCH_SERVER_ENV and QUELVAR_SCRATCH_SERVER_RELEASE (tests/CMakeLists.txt)"
#endif

namespace quelvar::testing {

class ReferenceServer {
 public:
  explicit ReferenceServer(const std::string& release_dir) {
    namespace fs = std::filesystem;
    const fs::path served = util::to_path(QUELVAR_SCRATCH_SERVER_RELEASE);
    for (const auto& entry : fs::directory_iterator(served)) fs::remove_all(entry.path());
    fs::copy(util::to_path(release_dir), served, fs::copy_options::recursive);

    // The fixture's "KEY=value" lines, written with bash's printf %q: a
    // backslash escapes the character after it.
    std::ifstream env(util::to_path(QUELVAR_SCRATCH_SERVER_ENV));
    if (!env) throw std::runtime_error("no scratch server: run the test through ctest (fixture wine_scratch_server)");
    std::string ca_file;
    for (std::string line; std::getline(env, line);) {
      const std::size_t eq = line.find('=');
      if (eq == std::string::npos) continue;
      const std::string key = line.substr(0, eq);
      std::string value;
      for (std::size_t i = eq + 1; i < line.size(); ++i)
        value += line[i] == '\\' && i + 1 < line.size() ? line[++i] : line[i];
      if (key == "QUELVAR_TEST_HOST") server_.host = value;
      if (key == "QUELVAR_TEST_CA_WIN") ca_file = value;
    }
    if (server_.host.empty() || ca_file.empty()) throw std::runtime_error("scratch server's env file is incomplete");
    server_.ca_pem = read_file(util::to_path(ca_file));
  }
  ReferenceServer(const ReferenceServer&) = delete;
  ReferenceServer& operator=(const ReferenceServer&) = delete;

  const net::Server& server() const { return server_; }

  // Every request the server has finished, one line each (nginx's access
  // log, in the fixture's state folder beside its env file).
  std::string access_log() const {
    const std::filesystem::path log = util::to_path(QUELVAR_SCRATCH_SERVER_ENV).parent_path() / "server" / "access.log";
    std::error_code ignored;
    return std::filesystem::exists(log, ignored) ? read_file(log) : "";
  }

  // server().base() + name: "https://localhost:PORT/patch/mainupdate/" + name
  std::string url(std::string_view name) const { return server_.base() + std::string(name); }

 private:
  net::Server server_;
};

}  // namespace quelvar::testing
