// Planning a new file from an old one: copies where the old file has the
// chunk, ranges where it has not, merged, and bounded whatever the index.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "patch/delta/delta_plan.h"
#include "platform/crypto/digest.h"

namespace patch = quelvar::patch;
using patch::ChunkRecord;
using patch::DeltaStep;
using Kind = patch::DeltaStep::Kind;

namespace {

ChunkRecord chunk(unsigned char id, std::uint32_t length) {
  ChunkRecord r;
  r.length = length;
  r.digest.fill(id);
  return r;
}

// A compact picture of a plan: "C<offset>+<length>@<source>" for a copy,
// "F..." for a fetch, one per step.
std::vector<std::string> picture(const patch::DeltaPlan& plan) {
  std::vector<std::string> out;
  for (const DeltaStep& s : plan.steps)
    out.push_back((s.kind == Kind::Copy ? "C" : "F") + std::to_string(s.offset) + "+" + std::to_string(s.length) + "@" +
                  std::to_string(s.source));
  return out;
}

}  // namespace

TEST(DeltaPlan, CopiesWhatIsLocalAndMergesTheRest) {
  // New file: chunks 1..6 of 100 bytes each (600 bytes), offset 38 in
  // dl.php's answer (a wrapped file).
  std::vector<ChunkRecord> records;
  for (unsigned char id = 1; id <= 6; ++id) records.push_back(chunk(id, 100));
  const patch::ChunkIndexHeader header{600, std::string(32, '0'), 38, records.size()};
  struct Case {
    const char* name;
    patch::LocalChunks local;
    std::uint64_t gap_max;
    std::vector<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"nothing local: one range", {}, 0, {"F0+600@38"}},
      {"all local in order: one copy",
       {{chunk(1, 0).digest, {0, 100}},
        {chunk(2, 0).digest, {100, 100}},
        {chunk(3, 0).digest, {200, 100}},
        {chunk(4, 0).digest, {300, 100}},
        {chunk(5, 0).digest, {400, 100}},
        {chunk(6, 0).digest, {500, 100}}},
       0,
       {"C0+600@0"}},
      {"middle missing, the rest shifted by an insertion",
       {{chunk(1, 0).digest, {0, 100}},
        {chunk(2, 0).digest, {100, 100}},
        {chunk(5, 0).digest, {250, 100}},
        {chunk(6, 0).digest, {350, 100}}},
       0,
       {"C0+200@0", "F200+200@238", "C400+200@250"}},
      {"local chunks out of order stay apart",
       {{chunk(1, 0).digest, {100, 100}}, {chunk(2, 0).digest, {0, 100}}},
       0,
       {"C0+100@100", "C100+100@0", "F200+400@238"}},
      {"a short copy between two ranges is fetched with them",
       {{chunk(3, 0).digest, {200, 100}}, {chunk(6, 0).digest, {500, 100}}},
       100,
       {"F0+500@38", "C500+100@500"}},
      {"a longer copy is not",
       {{chunk(3, 0).digest, {200, 100}}, {chunk(6, 0).digest, {500, 100}}},
       99,
       {"F0+200@38", "C200+100@200", "F300+200@338", "C500+100@500"}},
      {"a local chunk of another length is not taken", {{chunk(4, 0).digest, {300, 99}}}, 0, {"F0+600@38"}},
  };
  for (const Case& c : cases) {
    const auto plan = patch::plan_delta(header, records, c.local, c.gap_max);
    EXPECT_EQ(picture(plan), c.expected) << c.name;
    std::uint64_t at = 0, fetched = 0;
    std::size_t chunks = 0, fetches = 0;
    for (const DeltaStep& s : plan.steps) {
      EXPECT_EQ(s.offset, at) << c.name;
      EXPECT_EQ(s.first_chunk, chunks) << c.name;
      at += s.length;
      chunks += s.chunks;
      if (s.kind == Kind::Fetch) fetched += s.length, ++fetches;
    }
    EXPECT_EQ(at, 600u) << c.name;
    EXPECT_EQ(chunks, records.size()) << c.name;
    EXPECT_EQ(plan.fetch_bytes, fetched) << c.name;
    EXPECT_EQ(plan.fetches, fetches) << c.name;
  }
}

