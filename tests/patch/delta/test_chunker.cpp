// The content-defined chunker and the chunk index: cuts that depend on the
// content only, edits that change only the chunks near them, and an index
// parser that refuses anything but what publish writes.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "patch/delta/chunk_index.h"
#include "patch/delta/chunker.h"
#include "platform/crypto/digest.h"

namespace patch = quelvar::patch;
using patch::CHUNKER_PARAMS;
using patch::ChunkRecord;

namespace {

// The standard fixes the mt19937_64 sequence, so one n and seed give the same bytes on every
// platform and a failure repeats. Each byte is the low 8 bits of one draw. Tests take different
// seeds where they need unrelated data.
std::string random_bytes(std::size_t n, unsigned seed) {
  std::string s(n, '\0');
  std::mt19937_64 random(seed);
  for (char& c : s) c = static_cast<char>(random());
  return s;
}

// The chunk lengths of `data` fed in pieces of the given sizes, in turn.
std::vector<std::uint32_t> lengths_of(const std::string& data, const std::vector<std::size_t>& pieces) {
  patch::Chunker chunker;
  std::vector<std::uint32_t> lengths;
  auto p = reinterpret_cast<const unsigned char*>(data.data());
  std::size_t at = 0;
  // The piece sizes are used round and round, the last one clipped to the bytes left. `pieces`
  // must not be empty and needs at least one size above zero, or the loop never gets through the
  // data.
  for (std::size_t k = 0; at < data.size(); ++k) {
    std::size_t piece = std::min(pieces[k % pieces.size()], data.size() - at);
    // scan() may stop early, at a cut, and returns how many bytes it took; the rest of the piece
    // is then offered again, so one large piece can yield many chunks.
    while (piece > 0) {
      const std::size_t n = chunker.scan(p + at, piece);
      at += n;
      piece -= n;
      if (chunker.cut()) lengths.push_back(chunker.last_length());
    }
  }
  // The end of the data closes the last chunk. Zero means that nothing was pending, which is why
  // empty data gives no lengths at all.
  if (const auto last = chunker.finish(); last > 0) lengths.push_back(last);
  return lengths;
}

std::vector<ChunkRecord> records_of(const std::string& data) {
  std::vector<ChunkRecord> records;
  // The callback holds a reference to `records`, and the last chunk may be reported only by
  // finish(), so finish() has to run before the return.
  patch::ChunkDigester digester([&](std::uint64_t, const ChunkRecord& r) { records.push_back(r); });
  digester.feed(data.data(), data.size());
  digester.finish();
  return records;
}

}  // namespace

