/*
 * Drives the launcher's Api without a real window or server. Page calls go by name and JSON array
 * through call_operation, which refuses unlisted names and badly shaped arguments, while the state
 * tests call the Api's helpers directly. The last test runs the built console in a shell to see
 * where its configuration lands.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "app/api.h"
#include "app/operations.h"
#include "support/recording_window.h"

namespace fs = std::filesystem;
using quelvar::Api;
using quelvar::Json;

TEST(Operations, OnlyTheTenPageOperationsAreCallable) {
  Api api("/nonexistent");
  // Names of helpers and fields, and the empty name, must be refused before anything runs, since
  // the page supplies the name.
  for (const char* refused : {"set_window", "_run_update", "_log", "_js", "_track_bytes",
                              "_init_thread", "_get_active_rendering_mode", "game_dir", ""}) {
    EXPECT_FALSE(quelvar::is_operation(refused)) << refused;
    EXPECT_THROW(quelvar::call_operation(api, refused, Json::array()), quelvar::UnknownOperation)
        << refused;
  }
  // Pins the list's size, so exposing another operation to the page fails here until the count is
  // changed on purpose.
  EXPECT_EQ(quelvar::OPERATION_NAMES.size(), 10u);
  for (auto name : quelvar::OPERATION_NAMES) EXPECT_TRUE(quelvar::is_operation(name));
}

TEST(Operations, WindowOperationsActOnTheWindowAndAnswerNull) {
  Api api("/nonexistent");
  // Before the window is handed over they do nothing.
  EXPECT_EQ(quelvar::call_operation(api, "minimize_window", Json::array()), Json(nullptr));
  EXPECT_EQ(quelvar::call_operation(api, "close_window", Json::array()), Json(nullptr));
  quelvar::testing::RecordingWindow window;
  api.set_window(&window);
  quelvar::call_operation(api, "minimize_window", Json::array());
  EXPECT_EQ(window.minimized(), 1);
  quelvar::call_operation(api, "close_window", Json::array());
  EXPECT_TRUE(window.destroyed());
  api._log("after close");  // swallowed
}

TEST(Operations, ArgumentsOfTheWrongShapeFailTheCall) {
  Api api("/nonexistent");
  // Three wrong shapes: a missing argument, a number for the mode, and plain text for the spec.
  EXPECT_THROW(quelvar::call_operation(api, "set_rendering_mode", Json::array()),
               std::invalid_argument);
  EXPECT_THROW(quelvar::call_operation(api, "set_rendering_mode", Json::array({5})),
               std::invalid_argument);
  EXPECT_THROW(quelvar::call_operation(api, "save_spec", Json::array({"text"})),
               std::invalid_argument);
}

TEST(ApiState, SpeedSamplesKeepTheLastTen) {
  Api api("/nonexistent");
  // Held across both the adding and the averaging, so the samples cannot change between them.
  std::lock_guard lock(api.speed_mutex);
  for (int i = 1; i <= 11; ++i) api._add_speed_sample(i);
  ASSERT_EQ(api.speed_samples.size(), 10u);
  EXPECT_EQ(api.speed_samples.front(), 2);
  EXPECT_EQ(api.speed_samples.back(), 11);
  // Eleven samples push out the 1; 2 to 11 add up to 65, and 65 / 10 = 6.5.
  EXPECT_DOUBLE_EQ(api._mean_speed(), 6.5);
}

TEST(ApiState, UpdatingFlagAdmitsOneHolder) {
  Api api("/nonexistent");
  EXPECT_TRUE(api._take_updating());
  EXPECT_FALSE(api._take_updating());
  api._release_updating();
  EXPECT_TRUE(api._take_updating());
}

TEST(ApiState, BackgroundJobsAreWaitedFor) {
  Api api("/nonexistent");
  std::atomic<int> done{0};
  for (int i = 0; i < 4; ++i)
    api._start_background([&] {
      // The pause makes a wait that returns early show up as a count below 4.
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      ++done;
    });
  api._wait_background();
  EXPECT_EQ(done.load(), 4);
}

TEST(Entry, GameDirIsTheExecutablesFolderWhateverTheWorkingDirectory) {
  // Started from elsewhere, the launcher still writes its configuration
  // into its own folder.
  fs::path tmp = fs::temp_directory_path() / ("quelvar-entry-" + std::to_string(getpid()));
  fs::remove_all(tmp);
  fs::create_directories(tmp / "game");
  fs::create_directories(tmp / "elsewhere");
  // A copy is run because the executable's own location decides the game folder.
  fs::copy_file(fs::path(QUELVAR_BINARY_DIR) / "quelvar-console", tmp / "game" / "quelvar-console");
  std::string cmd = "cd '" + (tmp / "elsewhere").string() + "' && ../game/quelvar-console set-mode ULTRA >/dev/null 2>&1";
  EXPECT_EQ(std::system(cmd.c_str()), 0);
  EXPECT_TRUE(fs::exists(tmp / "game" / "Quelvar.json"));
  EXPECT_FALSE(fs::exists(tmp / "elsewhere" / "Quelvar.json"));
  fs::remove_all(tmp);
}
