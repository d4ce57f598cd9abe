// Threads: the caller starts the workers and only joins them. Workers take
// entries by an atomic index in list order; `checked`, `verified` and
// `to_download` are guarded by the pass's mutex; each error slot is written
// by the one worker that ran that check and read by the caller after joining.
#include "patch/verify.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "app/settings.h"
#include "patch/update_list.h"
#include "platform/digest.h"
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

CheckResult verify_single(const UpdateEntry& entry, const std::string& game_dir) {
  CheckResult result{entry, true};
  try {
    const fs::path path = util::to_path(game_dir) / util::to_path(local_name_of(entry.file));
    std::error_code ec;
    if (!fs::exists(path, ec) || ec) return result;
    if (entry.size > 0) {
      const auto actual = fs::file_size(path, ec);
      if (ec || actual != static_cast<std::uintmax_t>(entry.size)) return result;
    }
    if (entry.hash.size() >= 8) {
      // A file that cannot be read counts as a mismatch, through the catch below.
      result.needs_download = util::to_lower_ascii(md5_file(util::path_text(path))) != util::to_lower_ascii(entry.hash);
      return result;
    }
    result.needs_download = false;
  } catch (...) {
    result.needs_download = true;
  }
  return result;
}

VerifyResult run_verify_pass(const std::vector<UpdateEntry>& entries,
                             const std::function<bool(const UpdateEntry&)>& needs_download,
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
        needs = needs_download(entries[i]);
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

VerifyResult verify_entries(const std::vector<UpdateEntry>& entries, const std::string& game_dir,
                            const VerifyProgress& progress, int workers) {
  return run_verify_pass(
      entries, [&game_dir](const UpdateEntry& entry) { return verify_single(entry, game_dir).needs_download; },
      progress, workers);
}

}  // namespace quelvar::patch
