// Fetching a listed file's chunk index from the patch server. Any fault
// (none published, another file's, damaged, too big, a transport failure)
// is a result, not an error: the caller then takes the whole file.
#pragma once

#include <optional>
#include <string>

#include "net/https.h"
#include "patch/delta/chunk_index.h"
#include "patch/list/update_entry.h"

namespace quelvar::patch {

// The index's address for a file of that MD5: PATCH_PATH + "chunks/<md5>".
std::string chunk_index_target(const std::string& md5);

struct FetchedChunkIndex {
  std::optional<ChunkIndex> index;
  std::string why_not;  // for the log, when there is no index
};

// GETs the index of `entry` on `connection` (identity coding), parsing it as
// it arrives and stopping at the first fault or past the most bytes an
// index of the listed size may have. Taken only when it names the listed
// size and MD5.
FetchedChunkIndex fetch_chunk_index(net::Connection& connection, const UpdateEntry& entry);

}  // namespace quelvar::patch
