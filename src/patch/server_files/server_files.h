// The patch server's files on the launcher's side: the one-shot download and
// recording the server's version once the game folder is up to date.
#pragma once

#include <cstdint>
#include <string>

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

// Copies tempversion.dat over version.dat with the source's times and
// read-only attribute, then deletes tempversion.dat (a failed delete is
// ignored). A failed copy throws and leaves tempversion.dat in place.
void promote_version(const std::string& game_dir);

}  // namespace quelvar::patch
