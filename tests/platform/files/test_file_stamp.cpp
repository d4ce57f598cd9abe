/*
 * Checks that a file's stamp stays equal while the file is left alone and differs once it is
 * rewritten or replaced. Each test works in its own temporary folder, takes stamps by path and
 * compares them whole or by field. The rewrite test must let the file clock move on between its
 * first stamp and the second write, or both could carry the same change time.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "platform/files/file_stamp.h"
#include "support/temp_dir.h"
#include "util/path.h"

namespace fs = std::filesystem;
using quelvar::platform::file_stamp;
using quelvar::platform::FileStamp;
using quelvar::testing::TempDir;
using quelvar::testing::write_file;

namespace {

// Waits until a write now would get a change time after `stamp`'s: file
// clocks may tick coarsely, and these tests are about writes, not ticks.
void wait_for_change_clock_past(const TempDir& dir, const FileStamp& stamp) {
  // The probe is rewritten on each round to get a fresh change time from the same folder. With 1
  // ms of sleep per round, it gives up after five seconds or more.
  for (int i = 0; i < 5000; ++i) {
    write_file(quelvar::util::to_path(dir / "clock-probe"), "x");
    const auto probe = file_stamp(dir / "clock-probe");
    if (probe && probe->changed_ns > stamp.changed_ns) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  FAIL() << "the file clock does not move";
}

TEST(FileStamp, DescribesARegularFileAndStaysPutWhileItIsLeftAlone) {
  TempDir dir;
  write_file(quelvar::util::to_path(dir / "a.pak"), "twelve bytes");
  const auto stamp = file_stamp(dir / "a.pak");
  ASSERT_TRUE(stamp);
  EXPECT_EQ(stamp->size, 12u);
  // The id is split in two halves and either may be zero by itself, so only both together count as
  // no id.
  EXPECT_NE(stamp->id_low | stamp->id_high, 0u);
  EXPECT_EQ(file_stamp(dir / "a.pak"), stamp);
  // The clock and the file times share one base (not a speed check: an hour).
  const std::int64_t now = quelvar::platform::file_time_now_ns();
  EXPECT_LT(std::llabs(now - stamp->changed_ns), 3600ll * 1'000'000'000);
}

TEST(FileStamp, NothingForWhatCannotBeReadAsAFile) {
  TempDir dir;
  fs::create_directory(quelvar::util::to_path(dir / "folder"));
  EXPECT_FALSE(file_stamp(dir / "folder"));
  EXPECT_FALSE(file_stamp(dir / "missing"));
}

TEST(FileStamp, AWriteShowsEvenWhenTheModificationTimeIsSetBack) {
  TempDir dir;
  const fs::path path = quelvar::util::to_path(dir / "a.pak");
  write_file(path, "original");
  const auto before = file_stamp(dir / "a.pak");
  ASSERT_TRUE(before);
  const auto written = fs::last_write_time(path);
  wait_for_change_clock_past(dir, *before);
  // With equal size and the modification time restored, changed_ns is what must give the write
  // away.
  write_file(path, "replaced");  // same size
  fs::last_write_time(path, written);
  const auto after = file_stamp(dir / "a.pak");
  ASSERT_TRUE(after);
  EXPECT_EQ(after->size, before->size);
  EXPECT_GT(after->changed_ns, before->changed_ns);
  EXPECT_NE(after, before);
}

TEST(FileStamp, AFileRenamedIntoThePlaceIsAnotherFile) {
  TempDir dir;
  write_file(quelvar::util::to_path(dir / "a.pak"), "original");
  write_file(quelvar::util::to_path(dir / "b.pak"), "original");
  const auto a = file_stamp(dir / "a.pak");
  const auto b = file_stamp(dir / "b.pak");
  ASSERT_TRUE(a && b);
  // Equal size and content don't make the same file: identity is the volume plus both id halves.
  EXPECT_FALSE(a->volume == b->volume && a->id_high == b->id_high && a->id_low == b->id_low);
  // The rename replaces a.pak but carries b's identity along, so the path now leads to another
  // file.
  fs::rename(quelvar::util::to_path(dir / "b.pak"), quelvar::util::to_path(dir / "a.pak"));
  const auto now = file_stamp(dir / "a.pak");
  ASSERT_TRUE(now);
  EXPECT_EQ(now->id_low, b->id_low);
  EXPECT_EQ(now->id_high, b->id_high);
  EXPECT_NE(now, a);
}

TEST(FileStamp, NonAsciiNamesAreFound) {
  TempDir dir;
  write_file(quelvar::util::to_path(dir / "música ñ.ogg"), "abc");
  const auto stamp = file_stamp(dir / "música ñ.ogg");
  ASSERT_TRUE(stamp);
  EXPECT_EQ(stamp->size, 3u);
}

}  // namespace
