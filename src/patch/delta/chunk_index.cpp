/*
 * Writes and reads chunk indexes, and produces the records that go into them. ChunkDigester runs a
 * Chunker and a SHA-256 side by side and hands each finished record to its callback;
 * chunk_index_text puts records behind a text header. In the other direction, ChunkIndexParser
 * goes from Header to Records as bytes arrive, or to Refused at a fault, and parse_chunk_index
 * runs it over a text held in memory. After the last feed() the caller must call finish(), or a
 * truncated index goes unnoticed.
 */
#include "patch/delta/chunk_index.h"

#include <algorithm>
#include <charconv>

#include "platform/crypto/digest.h"

namespace quelvar::patch {

namespace {

constexpr std::string_view MAGIC = "quelvar-chunks 1";
constexpr std::string_view DIGEST_NAME = "sha256/128";
constexpr int HEADER_LINES = 7;

// A decimal number as publish writes it: digits only, no leading zero.
std::optional<std::uint64_t> canonical_number(std::string_view text) {
  // Twenty digits is the length of the largest 64-bit value; a 20-digit number beyond it is caught
  // by from_chars as out of range. "0" passes, "007" and "" do not, and "12x" fails because
  // parsing stops before the end.
  if (text.empty() || text.size() > 20 || (text.size() > 1 && text[0] == '0')) return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

bool is_md5_text(std::string_view text) {
  return text.size() == 32 &&
         std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// The value after "<key> " in `line`, or nullopt when the key differs.
std::optional<std::string_view> value_of(std::string_view line, std::string_view key) {
  // The `<=` also turns away a line that is just the key, which keeps line[key.size()] within
  // bounds. "size " gives an empty value, left for the caller to reject.
  if (line.size() <= key.size() || !line.starts_with(key) || line[key.size()] != ' ') return std::nullopt;
  return line.substr(key.size() + 1);
}

}  // namespace

std::uint64_t max_chunk_count(std::uint64_t size, const ChunkerParams& params) {
  // Division rounded up, without a sum that could overflow: with a minimum of 8192, 8192 bytes
  // give 1 and 8193 give 2. Size 0 is handled apart because size - 1 would wrap.
  return size == 0 ? 0 : (size - 1) / params.min + 1;
}

std::uint64_t max_chunk_index_size(std::uint64_t size, const ChunkerParams& params) {
  return CHUNK_INDEX_HEADER_MAX + CHUNK_RECORD_SIZE * max_chunk_count(size, params);
}

std::string chunk_index_header_text(const ChunkIndexHeader& h, const ChunkerParams& params) {
  std::string out(MAGIC);
  out += "\nsize " + std::to_string(h.size);
  out += "\nmd5 " + h.md5;
  out += "\nchunker " + chunker_identity(params);
  out += "\noffset " + std::to_string(h.offset);
  out += "\ndigest " + std::string(DIGEST_NAME);
  out += "\nchunks " + std::to_string(h.chunks) + "\n";
  return out;
}

void append_chunk_record(std::string& out, const ChunkRecord& r) {
  // Shifting out the low byte first fixes the order whatever the host's own: 0x00012345 is written
  // as 45 23 01 00, which take_record reassembles.
  for (int shift = 0; shift < 32; shift += 8) out += static_cast<char>((r.length >> shift) & 0xFF);
  out.append(reinterpret_cast<const char*>(r.digest.data()), r.digest.size());
}

std::string chunk_index_text(ChunkIndexHeader header, const std::vector<ChunkRecord>& records,
                             const ChunkerParams& params) {
  header.chunks = records.size();
  std::string out = chunk_index_header_text(header, params);
  out.reserve(out.size() + records.size() * CHUNK_RECORD_SIZE);
  for (const ChunkRecord& r : records) append_chunk_record(out, r);
  return out;
}

ChunkIndexParser::ChunkIndexParser(OnChunk on_chunk, const ChunkerParams& params)
    : on_chunk_(std::move(on_chunk)), params_(params), identity_(chunker_identity(params)) {}

// Keeps the first reason if called again, and returns false so that a check can refuse and return
// in one statement. Refused is final: nothing here leads out of it.
bool ChunkIndexParser::refuse(std::string why) {
  if (state_ != State::Refused) error_ = std::move(why);
  state_ = State::Refused;
  pending_.clear();
  return false;
}

// Expects exactly seven LF-ended lines, which feed() cuts out beforehand; the loop relies on
// finding a line end each time. The header_ field and the state change only after all checks have
// passed.
bool ChunkIndexParser::parse_header(std::string_view text) {
  std::string_view lines[HEADER_LINES];
  for (auto& line : lines) {
    const auto end = text.find('\n');
    line = text.substr(0, end);
    text.remove_prefix(end + 1);
  }
  if (lines[0] != MAGIC) return refuse("not a chunk index of this format");
  const auto size = value_of(lines[1], "size");
  const auto md5 = value_of(lines[2], "md5");
  const auto chunker = value_of(lines[3], "chunker");
  const auto offset = value_of(lines[4], "offset");
  const auto digest = value_of(lines[5], "digest");
  const auto chunks = value_of(lines[6], "chunks");
  if (!size || !md5 || !chunker || !offset || !digest || !chunks) return refuse("damaged header");
  const auto size_value = canonical_number(*size), offset_value = canonical_number(*offset),
             chunks_value = canonical_number(*chunks);
  if (!size_value || !offset_value || !chunks_value || !is_md5_text(*md5)) return refuse("damaged header");
  // Must match before the count check below, whose bounds come from this parser's own minimum and
  // maximum and mean nothing for another chunker.
  if (*chunker != identity_) return refuse("made by another chunker: " + std::string(*chunker));
  if (*digest != DIGEST_NAME) return refuse("another chunk digest: " + std::string(*digest));
  if (*offset_value > CHUNK_INDEX_OFFSET_MAX) return refuse("offset out of range");
  // With the default parameters, a 300000-byte file needs at least 3 chunks (300000 / 131072
  // rounded up) and can have at most 37 (300000 / 8192 rounded up).
  const std::uint64_t fewest = (*size_value + params_.max - 1) / params_.max;
  if (*chunks_value < fewest || *chunks_value > max_chunk_count(*size_value, params_))
    return refuse("chunk count does not fit the size");
  header_ = {*size_value, std::string(*md5), *offset_value, *chunks_value};
  state_ = State::Records;
  return true;
}

// Reads CHUNK_RECORD_SIZE bytes at `b`, so the caller must have a whole record there. The callback
// runs before the rest of the index is checked: a receiver must discard what it got if a later
// feed() or finish() fails.
bool ChunkIndexParser::take_record(const unsigned char* b) {
  if (records_ == header_.chunks) return refuse("bytes after the last chunk");
  ChunkRecord r;
  r.length = std::uint32_t{b[0]} | std::uint32_t{b[1]} << 8 | std::uint32_t{b[2]} << 16 | std::uint32_t{b[3]} << 24;
  std::copy(b + 4, b + CHUNK_RECORD_SIZE, r.digest.begin());
  if (r.length == 0) return refuse("empty chunk");
  if (r.length > params_.max) return refuse("chunk longer than the maximum");
  // covered_ never passes the file size, because this check precedes the addition below; the
  // subtraction therefore cannot wrap.
  if (r.length > header_.size - covered_) return refuse("chunks longer than the file");
  // Only the last chunk may be shorter than the minimum.
  if (r.length < params_.min && covered_ + r.length != header_.size) return refuse("chunk shorter than the minimum");
  const std::uint64_t offset = covered_;
  covered_ += r.length;
  ++records_;
  if (on_chunk_) on_chunk_(offset, r);
  return true;
}

bool ChunkIndexParser::feed(std::string_view bytes) {
  if (state_ == State::Refused) return false;
  if (state_ == State::Header) {
    // Bytes beyond the header limit are held back, so pending_ stays within 512 bytes. If 1000
    // bytes arrive at once with a 300-byte header, 512 are taken in, the 212 after the header are
    // fed as 10 records and 12 spare bytes, and the other 488 follow, their first 8 completing the
    // split record.
    const std::size_t room = CHUNK_INDEX_HEADER_MAX - pending_.size();
    pending_.append(bytes.substr(0, room));
    if (std::count(pending_.begin(), pending_.end(), '\n') < HEADER_LINES) {
      if (pending_.size() >= CHUNK_INDEX_HEADER_MAX) return refuse("header too long");
      return true;
    }
    // The header ends at its seventh line; the bytes after it are records.
    std::size_t end = 0;
    for (int k = 0; k < HEADER_LINES; ++k) end = pending_.find('\n', end) + 1;
    const std::string tail = pending_.substr(end);
    pending_.resize(end);
    const std::string header_text = std::move(pending_);
    // The recursive feed(tail) reuses pending_ for a partial record, so the header text has to be
    // out of it by then.
    pending_.clear();
    if (!parse_header(header_text) || !feed(tail)) return false;
    return bytes.size() <= room || feed(bytes.substr(room));
  }
  auto p = reinterpret_cast<const unsigned char*>(bytes.data());
  std::size_t n = bytes.size();
  if (!pending_.empty()) {
    // Completes the record that the previous piece left unfinished before reading whole ones
    // straight from the buffer.
    const std::size_t need = std::min(n, CHUNK_RECORD_SIZE - pending_.size());
    pending_.append(bytes.substr(0, need));
    p += need;
    n -= need;
    if (pending_.size() < CHUNK_RECORD_SIZE) return true;
    const std::string record = std::move(pending_);
    pending_.clear();
    if (!take_record(reinterpret_cast<const unsigned char*>(record.data()))) return false;
  }
  for (; n >= CHUNK_RECORD_SIZE; p += CHUNK_RECORD_SIZE, n -= CHUNK_RECORD_SIZE)
    if (!take_record(p)) return false;
  if (n > 0) {
    // A few stray bytes would never fill a record and so never reach take_record's own check; they
    // are refused here.
    if (records_ == header_.chunks) return refuse("bytes after the last chunk");
    pending_.assign(reinterpret_cast<const char*>(p), n);
  }
  return true;
}

bool ChunkIndexParser::finish() {
  if (state_ == State::Refused) return false;
  if (state_ == State::Header) return refuse("header cut short");
  if (!pending_.empty() || records_ != header_.chunks) return refuse("index cut short");
  // Passing each record's checks is not enough: three chunks of 8192 fit the count allowed for
  // 300000 bytes but cover only 24576.
  if (covered_ != header_.size) return refuse("chunks do not add up to the file size");
  return true;
}

std::optional<ChunkIndex> parse_chunk_index(std::string_view text, std::string* error, const ChunkerParams& params) {
  ChunkIndex index;
  ChunkIndexParser parser([&](std::uint64_t, const ChunkRecord& r) { index.records.push_back(r); }, params);
  if (!parser.feed(text) || !parser.finish()) {
    if (error) *error = parser.error();
    return std::nullopt;
  }
  index.header = parser.header();
  return index;
}

// The chunker and the hash must have seen the same bytes whenever emit() runs; `offset` is where
// the current chunk starts. emit() relies on sha.finish() leaving the hash ready for the next
// chunk, as nothing else restarts it.
struct ChunkDigester::Impl {
  OnChunk on_chunk;
  Chunker chunker;
  platform::Sha256 sha;
  std::uint64_t offset = 0;

  Impl(OnChunk f, const ChunkerParams& params) : on_chunk(std::move(f)), chunker(params) {}
  void emit(std::uint32_t length) {
    ChunkRecord r;
    r.length = length;
    const platform::Sha256::Digest full = sha.finish();
    std::copy(full.begin(), full.begin() + r.digest.size(), r.digest.begin());
    on_chunk(offset, r);
    offset += length;
  }
};

ChunkDigester::ChunkDigester(OnChunk on_chunk, const ChunkerParams& params)
    : impl_(std::make_unique<Impl>(std::move(on_chunk), params)) {}
ChunkDigester::~ChunkDigester() = default;

void ChunkDigester::feed(const void* data, std::size_t size) {
  auto p = static_cast<const unsigned char*>(data);
  while (size > 0) {
    // scan() stops right after a cut, so the hash takes in exactly the chunk's bytes before emit()
    // closes it. The length comes from last_length(), not `n`, since the chunk may have begun in
    // an earlier call.
    const std::size_t n = impl_->chunker.scan(p, size);
    impl_->sha.update(p, n);
    p += n;
    size -= n;
    if (impl_->chunker.cut()) impl_->emit(impl_->chunker.last_length());
  }
}

void ChunkDigester::finish() {
  // Input that ended on a cut, or was empty, leaves 0 here, so no empty record is made, which the
  // parser would refuse.
  if (const std::uint32_t last = impl_->chunker.finish(); last > 0) impl_->emit(last);
  impl_->offset = 0;
}

}  // namespace quelvar::patch
