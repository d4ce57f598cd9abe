// One listed file from the patch server into place: a persistent connection
// per thread, up to MAX_RETRIES attempts, digest check, ".tmp" and rename.
//
// Threads: each thread owns its connection in thread-local storage; it is
// never shared and is closed when the thread ends.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "net/https.h"
#include "net/server.h"
#include "patch/update_entry.h"

namespace quelvar::patch {

struct TransferResult {
  std::string name;         // the local name
  bool success = false;
  std::int64_t nbytes = 0;  // body size of the successful attempt, before decoding
};

using SpeedTracker = std::function<void(std::int64_t)>;

// The calling thread's connection to `server`, created on first use.
net::Connection& _get_conn(const net::Server& server);
// Closes and forgets the calling thread's connection.
void _reset_conn();

// "/patch/mainupdate/dl.php?f=" + Base64 of the listed name with slashes,
// then "&h=" + the listed MD5 in lower case when the row has a digest.
std::string download_target(const UpdateEntry& entry);

// Never throws: every problem ends as an unsuccessful result.
TransferResult download_single(const net::Server& server, const UpdateEntry& entry,
                               const std::string& game_dir, const SpeedTracker& speed_tracker);

}  // namespace quelvar::patch
