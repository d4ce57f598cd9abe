// Launcher self-update: finding a newer launcher and replacing this one.
#pragma once

#include <string>
#include <string_view>

#include "bridge/page.h"
#include "net/server.h"

namespace quelvar::selfupdate {

struct Offer {
  bool newer = false;
  std::string version;  // the server's text when newer, else LAUNCHER_VERSION
};

// The trimmed content of a launcher version file; "0" when it cannot be read.
std::string parse_launcher_version(const std::string& path);

// Plain text order, never numeric: the first differing character decides
// and a proper prefix sorts first.
bool is_newer_version(std::string_view server_text, std::string_view own_text);

// Never fails: any failure answers "not newer".
Offer check_self_update(const net::Server& server, const std::string& game_dir);

// Downloads the new launcher and its signature, checks the signature against
// server.update_public_key, writes and starts the swap script, closes the
// window and ends the process with status 0. Throws, leaving the running
// launcher untouched, when any step before that fails.
void do_self_update(const net::Server& server, const std::string& game_dir, const bridge::Page& page);

}  // namespace quelvar::selfupdate
