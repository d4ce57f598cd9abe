// Times one verify_entries pass over a game folder against an update list;
// with --cache, the start-up check's pass through the folder's cache, kept
// in the per-user folder STATE_DIR (the benchmark's own, not the real one).
//   verify_bench [--cache STATE_DIR] GAME_DIR UPDATE_LIST [WORKERS]
// Prints "files=N bytes=B workers=W seconds=S to_download=K".
#include <chrono>
#include <cstdio>
#include <iostream>
#include <string>

#include "patch/list/update_list.h"
#include "patch/verify/verify.h"
#include "patch/verify/verify_cache.h"
#include "platform/user_state/user_state.h"
#include "util/text.h"

int main(int argc, char** argv) {
  const bool cached = argc > 2 && std::string(argv[1]) == "--cache";
  if (cached) {
    quelvar::platform::use_user_state_folder_for_tests(argv[2]);
    argc -= 2;
    argv += 2;
  }
  if (argc < 3 || argc > 4) {
    std::cerr << "usage: verify_bench [--cache STATE_DIR] GAME_DIR UPDATE_LIST [WORKERS]\n";
    return 2;
  }
  namespace patch = quelvar::patch;
  const std::string game_dir = argv[1];
  const int workers = argc == 4 ? std::stoi(argv[3]) : patch::VERIFY_WORKERS;
  const auto entries = patch::parse_update_list(argv[2]);
  std::int64_t bytes = 0;
  for (const auto& e : entries) bytes += e.size;

  const auto start = std::chrono::steady_clock::now();
  const auto pass = cached ? patch::verify_entries_cached(entries, game_dir, nullptr, workers)
                           : patch::verify_entries(entries, game_dir, nullptr, workers);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

  std::cout << "files=" << entries.size() << " bytes=" << bytes << " workers=" << workers
            << " seconds=" << quelvar::util::fixed(seconds, 3) << " to_download=" << pass.to_download.size() << "\n";
  return pass.to_download.empty() ? 0 : 1;
}