TEST(Chunker, CutsDoNotDependOnHowTheInputIsSplit) {
  const std::string data = random_bytes(3 << 20, 1);
  const auto whole = lengths_of(data, {data.size()});
  // Cuts at the maximum alone would give 3 MiB / 131072 = 24 chunks. More than 50 shows that the
  // content made cuts, without which the comparison below would prove little.
  ASSERT_GT(whole.size(), 50u);
  // Single bytes put a piece boundary at every position. The set starting with min - 64 ends
  // pieces at 8128, 8192 and 8193, right around the first place a cut is allowed, and the 1 MiB
  // pieces hold several cuts each.
  const std::vector<std::vector<std::size_t>> splits = {
      {1}, {7, 4093}, {65539}, {CHUNKER_PARAMS.min - 64, 64, 1}, {1 << 20, 3, 200'000}};
  for (const auto& pieces : splits) EXPECT_EQ(lengths_of(data, pieces), whole) << "pieces of " << pieces[0];
}

TEST(Chunker, LengthsStayBetweenTheMinimumAndTheMaximum) {
  struct Case {
    const char* name;
    std::string data;
  };
  const std::vector<Case> cases = {
      {"random", random_bytes(2 << 20, 2)},
      {"zeros: no content cut, every chunk the maximum", std::string(1 << 20, '\0')},
      {"shorter than the minimum", random_bytes(5000, 3)},
      {"empty", ""},
  };
  for (const Case& c : cases) {
    // One byte more than the data is clipped to its size, so each case goes in as a single piece.
    const auto lengths = lengths_of(c.data, {c.data.size() + 1});
    std::uint64_t sum = 0;
    for (std::size_t k = 0; k < lengths.size(); ++k) {
      sum += lengths[k];
      EXPECT_LE(lengths[k], CHUNKER_PARAMS.max) << c.name;
      // The last chunk is exempt from the minimum, as it takes whatever is left: the 5000-byte
      // case is one chunk below 8192.
      if (k + 1 < lengths.size()) {
        EXPECT_GE(lengths[k], CHUNKER_PARAMS.min) << c.name;
      }
      EXPECT_GT(lengths[k], 0u) << c.name;
    }
    EXPECT_EQ(sum, c.data.size()) << c.name;
  }
  // 1 MiB / 131072 is exactly 8, so this also pins that no empty ninth chunk follows when the data
  // ends on a cut.
  EXPECT_EQ(lengths_of(std::string(1 << 20, '\0'), {4096}), std::vector<std::uint32_t>(8, CHUNKER_PARAMS.max));
}

// Indexes published by one build are read by others: the gear table and
// the parameters are fixed for good.
TEST(Chunker, GearTableAndIdentityArePinned) {
  EXPECT_EQ(patch::gear_value(0), 0xe53bf743e56af0e5ULL);
  EXPECT_EQ(patch::gear_value(255), 0x73f02387b844381bULL);
  // The index header names the chunker, and the parser refuses a text that says min=4096 instead
  // (see RefusesDamagedIndexes). Changing a parameter therefore shuts out the indexes already
  // published.
  EXPECT_EQ(patch::chunker_identity(),
            "gear64-splitmix64-5175656c76617201 min=8192 normal=24576 max=131072 bits=15/14");
}

TEST(Chunker, EditsChangeOnlyTheChunksNearThem) {
  const std::string v1 = random_bytes(4 << 20, 4);
  // The length doubles as the seed, so equal lengths give equal bytes: the three 64 KiB overwrites
  // below all hold the same content. No length used here is 4, the seed of v1.
  const auto fresh = [](std::size_t n) { return random_bytes(n, static_cast<unsigned>(n)); };
  struct Case {
    const char* name;
    std::string v2;
    std::size_t edited;  // bytes new in v2
    std::size_t regions;
  };
  std::string scattered = v1, one_percent = v1;
  // The places start at 1/6, 3/6 and 5/6 of the file, far enough apart for the cuts to fall back
  // in step between them.
  for (int k = 0; k < 3; ++k) scattered.replace((2 * k + 1) * (v1.size() / 6), 64 << 10, fresh(64 << 10));
  for (int k = 0; k < 10; ++k) one_percent.replace(k * (v1.size() / 10) + 1000, 4194, fresh(4194));
  const std::vector<Case> cases = {
      {"64 KiB overwritten in 3 places", scattered, 3 * (64 << 10), 3},
      {"1 MiB inserted in the middle", v1.substr(0, 2 << 20) + fresh(1 << 20) + v1.substr(2 << 20), 1 << 20, 1},
      {"1 % changed in 10 places", one_percent, 10 * 4194, 10},
      {"100 KiB cut out", v1.substr(0, 1 << 20) + v1.substr((1 << 20) + 100'000), 0, 1},
      {"one byte changed", v1.substr(0, 3'000'000) + "x" + v1.substr(3'000'001), 1, 1},
      {"one byte put in front", "x" + v1, 1, 1},
      {"1 MiB appended", v1 + fresh(1 << 20), 1 << 20, 1},
  };
  // Only v1's chunks go in here. A new chunk that occurs twice in v2 is counted twice, as the byte
  // counts below expect.
  std::set<std::array<unsigned char, 16>> old;
  for (const ChunkRecord& r : records_of(v1)) old.insert(r.digest);
  for (const Case& c : cases) {
    std::size_t new_chunks = 0, new_bytes = 0;
    for (const ChunkRecord& r : records_of(c.v2))
      if (!old.count(r.digest)) ++new_chunks, new_bytes += r.length;
    // Each edited region costs at most the chunk it starts in and the one
    // where the cuts fall in step again, each no longer than the maximum.
    EXPECT_LE(new_bytes, c.edited + c.regions * 2 * CHUNKER_PARAMS.max) << c.name;
    // For the one-byte change this allows 1 / 8192 + 3 = 3 new chunks, and the line above 1 + 2 *
    // 131072 = 262145 bytes. For the inserted 1 MiB it is 128 + 3 = 131 chunks.
    EXPECT_LE(new_chunks, c.edited / CHUNKER_PARAMS.min + c.regions * 3) << c.name;
    // The lower bound guards the measurement itself: edited bytes cannot sit in a chunk v1 already
    // had, so a smaller count would mean that digests match where content differs.
    EXPECT_GE(new_bytes, c.edited) << c.name;
  }
  // Every byte new: no chunk is found.
  std::size_t found = 0;
  for (const ChunkRecord& r : records_of(random_bytes(v1.size(), 5))) found += old.count(r.digest);
  EXPECT_EQ(found, 0u);
}

TEST(ChunkIndex, DigestsAreTheChunksSha256CutTo128Bits) {
  const std::string data = random_bytes(300'000, 6);
  std::uint64_t at = 0;
  patch::ChunkDigester digester([&](std::uint64_t offset, const ChunkRecord& r) {
    EXPECT_EQ(offset, at);
    static constexpr char HEX[] = "0123456789abcdef";
    std::string hex;
    // The digest is raw bytes while sha256_hex gives text. Its 16 bytes make 32 hex digits, hence
    // the comparison with the first 32 of the full hash.
    for (unsigned char b : r.digest) hex += std::string{HEX[b >> 4], HEX[b & 15]};
    EXPECT_EQ(hex, quelvar::platform::sha256_hex(std::string_view(data).substr(offset, r.length)).substr(0, 32));
    at += r.length;
  });
  // The input is split so that a chunk still open at byte 123457 must carry its length and hash
  // over to the next feed.
  digester.feed(data.data(), 123'457);
  digester.feed(data.data() + 123'457, data.size() - 123'457);
  digester.finish();
  // Reaching the full size shows that the chunks cover the data without a gap, and that the
  // callback with its checks ran at all.
  EXPECT_EQ(at, data.size());
}

TEST(ChunkIndex, ReadsBackWhatItWritesWholeOrInPieces) {
  const std::string data = random_bytes(3 << 20, 7);
  const auto records = records_of(data);
  // The chunk count is left at 0 on purpose: chunk_index_text writes the number of records it is
  // given, as the check of header.chunks below shows.
  patch::ChunkIndexHeader header{data.size(), quelvar::platform::md5_hex(data), 38, 0};
  const std::string text = patch::chunk_index_text(header, records);
  EXPECT_LE(text.size(), patch::max_chunk_index_size(data.size()));

  std::string error;
  const auto index = patch::parse_chunk_index(text, &error);
  ASSERT_TRUE(index) << error;
  EXPECT_EQ(index->header.size, data.size());
  EXPECT_EQ(index->header.md5, header.md5);
  EXPECT_EQ(index->header.offset, 38u);
  EXPECT_EQ(index->header.chunks, records.size());
  EXPECT_EQ(index->records, records);

  // Small pieces split header lines and records across feeds, so the parser has to keep partial
  // input between calls; the callback must still see the same records at the same offsets.
  for (std::size_t piece : {1, 19, 21, 4096}) {
    std::vector<ChunkRecord> got;
    std::uint64_t next = 0;
    patch::ChunkIndexParser parser([&](std::uint64_t offset, const ChunkRecord& r) {
      EXPECT_EQ(offset, next);
      next += r.length;
      got.push_back(r);
    });
    for (std::size_t at = 0; at < text.size(); at += piece)
      ASSERT_TRUE(parser.feed(std::string_view(text).substr(at, piece))) << piece << ": " << parser.error();
    EXPECT_TRUE(parser.finish()) << parser.error();
    EXPECT_EQ(got, records) << "pieces of " << piece;
  }
}

TEST(ChunkIndex, RefusesDamagedIndexes) {
  const std::string data = random_bytes(1 << 20, 8);
  const auto records = records_of(data);
  const std::string md5 = quelvar::platform::md5_hex(data);
  const patch::ChunkIndexHeader header{data.size(), md5, 0, 0};
  const std::string good = patch::chunk_index_text(header, records);
  // Writes an otherwise well-formed index, so that the parser gets as far as the records. Callers
  // adjust `size` to the altered lengths where the sum must still agree and another check is meant
  // to fire.
  auto with_records = [&](std::uint64_t size, std::vector<ChunkRecord> rs) {
    return patch::chunk_index_text({size, md5, 0, 0}, rs);
  };
  // Changes the first occurrence only. If `from` no longer appears in the header, replace()
  // throws, so a format change cannot quietly turn a case into a test of the good text.
  auto changed = [&](std::string_view from, std::string_view to) {
    std::string text = good;
    text.replace(text.find(from), from.size(), to);
    return text;
  };
  std::vector<ChunkRecord> zero = records, oversized = records, short_first = records;
  zero.back().length = 0;
  oversized[0].length = CHUNKER_PARAMS.max + 1;
  short_first[0].length = CHUNKER_PARAMS.min - 1;
  // 1 MiB / 8192 + 1 = 129 records of the minimum length, 1056768 bytes in all. They share one
  // digest, which is allowed: a file may repeat a chunk.
  std::vector<ChunkRecord> smallest(data.size() / CHUNKER_PARAMS.min + 1, records[0]);
  for (auto& r : smallest) r.length = CHUNKER_PARAMS.min;

  struct Case {
    const char* name;
    const char* why;  // part of the reason given
    std::string text;
  };
  // Each row spoils one thing, and the expected reason tells which check caught it. Numbers have a
  // single accepted spelling, so "size 0..." and "+0" are refused although their values are
  // unchanged.
  const std::vector<Case> cases = {
      {"empty", "header cut short", ""},
      {"header cut short", "header cut short", good.substr(0, 40)},
      {"cut in a record", "index cut short", good.substr(0, good.size() - 7)},
      {"a record missing", "index cut short", good.substr(0, good.size() - patch::CHUNK_RECORD_SIZE)},
      {"a byte more", "bytes after the last chunk", good + "x"},
      {"a record more", "bytes after the last chunk", good + good.substr(good.size() - patch::CHUNK_RECORD_SIZE)},
      {"lengths short of the size", "do not add up", with_records(data.size() + 1, records)},
      {"a zero-length chunk", "empty chunk", with_records(data.size() - records.back().length, zero)},
      {"a chunk over the maximum", "longer than the maximum", with_records(data.size() + 1, oversized)},
      {"a chunk under the minimum before the end", "shorter than the minimum",
       with_records(data.size() - records[0].length + short_first[0].length, short_first)},
      {"another chunker", "another chunker", changed("min=8192", "min=4096")},
      {"another digest", "another chunk digest", changed("sha256/128", "sha512/128")},
      {"another format", "not a chunk index", changed("quelvar-chunks 1", "quelvar-chunks 2")},
      {"upper-case md5", "damaged header", changed(md5, std::string(32, 'A'))},
      {"a leading zero", "damaged header", changed("size ", "size 0")},
      {"a sign", "damaged header", changed("offset 0", "offset +0")},
      {"an offset past any ZIP header", "offset out of range", changed("offset 0", "offset 65566")},
      {"CRLF lines", "not a chunk index", changed("quelvar-chunks 1\n", "quelvar-chunks 1\r\n")},
      {"a chunk count beyond the size", "chunk count does not fit",
       changed("chunks " + std::to_string(records.size()), "chunks 99999999")},
      {"a header without end", "header too long", std::string(600, 'a')},
      {"lines swapped", "damaged header",
       changed("size " + std::to_string(data.size()) + "\nmd5 " + md5,
               "md5 " + md5 + "\nsize " + std::to_string(data.size()))},
  };
  // The unaltered text must pass first; otherwise every refusal below could have a cause other
  // than the damage.
  ASSERT_TRUE(patch::parse_chunk_index(good));
  // The densest index a size allows (every chunk the minimum) is taken.
  ASSERT_TRUE(patch::parse_chunk_index(with_records(smallest.size() * CHUNKER_PARAMS.min, smallest)));
  for (const Case& c : cases) {
    std::string error;
    EXPECT_FALSE(patch::parse_chunk_index(c.text, &error)) << c.name;
    EXPECT_NE(error.find(c.why), std::string::npos) << c.name << ": " << error;
  }
}