// However the chunks alternate, the ranges stay within the file and never
// outnumber its chunks.
TEST(DeltaPlan, RangesAreBoundedByTheFileAndItsChunks) {
  std::vector<ChunkRecord> records;
  patch::LocalChunks local;
  std::uint64_t size = 0;
  for (unsigned k = 0; k < 1000; ++k) {
    ChunkRecord r = chunk(static_cast<unsigned char>(k % 250), 8192 + k);
    r.digest[1] = static_cast<unsigned char>(k / 250);
    if (k % 2 == 0) local[r.digest] = {size, r.length};
    records.push_back(r);
    size += r.length;
  }
  const patch::ChunkIndexHeader header{size, std::string(32, '0'), 0, records.size()};
  for (std::uint64_t gap_max : {std::uint64_t{0}, std::uint64_t{20000}}) {
    const auto plan = patch::plan_delta(header, records, local, gap_max);
    EXPECT_LE(plan.fetch_bytes, size);
    EXPECT_LE(plan.fetches, records.size());
    EXPECT_EQ(plan.fetches, gap_max == 0 ? 500u : 1u);
  }
}

// The whole chain on real bytes: the old file cut and digested, the new
// file's index written and read back, the plan carried out against the old
// bytes and a wrapped answer (ranges shifted by the offset) gives the new
// file, each piece matching its chunks' digests.
TEST(DeltaPlan, RebuildsTheNewFileFromTheOldOneAndRanges) {
  std::string v1(2 << 20, '\0');
  std::uint64_t state = 42;
  for (char& c : v1) c = static_cast<char>((state = state * 6364136223846793005ULL + 1442695040888963407ULL) >> 56);
  std::string v2 = v1.substr(0, 700'000) + std::string(50'000, 'n') + v1.substr(700'000);
  v2.replace(1'500'000, 20'000, std::string(20'000, 'm'));
  const std::string wrapper_head(38, 'h');  // what precedes the file in dl.php's answer
  const std::string answer = wrapper_head + v2 + "tail";

  patch::LocalChunks local;
  patch::ChunkDigester old_cut([&](std::uint64_t offset, const ChunkRecord& r) {
    local.emplace(r.digest, patch::LocalChunk{offset, r.length});
  });
  old_cut.feed(v1.data(), v1.size());
  old_cut.finish();
  std::vector<ChunkRecord> records;
  patch::ChunkDigester new_cut([&](std::uint64_t, const ChunkRecord& r) { records.push_back(r); });
  new_cut.feed(v2.data(), v2.size());
  new_cut.finish();
  const auto index = patch::parse_chunk_index(
      patch::chunk_index_text({v2.size(), std::string(32, 'a'), wrapper_head.size(), 0}, records));
  ASSERT_TRUE(index);

  const auto plan = patch::plan_delta(index->header, index->records, local, 16 << 10);
  std::string built;
  for (const DeltaStep& s : plan.steps) {
    const std::string piece = s.kind == Kind::Copy ? v1.substr(s.source, s.length) : answer.substr(s.source, s.length);
    // Each piece is checked chunk by chunk against the index.
    std::size_t at = 0;
    for (std::size_t k = s.first_chunk; k < s.first_chunk + s.chunks; ++k) {
      quelvar::platform::Sha256 sha;
      sha.update(piece.data() + at, index->records[k].length);
      const auto digest = sha.finish();
      EXPECT_TRUE(std::equal(index->records[k].digest.begin(), index->records[k].digest.end(), digest.begin()))
          << "chunk " << k;
      at += index->records[k].length;
    }
    EXPECT_EQ(at, piece.size());
    built += piece;
  }
  EXPECT_TRUE(built == v2);
  EXPECT_LT(plan.fetch_bytes, 70'000u + 4 * patch::CHUNKER_PARAMS.max);
  EXPECT_LE(plan.fetches, 2u);
}
