/*
 * Takes file stamps from fstat on an open descriptor. file_stamp opens the path, asks the file
 * system whether it keeps change times, and passes both to file_stamp_of, which fills in the
 * stamp.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <ctime>

#include "platform/files/file_stamp.h"

namespace quelvar::platform {

namespace {

// FAT keeps no change time: Linux shows the modification time in its place,
// so a time set back would hide a write.
constexpr long MSDOS_MAGIC = 0x4d44;
constexpr long EXFAT_MAGIC = 0x2011BAB0;

std::int64_t nanoseconds(const timespec& t) {
  // Widened before multiplying, so the product is computed in 64 bits: 2 s and 5 ns give
  // 2,000,000,005.
  return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + static_cast<std::int64_t>(t.tv_nsec);
}

bool keeps_change_time(int fd) {
  struct statfs fs {};
  // A failed query counts as no change time, so no stamp is given.
  return fstatfs(fd, &fs) == 0 && static_cast<long>(fs.f_type) != MSDOS_MAGIC &&
         static_cast<long>(fs.f_type) != EXFAT_MAGIC;
}

}  // namespace

const std::string_view FILE_STAMP_KIND = "linux-stat";

std::optional<FileStamp> file_stamp_of(std::intptr_t handle, bool keeps_change_time) {
  struct stat st {};
  if (!keeps_change_time || fstat(static_cast<int>(handle), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  FileStamp stamp;
  stamp.size = static_cast<std::uint64_t>(st.st_size);
  stamp.modified_ns = nanoseconds(st.st_mtim);
  stamp.changed_ns = nanoseconds(st.st_ctim);
  stamp.volume = static_cast<std::uint64_t>(st.st_dev);
  stamp.id_low = static_cast<std::uint64_t>(st.st_ino);
  return stamp;
}

std::optional<FileStamp> file_stamp(const std::string& path) {
  // O_NONBLOCK keeps the open from waiting on a FIFO without a writer; the S_ISREG check then
  // refuses it.
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  auto stamp = file_stamp_of(fd, keeps_change_time(fd));
  close(fd);
  return stamp;
}

std::int64_t file_time_now_ns() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return nanoseconds(now);
}

}  // namespace quelvar::platform
