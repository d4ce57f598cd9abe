// A changed big file built from the version the player has: the file's
// chunk index (patch/delta/chunk_index_fetch.h) says which chunks the new version
// holds; those found in the old file are copied from it, the others are
// fetched as ranges of dl.php's plain answer, each chunk checked against its
// digest as it arrives, and the whole against the listed MD5 at the end.
// The new file is assembled in the ".tmp" file; the old one is only read,
// so a run stopped at any point leaves what the next run repairs.
//
// Anything on this path that goes wrong is no failure of the file: the
// caller then fetches it whole, in the same attempt.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "net/server.h"
#include "patch/list/update_entry.h"
#include "platform/files/game_folder.h"

namespace quelvar::patch {

// Below this listed size a changed file is fetched whole: its index and the
// old file's chunking would cost about what they save.
inline constexpr std::int64_t DELTA_MIN_SIZE = std::int64_t{4} << 20;

// Delta builds running at once in the process; a further one waits for a
// slot, since fetching the whole file instead would cost far more.
inline constexpr std::size_t DELTA_AT_ONCE = 2;

// The old file is only read and cut if at most twice the listed size plus
// this: its chunk table grows with its own size, whatever the list says.
inline constexpr std::uint64_t DELTA_OLD_SLACK = std::uint64_t{64} << 20;

// 2 x `listed` + DELTA_OLD_SLACK, saturated.
std::uint64_t delta_old_size_max(std::int64_t listed);

// Whether `name` (the local name of `entry`) may be built from the file the
// folder holds under it: a listed size of at least DELTA_MIN_SIZE with an
// MD5, and a non-empty regular file there of at most
// delta_old_size_max(listed size).
bool delta_wanted(const platform::GameFolder& game, const std::string& name, const UpdateEntry& entry);

struct DeltaResult {
  bool built = false;  // the temporary file holds the listed file, its MD5 checked
  // Body bytes taken from the server for it: the index and the ranges.
  std::int64_t received = 0;
  // Why the file is to be fetched whole instead (for tests; English).
  std::string why_not;
};

// The most delta builds that ran at once since the process started (tests
// and the bench read it).
std::size_t delta_builds_most_at_once();

// Builds the listed version of `name` in `tmp` (GameFolder names) from the
// old file, over the calling thread's connection to `server` (the index)
// and a few connections of its own (the ranges), once one of the
// DELTA_AT_ONCE slots is free. A kept part of the file
// (patch/transfer/resume.h) is taken up where it ends. `on_bytes` hears of the bytes
// as they are received. Throws only platform::DiskFull and
// platform::CrossesLink; any other fault is a result without `built`, the
// temporary file then removed unless nothing touched it.
DeltaResult build_by_delta(const net::Server& server, platform::GameFolder& game, const std::string& name,
                           const std::string& tmp, const UpdateEntry& entry,
                           const std::function<void(std::int64_t)>& on_bytes);

}  // namespace quelvar::patch
