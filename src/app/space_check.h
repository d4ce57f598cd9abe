// Whether the files a run is about to fetch fit on the game folder's volume,
// asked before the first transfer so a full disk costs no bandwidth.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "patch/list/update_entry.h"

namespace quelvar {

// What one file to fetch means for the disk.
struct SpaceItem {
  std::int64_t listed = 0;     // the listed size; 0 (or less) is unknown and not counted
  bool replaces = false;       // a file stands under its name now
  std::uint64_t existing = 0;  // that file's size
  std::uint64_t kept = 0;      // bytes its ".tmp" already holds on disk
};

// The bytes the transfers need free: each file's growth (what is left to
// write, its listed size less its kept part, beyond the file it replaces),
// plus, while `parallel` transfers run, the largest replacements' old files
// standing beside their temporary files: min(left to write, old size).
std::uint64_t space_needed(const std::vector<SpaceItem>& items, std::size_t parallel);

// The items of `entries` as the game folder holds them now (no link
// followed: a link under a name takes no space of its own).
std::vector<SpaceItem> space_items(const std::vector<patch::UpdateEntry>& entries, const std::string& game_dir);

// The bytes missing on the game folder's volume for fetching `entries`;
// nullopt when they fit or the free space is not known.
std::optional<std::uint64_t> space_missing(const std::vector<patch::UpdateEntry>& entries, const std::string& game_dir,
                                           std::size_t parallel);

// The text a run ends with on a full disk, in its status and its log:
// how much is missing, in MB (rounded up), when known (`missing` > 0).
std::string space_message(std::uint64_t missing, const std::string& game_dir);

}  // namespace quelvar
