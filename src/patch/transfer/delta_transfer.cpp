#include "patch/transfer/delta_transfer.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>
#include <unordered_set>
#include <vector>

#include "app/settings.h"
#include "net/https.h"
#include "patch/delta/chunk_index.h"
#include "patch/delta/chunk_index_fetch.h"
#include "patch/delta/delta_plan.h"
#include "patch/transfer/resume.h"
#include "patch/transfer/transfer.h"
#include "platform/crypto/digest.h"
#include "platform/files/files.h"
#include "util/text.h"

namespace quelvar::patch {

namespace {

// Ranges in flight at once, each on a connection of its own: enough to keep
// a player's link busy across its round trips.
constexpr std::size_t FETCHERS = 4;
// The most bytes one range request asks for, and how many such pieces may
// wait in memory for their turn to be written: the memory a delta takes
// beyond its chunk lists, whatever the file's size.
constexpr std::uint64_t PIECE_MAX = 512 * 1024;
constexpr std::size_t WINDOW = 2 * FETCHERS;
// Local bytes between two ranges that are fetched with them rather than
// cost a request of their own.
constexpr std::uint64_t GAP_MAX = 32 * 1024;
constexpr std::size_t READ_PIECE = 1 << 20;
// How often the new file's bytes are sent on to disk while it is built.
constexpr std::uint64_t WRITE_BACK_EVERY = 64 << 20;
// From this size the old file is cut by two threads.
constexpr std::uint64_t SPLIT_MIN = 16 << 20;

// A reason to take the whole file instead.
class NoDelta : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

bool is_platform_stop(const std::exception& e) {
  return dynamic_cast<const platform::DiskFull*>(&e) != nullptr ||
         dynamic_cast<const platform::CrossesLink*>(&e) != nullptr;
}

std::optional<std::uint64_t> number(std::string_view text) {
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

// "bytes <first>-<last>/<total>" exactly, the total holding at least `least`.
bool range_is(std::string_view content_range, std::uint64_t first, std::uint64_t last, std::uint64_t least) {
  if (!content_range.starts_with("bytes ")) return false;
  content_range.remove_prefix(6);
  const std::size_t dash = content_range.find('-'), slash = content_range.find('/');
  if (dash == std::string_view::npos || slash == std::string_view::npos || slash < dash) return false;
  const auto a = number(content_range.substr(0, dash));
  const auto b = number(content_range.substr(dash + 1, slash - dash - 1));
  const auto total = number(content_range.substr(slash + 1));
  return a && b && total && *a == first && *b == last && *total >= least;
}

// The delta builds of the process, at most DELTA_AT_ONCE at once: each
// holds its pieces, its chunk lists and FETCHERS connections. Guarded by
// `mutex`.
struct DeltaSlots {
  std::mutex mutex;
  std::condition_variable freed;
  std::size_t running = 0;
  std::size_t most = 0;
};

DeltaSlots& delta_slots() {
  static DeltaSlots slots;
  return slots;
}

// One build's slot, taken for its whole length; waits while all are taken.
class DeltaSlot {
 public:
  DeltaSlot() {
    DeltaSlots& slots = delta_slots();
    std::unique_lock lock(slots.mutex);
    waited_ = slots.running >= DELTA_AT_ONCE;
    slots.freed.wait(lock, [&] { return slots.running < DELTA_AT_ONCE; });
    ++slots.running;
    slots.most = std::max(slots.most, slots.running);
  }
  ~DeltaSlot() {
    DeltaSlots& slots = delta_slots();
    std::lock_guard lock(slots.mutex);
    --slots.running;
    slots.freed.notify_one();
  }
  DeltaSlot(const DeltaSlot&) = delete;
  DeltaSlot& operator=(const DeltaSlot&) = delete;
  bool waited() const { return waited_; }

 private:
  bool waited_ = false;
};

using DigestSet = std::unordered_set<std::array<unsigned char, 16>, ChunkDigestHash>;

// What the threads cutting the old file share: when to stop, and, once the
// index is in, how much of what they cut the new file holds. A file that
// has nothing in common with the new one (every byte new) is known after a
// quarter of it, not at its end.
struct Cutting {
  std::atomic<bool> stop{false};
  std::atomic<bool> disjoint{false};  // stopped because nothing matched
  std::atomic<const DigestSet*> wanted{nullptr};
  std::atomic<std::uint64_t> looked{0}, found{0};
  std::uint64_t give_up_after = 0;

  void take(const ChunkRecord& r) {
    const DigestSet* set = wanted.load(std::memory_order_acquire);
    if (set == nullptr) return;
    const std::uint64_t seen = looked.fetch_add(r.length, std::memory_order_relaxed) + r.length;
    if (set->contains(r.digest)) {
      found.fetch_add(r.length, std::memory_order_relaxed);
    } else if (seen >= give_up_after && found.load(std::memory_order_relaxed) == 0) {
      disjoint = true;
      stop = true;
    }
  }
};

// Bytes [begin, end) of the old file cut and digested: where each chunk sits.
LocalChunks chunk_local(const platform::GameFileReader& old, std::uint64_t begin, std::uint64_t end, Cutting& cutting) {
  LocalChunks local;
  local.reserve(static_cast<std::size_t>((end - begin) / (24 * 1024) + 1));
  ChunkDigester digester([&](std::uint64_t offset, const ChunkRecord& r) {
    local.try_emplace(r.digest, LocalChunk{begin + offset, r.length});
    cutting.take(r);
  });
  std::vector<char> buffer(READ_PIECE);
  for (std::uint64_t at = begin; at < end && !cutting.stop.load(std::memory_order_relaxed);) {
    const std::size_t n =
        old.read_at(at, buffer.data(), static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), end - at)));
    if (n == 0) throw NoDelta("the old file got shorter");
    digester.feed(buffer.data(), n);
    at += n;
  }
  digester.finish();
  return local;
}

