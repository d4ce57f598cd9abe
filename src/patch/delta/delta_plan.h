// How a new version of a big file is built from an old one and its chunk
// index: each run of chunks either copied from the local file or fetched
// as one range of dl.php's answer. Pure planning; no file or network here.
#pragma once

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "patch/delta/chunk_index.h"

namespace quelvar::patch {

// Where a chunk sits in the local (old) file.
struct LocalChunk {
  std::uint64_t offset = 0;
  std::uint32_t length = 0;
};

struct ChunkDigestHash {
  std::size_t operator()(const std::array<unsigned char, 16>& d) const noexcept {
    std::size_t h = 0;
    for (int i = 0; i < 8; ++i) h = (h << 8) | d[i];
    return h;
  }
};

// The local file's chunks by digest (the first of equal ones), filled from
// a ChunkDigester run over it.
using LocalChunks = std::unordered_map<std::array<unsigned char, 16>, LocalChunk, ChunkDigestHash>;

struct DeltaStep {
  enum class Kind { Copy, Fetch };
  Kind kind = Kind::Fetch;
  std::uint64_t offset = 0;  // in the new file
  std::uint64_t length = 0;
  // Copy: offset in the local file. Fetch: offset in dl.php's answer (the
  // index's offset added), so the range is [source, source + length).
  std::uint64_t source = 0;
  // The index records this step covers, [first_chunk, first_chunk + chunks):
  // what each piece is checked against.
  std::size_t first_chunk = 0, chunks = 0;
};

struct DeltaPlan {
  std::vector<DeltaStep> steps;  // in file order, covering the new file exactly
  std::uint64_t fetch_bytes = 0;
  std::size_t fetches = 0;
};

// Plans the new file of `header` / `records` (a parsed index) from `local`.
// Adjacent missing chunks make one range; a run of local chunks of at most
// `gap_max` bytes between two ranges is fetched with them rather than
// splitting the request. So the bytes fetched never exceed the file's size
// and the ranges never outnumber the chunks, whatever the index says.
DeltaPlan plan_delta(const ChunkIndexHeader& header, const std::vector<ChunkRecord>& records, const LocalChunks& local,
                     std::uint64_t gap_max);

}  // namespace quelvar::patch
