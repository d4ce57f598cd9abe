#include "patch/verify/verify_cache.h"

#include <charconv>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "app/settings.h"
#include "patch/list/update_list.h"
#include "platform/crypto/digest.h"
#include "platform/files/files.h"
#include "platform/user_state/user_state.h"
#include "util/path.h"

namespace fs = std::filesystem;

namespace quelvar::patch {

namespace {

// One line per file, the name last (names hold no line break); the second
// line names the game folder, so that one folder's cache never serves
// another; the last line carries the HMAC of everything before it under the
// user's key, so a torn, edited or forged file is refused whole.
constexpr std::string_view FORMAT_TAG = "quelvar-verify-cache 2";
constexpr std::string_view TRAILER_TAG = "end ";
// "end " + 64 hex + "\n" closes the text.
constexpr std::size_t TRAILER_SIZE = 4 + 64 + 1;

std::string header(std::string_view identity) {
  std::string text;
  text.reserve(96 + identity.size());
  text += FORMAT_TAG;
  text += ' ';
  text += LAUNCHER_VERSION;
  text += ' ';
  text += platform::FILE_STAMP_KIND;
  text += "\nfolder ";
  text += identity;
  text += '\n';
  return text;
}

template <typename T>
void append_number(std::string& out, T value) {
  char buffer[24];
  const auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
  out.append(buffer, end);
  out += ' ';
}

void append_record(std::string& text, std::string_view name, const platform::FileStamp& s, std::string_view digest) {
  append_number(text, s.size);
  append_number(text, s.modified_ns);
  append_number(text, s.changed_ns);
  append_number(text, s.volume);
  append_number(text, s.id_high);
  append_number(text, s.id_low);
  append_number(text, s.usn);
  text += digest;
  text += ' ';
  text += name;
  text += '\n';
}

void seal(std::string& text, std::string_view key) {
  const std::string mac = platform::hex_text(platform::hmac_sha256(key, text));
  text += TRAILER_TAG;
  text += mac;
  text += '\n';
}

// The next blank-separated field as a number, locale-free and whole.
template <typename T>
bool take_number(std::string_view& line, T& value) {
  const char* first = line.data();
  const char* last = first + line.size();
  const auto [end, error] = std::from_chars(first, last, value);
  if (error != std::errc() || end == first || end == last || *end != ' ') return false;
  line.remove_prefix(static_cast<std::size_t>(end - first) + 1);
  return true;
}

bool is_digest(std::string_view text) {
  if (text.size() != 32) return false;
  for (char c : text)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

// Calls `take(name, stamp, digest)` for each record of a whole, sealed text
// of this launcher, platform, folder and key, in file order; false for
// anything else, when what was taken must be dropped.
template <typename Take>
bool read_records(std::string_view text, std::string_view identity, std::string_view key, Take&& take) {
  const std::string expected_header = header(identity);
  if (text.size() < expected_header.size() + TRAILER_SIZE || !text.starts_with(expected_header)) return false;
  const std::string_view body = text.substr(0, text.size() - TRAILER_SIZE);
  const std::string_view trailer = text.substr(body.size());
  if (!trailer.starts_with(TRAILER_TAG) || trailer.back() != '\n' ||
      trailer.substr(TRAILER_TAG.size(), 64) != platform::hex_text(platform::hmac_sha256(key, body)))
    return false;
  // Sealed by this user's launcher: a malformed line is a bug, still refused.
  std::string_view rest = body.substr(expected_header.size());
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    if (end == std::string_view::npos) return false;
    std::string_view line = rest.substr(0, end);
    rest.remove_prefix(end + 1);
    platform::FileStamp s;
    if (!take_number(line, s.size) || !take_number(line, s.modified_ns) || !take_number(line, s.changed_ns) ||
        !take_number(line, s.volume) || !take_number(line, s.id_high) || !take_number(line, s.id_low) ||
        !take_number(line, s.usn) || line.size() < 34 || line[32] != ' ' || !is_digest(line.substr(0, 32)))
      return false;
    take(line.substr(33), s, line.substr(0, 32));
  }
  return true;
}

// Never reads more than the ceiling, whatever lies under the name.
std::optional<std::string> read_text(const std::string& path) {
  const fs::path file = util::to_path(path);
  std::error_code ec;
  const std::uintmax_t size = fs::file_size(file, ec);
  if (ec || size > VERIFY_CACHE_MAX_BYTES) return std::nullopt;
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  // One byte more than it had tells a file that grew since.
  std::string text(static_cast<std::size_t>(size) + 1, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  if (in.bad() || static_cast<std::uintmax_t>(in.gcount()) > size) return std::nullopt;
  text.resize(static_cast<std::size_t>(in.gcount()));
  return text;
}

// What names and seals one game folder's cache.
struct Place {
  std::string path;
  std::string identity;
  std::string key;
};

std::optional<Place> place_of(const std::string& game_dir) {
  const auto identity = platform::folder_identity(game_dir);
  if (!identity) return std::nullopt;
  const std::string name = "verify-" + platform::sha256_hex(*identity).substr(0, 32) + ".cache";
  Place place;
  place.path = util::path_text(util::to_path(platform::user_state_folder()) / util::to_path(name));
  place.identity = *identity;
  place.key = platform::user_state_key(std::string(VERIFY_CACHE_KEY_FILE));
  return place;
}

void write_text(const Place& place, const std::string& text) {
  if (text.size() <= VERIFY_CACHE_MAX_BYTES) {
    platform::write_file_atomic(place.path, text);
  } else {
    // Too many files to keep: an old cache would still be right, but never
    // refreshed.
    std::error_code ignored;
    fs::remove(util::to_path(place.path), ignored);
  }
}

// Earlier launchers kept the cache in the game folder, where anything could
// write it; it is never read, and goes.
void remove_old_cache(const std::string& game_dir) {
  std::error_code ec;
  const fs::path old = util::to_path(game_dir) / util::to_path(VERIFY_CACHE_FILE);
  if (fs::symlink_status(old, ec).type() == fs::file_type::regular) fs::remove(old, ec);
}

}  // namespace

bool stamp_is_trusted(const platform::FileStamp& stamp, std::int64_t now_ns) {
  if (stamp.usn != 0) return true;
  return stamp.changed_ns > 0 && stamp.modified_ns > 0 && stamp.changed_ns <= now_ns && stamp.modified_ns <= now_ns;
}

std::string verify_cache_text(const VerifyCache::Records& records, std::string_view identity, std::string_view key) {
  std::string text = header(identity);
  for (const auto& [name, record] : records) append_record(text, name, record.stamp, record.digest);
  seal(text, key);
  return text;
}

std::optional<VerifyCache::Records> parse_verify_cache(std::string_view text, std::string_view identity,
                                                       std::string_view key) {
  VerifyCache::Records records;
  const bool whole =
      read_records(text, identity, key, [&](std::string_view name, const platform::FileStamp& s, std::string_view d) {
        records.emplace_back(std::string(name), VerifyCache::Record{s, std::string(d)});
      });
  if (!whole) return std::nullopt;
  return records;
}

std::optional<std::string> verify_cache_path(const std::string& game_dir) {
  const auto place = place_of(game_dir);
  if (!place) return std::nullopt;
  return place->path;
}

void write_verify_cache(const std::string& game_dir, const VerifyCache::Records& records) {
  const auto place = place_of(game_dir);
  if (!place) throw std::runtime_error("No se pudo identificar la carpeta " + game_dir);
  write_text(*place, verify_cache_text(records, place->identity, place->key));
}

VerifyCache::VerifyCache(const std::vector<UpdateEntry>& entries) {
  names_.reserve(entries.size());
  for (const UpdateEntry& entry : entries) names_.push_back(local_name_of(entry.file));
  slots_.resize(entries.size());
}

VerifyCache::VerifyCache(const std::string& game_dir, const std::vector<UpdateEntry>& entries) : VerifyCache(entries) {
  load(game_dir);
}

void VerifyCache::mark_ready() {
  {
    std::lock_guard lock(ready_mutex_);
    ready_.store(true, std::memory_order_release);
  }
  ready_changed_.notify_all();
}

void VerifyCache::wait_ready() const {
  if (ready()) return;
  std::unique_lock lock(ready_mutex_);
  ready_changed_.wait(lock, [&] { return ready(); });
}

void VerifyCache::load(const std::string& game_dir) {
  opened_ns_ = platform::file_time_now_ns();
  load_records(game_dir);
  mark_ready();
}

void VerifyCache::load_records(const std::string& game_dir) {
  try {
    const auto place = place_of(game_dir);
    if (!place) return;
    const auto text = read_text(place->path);
    if (!text) return;
    // Records come in list order: each is the next entry's, unless the list
    // changed since; only then are names looked up.
    std::unordered_map<std::string_view, std::size_t> index_of;
    std::size_t next = 0;
    std::size_t records = 0;
    bool in_order = true;
    const bool whole =
        read_records(*text, place->identity, place->key,
                     [&](std::string_view name, const platform::FileStamp& stamp, std::string_view digest) {
                       ++records;
                       // Files without a record (missing, just written) leave short gaps.
                       std::size_t at = names_.size();
                       for (std::size_t i = next; i < names_.size() && i < next + 16; ++i)
                         if (names_[i] == name) {
                           at = i;
                           break;
                         }
                       if (at == names_.size()) {
                         if (index_of.empty())
                           for (std::size_t i = names_.size(); i-- > 0;) index_of.insert_or_assign(names_[i], i);
                         if (const auto found = index_of.find(name); found != index_of.end()) at = found->second;
                         if (at < next) in_order = false;
                       }
                       if (at == names_.size() || slots_[at].state != Slot::Empty) return;
                       Slot& slot = slots_[at];
                       slot.stamp = stamp;
                       std::memcpy(slot.digest.data(), digest.data(), slot.digest.size());
                       slot.state = Slot::Loaded;
                       ++loaded_;
                       next = at + 1;
                     });
    if (!whole) {
      for (Slot& slot : slots_) slot.state = Slot::Empty;
      loaded_ = 0;
      return;
    }
    file_differs_ = !in_order || records != loaded_;
  } catch (...) {
    for (Slot& slot : slots_) slot.state = Slot::Empty;
    loaded_ = 0;
    file_differs_ = true;
  }
}

std::optional<std::string_view> VerifyCache::find(std::size_t index, const platform::FileStamp& stamp) {
  if (!ready() || !has(index)) return std::nullopt;
  Slot& slot = slots_[index];
  if (!(slot.stamp == stamp) || !stamp_is_trusted(stamp, opened_ns_)) return std::nullopt;
  slot.state = Slot::Kept;
  hits_.fetch_add(1, std::memory_order_relaxed);
  return std::string_view(slot.digest.data(), slot.digest.size());
}

void VerifyCache::record(std::size_t index, const platform::FileStamp& stamp, std::string_view digest,
                         std::int64_t read_started_ns) {
  // Only the change time matters here: the system sets it on every write,
  // while the modification time may be set to anything.
  if (index >= slots_.size() || stamp.changed_ns >= read_started_ns - settle_ns ||
      !stamp_is_trusted(stamp, read_started_ns) || !is_digest(digest))
    return;
  Slot& slot = slots_[index];
  slot.stamp = stamp;
  std::memcpy(slot.digest.data(), digest.data(), slot.digest.size());
  slot.state = Slot::Kept;
  recorded_.store(true, std::memory_order_relaxed);
}

std::size_t VerifyCache::kept() const {
  std::size_t count = 0;
  for (const Slot& slot : slots_) count += slot.state == Slot::Kept;
  return count;
}

void VerifyCache::save(const std::string& game_dir) const {
  try {
    remove_old_cache(game_dir);
    const std::size_t keep = kept();
    // Every record found again and nothing new: the file already says it all.
    if (!file_differs_ && !recorded_.load() && keep == loaded_) return;
    const auto place = place_of(game_dir);
    if (!place) return;
    std::string text = header(place->identity);
    text.reserve(text.size() + keep * 160 + TRAILER_SIZE);
    for (std::size_t i = 0; i < slots_.size(); ++i)
      if (slots_[i].state == Slot::Kept)
        append_record(text, names_[i], slots_[i].stamp, std::string_view(slots_[i].digest.data(), 32));
    seal(text, place->key);
    write_text(*place, text);
  } catch (...) {
    // A user folder that cannot be written, a reader holding the file: the
    // old cache stays, and every record in it is still checked against stamps.
  }
}

VerifyResult verify_entries_cached(const std::vector<UpdateEntry>& entries, const std::string& game_dir,
                                   const VerifyProgress& progress, int workers) {
  // The cache is read while the workers look at the files.
  VerifyCache cache(entries);
  std::thread loader;
  try {
    loader = std::thread([&] { cache.load(game_dir); });
  } catch (...) {
    cache.load(game_dir);
  }
  VerifyResult result;
  try {
    result = verify_entries_with(entries, game_dir, &cache, progress, workers);
  } catch (...) {
    if (loader.joinable()) loader.join();
    throw;
  }
  if (loader.joinable()) loader.join();
  cache.save(game_dir);
  return result;
}

void forget_cached(const std::string& game_dir, const std::vector<UpdateEntry>& entries) {
  try {
    const auto place = place_of(game_dir);
    if (!place) return;
    const auto text = read_text(place->path);
    if (!text) return;
    auto records = parse_verify_cache(*text, place->identity, place->key);
    if (!records) return;
    std::unordered_set<std::string> forgotten;
    for (const UpdateEntry& entry : entries) forgotten.insert(local_name_of(entry.file));
    const std::size_t before = records->size();
    std::erase_if(*records, [&](const auto& record) { return forgotten.count(record.first) > 0; });
    if (records->size() != before) write_text(*place, verify_cache_text(*records, place->identity, place->key));
  } catch (...) {
    // Every record left is still checked against its file's stamps.
  }
}

}  // namespace quelvar::patch
