// What the file system says about a file without reading it: enough to tell
// that its content cannot have changed since the stamp was taken.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quelvar::platform {

// Times are nanoseconds since 1970 (UTC); compare them only with each other
// and with file_time_now_ns(). A time the file system does not know is 0 or
// earlier.
struct FileStamp {
  std::uint64_t size = 0;
  std::int64_t modified_ns = 0;
  // Set by the system on every write, rename or time change (ctime on Linux,
  // ChangeTime on Windows). Linux offers no way to set it back; Windows lets
  // any program that may write the file set it, which only `usn` reveals.
  std::int64_t changed_ns = 0;
  // The file's identity: device and inode, or (Windows) the file's index on
  // the game folder's volume, with volume 0.
  std::uint64_t volume = 0;
  std::uint64_t id_high = 0;
  std::uint64_t id_low = 0;
  // The update sequence number of the file's last change on an NTFS volume
  // with a change journal: only the file system advances it. 0 where there
  // is none (Linux, FAT, a volume without a journal, wine).
  std::int64_t usn = 0;

  friend bool operator==(const FileStamp&, const FileStamp&) = default;
};

// Names what the stamps mean on this platform, so stamps taken by another
// platform's launcher on the same folder are never compared with ours.
extern const std::string_view FILE_STAMP_KIND;

// The stamp of the regular file at `path`, opened for reading as md5_file
// would open it: nullopt when it cannot be opened (locked, no permission), is
// no regular file, or lies on a file system whose change time is not kept
// (FAT, exFAT).
std::optional<FileStamp> file_stamp(const std::string& path);

// The stamp of an open file: `handle` is a HANDLE opened with read access
// (Windows) or a descriptor (Linux). nullopt as for file_stamp; with
// `keeps_change_time` false (FAT, exFAT, known from the folder) always
// nullopt.
std::optional<FileStamp> file_stamp_of(std::intptr_t handle, bool keeps_change_time);

// The wall clock in the base of FileStamp's times.
std::int64_t file_time_now_ns();

}  // namespace quelvar::platform
