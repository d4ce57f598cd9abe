// The per-user folder of a whole test program: a temporary folder of its
// own, so that what the launcher keeps per user (the verification cache, its
// key, accepted releases) never reaches the real home. Included by each
// suite whose tests run checks in the test process.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/user_state/user_state.h"
#include "support/temp_dir.h"

namespace quelvar::testing {

class PrivateUserState : public ::testing::Environment {
 public:
  void SetUp() override {
    folder_ = util::path_text(make_unique_folder("user-state"));
    platform::use_user_state_folder_for_tests(folder_);
  }
  void TearDown() override {
    platform::use_user_state_folder_for_tests({});
    std::error_code ignored;
    std::filesystem::remove_all(util::to_path(folder_), ignored);
  }
  const std::string& folder() const { return folder_; }

 private:
  std::string folder_;
};

inline PrivateUserState* const private_user_state =
    static_cast<PrivateUserState*>(::testing::AddGlobalTestEnvironment(new PrivateUserState));

// What a test that sets a folder of its own puts back when it ends.
inline std::string suite_user_state() { return private_user_state->folder(); }

}  // namespace quelvar::testing
