/*
 * Checks the keys kept as files in the user's state folder: one 32-byte key per name, made on
 * first use and read back after that.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/files/files.h"
#include "platform/user_state/user_state.h"
#include "support/temp_dir.h"
#include "util/path.h"

namespace fs = std::filesystem;
namespace platform = quelvar::platform;
using quelvar::testing::TempDir;

namespace {

// Points the state folder at a temporary one for the length of a test. dir must stay declared
// before folder, which is built from it. The destructor clears the setting before dir is
// destroyed.
struct UserState {
  TempDir dir;
  const std::string folder = dir / "state";
  UserState() { platform::use_user_state_folder_for_tests(folder); }
  ~UserState() { platform::use_user_state_folder_for_tests({}); }
};

TEST(UserStateKey, MadeOnceRandomAndPrivateThenReadBack) {
  UserState state;
  const std::string key = platform::user_state_key("a.key");
  EXPECT_EQ(key.size(), 32u);
  EXPECT_EQ(platform::user_state_key("a.key"), key);
  EXPECT_NE(platform::user_state_key("b.key"), key);
  EXPECT_EQ(quelvar::testing::read_file(quelvar::util::to_path(state.folder) / "a.key"), key);
  EXPECT_FALSE(platform::others_may_access(state.folder + "/a.key"));
}

TEST(UserStateKey, AKeyFileThatIsNotAWholePrivateKeyIsRefused) {
  UserState state;
  platform::user_state_folder();
  const fs::path path = quelvar::util::to_path(state.folder) / "k.key";
  // Five bytes instead of 32: the call must throw, not use them or make a new key.
  quelvar::testing::write_file(path, "short");
  EXPECT_THROW(platform::user_state_key("k.key"), std::runtime_error);
}

}  // namespace
