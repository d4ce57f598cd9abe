// A file's chunk index: the file's size and MD5, the chunker that cut it,
// where its plain bytes start in dl.php's answer, then each chunk's length
// and digest. Published beside a release as a static file named by the
// file's MD5, so that a launcher holding an older version fetches only the
// chunks it lacks.
//
// Format: a text header of LF-ended lines, in this order,
//   quelvar-chunks 1
//   size <bytes>
//   md5 <32 lower-case hex>
//   chunker <chunker_identity()>
//   offset <bytes before the file's first byte in dl.php's answer>
//   digest sha256/128
//   chunks <count>
// then <count> records of 20 bytes: the chunk's length (32 bits, little
// endian) and the first 16 bytes of its SHA-256. Nothing follows.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "patch/delta/chunker.h"

namespace quelvar::patch {

inline constexpr std::size_t CHUNK_RECORD_SIZE = 20;
// No valid header is longer (the chunker line is the longest, under 100).
inline constexpr std::size_t CHUNK_INDEX_HEADER_MAX = 512;
// A wrapper's header is a ZIP local header: 30 bytes and the member's name.
inline constexpr std::uint64_t CHUNK_INDEX_OFFSET_MAX = 30 + 0xFFFF;

struct ChunkRecord {
  std::uint32_t length = 0;
  std::array<unsigned char, 16> digest{};
  bool operator==(const ChunkRecord&) const = default;
};

struct ChunkIndexHeader {
  std::uint64_t size = 0;
  std::string md5;  // 32 lower-case hex
  std::uint64_t offset = 0;
  std::uint64_t chunks = 0;
};

struct ChunkIndex {
  ChunkIndexHeader header;
  std::vector<ChunkRecord> records;
};

// The most chunks a file of `size` bytes may have: every chunk but the last
// is at least the minimum long.
std::uint64_t max_chunk_count(std::uint64_t size, const ChunkerParams& params = CHUNKER_PARAMS);
// The most bytes an index of a file of `size` bytes may have: a reader
// fetching one stops there.
std::uint64_t max_chunk_index_size(std::uint64_t size, const ChunkerParams& params = CHUNKER_PARAMS);

std::string chunk_index_header_text(const ChunkIndexHeader& header, const ChunkerParams& params = CHUNKER_PARAMS);
void append_chunk_record(std::string& out, const ChunkRecord& record);
// The whole index: header and records (header.chunks is taken from records).
std::string chunk_index_text(ChunkIndexHeader header, const std::vector<ChunkRecord>& records,
                             const ChunkerParams& params = CHUNKER_PARAMS);

// Strict reading, as the bytes arrive: the header is checked once whole,
// each record as soon as it is whole (handed to on_chunk with its offset in
// the file), and finish() checks the end. Memory is the header and one
// record, whatever the index size. The first fault refuses the index.
class ChunkIndexParser {
 public:
  using OnChunk = std::function<void(std::uint64_t offset, const ChunkRecord&)>;
  explicit ChunkIndexParser(OnChunk on_chunk, const ChunkerParams& params = CHUNKER_PARAMS);

  // False once the index is refused.
  bool feed(std::string_view bytes);
  // True when the bytes fed make one whole, consistent index.
  bool finish();

  bool header_done() const { return state_ != State::Header; }
  const ChunkIndexHeader& header() const { return header_; }
  // Why the index was refused (English, for the log), empty otherwise.
  const std::string& error() const { return error_; }

 private:
  enum class State { Header, Records, Refused };
  bool refuse(std::string why);
  bool parse_header(std::string_view text);
  bool take_record(const unsigned char* bytes);

  OnChunk on_chunk_;
  ChunkerParams params_;
  std::string identity_;
  State state_ = State::Header;
  std::string pending_;  // header text, or a record's first bytes
  ChunkIndexHeader header_;
  std::uint64_t records_ = 0, covered_ = 0;
  std::string error_;
};

// The whole index of `text`, or nullopt with `error` saying why not.
std::optional<ChunkIndex> parse_chunk_index(std::string_view text, std::string* error = nullptr,
                                            const ChunkerParams& params = CHUNKER_PARAMS);

// Cuts the bytes fed into chunks and digests each: the records of an index,
// for publishing one or for matching a local file against one.
class ChunkDigester {
 public:
  using OnChunk = std::function<void(std::uint64_t offset, const ChunkRecord&)>;
  explicit ChunkDigester(OnChunk on_chunk, const ChunkerParams& params = CHUNKER_PARAMS);
  ~ChunkDigester();
  ChunkDigester(const ChunkDigester&) = delete;
  ChunkDigester& operator=(const ChunkDigester&) = delete;

  void feed(const void* data, std::size_t size);
  // At the end of the input: the last chunk, if any; then starts over.
  void finish();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace quelvar::patch