// The whole old file: a big one in two halves at once. Cuts are made by
// content, so past its first chunk or two the second half is cut as one
// pass would cut it: the split costs a chunk's worth of matches at most.
LocalChunks chunk_local(const platform::GameFileReader& old, std::uint64_t size, Cutting& cutting) {
  if (size < SPLIT_MIN || std::thread::hardware_concurrency() < 2) return chunk_local(old, 0, size, cutting);
  const std::uint64_t half = size / 2;
  LocalChunks second;
  std::exception_ptr failure;
  std::thread other([&] {
    try {
      second = chunk_local(old, half, size, cutting);
    } catch (...) {
      failure = std::current_exception();
    }
  });
  LocalChunks first;
  try {
    first = chunk_local(old, 0, half, cutting);
  } catch (...) {
    other.join();
    throw;
  }
  other.join();
  if (failure) std::rethrow_exception(failure);
  first.reserve(first.size() + second.size());
  for (const auto& [digest, where] : second) first.try_emplace(digest, where);
  return first;
}

// One range request's worth of a fetch: whole chunks, except that the first
// may have begun in a kept part (its bytes before the piece are not here,
// so that chunk is left to the final MD5).
struct Piece {
  std::uint64_t source = 0;  // in dl.php's answer
  std::uint64_t length = 0;
  std::size_t first_chunk = 0;
  std::uint64_t skip = 0;  // bytes of the first chunk before the piece
  std::string bytes;
  bool ready = false;
};

