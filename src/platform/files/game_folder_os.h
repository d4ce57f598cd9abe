// What game_folder.cpp asks of each platform: folders opened one step at a
// time without following links, and the file operations inside one.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/files/game_folder.h"

namespace quelvar::platform {

// A folder held open: a descriptor on Linux, a HANDLE on Windows (held
// without FILE_SHARE_DELETE, so it cannot be renamed or replaced while held).
struct GameFolder::Held {
  std::intptr_t handle = -1;
  std::string system_path;  // where the platform's path-based calls find it
  std::string shown;        // relative name, for messages ("" for the game folder)
  bool keeps_change_time = false;
  // Windows joins names onto system_path: every folder above stays held too.
  std::shared_ptr<Held> parent;
  ~Held();
};

namespace game_folder_os {

// How a folder on the way is opened and checked on Windows (CreateFileW's
// access, share mode and flags; the attributes that refuse it). Wine makes
// no junctions, so its tests read these rather than meet one.
struct FolderOpening {
  std::uint32_t access = 0;
  std::uint32_t share = 0;
  std::uint32_t flags = 0;
  std::uint32_t refused = 0;
};
extern const FolderOpening FOLDER_OPENING;  // Windows only

// Opens the game folder, links followed. Throws std::runtime_error.
std::shared_ptr<GameFolder::Held> open_root(const std::string& path);

enum class Step { Opened, Missing, NotFolder, Link };
// Opens folder `name` inside `parent`, never following a link; with
// `create`, a missing one is made first. Throws std::runtime_error for
// failures other than the steps named.
Step open_folder(const std::shared_ptr<GameFolder::Held>& parent, const std::string& name, bool create,
                 std::shared_ptr<GameFolder::Held>& out);

FileLook look(const GameFolder::Held& folder, const std::string& leaf);
std::optional<GameFileReader> open_read(const GameFolder::Held& folder, const std::string& leaf,
                                        const std::string& shown);
NewFile create_exclusive(const GameFolder::Held& folder, const std::string& leaf, const std::string& shown);
std::optional<NewFile> open_kept(const GameFolder::Held& folder, const std::string& leaf, const std::string& shown);
NewFile scratch(const GameFolder::Held& folder, const std::string& shown_folder);
void write_atomic(const GameFolder::Held& folder, const std::string& leaf, const std::string& shown,
                  std::string_view bytes);
void place(const GameFolder::Held& folder, const std::string& from, const std::string& to, const std::string& shown);
void remove(const GameFolder::Held& folder, const std::string& leaf) noexcept;
// Closes a GameFileReader's descriptor or HANDLE (-1: none).
void close_handle(std::intptr_t handle) noexcept;

}  // namespace game_folder_os

}  // namespace quelvar::platform
