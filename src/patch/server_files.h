// The patch server's files on the launcher's side: the one-shot download and
// recording the server's version once the game folder is up to date.
#pragma once

#include <cstdint>
#include <string>

#include "app/settings.h"
#include "net/server.h"

namespace quelvar::patch {

// GETs `url` from `server` into `dest`, creating dest's folder. The body is
// stored exactly as received, written while it arrives; `timeout` (seconds)
// bounds the connection set-up and each wait for data, not the transfer.
// Redirects are not followed. Returns the bytes written. Throws the errors of
// net/https.h (a status outside 200-299 names it) or std::runtime_error when
// the folder cannot be created; a partly written `dest` stays as it is.
std::int64_t download_file(const net::Server& server, const std::string& url, const std::string& dest,
                           int timeout = TIMEOUT);

// Copies tempversion.dat over version.dat with the source's times and
// read-only attribute, then deletes tempversion.dat (a failed delete is
// ignored). A failed copy throws and leaves tempversion.dat in place.
void promote_version(const std::string& game_dir);

}  // namespace quelvar::patch
