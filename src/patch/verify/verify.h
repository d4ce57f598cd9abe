// Local verification: is each listed file present, of the listed size and
// digest? One parallel pass over the whole list, with progress.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "patch/list/update_entry.h"

namespace quelvar::platform {
class GameFolder;
struct FileLook;
}  // namespace quelvar::platform

namespace quelvar::patch {

class VerifyCache;

// min(8, logical processors); 4 when the count is unknown (0).
int verify_workers_for(unsigned processors);
// Worker threads of one pass on this machine.
extern const int VERIFY_WORKERS;

// MD5 of the file's content in lower-case hex, read CHUNK_SIZE at a time.
// Throws std::runtime_error when the file cannot be opened or read.
std::string md5_file(const std::string& path);

struct CheckResult {
  UpdateEntry entry;
  bool needs_download = false;
};

// Never throws: whatever cannot be read counts as a mismatch.
CheckResult verify_single(const UpdateEntry& entry, const std::string& game_dir);

// The same check of the entry at `index` of the list `cache` was read for,
// `local_name` its local name, under the opened game folder: one look at the
// file, and its content read only when `cache` holds no digest for exactly
// what the look saw. A file read whole and unchanged meanwhile is recorded in
// `cache`. `cache` may be null. `seen`, when given, is that look taken
// already. Never throws.
bool needs_download(const UpdateEntry& entry, const std::string& local_name, const platform::GameFolder& folder,
                    VerifyCache* cache, std::size_t index, const platform::FileLook* seen = nullptr);

struct VerifyResult {
  std::vector<UpdateEntry> to_download;  // in the order the checks finished
  std::int64_t verified = 0;
};

// Called with (finished checks, total) at every 50th finished check and at
// the last, from worker threads, possibly out of order.
using VerifyProgress = std::function<void(std::int64_t checked, std::int64_t total)>;

// verify_single on every entry, `workers` at a time. When a check throws,
// the first such error in list order is rethrown after every check finished.
VerifyResult verify_entries(const std::vector<UpdateEntry>& entries, const std::string& game_dir,
                            const VerifyProgress& progress, int workers = VERIFY_WORKERS);

// The same pass with `needs_download` in place of verify_single.
VerifyResult run_verify_pass(const std::vector<UpdateEntry>& entries,
                             const std::function<bool(const UpdateEntry&)>& needs_download,
                             const VerifyProgress& progress, int workers);
// The same, with the entry's position in the list.
VerifyResult run_verify_pass_at(const std::vector<UpdateEntry>& entries,
                                const std::function<bool(std::size_t index)>& needs_download,
                                const VerifyProgress& progress, int workers);

// verify_entries with `cache` (null: none), read for `entries`.
VerifyResult verify_entries_with(const std::vector<UpdateEntry>& entries, const std::string& game_dir,
                                 VerifyCache* cache, const VerifyProgress& progress, int workers);

}  // namespace quelvar::patch
