// Content-defined chunking: a file cut where its content says, so that an
// edit moves the cuts near it only and the chunks elsewhere stay the same in
// two versions of a file. A gear hash over the last 64 bytes decides each
// cut; a stricter test before a normal length and a looser one after it
// keep lengths close together (normalized chunking).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace quelvar::patch {

// The defaults give chunks of 30.6 KiB on average (bench/chunker_bench
// simulates the alternatives on a release's typical edits).
struct ChunkerParams {
  std::uint32_t min = 8 * 1024;      // no cut before; the last chunk may be shorter
  std::uint32_t normal = 24 * 1024;  // where the cut test loosens
  std::uint32_t max = 128 * 1024;    // always a cut here
  unsigned small_bits = 15;          // cut test below `normal`: passes 1 in 2^bits
  unsigned large_bits = 14;          // and from `normal` on
};

// The parameters that publish and the launcher share.
inline constexpr ChunkerParams CHUNKER_PARAMS{};

// The chunker's full identity as one line of text (the gear table's seed and
// the parameters): two chunkers with the same text cut every input alike.
std::string chunker_identity(const ChunkerParams& params = CHUNKER_PARAMS);

// The gear table's entry for `byte` (exposed so that tests can pin it).
std::uint64_t gear_value(unsigned char byte);

// Streaming: feed bytes in buffers of any size; the cuts do not depend on
// how the input was split. Memory is this object, whatever the input size.
class Chunker {
 public:
  explicit Chunker(const ChunkerParams& params = CHUNKER_PARAMS);

  // Reads from `data` up to the next cut or the end of `size` bytes and
  // returns how many bytes it took. When cut() then says so, a chunk of
  // last_length() bytes ends after them.
  std::size_t scan(const unsigned char* data, std::size_t size);
  bool cut() const { return cut_; }
  std::uint32_t last_length() const { return last_; }
  // At the end of the input: the length of the last chunk (0 when the input
  // ended at a cut or was empty); the chunker then starts over.
  std::uint32_t finish();

 private:
  std::uint64_t small_mask_, large_mask_;
  std::uint32_t min_, normal_, max_;
  std::uint64_t hash_ = 0;
  std::uint32_t length_ = 0;  // bytes of the chunk being cut
  std::uint32_t last_ = 0;
  bool cut_ = false;
};

}  // namespace quelvar::patch
