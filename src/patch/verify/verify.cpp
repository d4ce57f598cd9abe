// Threads: the caller starts the workers and only joins them. Workers take
// entries by an atomic index in list order; `checked`, `verified` and
// `to_download` are guarded by the pass's mutex; each error slot is written
// by the one worker that ran that check and read by the caller after joining.
#include "patch/verify/verify.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <exception>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <type_traits>

#include "app/settings.h"
#include "patch/list/update_list.h"
#include "patch/verify/verify_cache.h"
#include "platform/crypto/digest.h"
#include "platform/files/game_folder.h"
#include "util/path.h"
#include "util/text.h"

namespace fs = std::filesystem;

namespace quelvar::patch {

int verify_workers_for(unsigned processors) {
  if (processors == 0) return 4;
  return static_cast<int>(std::min(processors, 8u));
}

const int VERIFY_WORKERS = verify_workers_for(std::thread::hardware_concurrency());

std::string md5_file(const std::string& path) {
  // Opened by its path, not by the text: on Windows that is the wide name,
  // so a name outside the ANSI code page is found.
  std::ifstream file;
  // Large reads go straight into our buffer; a stream buffer would only add a copy.
  file.rdbuf()->pubsetbuf(nullptr, 0);
  file.open(util::to_path(path), std::ios::binary);
  if (!file) throw std::runtime_error("No se pudo abrir " + path);
  auto chunk = std::make_unique_for_overwrite<char[]>(CHUNK_SIZE);
  platform::Md5 md5;
  while (file) {
    file.read(chunk.get(), static_cast<std::streamsize>(CHUNK_SIZE));
    md5.update(chunk.get(), static_cast<std::size_t>(file.gcount()));
  }
  if (file.bad()) throw std::runtime_error("No se pudo leer " + path);
  return md5.hex_digest();
}

namespace {

// One reading buffer and digest per worker thread, kept from file to file: a
// pass over many small files would otherwise spend its time allocating.
struct Reading {
  std::unique_ptr<char[]> chunk = std::make_unique_for_overwrite<char[]>(CHUNK_SIZE);
  platform::Md5 md5;
};

// With `size` known, reads exactly that much: the stamp taken after the
// reading tells a file that grew or shrank meanwhile, and the read that would
// only find the end is saved.
std::string md5_of(platform::GameFileReader& reader, std::optional<std::uint64_t> size) {
  thread_local Reading reading;
  try {
    std::uint64_t left = size.value_or(UINT64_MAX);
    while (left > 0) {
      const std::size_t got =
          reader.read(reading.chunk.get(), static_cast<std::size_t>(std::min<std::uint64_t>(CHUNK_SIZE, left)));
      if (got == 0) break;
      reading.md5.update(reading.chunk.get(), got);
      left -= got;
    }
  } catch (...) {
    reading.md5.hex_digest();  // starts the digest over for the next file
    throw;
  }
  return reading.md5.hex_digest();
}

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool same_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (lower(a[i]) != lower(b[i])) return false;
  return true;
}

}  // namespace

bool needs_download(const UpdateEntry& entry, const std::string& local_name, const platform::GameFolder& folder,
                    VerifyCache* cache, std::size_t index, const platform::FileLook* seen) {
  try {
    const bool has_digest = entry.hash.size() >= 8;
    const auto listed_size = static_cast<std::uint64_t>(entry.size);
    if (cache != nullptr) cache->wait_ready();
    if (!has_digest || (cache != nullptr && cache->has(index))) {
      // One look answers a file without a digest, and one the cache knows.
      const platform::FileLook look = seen != nullptr ? *seen : folder.look(local_name);
      if (look.kind == platform::FileLook::Missing) return true;
      if (entry.size > 0 && (look.kind != platform::FileLook::Regular || look.size != listed_size)) return true;
      if (!has_digest) return false;
      if (look.stamp) {
        if (const auto digest = cache->find(index, *look.stamp)) return !same_ignoring_case(*digest, entry.hash);
      }
    }
    // The clock is read before the first stamp: a write after it moves the
    // change time past any time recorded.
    const std::int64_t started = platform::file_time_now_ns();
    auto reader = folder.open_read(local_name);
    if (!reader) return true;
    const auto before = reader->stamp();
    if (entry.size > 0 && (before ? before->size : reader->size()) != listed_size) return true;
    if (!before) return !same_ignoring_case(md5_of(*reader, std::nullopt), entry.hash);
    const std::string digest = md5_of(*reader, before->size);
    // A file that changed while it was read is fetched again, as one found
    // damaged would be.
    if (reader->stamp() != before) return true;
    if (cache != nullptr) cache->record(index, *before, digest, started);
    return !same_ignoring_case(digest, entry.hash);
  } catch (...) {
    // A link on the way, a read that failed: the file is fetched again.
    return true;
  }
}

