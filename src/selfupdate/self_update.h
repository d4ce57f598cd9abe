// Launcher self-update: finding a newer launcher and replacing this one.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "app/settings.h"
#include "bridge/page.h"
#include "net/server.h"
#include "platform/files/lock.h"
#include "selfupdate/launcher_signature.h"

namespace quelvar::selfupdate {

struct Offer {
  bool newer = false;
  std::string version;  // the server's text when newer, else LAUNCHER_VERSION
};

// This platform's launcher names (LINUX_SWAP_NAMES or WINDOWS_SWAP_NAMES).
LauncherSwapNames launcher_swap_names();

// The trimmed content of a launcher version file, read in the system's code
// page (platform/system/system_text.h) as UTF-8; "0" when it cannot be read.
std::string parse_launcher_version(const std::string& path);

// Plain text order, never numeric: the first differing character decides
// and a proper prefix sorts first.
bool is_newer_version(std::string_view server_text, std::string_view own_text);

// One self-update per game folder at a time: held() tells whether this
// launcher may go on. Throws when the lock file cannot be made.
platform::FileLock lock_self_update(const std::string& game_dir);

// Any failure answers "not newer", but for a launcher version file that the
// game folder refuses (platform::NotWritable passes).
Offer check_self_update(const net::Server& server, const std::string& game_dir);

// Downloads the launcher offered as `version` into a fresh file of its own,
// checks through the same open file its ".sig2" for exactly that version and
// this platform against server.update_public_keys (any), that it is an executable
// of this platform (executable_platform) and that it is marked as that
// version alone (VersionMarks), puts that file in the place of the running
// launcher, releases `lock`, starts the new launcher,
// closes the window and ends the process with status 0. Throws, leaving the
// running launcher untouched and no downloaded file behind, when any step
// before the placement fails, or when `version` is not newer than this one.
void do_self_update(const net::Server& server, const std::string& game_dir, const std::string& version,
                    platform::FileLock& lock, const bridge::Page& page);

}  // namespace quelvar::selfupdate
