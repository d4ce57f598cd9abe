// Where the patch server is and whom to trust for it. Every function that
// talks to the server takes this record, so tests can aim at a loopback server.
#pragma once

#include <string>

namespace quelvar::net {

struct Server {
  std::string host;    // host name, or host:port; sent as the Host header
  std::string ca_pem;  // trust exactly these certificates; empty: the system store
  // Base64 Ed25519 key that signs launcher updates; empty: refuse them all.
  std::string update_public_key;

  // "https://" + host + "/patch/mainupdate/"
  std::string base() const { return "https://" + host + "/patch/mainupdate/"; }
};

// The server the launcher was built for.
Server compiled_in_server();

}  // namespace quelvar::net
