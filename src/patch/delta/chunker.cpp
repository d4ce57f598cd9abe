#include "patch/delta/chunker.h"

#include <algorithm>
#include <array>
#include <stdexcept>

namespace quelvar::patch {

namespace {

// The gear table: 256 pseudo-random 64-bit values from SplitMix64 with a
// fixed seed, computed at compile time. Changing the seed changes every cut,
// so it is part of the chunker's identity.
constexpr std::uint64_t GEAR_SEED = 0x5175656c76617201ULL;

constexpr std::array<std::uint64_t, 256> make_gear() {
  std::array<std::uint64_t, 256> table{};
  std::uint64_t state = GEAR_SEED;
  for (auto& value : table) {
    state += 0x9e3779b97f4a7c15ULL;
    std::uint64_t z = state;
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    value = z ^ (z >> 31);
  }
  return table;
}

constexpr std::array<std::uint64_t, 256> GEAR = make_gear();

// The hash shifts one bit left per byte, so its top bit depends on the last
// 64 bytes: the cut test looks at the top bits.
constexpr std::uint64_t top_bits(unsigned bits) { return bits == 0 ? 0 : ~std::uint64_t{0} << (64 - bits); }
constexpr std::uint32_t WINDOW = 64;

}  // namespace

std::string chunker_identity(const ChunkerParams& p) {
  static constexpr char HEX[] = "0123456789abcdef";
  std::string seed;
  for (int shift = 60; shift >= 0; shift -= 4) seed += HEX[(GEAR_SEED >> shift) & 0xF];
  return "gear64-splitmix64-" + seed + " min=" + std::to_string(p.min) + " normal=" + std::to_string(p.normal) +
         " max=" + std::to_string(p.max) + " bits=" + std::to_string(p.small_bits) + "/" + std::to_string(p.large_bits);
}

std::uint64_t gear_value(unsigned char byte) { return GEAR[byte]; }

Chunker::Chunker(const ChunkerParams& p)
    : small_mask_(top_bits(p.small_bits)),
      large_mask_(top_bits(p.large_bits)),
      min_(p.min),
      normal_(p.normal),
      max_(p.max) {
  if (p.min <= WINDOW || p.min > p.normal || p.normal >= p.max || p.small_bits > 63 || p.large_bits > 63)
    throw std::invalid_argument("chunker parameters out of range");
}

std::size_t Chunker::scan(const unsigned char* data, std::size_t size) {
  cut_ = false;
  std::size_t i = 0;
  std::uint64_t h = hash_;
  std::uint32_t len = length_;
  // Bytes up to `upto` (a chunk length) still to take from this buffer.
  auto take = [&](std::uint32_t upto) {
    return static_cast<std::uint32_t>(std::min<std::size_t>(size - i, upto - len));
  };
  auto cut_here = [&](std::uint32_t taken) {
    i += taken;
    last_ = len + taken;
    length_ = 0;
    hash_ = 0;
    cut_ = true;
    return i;
  };
  // Before the minimum no cut is possible: the bytes that cannot reach the
  // hash's window by then are skipped unread.
  const std::uint32_t warm = min_ - WINDOW;
  if (len < warm) {
    const std::uint32_t n = take(warm);
    i += n;
    len += n;
  }
  if (len >= warm && len < min_ - 1) {
    const std::uint32_t n = take(min_ - 1);
    for (std::uint32_t k = 0; k < n; ++k) h = (h << 1) + GEAR[data[i + k]];
    i += n;
    len += n;
  }
  if (len >= min_ - 1 && len < normal_ - 1) {
    const std::uint32_t n = take(normal_ - 1);
    const unsigned char* p = data + i;
    for (std::uint32_t k = 0; k < n; ++k) {
      h = (h << 1) + GEAR[p[k]];
      if ((h & small_mask_) == 0) return cut_here(k + 1);
    }
    i += n;
    len += n;
  }
  if (len >= normal_ - 1 && len < max_) {
    const std::uint32_t n = take(max_);
    const unsigned char* p = data + i;
    for (std::uint32_t k = 0; k < n; ++k) {
      h = (h << 1) + GEAR[p[k]];
      if ((h & large_mask_) == 0) return cut_here(k + 1);
    }
    if (len + n == max_) return cut_here(n);
    i += n;
    len += n;
  }
  hash_ = h;
  length_ = len;
  return i;
}

std::uint32_t Chunker::finish() {
  last_ = length_;
  length_ = 0;
  hash_ = 0;
  cut_ = false;
  return last_;
}

}  // namespace quelvar::patch