// Cuts the plan's fetches into pieces at chunk boundaries.
std::vector<Piece> pieces_of(const std::vector<DeltaStep>& steps, const std::vector<ChunkRecord>& records,
                             const std::vector<std::uint64_t>& starts) {
  std::vector<Piece> pieces;
  for (const DeltaStep& step : steps) {
    if (step.kind != DeltaStep::Kind::Fetch) continue;
    std::uint64_t at = step.offset;
    const std::uint64_t end = step.offset + step.length;
    // A step cut by a kept part starts inside or after its first chunk.
    std::size_t k = step.first_chunk;
    while (starts[k] + records[k].length <= at) ++k;
    while (at < end) {
      Piece piece;
      piece.source = step.source + (at - step.offset);
      piece.first_chunk = k;
      piece.skip = at - starts[k];
      std::uint64_t stop = std::min(end, starts[k] + records[k].length);
      ++k;
      while (k < records.size() && starts[k] < end && starts[k] + records[k].length - at <= PIECE_MAX) {
        stop = starts[k] + records[k].length;
        ++k;
      }
      stop = std::min(stop, end);
      piece.length = stop - at;
      pieces.push_back(std::move(piece));
      at = stop;
    }
  }
  return pieces;
}

// The fetchers and the writer: each fetcher takes the next piece not yet
// asked for while fewer than WINDOW wait to be written.
struct Fetches {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<Piece> pieces;
  std::size_t next = 0;     // the next piece to ask for
  std::size_t written = 0;  // pieces written so far
  std::string failure;      // the first fetch's fault
  std::atomic<bool> stop{false};

  void fail(const std::string& why) {
    std::lock_guard lock(mutex);
    if (failure.empty()) failure = why;
    stop = true;
    changed.notify_all();
  }
};

// GETs one piece's bytes, each chunk checked as its last byte arrives.
std::string fetch_piece(net::Connection& connection, const std::string& target, const Piece& piece,
                        const std::vector<ChunkRecord>& records, std::uint64_t answer_least,
                        const std::atomic<bool>& stop) {
  const std::uint64_t last = piece.source + piece.length - 1;
  const std::vector<std::string> headers = {
      "Connection: keep-alive", "Accept-Encoding: identity",
      "Range: bytes=" + std::to_string(piece.source) + "-" + std::to_string(last)};
  std::string body;
  std::string refused;
  std::size_t chunk = piece.first_chunk;
  std::uint64_t chunk_left = records[chunk].length - piece.skip;
  bool check = piece.skip == 0;
  platform::Sha256 sha;
  auto take = [&](const net::Response& head, std::string_view data) {
    if (stop.load(std::memory_order_relaxed)) {
      refused = "stopped";
      return false;
    }
    if (body.empty()) {
      // Anything but exactly the range asked for, uncoded: this server or
      // cache does not serve ranges as wanted.
      if (head.status != 206) {
        refused = "HTTP " + std::to_string(head.status) + " to a range";
        return false;
      }
      if (!head.content_encoding.empty() && head.content_encoding != "identity") {
        refused = "a range coded as " + head.content_encoding;
        return false;
      }
      if (!range_is(head.content_range, piece.source, last, answer_least)) {
        refused = "another range: " + util::first_chars(head.content_range, 80);
        return false;
      }
      body.reserve(piece.length);
    }
    if (data.size() > piece.length - body.size()) {
      refused = "a range longer than asked";
      return false;
    }
    body.append(data);
    while (!data.empty()) {
      const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(data.size(), chunk_left));
      if (check) sha.update(data.data(), n);
      data.remove_prefix(n);
      chunk_left -= n;
      if (chunk_left > 0) break;
      if (check) {
        const platform::Sha256::Digest digest = sha.finish();
        if (std::memcmp(digest.data(), records[chunk].digest.data(), records[chunk].digest.size()) != 0) {
          refused = "chunk " + std::to_string(chunk) + " differs from its digest";
          return false;
        }
      }
      check = true;
      if (++chunk < records.size()) chunk_left = records[chunk].length;
    }
    return true;
  };
  net::Response head;
  try {
    head = connection.get(target, headers, piece.length, take);
  } catch (const std::exception& e) {
    throw NoDelta(refused.empty() ? std::string(e.what()) : refused);
  }
  if (head.status != 206) throw NoDelta("HTTP " + std::to_string(head.status) + " to a range");
  if (body.size() != piece.length) throw NoDelta("a range shorter than asked");
  return body;
}

