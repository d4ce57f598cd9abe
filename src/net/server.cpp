#include "net/server.h"

#include "build_config.h"

namespace quelvar::net {

Server compiled_in_server() {
  Server server{build::PATCH_HOST, build::PINNED_CA_PEM, build::SELFUPDATE_PUBLIC_KEY};
  // PATCH_HOSTS, when given, is the whole list, one host per line, the
  // preferred first; PATCH_HOST is its one-host form.
  std::string line;
  std::vector<std::string> listed;
  for (const char* c = build::PATCH_HOSTS;; ++c) {
    if (*c == '\n' || *c == '\0') {
      if (!line.empty()) listed.push_back(line);
      line.clear();
      if (*c == '\0') break;
    } else {
      line += *c;
    }
  }
  if (!listed.empty()) {
    server.host = listed.front();
    server.other_hosts.assign(listed.begin() + 1, listed.end());
  }
  server.release_public_key = build::RELEASE_PUBLIC_KEY;
  return server;
}

}  // namespace quelvar::net
