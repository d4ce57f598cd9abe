// The chunk index parser on arbitrary bytes: whole or in two pieces it
// decides alike, and what it takes is exactly what publish would write for
// those records (sizes consistent, within the ceiling the listed size sets).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "patch/delta/chunk_index.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace patch = quelvar::patch;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const auto index = patch::parse_chunk_index(bytes);

  std::vector<patch::ChunkRecord> pieces;
  patch::ChunkIndexParser parser([&](std::uint64_t, const patch::ChunkRecord& r) { pieces.push_back(r); });
  const std::size_t cut = size == 0 ? 0 : data[0] % (size + 1);
  const bool taken = parser.feed(bytes.substr(0, cut)) && parser.feed(bytes.substr(cut)) && parser.finish();
  check(taken == index.has_value());
  if (!index) return 0;
  check(pieces == index->records);
  check(index->records.size() == index->header.chunks);
  check(index->header.chunks <= patch::max_chunk_count(index->header.size));
  check(size <= patch::max_chunk_index_size(index->header.size));
  std::uint64_t sum = 0;
  for (const auto& r : index->records) {
    check(r.length > 0 && r.length <= patch::CHUNKER_PARAMS.max);
    sum += r.length;
  }
  check(sum == index->header.size);
  check(patch::chunk_index_text(index->header, index->records) == bytes);
  return 0;
}