void run_fetcher(Fetches& fetches, const net::Server& server, const std::string& target,
                 const std::vector<ChunkRecord>& records, std::uint64_t answer_least,
                 const std::function<void(std::int64_t)>& on_bytes, std::atomic<std::int64_t>& received) {
  try {
    std::unique_ptr<net::Connection> connection;
    for (;;) {
      std::size_t i;
      {
        std::unique_lock lock(fetches.mutex);
        fetches.changed.wait(lock, [&] {
          return fetches.stop || fetches.next >= fetches.pieces.size() || fetches.next < fetches.written + WINDOW;
        });
        if (fetches.stop || fetches.next >= fetches.pieces.size()) return;
        i = fetches.next++;
      }
      const Piece& piece = fetches.pieces[i];
      std::string bytes;
      for (int tries = 0;; ++tries) {
        try {
          if (!connection) connection = std::make_unique<net::Connection>(server, TIMEOUT);
          bytes = fetch_piece(*connection, target, piece, records, answer_least, fetches.stop);
          break;
        } catch (const net::TransportError&) {
          // A dropped keep-alive connection costs a reconnect, not the delta.
          connection.reset();
          if (tries > 0) throw;
        }
      }
      received += static_cast<std::int64_t>(bytes.size());
      if (on_bytes) on_bytes(static_cast<std::int64_t>(bytes.size()));
      std::lock_guard lock(fetches.mutex);
      fetches.pieces[i].bytes = std::move(bytes);
      fetches.pieces[i].ready = true;
      fetches.changed.notify_all();
    }
  } catch (const std::exception& e) {
    fetches.fail(e.what());
  } catch (...) {
    fetches.fail("unexpected error");
  }
}

// Stops and joins the fetchers however the writer leaves.
struct FetcherPool {
  Fetches& fetches;
  std::vector<std::thread> threads;
  ~FetcherPool() {
    fetches.fail("stopped");
    for (std::thread& t : threads) t.join();
  }
};

// The new file's MD5, taken on a thread of its own from the pieces as they
// are written, so that digesting overlaps reading and writing. At most
// HASH_DEPTH pieces wait; their buffers are handed back for reuse.
class WrittenMd5 {
 public:
  explicit WrittenMd5(platform::Md5 start) : md5_(std::move(start)), thread_([this] { run(); }) {}
  ~WrittenMd5() { stop(); }
  WrittenMd5(const WrittenMd5&) = delete;
  WrittenMd5& operator=(const WrittenMd5&) = delete;

  // An empty buffer, with room from an earlier piece when one is free.
  std::string buffer() {
    std::lock_guard lock(mutex_);
    if (spare_.empty()) return std::string();
    std::string b = std::move(spare_.back());
    spare_.pop_back();
    return b;
  }
  void add(std::string bytes) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return queue_.size() < HASH_DEPTH; });
    queue_.push_back(std::move(bytes));
    changed_.notify_all();
  }
  std::string hex_digest() {
    stop();
    return md5_.hex_digest();
  }

 private:
  static constexpr std::size_t HASH_DEPTH = 8;

  void stop() {
    {
      std::lock_guard lock(mutex_);
      ending_ = true;
      changed_.notify_all();
    }
    if (thread_.joinable()) thread_.join();
  }
  void run() {
    for (;;) {
      std::string bytes;
      {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return ending_ || !queue_.empty(); });
        if (queue_.empty()) return;
        bytes = std::move(queue_.front());
        queue_.pop_front();
        changed_.notify_all();
      }
      md5_.update(bytes);
      bytes.clear();
      std::lock_guard lock(mutex_);
      if (spare_.size() < HASH_DEPTH) spare_.push_back(std::move(bytes));
    }
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::string> queue_;
  std::vector<std::string> spare_;
  bool ending_ = false;
  platform::Md5 md5_;
  std::thread thread_;  // last: it starts once the rest is ready
};

