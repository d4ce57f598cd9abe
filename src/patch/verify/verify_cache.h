// The verification cache: the digests of game files whose stamps (size,
// times, identity, USN) have not changed since the launcher last hashed them.
// It lives in the user's own folder (platform/user_state/user_state.h), one file per game
// folder named by the folder's identity, authenticated with HMAC-SHA-256
// under a random key of the user's beside it: whatever can write the game
// folder but not that folder (another user, a program sharing the game
// folder) cannot make it vouch for a file. It only spares reading a file;
// every answer is the one a full hash would give.
//
// Records sit in the order of the list they were written for, so a check of
// the same list matches them in one pass, without a map.
//
// Threads: one VerifyCache serves one pass; each worker touches only the
// slots of the entries it checks, so no lock is needed; the counters are
// atomic. Two writers of the file (a check and a run of another launcher on
// the same folder) each replace it whole, and the last rename wins; every
// record it holds is still checked against the file's stamps.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "patch/list/update_entry.h"
#include "patch/verify/verify.h"
#include "platform/files/file_stamp.h"

namespace quelvar::patch {

// A file whose change time is less than this before its reading began could
// still be written within the same clock tick without its stamps showing it,
// so its digest is not recorded. Two seconds cover FAT-like coarse clocks.
inline constexpr std::int64_t VERIFY_CACHE_SETTLE_NS = 2'000'000'000;
// A cache file larger than this is not read, and none larger is written.
inline constexpr std::uint64_t VERIFY_CACHE_MAX_BYTES = 64ull << 20;
// The user's key for the cache files, in the user's own folder.
inline constexpr std::string_view VERIFY_CACHE_KEY_FILE = "verify.key";

// Whether a stamp may vouch for a file at `now_ns`: where no USN tells
// changes apart, a time that is unset or later than now is one a program
// chose, and nothing it says is believed.
bool stamp_is_trusted(const platform::FileStamp& stamp, std::int64_t now_ns);

class VerifyCache {
 public:
  struct Record {
    platform::FileStamp stamp;
    std::string digest;  // 32 lower-case hexadecimal characters
  };
  using Records = std::vector<std::pair<std::string, Record>>;  // local name first, in list order

  // An empty cache: finds nothing, records nothing.
  VerifyCache() : ready_(true) {}
  // Reads the cache of `game_dir`, keeping only the local names of `entries`.
  // A missing, damaged, forged, oversized or foreign (other launcher version,
  // platform or folder) file reads as empty; never throws.
  VerifyCache(const std::string& game_dir, const std::vector<UpdateEntry>& entries);
  // The local names of `entries` only, the records left to load(): a pass
  // can look at files while the cache is read.
  explicit VerifyCache(const std::vector<UpdateEntry>& entries);
  VerifyCache(const VerifyCache&) = delete;
  VerifyCache& operator=(const VerifyCache&) = delete;

  // Reads the records of `game_dir` into a cache made for the entries only,
  // then tells ready(); once, from one thread. Never throws.
  void load(const std::string& game_dir);
  // Whether the records are read: has and find answer only then.
  bool ready() const { return ready_.load(std::memory_order_acquire); }
  void wait_ready() const;

  std::size_t size() const { return names_.size(); }
  // local_name_of the entry at `index`.
  const std::string& local_name(std::size_t index) const { return names_[index]; }
  // Whether a record was read for the entry at `index`.
  bool has(std::size_t index) const { return ready() && index < slots_.size() && slots_[index].state != Slot::Empty; }
  // The digest recorded for the entry at `index` with exactly `stamp`; a
  // found record is kept for the next save.
  std::optional<std::string_view> find(std::size_t index, const platform::FileStamp& stamp);
  // Records the digest of the entry at `index`, read from `read_started_ns`
  // on, whose stamp was `stamp` before and after the reading; a stamp too
  // recent or not trusted is left out.
  void record(std::size_t index, const platform::FileStamp& stamp, std::string_view digest,
              std::int64_t read_started_ns);
  // Replaces the cache file with the records found or recorded since
  // construction; an unchanged folder leaves it as it is. Removes an old
  // cache from the game folder. A failure only costs time at the next
  // check: never throws.
  void save(const std::string& game_dir) const;

  std::int64_t hits() const { return hits_.load(); }
  std::size_t kept() const;
  // Tests use 0: their files are all brand new.
  std::int64_t settle_ns = VERIFY_CACHE_SETTLE_NS;

 private:
  struct Slot {
    enum State : std::uint8_t { Empty, Loaded, Kept };
    platform::FileStamp stamp;
    std::array<char, 32> digest{};
    State state = Empty;
  };
  void load_records(const std::string& game_dir);
  void mark_ready();

  std::vector<std::string> names_;
  std::vector<Slot> slots_;
  std::atomic<bool> ready_{false};
  mutable std::mutex ready_mutex_;  // with ready_changed_, for wait_ready
  mutable std::condition_variable ready_changed_;
  std::int64_t opened_ns_ = 0;  // the clock when the cache was read
  // Whether the file holds anything but what an unchanged pass would keep:
  // records of other names or in another order.
  bool file_differs_ = true;
  std::size_t loaded_ = 0;
  std::atomic<bool> recorded_{false};
  std::atomic<std::int64_t> hits_{0};
};

// The cache text of `game_dir` (whose identity is `identity`) for
// `records`, sealed with `key`; and its strict reading: nullopt for anything
// that is not exactly such a text of this launcher, platform, folder and key.
std::string verify_cache_text(const VerifyCache::Records& records, std::string_view identity, std::string_view key);
std::optional<VerifyCache::Records> parse_verify_cache(std::string_view text, std::string_view identity,
                                                       std::string_view key);

// Where the cache of `game_dir` lives; nullopt when the folder's identity
// cannot be read. Throws when the user's folder cannot be found or made.
std::optional<std::string> verify_cache_path(const std::string& game_dir);
// Writes `records` as the cache of `game_dir`, sealed with the user's key.
// Throws std::runtime_error when it cannot.
void write_verify_cache(const std::string& game_dir, const VerifyCache::Records& records);

// verify_entries through the game folder's cache, which it then rewrites
// with what the pass found.
VerifyResult verify_entries_cached(const std::vector<UpdateEntry>& entries, const std::string& game_dir,
                                   const VerifyProgress& progress, int workers = VERIFY_WORKERS);

// Drops the records of `entries` from the game folder's cache: files a run
// replaced or failed to place are hashed again at the next check.
void forget_cached(const std::string& game_dir, const std::vector<UpdateEntry>& entries);

}  // namespace quelvar::patch
