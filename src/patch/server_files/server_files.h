// The patch server's files on the launcher's side: the one-shot download and
// recording the server's version once the game folder is up to date.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "app/settings.h"
#include "net/https.h"
#include "net/server.h"

namespace quelvar::patch {

// Each one-off file's ceiling and deadline for the whole exchange: a server
// cannot fill the disk or hold a check for ever with an endless or trickling
// answer. The launcher version file has the 3 s of the start-up check.
inline constexpr net::DownloadLimits VERSION_FILE_LIMITS{64 << 10, 60};
inline constexpr net::DownloadLimits UPDATE_LIST_LIMITS{64 << 20, 600};
inline constexpr net::DownloadLimits LAUNCHER_VERSION_LIMITS{64 << 10, 3};
inline constexpr net::DownloadLimits LAUNCHER_LIMITS{256 << 20, 1800};
inline constexpr net::DownloadLimits SIGNATURE_LIMITS{4 << 10, 60};
// The release's signed statement, held in memory (patch/trust/release_check.h).
inline constexpr net::DownloadLimits RELEASE_STATEMENT_LIMITS{8 << 10, 60};

// GETs `url` from `server` into `dest`, creating dest's folder. The body is
// stored exactly as received, written while it arrives into a new file that
// is renamed onto `dest` once complete; `timeout` (seconds) bounds the
// connection set-up and each wait for data, `limits` the body's size and
// the whole exchange. Redirects are not followed. Returns the bytes
// written. Throws the errors of net/https.h (a status outside 200-299 names
// it) or std::runtime_error when the folder cannot be created; `dest` then
// stays as it was.
std::int64_t download_file(const net::Server& server, const std::string& url, const std::string& dest,
                           const net::DownloadLimits& limits, int timeout = TIMEOUT);

// The whole of a server file just fetched into the game folder, read once:
// what is checked and parsed is these bytes, whatever happens to the file
// on disk afterwards. Throws std::runtime_error naming the file.
std::string read_server_file(const std::string& path);

// For tests only: called with each path read_server_file has just read, so
// a test can change the file on disk between the read and the use. Empty
// takes it away. The launcher never sets it.
void set_server_file_read_hook_for_tests(std::function<void(const std::string& path)> hook);

// Writes `version_file` (the bytes fetched and checked) as game_dir's
// version.dat in one step, with tempversion.dat's times and read-only
// attribute (as a copy of it had), then deletes tempversion.dat (a failed delete is
// ignored). A failed write throws and leaves tempversion.dat in place.
void promote_version(const std::string& game_dir, std::string_view version_file);
// The same with tempversion.dat read once, for the operator's tool and tests.
void promote_version(const std::string& game_dir);

}  // namespace quelvar::patch
