#include "patch/verify_cache.h"

#include <charconv>
#include <filesystem>
#include <fstream>

#include "app/settings.h"
#include "patch/update_list.h"
#include "platform/digest.h"
#include "platform/files.h"
#include "util/path.h"

namespace fs = std::filesystem;

namespace quelvar::patch {

namespace {

// One line per file, the name last (names hold no line break); the last line
// carries the MD5 of everything before it, so a torn or edited file is
// refused whole rather than read in part.
constexpr std::string_view FORMAT_TAG = "quelvar-verify-cache 1";

std::string header() {
  return std::string(FORMAT_TAG) + " " + std::string(LAUNCHER_VERSION) + " " + std::string(platform::FILE_STAMP_KIND) +
         "\n";
}

template <typename T>
void append_number(std::string& out, T value) {
  char buffer[24];
  const auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
  out.append(buffer, end);
  out += ' ';
}

// The next blank-separated field as a number, locale-free and whole.
template <typename T>
bool take_number(std::string_view& line, T& value) {
  const std::size_t blank = line.find(' ');
  if (blank == std::string_view::npos || blank == 0) return false;
  const auto [end, error] = std::from_chars(line.data(), line.data() + blank, value);
  if (error != std::errc() || end != line.data() + blank) return false;
  line.remove_prefix(blank + 1);
  return true;
}

bool is_digest(std::string_view text) {
  if (text.size() != 32) return false;
  for (char c : text)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

std::string cache_path(const std::string& game_dir) {
  return util::path_text(util::to_path(game_dir) / util::to_path(VERIFY_CACHE_FILE));
}

using Records = std::unordered_map<std::string, VerifyCache::Record>;

// Never reads more than the ceiling, whatever lies under the name.
Records read_cache(const std::string& game_dir) {
  const fs::path path = util::to_path(cache_path(game_dir));
  std::error_code ec;
  const std::uintmax_t size = fs::file_size(path, ec);
  if (ec || size > VERIFY_CACHE_MAX_BYTES) return {};
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  // One byte more than it had tells a file that grew since.
  std::string text(static_cast<std::size_t>(size) + 1, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  if (in.bad() || static_cast<std::uintmax_t>(in.gcount()) > size) return {};
  text.resize(static_cast<std::size_t>(in.gcount()));
  return parse_verify_cache(text).value_or(Records{});
}

void write_cache(const std::string& game_dir, const Records& records) {
  const std::string path = cache_path(game_dir);
  try {
    const std::string text = verify_cache_text(records);
    if (text.size() <= VERIFY_CACHE_MAX_BYTES) {
      platform::write_file_atomic(path, text);
    } else {
      // Too many files to keep: an old cache would still be right, but
      // never refreshed.
      std::error_code ignored;
      fs::remove(util::to_path(path), ignored);
    }
  } catch (...) {
    // A folder we may not write to, or a reader holding the file: the old
    // cache stays, and every record in it is still checked against stamps.
  }
}

}  // namespace

std::string verify_cache_text(const Records& records) {
  std::string text = header();
  for (const auto& [name, record] : records) {
    const platform::FileStamp& s = record.stamp;
    append_number(text, s.size);
    append_number(text, s.modified_ns);
    append_number(text, s.changed_ns);
    append_number(text, s.volume);
    append_number(text, s.id_high);
    append_number(text, s.id_low);
    text += record.digest;
    text += ' ';
    text += name;
    text += '\n';
  }
  text += "end " + platform::md5_hex(text) + "\n";
  return text;
}

std::optional<Records> parse_verify_cache(std::string_view text) {
  const std::string expected_header = header();
  if (!text.starts_with(expected_header) || !text.ends_with('\n')) return std::nullopt;
  // "end " + 32 hex + "\n" closes the text.
  constexpr std::size_t TRAILER = 4 + 32 + 1;
  if (text.size() < expected_header.size() + TRAILER) return std::nullopt;
  const std::string_view body = text.substr(0, text.size() - TRAILER);
  const std::string_view trailer = text.substr(body.size());
  if (!trailer.starts_with("end ") || trailer.substr(4, 32) != platform::md5_hex(body)) return std::nullopt;

  Records records;
  std::string_view rest = body.substr(expected_header.size());
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    if (end == std::string_view::npos) return std::nullopt;
    std::string_view line = rest.substr(0, end);
    rest.remove_prefix(end + 1);
    VerifyCache::Record record;
    platform::FileStamp& s = record.stamp;
    if (!take_number(line, s.size) || !take_number(line, s.modified_ns) || !take_number(line, s.changed_ns) ||
        !take_number(line, s.volume) || !take_number(line, s.id_high) || !take_number(line, s.id_low))
      return std::nullopt;
    if (line.size() < 34 || line[32] != ' ' || !is_digest(line.substr(0, 32))) return std::nullopt;
    record.digest = std::string(line.substr(0, 32));
    records.insert_or_assign(std::string(line.substr(33)), std::move(record));
  }
  return records;
}

VerifyCache::VerifyCache(const std::string& game_dir, const std::vector<UpdateEntry>& entries) {
  try {
    Records all = read_cache(game_dir);
    for (const UpdateEntry& entry : entries) {
      const auto found = all.find(local_name_of(entry.file));
      if (found != all.end()) loaded_.insert(*found);
    }
    file_differs_ = all.empty() || all.size() != loaded_.size();
  } catch (...) {
    loaded_.clear();
  }
}

std::optional<std::string> VerifyCache::find(const std::string& local_name, const platform::FileStamp& stamp) {
  std::lock_guard lock(mutex_);
  const auto found = loaded_.find(local_name);
  if (found == loaded_.end() || !(found->second.stamp == stamp)) return std::nullopt;
  kept_.insert_or_assign(local_name, found->second);
  ++hits_;
  return found->second.digest;
}

void VerifyCache::record(const std::string& local_name, const platform::FileStamp& stamp, std::string digest,
                         std::int64_t read_started_ns) {
  // Only the change time matters here: the system sets it on every write,
  // while the modification time may be set to anything.
  if (stamp.changed_ns >= read_started_ns - settle_ns || !is_digest(digest)) return;
  std::lock_guard lock(mutex_);
  kept_.insert_or_assign(local_name, Record{stamp, std::move(digest)});
  recorded_ = true;
}

void VerifyCache::save(const std::string& game_dir) const {
  std::lock_guard lock(mutex_);
  // Every record found again and nothing new: the file already says it all.
  if (!file_differs_ && !recorded_ && kept_.size() == loaded_.size()) return;
  write_cache(game_dir, kept_);
}

std::size_t VerifyCache::kept() const {
  std::lock_guard lock(mutex_);
  return kept_.size();
}

CheckResult verify_single(const UpdateEntry& entry, const std::string& game_dir, VerifyCache& cache) {
  return verify_single(entry, game_dir, [&cache](const std::string& local_name, const std::string& path) {
    // The clock is read before the first stamp: a write after it moves the
    // change time past any time recorded.
    const std::int64_t started = platform::file_time_now_ns();
    const std::optional<platform::FileStamp> before = platform::file_stamp(path);
    if (before) {
      if (auto digest = cache.find(local_name, *before)) return std::move(*digest);
    }
    std::string digest = md5_file(path);
    if (before && platform::file_stamp(path) == before) cache.record(local_name, *before, digest, started);
    return digest;
  });
}

VerifyResult verify_entries_cached(const std::vector<UpdateEntry>& entries, const std::string& game_dir,
                                   const VerifyProgress& progress, int workers) {
  VerifyCache cache(game_dir, entries);
  VerifyResult result = run_verify_pass(
      entries, [&](const UpdateEntry& entry) { return verify_single(entry, game_dir, cache).needs_download; }, progress,
      workers);
  cache.save(game_dir);
  return result;
}

void forget_cached(const std::string& game_dir, const std::vector<UpdateEntry>& entries) {
  try {
    Records records = read_cache(game_dir);
    std::size_t dropped = 0;
    for (const UpdateEntry& entry : entries) dropped += records.erase(local_name_of(entry.file));
    if (dropped > 0) write_cache(game_dir, records);
  } catch (...) {
    // Every record left is still checked against its file's stamps.
  }
}

}  // namespace quelvar::patch
