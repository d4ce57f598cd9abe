#include "net/server.h"

#include "build_config.h"

namespace quelvar::net {

namespace {

// The non-empty lines of `text`.
std::vector<std::string> lines_of(const char* text) {
  std::string line;
  std::vector<std::string> listed;
  for (const char* c = text;; ++c) {
    if (*c == '\n' || *c == '\0') {
      if (!line.empty()) listed.push_back(line);
      line.clear();
      if (*c == '\0') break;
    } else {
      line += *c;
    }
  }
  return listed;
}

}  // namespace

Server compiled_in_server() {
  Server server{build::PATCH_HOST, build::PINNED_CA_PEM};
  server.update_public_keys = lines_of(build::SELFUPDATE_PUBLIC_KEYS);
  // PATCH_HOSTS, when given, is the whole list, one host per line, the
  // preferred first; PATCH_HOST is its one-host form.
  const std::vector<std::string> listed = lines_of(build::PATCH_HOSTS);
  if (!listed.empty()) {
    server.host = listed.front();
    server.other_hosts.assign(listed.begin() + 1, listed.end());
  }
  server.release_public_keys = lines_of(build::RELEASE_PUBLIC_KEYS);
  return server;
}

}  // namespace quelvar::net
