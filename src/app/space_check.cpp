#include "app/space_check.h"

#include <algorithm>
#include <filesystem>
#include <functional>
#include <limits>

#include "patch/list/update_list.h"
#include "platform/files/free_space.h"
#include "util/path.h"

namespace fs = std::filesystem;

namespace quelvar {

namespace {

std::uint64_t size_of_regular(const fs::path& path, bool& exists) {
  std::error_code error;
  exists = fs::symlink_status(path, error).type() == fs::file_type::regular;
  if (!exists) return 0;
  const std::uintmax_t size = fs::file_size(path, error);
  return error ? 0 : static_cast<std::uint64_t>(size);
}

// Sums stop at the largest value: a list of huge sizes never wraps to a
// small need.
std::uint64_t add_saturated(std::uint64_t a, std::uint64_t b) {
  return b > std::numeric_limits<std::uint64_t>::max() - a ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

// Tenths of a MiB, rounded up: a shortfall of a few bytes never reads "0.0 MB".
std::string megabytes_up(std::uint64_t bytes) {
  const std::uint64_t mib = std::uint64_t{1} << 20;
  const std::uint64_t tenths = bytes / mib * 10 + ((bytes % mib) * 10 + mib - 1) / mib;
  return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10);
}

}  // namespace

std::uint64_t space_needed(const std::vector<SpaceItem>& items, std::size_t parallel) {
  std::uint64_t growth = 0;
  std::vector<std::uint64_t> beside;
  for (const SpaceItem& item : items) {
    if (item.listed <= 0) continue;
    const auto listed = static_cast<std::uint64_t>(item.listed);
    // The part on disk is freed if dropped or grows on if taken up: either
    // way its bytes are there already.
    const std::uint64_t to_write = listed > item.kept ? listed - item.kept : 0;
    const std::uint64_t held = item.replaces ? item.existing : 0;
    if (to_write > held) growth = add_saturated(growth, to_write - held);
    // Beyond its growth, a temporary file stands beside the old one only
    // for the old file's bytes: they are freed at the rename.
    if (item.replaces) beside.push_back(std::min(to_write, held));
  }
  const std::size_t n = std::min(parallel, beside.size());
  std::partial_sort(beside.begin(), beside.begin() + static_cast<std::ptrdiff_t>(n), beside.end(), std::greater<>());
  std::uint64_t temporary = 0;
  for (std::size_t i = 0; i < n; ++i) temporary = add_saturated(temporary, beside[i]);
  return add_saturated(growth, temporary);
}

std::vector<SpaceItem> space_items(const std::vector<patch::UpdateEntry>& entries, const std::string& game_dir) {
  std::vector<SpaceItem> items;
  items.reserve(entries.size());
  const fs::path root = util::to_path(game_dir);
  for (const patch::UpdateEntry& entry : entries) {
    SpaceItem item;
    item.listed = entry.size;
    if (entry.size > 0) {
      try {
        const fs::path target = root / util::to_path(patch::local_name_of(entry.file));
        item.existing = size_of_regular(target, item.replaces);
        bool has_part = false;
        item.kept = size_of_regular(util::to_path(util::path_text(target) + ".tmp"), has_part);
      } catch (const std::exception&) {
        // A name the transfer refuses costs no space.
        item.listed = 0;
      }
    }
    items.push_back(item);
  }
  return items;
}

std::optional<std::uint64_t> space_missing(const std::vector<patch::UpdateEntry>& entries, const std::string& game_dir,
                                           std::size_t parallel) {
  const std::optional<std::uint64_t> free = platform::free_space(game_dir);
  if (!free) return std::nullopt;
  const std::uint64_t needed = space_needed(space_items(entries, game_dir), parallel);
  if (needed <= *free) return std::nullopt;
  return needed - *free;
}

std::string space_message(std::uint64_t missing, const std::string& game_dir) {
  if (missing == 0) return "Espacio insuficiente: el disco de " + game_dir + " está lleno";
  return "Espacio insuficiente: faltan " + megabytes_up(missing) + " MB en " + game_dir;
}

}  // namespace quelvar