// Drops from `plan` what the kept part's first `kept` bytes already hold.
std::vector<DeltaStep> after_kept(const std::vector<DeltaStep>& steps, std::uint64_t kept) {
  std::vector<DeltaStep> rest;
  for (DeltaStep step : steps) {
    if (step.offset + step.length <= kept) continue;
    if (step.offset < kept) {
      const std::uint64_t cut = kept - step.offset;
      step.offset += cut;
      step.source += cut;
      step.length -= cut;
    }
    rest.push_back(step);
  }
  return rest;
}

DeltaResult build(const net::Server& server, platform::GameFolder& game, const std::string& name,
                  const std::string& tmp, const UpdateEntry& entry, const std::function<void(std::int64_t)>& on_bytes,
                  bool& touched) {
  DeltaResult result;
  std::optional<platform::GameFileReader> old = game.open_read(name);
  if (!old) throw NoDelta("the old file cannot be read");
  const std::uint64_t old_size = old->size();
  const auto size = static_cast<std::uint64_t>(entry.size);

  // The old file is cut while the index is on its way.
  Cutting cutting;
  cutting.give_up_after = old_size / 4;
  DigestSet wanted;
  LocalChunks local;
  std::string chunking_failure;
  std::thread chunker([&] {
    try {
      local = chunk_local(*old, old_size, cutting);
    } catch (const std::exception& e) {
      chunking_failure = e.what();
      if (chunking_failure.empty()) chunking_failure = "the old file cannot be read";
    } catch (...) {
      chunking_failure = "unexpected error";
    }
  });
  FetchedChunkIndex fetched;
  try {
    fetched = fetch_chunk_index(_get_conn(server), entry);
  } catch (const std::exception& e) {
    fetched.why_not = e.what();
  }
  if (fetched.index) {
    wanted.reserve(fetched.index->records.size());
    for (const ChunkRecord& r : fetched.index->records) wanted.insert(r.digest);
    cutting.wanted.store(&wanted, std::memory_order_release);
  } else {
    cutting.stop = true;
  }
  chunker.join();
  if (!fetched.index) throw NoDelta("no index: " + fetched.why_not);
  const ChunkIndex& index = *fetched.index;
  result.received = static_cast<std::int64_t>(chunk_index_header_text(index.header).size() +
                                              index.records.size() * CHUNK_RECORD_SIZE);
  if (on_bytes) on_bytes(result.received);
  if (!chunking_failure.empty()) throw NoDelta(chunking_failure);
  // Hardly anything in common: the whole transfer (gzip, resumable) serves better.
  if (cutting.disjoint) throw NoDelta("too little in common");

  // The one offset dl.php's answer can put a file at: none, or after the
  // one-member wrapper of an archive, whose member is the file's leaf name.
  const std::size_t slash = name.find_last_of("/\\");
  const std::uint64_t leaf = name.size() - (slash == std::string::npos ? 0 : slash + 1);
  if (index.header.offset != 0 && index.header.offset != 30 + leaf) throw NoDelta("an offset no answer has");

  std::vector<std::uint64_t> starts(index.records.size());
  for (std::uint64_t at = 0, k = 0; k < index.records.size(); at += index.records[k].length, ++k) starts[k] = at;
  DeltaPlan plan = plan_delta(index.header, index.records, local, GAP_MAX);
  local = LocalChunks();
  // Or too little, as the plan shows.
  if (plan.fetch_bytes > size / 10 * 9) throw NoDelta("too little in common");

  // From here on the temporary file is ours: a kept part of this version
  // is gone on with, anything else there is replaced.
  touched = true;
  std::optional<platform::NewFile> out;
  platform::Md5 start_md5;
  if (std::optional<KeptPart> kept = take_kept_part(game, tmp, entry)) {
    plan.steps = after_kept(plan.steps, kept->file.size());
    out.emplace(std::move(kept->file));
    start_md5 = std::move(kept->md5);
  } else {
    out.emplace(start_part(game, tmp, entry));
  }

  Fetches fetches;
  fetches.pieces = pieces_of(plan.steps, index.records, starts);
  const std::string target = download_target(entry);
  const std::uint64_t answer_least = index.header.offset + size;
  std::atomic<std::int64_t> received{0};
  {
    FetcherPool pool{fetches, {}};
    const std::size_t n = std::min(FETCHERS, fetches.pieces.size());
    for (std::size_t i = 0; i < n; ++i)
      pool.threads.emplace_back(
          [&] { run_fetcher(fetches, server, target, index.records, answer_least, on_bytes, received); });

    WrittenMd5 md5(std::move(start_md5));
    std::uint64_t unsent = 0;  // bytes written since the last write-back
    auto written = [&](std::size_t n) {
      unsent += n;
      if (unsent < WRITE_BACK_EVERY) return;
      out->start_write_back();
      unsent = 0;
    };
    for (const DeltaStep& step : plan.steps) {
      if (step.kind == DeltaStep::Kind::Copy) {
        for (std::uint64_t done = 0; done < step.length;) {
          if (fetches.stop) break;
          const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(READ_PIECE, step.length - done));
          std::string buffer = md5.buffer();
          buffer.resize(want);
          if (old->read_at(step.source + done, buffer.data(), want) != want) throw NoDelta("the old file got shorter");
          out->write(buffer);
          written(want);
          md5.add(std::move(buffer));
          done += want;
        }
      } else {
        // Only this thread moves `written` on: the piece to write next.
        for (std::uint64_t done = 0; done < step.length;) {
          std::string bytes;
          {
            std::unique_lock lock(fetches.mutex);
            Piece& piece = fetches.pieces[fetches.written];
            fetches.changed.wait(lock, [&] { return fetches.stop || piece.ready; });
            if (!piece.ready) break;
            bytes = std::move(piece.bytes);
            piece.bytes = std::string();
          }
          out->write(bytes);
          written(bytes.size());
          done += bytes.size();
          md5.add(std::move(bytes));
          std::lock_guard lock(fetches.mutex);
          ++fetches.written;
          fetches.changed.notify_all();
        }
      }
      std::lock_guard lock(fetches.mutex);
      if (!fetches.failure.empty()) throw NoDelta(fetches.failure);
    }
    result.received += received.load();
    out->close();
    if (md5.hex_digest() != util::to_lower_ascii(entry.hash)) throw NoDelta("the file built differs from the list");
  }
  result.built = true;
  return result;
}

}  // namespace

