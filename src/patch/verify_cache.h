// The verification cache: the digests of game files whose stamps (size,
// times, identity) have not changed since they were last hashed, kept in
// VERIFY_CACHE_FILE in the game folder. It only spares reading a file; every
// answer is the one a full hash would give.
//
// Threads: one VerifyCache serves one pass; its workers call find and record
// at once, under the cache's mutex. Two writers of the file (a check and a
// run of another launcher on the same folder) each replace it whole, and the
// last rename wins; every entry it holds is still checked against the file's
// stamps before it is believed.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "patch/update_entry.h"
#include "patch/verify.h"
#include "platform/file_stamp.h"

namespace quelvar::patch {

// A file whose change time is less than this before its reading began could
// still be written within the same clock tick without its stamps showing it,
// so its digest is not recorded. Two seconds cover FAT-like coarse clocks.
inline constexpr std::int64_t VERIFY_CACHE_SETTLE_NS = 2'000'000'000;
// A cache file larger than this is not read, and none larger is written.
inline constexpr std::uint64_t VERIFY_CACHE_MAX_BYTES = 64ull << 20;

class VerifyCache {
 public:
  struct Record {
    platform::FileStamp stamp;
    std::string digest;  // 32 lower-case hexadecimal characters
  };

  // An empty cache: finds nothing, records what it is given.
  VerifyCache() = default;
  // Reads the cache in `game_dir`, keeping only the local names of `entries`.
  // A missing, damaged, oversized or foreign (other launcher version or
  // platform) file reads as empty; never throws.
  VerifyCache(const std::string& game_dir, const std::vector<UpdateEntry>& entries);
  VerifyCache(const VerifyCache&) = delete;
  VerifyCache& operator=(const VerifyCache&) = delete;

  // The digest recorded under `local_name` with exactly `stamp`; a found
  // record is kept for the next save.
  std::optional<std::string> find(const std::string& local_name, const platform::FileStamp& stamp);
  // Records the digest of a file read from `read_started_ns` on, whose stamp
  // was `stamp` before and after the reading; a stamp too recent to be sure
  // of is left out.
  void record(const std::string& local_name, const platform::FileStamp& stamp, std::string digest,
              std::int64_t read_started_ns);
  // Replaces the cache file with the records found or recorded since
  // construction; an unchanged folder leaves it as it is. A failure only
  // costs time at the next check: never throws.
  void save(const std::string& game_dir) const;

  std::int64_t hits() const { return hits_.load(); }
  std::size_t kept() const;
  // Tests use 0: their files are all brand new.
  std::int64_t settle_ns = VERIFY_CACHE_SETTLE_NS;

 private:
  mutable std::mutex mutex_;
  std::unordered_map<std::string, Record> loaded_;
  std::unordered_map<std::string, Record> kept_;
  // Whether the file holds anything but what kept_ will: records of other
  // names, or none yet for what was recorded.
  bool file_differs_ = true;
  bool recorded_ = false;
  std::atomic<std::int64_t> hits_{0};
};

// The cache file's whole text for `records`, and its strict reading: nullopt
// for anything that is not exactly such a text of this launcher and platform.
std::string verify_cache_text(const std::unordered_map<std::string, VerifyCache::Record>& records);
std::optional<std::unordered_map<std::string, VerifyCache::Record>> parse_verify_cache(std::string_view text);

// verify_single with `cache`: an unchanged file takes its recorded digest,
// any other is hashed and, when it held still, recorded.
CheckResult verify_single(const UpdateEntry& entry, const std::string& game_dir, VerifyCache& cache);

// verify_entries through the game folder's cache, which it then rewrites
// with what the pass found.
VerifyResult verify_entries_cached(const std::vector<UpdateEntry>& entries, const std::string& game_dir,
                                   const VerifyProgress& progress, int workers = VERIFY_WORKERS);

// Drops the records of `entries` from the game folder's cache: files a run
// replaced or failed to place are hashed again at the next check.
void forget_cached(const std::string& game_dir, const std::vector<UpdateEntry>& entries);

}  // namespace quelvar::patch
