// The game folder and every file under it, reached without following links.
// The folder itself is looked up once (a game moved to another disk and
// linked back is usual); below it, each folder on a file's way is opened
// from the one above it and refused when it is a link (a symbolic link, a
// junction), so no listed name can lead a read or a write outside.
//
// On Windows a folder is held open without delete sharing, so while held it
// cannot be renamed, removed or swapped for a junction: the player cannot
// rename a folder the launcher holds until the launcher lets it go.
//
// Threads: any number of threads use one GameFolder at once. The folders it
// holds open sit in a cache guarded by one mutex; a caller's held folder
// stays open while the caller uses it, even when the cache lets it go.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

#include "platform/files/file_stamp.h"
#include "platform/files/files.h"

namespace quelvar::platform {

// A listed name whose way crosses a link: that file is refused, nothing is
// read or written through the link. what(): "La ruta de <name> atraviesa un
// enlace".
class CrossesLink : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// What one look at a name found, the name itself never followed.
struct FileLook {
  enum Kind { Missing, Regular, Other };  // Other: a folder, a link, a device...
  Kind kind = Missing;
  std::uint64_t size = 0;  // of a regular file
  // Of a regular file on a file system that keeps change times (not FAT or
  // exFAT); nullopt otherwise.
  std::optional<FileStamp> stamp;
};

// A regular file under the game folder opened for reading.
class GameFileReader {
 public:
  GameFileReader(GameFileReader&& other) noexcept;
  GameFileReader& operator=(GameFileReader&& other) noexcept;
  GameFileReader(const GameFileReader&) = delete;
  GameFileReader& operator=(const GameFileReader&) = delete;
  ~GameFileReader();

  // Up to `n` bytes from where the last read ended; 0 at the end. Throws
  // std::runtime_error naming the file.
  std::size_t read(char* buffer, std::size_t n);
  // Up to `n` bytes at `offset`, fewer only at the end of the file. Where
  // read() goes on after it is not defined: a reader uses one or the other.
  std::size_t read_at(std::uint64_t offset, char* buffer, std::size_t n) const;
  // The open file's stamp as FileLook's (nullopt on FAT, exFAT).
  std::optional<FileStamp> stamp() const;
  std::uint64_t size() const;

  // Takes over an open file (the platform layer's own use).
  GameFileReader(std::intptr_t handle, std::string path, bool keeps_change_time)
      : handle_(handle), path_(std::move(path)), keeps_change_time_(keeps_change_time) {}
  // The stamp the opening took: the first stamp() before any read answers
  // it without asking the system again.
  void keep_opened_stamp(std::optional<FileStamp> stamp) { opened_stamp_ = std::move(stamp); }

 private:
  std::intptr_t handle_ = -1;  // a descriptor on Linux, a HANDLE on Windows
  std::string path_;
  bool keeps_change_time_ = false;
  mutable std::optional<std::optional<FileStamp>> opened_stamp_;
};

// Names passed to GameFolder are relative, with '/' (or '\\') between
// components and no empty, ".", ".." or ':' component, as
// patch::local_name_of gives them (others throw std::runtime_error). Each member throws CrossesLink when a folder on
// the way is a link; a folder missing on the way is a missing file for look and open_read.
class GameFolder {
 public:
  // Opens `path`, links in it followed. Throws std::runtime_error naming it
  // when it is no folder that can be opened.
  explicit GameFolder(const std::string& path);
  ~GameFolder();
  GameFolder(const GameFolder&) = delete;
  GameFolder& operator=(const GameFolder&) = delete;

  // For a pass (a verification, the transfers): the GameFolder of `path`
  // that someone holds already (the launcher holds its game folder from
  // start-up), else a new one. The folders below it stay held while any
  // pass holds one and are let go when the last pass ends.
  static std::shared_ptr<GameFolder> shared(const std::string& path);
  // For the launcher at start-up: the game folder looked up once and held,
  // without keeping the folders below it held between passes.
  static std::shared_ptr<GameFolder> hold(const std::string& path);

  // The path as given, for messages and for joining names onto.
  const std::string& path() const;
  // `name` under the folder, as text for messages.
  std::string path_of(const std::string& name) const;

  // One system call on Linux once the folder holding `name` is held.
  FileLook look(const std::string& name) const;
  // nullopt for a missing name, anything but a regular file, or one that
  // cannot be opened (locked, no permission).
  std::optional<GameFileReader> open_read(const std::string& name) const;

  // Creates exactly `name` for writing, and the folders missing on its way;
  // fails when anything of that name exists (a link included).
  NewFile create_exclusive(const std::string& name);
  // NewFile::open_kept, under the folder.
  std::optional<NewFile> open_kept(const std::string& name);
  // A nameless scratch file in the folder holding `name` (see NewFile::scratch).
  NewFile scratch_beside(const std::string& name);
  // write_file_atomic, under the folder: a temporary beside `name`, renamed
  // onto it.
  void write_atomic(const std::string& name, std::string_view bytes);
  // Moves `from` onto `to`, both in one folder, replacing `to` in one step
  // (a link there is replaced, not followed; on Windows a read-only `to` is
  // replaced too and a file another program holds is tried again briefly).
  // Throws std::runtime_error naming `to`; `to` then stays as it was.
  void place(const std::string& from, const std::string& to);
  // Removes the file `name` (a link there is removed, not followed);
  // failures are ignored.
  void remove(const std::string& name) noexcept;

  struct Held;  // an open folder

 private:
  std::shared_ptr<Held> folder_of(const std::string& name, bool create, std::string& leaf) const;
  std::shared_ptr<Held> walk(const std::string& name, bool create, std::string& leaf) const;
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace quelvar::platform