std::uint64_t delta_old_size_max(std::int64_t listed) {
  const std::uint64_t size = listed > 0 ? static_cast<std::uint64_t>(listed) : 0;
  const std::uint64_t limit = std::numeric_limits<std::uint64_t>::max();
  if (size > (limit - DELTA_OLD_SLACK) / 2) return limit;
  return 2 * size + DELTA_OLD_SLACK;
}

std::size_t delta_builds_most_at_once() {
  DeltaSlots& slots = delta_slots();
  std::lock_guard lock(slots.mutex);
  return slots.most;
}

bool delta_wanted(const platform::GameFolder& game, const std::string& name, const UpdateEntry& entry) {
  if (entry.size < DELTA_MIN_SIZE || entry.hash.size() != 32) return false;
  try {
    const platform::FileLook look = game.look(name);
    return look.kind == platform::FileLook::Regular && look.size > 0 &&
           static_cast<std::uint64_t>(look.size) <= delta_old_size_max(entry.size);
  } catch (const std::exception&) {
    return false;
  }
}

DeltaResult build_by_delta(const net::Server& server, platform::GameFolder& game, const std::string& name,
                           const std::string& tmp, const UpdateEntry& entry,
                           const std::function<void(std::int64_t)>& on_bytes) {
  bool touched = false;
  const DeltaSlot slot;
  // The thread's connection may have been closed by the server meanwhile.
  if (slot.waited()) _reset_conn();
  try {
    return build(server, game, name, tmp, entry, on_bytes, touched);
  } catch (const std::exception& e) {
    if (touched) drop_part(game, tmp);
    if (is_platform_stop(e)) throw;
    DeltaResult result;
    result.why_not = e.what();
    return result;
  }
}

}  // namespace quelvar::patch
