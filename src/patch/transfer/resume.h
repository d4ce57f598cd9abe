// Taking up a big file where its download broke off, within a run or in the
// next one. The part received so far stays in the ".tmp" file; a small
// record beside it ("<file>.tmp.resume") holds what the request for the
// rest needs: the entry it belongs to and the first answer's validator.
// Only a plain body (no gzip, no ZIP) is ever resumed: its bytes are the
// file's. The record is written before the first byte reaches the ".tmp"
// file, so a part on disk without a valid record is never taken up.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "net/https.h"
#include "patch/list/update_entry.h"
#include "platform/crypto/digest.h"
#include "platform/files/files.h"
#include "platform/files/game_folder.h"

namespace quelvar::patch {

// Below this listed size fetching a file again costs less than writing and
// syncing its record.
inline constexpr std::int64_t RESUME_MIN_SIZE = std::int64_t{1} << 20;
// The most bytes a record may hold; anything longer is damaged.
inline constexpr std::size_t RESUME_RECORD_MAX = 1024;

// Whether a broken download of `entry` may be taken up: a listed size of at
// least RESUME_MIN_SIZE and a digest to check the whole against.
bool resumable_entry(const UpdateEntry& entry);

// "<tmp>.resume"
std::string resume_record_path(const std::string& tmp);

// Below, `tmp` is the ".tmp" file's name under `game` (GameFolder names):
// nothing is read or written through a link on its way.

// The If-Range value an answer offers: its strong ETag, or else its
// Last-Modified date; nullopt when it has neither in a form safe to send.
std::optional<std::string> if_range_value(const net::Response& head);

// Whether "Content-Range" reads exactly "bytes <start>-<total-1>/<total>".
bool range_matches(std::string_view content_range, std::uint64_t start, std::uint64_t total);

// The record for a download of `entry` whose first answer offered
// `validator`, written whole or not at all. Throws std::runtime_error.
void write_resume_record(platform::GameFolder& game, const std::string& tmp, const UpdateEntry& entry,
                         const std::string& validator);

// The part a broken download of `entry` left, reopened to go on at its
// end, with the digest state of the bytes it holds.
struct KeptPart {
  platform::NewFile file;
  platform::Md5 md5;
  std::string validator;  // for If-Range
};

// The kept part of `entry` when there is a usable one: its record is intact
// and names this entry, and the ".tmp" file is a regular file of our own
// (no link followed), at least 2 bytes and shorter than the listed size.
// nullopt otherwise (drop_part then clears the way for a fresh start).
std::optional<KeptPart> take_kept_part(platform::GameFolder& game, const std::string& tmp, const UpdateEntry& entry);

// A new ".tmp" file for `entry`, and the folders missing on its way, none
// of them through a link. A stale part (with its record, for an entry that
// may resume) or a link planted under the name is removed, never written
// through. Throws as GameFolder::create_exclusive.
platform::NewFile start_part(platform::GameFolder& game, const std::string& tmp, const UpdateEntry& entry);

// Removes the record and then the ".tmp" file (a link there is removed, not
// followed), ignoring failures: a part without its record is never reused.
void drop_part(platform::GameFolder& game, const std::string& tmp);

}  // namespace quelvar::patch