CheckResult verify_single(const UpdateEntry& entry, const std::string& game_dir) {
  CheckResult result{entry, true};
  try {
    const platform::GameFolder folder(game_dir);
    result.needs_download = needs_download(entry, local_name_of(entry.file), folder, nullptr, 0);
  } catch (...) {
    // No game folder: nothing in it is good.
  }
  return result;
}

VerifyResult run_verify_pass(const std::vector<UpdateEntry>& entries,
                             const std::function<bool(const UpdateEntry&)>& needs_download,
                             const VerifyProgress& progress, int workers) {
  return run_verify_pass_at(
      entries, [&](std::size_t index) { return needs_download(entries[index]); }, progress, workers);
}

VerifyResult run_verify_pass_at(const std::vector<UpdateEntry>& entries,
                                const std::function<bool(std::size_t index)>& needs_download,
                                const VerifyProgress& progress, int workers) {
  VerifyResult result;
  if (entries.empty()) return result;
  const auto total = static_cast<std::int64_t>(entries.size());
  std::mutex pass_mutex;
  std::int64_t checked = 0;
  std::vector<std::exception_ptr> errors(entries.size());
  std::atomic<std::size_t> next{0};

  auto work = [&] {
    for (;;) {
      const std::size_t i = next.fetch_add(1, std::memory_order_relaxed);
      if (i >= entries.size()) return;
      bool needs = false;
      try {
        needs = needs_download(i);
      } catch (...) {
        errors[i] = std::current_exception();  // not counted
        continue;
      }
      std::int64_t count = 0;
      {
        std::lock_guard lock(pass_mutex);
        count = ++checked;
        if (needs)
          result.to_download.push_back(entries[i]);
        else
          ++result.verified;
      }
      if (progress && (count % 50 == 0 || count == total)) {
        // A progress display that fails must not end the pass.
        try {
          progress(count, total);
        } catch (...) {
        }
      }
    }
  };

  const std::size_t wanted = std::min<std::size_t>(static_cast<std::size_t>(std::max(workers, 1)), entries.size());
  std::vector<std::thread> threads;
  threads.reserve(wanted);
  try {
    for (std::size_t k = 0; k < wanted; ++k) threads.emplace_back(work);
  } catch (...) {
    // The workers already running take every entry; without any, give up.
    if (threads.empty()) throw;
  }
  // Joined, never detached: the entries and the counters live on this stack.
  for (std::thread& t : threads) t.join();

  for (const std::exception_ptr& error : errors)
    if (error) std::rethrow_exception(error);
  return result;
}

VerifyResult verify_entries_with(const std::vector<UpdateEntry>& entries, const std::string& game_dir,
                                 VerifyCache* cache, const VerifyProgress& progress, int workers) {
  // Opened once for the pass, or held from start-up: each folder in it is
  // then opened once too.
  std::shared_ptr<platform::GameFolder> folder;
  try {
    folder = platform::GameFolder::shared(game_dir);
  } catch (...) {
    // No game folder: every file is missing.
  }
  // While the cache is still being read, the workers look at the files ahead
  // (most of a check of an unchanged folder is those looks) and decide once
  // it is read.
  const std::size_t count = entries.size();
  const bool ahead = folder && cache != nullptr && !cache->ready();
  // Only the looks taken get memory: the rest of the array is never touched.
  static_assert(std::is_trivially_destructible_v<platform::FileLook>);
  std::unique_ptr<std::byte[]> look_space;
  platform::FileLook* looks = nullptr;
  std::unique_ptr<std::atomic<bool>[]> looked;
  std::atomic<std::size_t> next_ahead{0};
  if (ahead) {
    look_space = std::make_unique_for_overwrite<std::byte[]>(count * sizeof(platform::FileLook));
    looks = reinterpret_cast<platform::FileLook*>(look_space.get());
    looked = std::make_unique<std::atomic<bool>[]>(count);
  }
  return run_verify_pass_at(
      entries,
      [&](std::size_t index) {
        if (!folder) return true;
        if (cache == nullptr)
          return needs_download(entries[index], local_name_of(entries[index].file), *folder, nullptr, index);
        const platform::FileLook* seen = nullptr;
        if (ahead) {
          while (!cache->ready()) {
            const std::size_t at = next_ahead.fetch_add(1, std::memory_order_relaxed);
            if (at >= count) break;
            try {
              new (&looks[at]) platform::FileLook(folder->look(cache->local_name(at)));
              looked[at].store(true, std::memory_order_release);
            } catch (...) {
              // The check of that entry meets the error again.
            }
          }
          if (looked[index].load(std::memory_order_acquire)) seen = std::launder(&looks[index]);
        }
        return needs_download(entries[index], cache->local_name(index), *folder, cache, index, seen);
      },
      progress, workers);
}

VerifyResult verify_entries(const std::vector<UpdateEntry>& entries, const std::string& game_dir,
                            const VerifyProgress& progress, int workers) {
  return verify_entries_with(entries, game_dir, nullptr, progress, workers);
}

}  // namespace quelvar::patch
