#include "patch/transfer/resume.h"

#include <stdexcept>
#include <vector>

#include "patch/transfer/transfer.h"
#include "util/text.h"

namespace quelvar::patch {

namespace {

constexpr std::size_t HASH_PIECE = 1 << 20;

// The value goes out as a header line: printable ASCII only, so nothing a
// server sent can add a line of its own, and short.
bool strong_etag(std::string_view v) {
  if (v.size() < 2 || v.size() > 200 || v.front() != '"' || v.back() != '"') return false;
  for (char c : v.substr(1, v.size() - 2))
    if (c < 0x21 || c > 0x7e || c == '"') return false;
  return true;
}

bool http_date(std::string_view v) {
  if (v.empty() || v.size() > 64) return false;
  for (char c : v) {
    const bool fits = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == ' ' ||
                      c == ',' || c == ':' || c == '-';
    if (!fits) return false;
  }
  return true;
}

bool sendable(std::string_view v) { return strong_etag(v) || http_date(v); }

// Everything of a record but its validator line, as this entry's would read.
std::string record_head(const UpdateEntry& entry) {
  return "quelvar-resume 1\ntarget " + download_target(entry) + "\nsize " + std::to_string(entry.size) + "\nmd5 " +
         util::to_lower_ascii(entry.hash) + "\n";
}

// The validator of the record at `path` when it is intact and made for
// `entry`; nullopt otherwise.
std::optional<std::string> read_record(platform::GameFolder& game, const std::string& name, const UpdateEntry& entry) {
  std::optional<platform::NewFile> file = game.open_kept(name);
  if (!file || file->size() > RESUME_RECORD_MAX) return std::nullopt;
  std::string text(static_cast<std::size_t>(file->size()), '\0');
  try {
    if (file->read_at(0, text.data(), text.size()) != text.size()) return std::nullopt;
  } catch (const std::exception&) {
    return std::nullopt;
  }
  const std::string head = record_head(entry) + "if-range ";
  if (!text.starts_with(head) || !text.ends_with('\n')) return std::nullopt;
  std::string validator = text.substr(head.size(), text.size() - head.size() - 1);
  if (!sendable(validator)) return std::nullopt;
  return validator;
}

}  // namespace

bool resumable_entry(const UpdateEntry& entry) { return entry.size >= RESUME_MIN_SIZE && entry.hash.size() >= 8; }

std::string resume_record_path(const std::string& tmp) { return tmp + ".resume"; }

std::optional<std::string> if_range_value(const net::Response& head) {
  if (strong_etag(head.etag)) return head.etag;
  if (http_date(head.last_modified)) return head.last_modified;
  return std::nullopt;
}

bool range_matches(std::string_view content_range, std::uint64_t start, std::uint64_t total) {
  if (total == 0 || start >= total) return false;
  return content_range ==
         "bytes " + std::to_string(start) + "-" + std::to_string(total - 1) + "/" + std::to_string(total);
}

void write_resume_record(platform::GameFolder& game, const std::string& tmp, const UpdateEntry& entry,
                         const std::string& validator) {
  if (!sendable(validator)) throw std::runtime_error("validador no válido");
  game.write_atomic(resume_record_path(tmp), record_head(entry) + "if-range " + validator + "\n");
}

std::optional<KeptPart> take_kept_part(platform::GameFolder& game, const std::string& tmp, const UpdateEntry& entry) {
  if (!resumable_entry(entry)) return std::nullopt;
  std::optional<std::string> validator = read_record(game, resume_record_path(tmp), entry);
  if (!validator) return std::nullopt;
  std::optional<platform::NewFile> file = game.open_kept(tmp);
  if (!file || file->size() < 2 || file->size() >= static_cast<std::uint64_t>(entry.size)) return std::nullopt;
  KeptPart kept{std::move(*file), platform::Md5(), std::move(*validator)};
  // The digest state of the bytes on disk, whatever an earlier run thought
  // it had written.
  std::vector<char> buffer(HASH_PIECE);
  try {
    for (std::uint64_t at = 0; at < kept.file.size();) {
      const std::size_t n = kept.file.read_at(at, buffer.data(), buffer.size());
      if (n == 0) return std::nullopt;
      // A ZIP answer is unpacked, never resumed: such a part is no file's
      // start.
      if (at == 0 && n >= 2 && buffer[0] == 'P' && buffer[1] == 'K') return std::nullopt;
      kept.md5.update(buffer.data(), n);
      at += n;
    }
  } catch (const std::exception&) {
    return std::nullopt;
  }
  return kept;
}

platform::NewFile start_part(platform::GameFolder& game, const std::string& tmp, const UpdateEntry& entry) {
  if (resumable_entry(entry)) drop_part(game, tmp);
  // Nearly always the name is free: a removal is seen to only when the
  // first create fails, which saves a system call per file.
  try {
    return game.create_exclusive(tmp);
  } catch (const platform::CrossesLink&) {
    throw;
  } catch (const std::exception&) {
    game.remove(tmp);
    return game.create_exclusive(tmp);
  }
}

void drop_part(platform::GameFolder& game, const std::string& tmp) {
  game.remove(resume_record_path(tmp));
  game.remove(tmp);
}

}  // namespace quelvar::patch
