// Where the patch server is and whom to trust for it. Every function that
// talks to the server takes this record, so tests can aim at a loopback server.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace quelvar::net {

struct Server {
  Server() = default;
  Server(std::string host, std::string ca_pem, std::string update_public_key = {})
      : host(std::move(host)), ca_pem(std::move(ca_pem)) {
    if (!update_public_key.empty()) update_public_keys.push_back(std::move(update_public_key));
  }

  std::string host;    // host name, or host:port; sent as the Host header
  std::string ca_pem;  // trust exactly these certificates; empty: the system store
  // Base64 Ed25519 keys, any of which may sign a launcher update; none:
  // refuse them all. Several while a key is being replaced.
  std::vector<std::string> update_public_keys;
  // Further hosts serving the same release, in order of preference after
  // `host`; the same trust applies to each.
  std::vector<std::string> other_hosts;
  // Base64 Ed25519 keys, any of which may sign a release; none: releases
  // are taken unsigned, as the server lists them. Several while a key is
  // being replaced.
  std::vector<std::string> release_public_keys;

  // "https://" + host + "/patch/mainupdate/"
  std::string base() const { return "https://" + host + "/patch/mainupdate/"; }
  // `host` and then `other_hosts`.
  std::vector<std::string> hosts() const {
    std::vector<std::string> all{host};
    all.insert(all.end(), other_hosts.begin(), other_hosts.end());
    return all;
  }
  // The same server record aimed at `other`.
  Server on(const std::string& other) const {
    Server copy = *this;
    copy.host = other;
    return copy;
  }
};

// The server the launcher was built for. Alone in server.cpp: a test
// launcher links a stand-in of that file instead.
Server compiled_in_server();

}  // namespace quelvar::net
