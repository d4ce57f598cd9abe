// One listed file from the patch server into place: a persistent connection
// per thread, up to MAX_RETRIES attempts, digest check, ".tmp" and rename.
//
// Threads: each thread owns its connection in thread-local storage, to the
// host of its current attempt; it is never shared, is replaced when the
// thread's host changes and is closed when the thread ends.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "net/https.h"
#include "net/server.h"
#include "patch/list/update_entry.h"
#include "patch/server_files/host_set.h"

namespace quelvar::patch {

struct TransferResult {
  std::string name;  // the local name
  bool success = false;
  std::int64_t nbytes = 0;  // body size of the successful attempt, before decoding
  // Why it failed, when no attempt could help (the file's way crosses a
  // link): for the player's log; empty otherwise.
  std::string reason;
  bool disk_full = false;  // given up at once: the disk is full, another attempt cannot help
  // Built from the old file (patch/transfer/delta_transfer.h): the bytes fetched for
  // it, the index included; -1 when the file came whole.
  std::int64_t delta_received = -1;
};

using SpeedTracker = std::function<void(std::int64_t)>;

// The calling thread's connection to `server`, created on first use.
net::Connection& _get_conn(const net::Server& server);
// Closes and forgets the calling thread's connection.
void _reset_conn();

// "/patch/mainupdate/dl.php?f=" + Base64 of the listed name with slashes,
// then "&h=" + the listed MD5 in lower case when the row has a digest.
std::string download_target(const UpdateEntry& entry);

// Never throws: every problem ends as an unsuccessful result. From
// `server.host` alone.
TransferResult download_single(const net::Server& server, const UpdateEntry& entry, const std::string& game_dir,
                               const SpeedTracker& speed_tracker);

// The same over the hosts of a run: each attempt goes to the host that
// `hosts` gives worker `slot`. An attempt the host spoiled (no connection or
// TLS, a status outside 200-299, a body cut short, stalled or undecodable,
// bytes other than the listed ones) sets that host aside while another
// remains, so the next attempt goes elsewhere; with one host left every
// failure counts against the file alone, as with a single host. A failure
// on this side (the temporary file, the rename) never sets a host aside.
// A full disk ends the transfer at once, its temporary file removed.
TransferResult download_single(HostSet& hosts, std::size_t slot, const UpdateEntry& entry, const std::string& game_dir,
                               const SpeedTracker& speed_tracker);

}  // namespace quelvar::patch
