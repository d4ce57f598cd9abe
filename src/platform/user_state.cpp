#include "platform/user_state.h"

#include <mutex>

namespace quelvar::platform {

namespace {

std::mutex test_folder_mutex;
std::string test_folder;  // guarded by test_folder_mutex

}  // namespace

// Each platform's file gives the real folder.
std::string real_user_state_folder();
// Makes `folder` when missing, owner-only; throws the player's text.
void make_user_state_folder(const std::string& folder);

std::string user_state_folder() {
  std::string folder;
  {
    std::lock_guard lock(test_folder_mutex);
    folder = test_folder;
  }
  if (folder.empty()) return real_user_state_folder();
  make_user_state_folder(folder);
  return folder;
}

void use_user_state_folder_for_tests(const std::string& folder) {
  std::lock_guard lock(test_folder_mutex);
  test_folder = folder;
}

}  // namespace quelvar::platform
