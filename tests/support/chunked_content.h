// Content for the delta tests: reproducible random bytes, and the chunk
// index that publishing writes for a file.
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "patch/delta/chunk_index.h"
#include "platform/crypto/digest.h"

namespace quelvar::testing {

inline std::string random_content(std::size_t n, unsigned seed) {
  std::mt19937_64 random(seed);
  std::string bytes(n, '\0');
  for (std::size_t i = 0; i < n; i += 8) {
    const std::uint64_t v = random();
    for (std::size_t k = 0; k < 8 && i + k < n; ++k) bytes[i + k] = static_cast<char>(v >> (8 * k));
  }
  return bytes;
}

// The index of `content`, its bytes at `offset` in dl.php's answer.
inline std::string chunk_index_of(const std::string& content, std::uint64_t offset = 0) {
  std::vector<patch::ChunkRecord> records;
  patch::ChunkDigester digester([&](std::uint64_t, const patch::ChunkRecord& r) { records.push_back(r); });
  digester.feed(content.data(), content.size());
  digester.finish();
  patch::ChunkIndexHeader header;
  header.size = content.size();
  header.md5 = platform::md5_hex(content);
  header.offset = offset;
  return patch::chunk_index_text(header, records);
}

}  // namespace quelvar::testing
