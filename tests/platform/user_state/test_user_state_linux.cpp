/*
 * Checks on Linux that a stored key is refused for how its file is kept, even when its content is
 * good. Both files hold 32 bytes, so length cannot be the cause.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/user_state/user_state.h"
#include "support/temp_dir.h"
#include "util/path.h"

namespace fs = std::filesystem;
namespace platform = quelvar::platform;
using quelvar::testing::TempDir;

namespace {

TEST(UserStateKey, AKeyOthersMayReadOrALinkIsRefused) {
  TempDir dir;
  const std::string folder = dir / "state";
  platform::use_user_state_folder_for_tests(folder);
  platform::user_state_folder();
  const fs::path path = quelvar::util::to_path(folder) / "k.key";
  struct State {
    State(const State&) = delete;
    // Needed because declaring the copy constructor, even as deleted, removes the implicit default
    // one. Declared after dir, the object resets the folder setting before dir is destroyed.
    State() = default;
    ~State() { platform::use_user_state_folder_for_tests({}); }
  } restore;
  // Readable by others: whatever it holds may be known.
  quelvar::testing::write_file(path, std::string(32, 'k'));
  fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_read);
  EXPECT_THROW(platform::user_state_key("k.key"), std::runtime_error);
  // A link in its place is not followed.
  fs::remove(path);
  quelvar::testing::write_file(dir / "elsewhere", std::string(32, 'k'));
  // The target is private to its owner, so only the link itself can cause the refusal.
  fs::permissions(quelvar::util::to_path(dir / "elsewhere"), fs::perms::owner_read | fs::perms::owner_write);
  fs::create_symlink(quelvar::util::to_path(dir / "elsewhere"), path);
  EXPECT_THROW(platform::user_state_key("k.key"), std::runtime_error);
}

}  // namespace
