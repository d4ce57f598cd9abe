#include "patch/list/update_list.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <optional>
#include <stdexcept>

#include "app/settings.h"
#include "patch/server_files/server_files.h"
#include "patch/trust/release_check.h"
#include "platform/files/files.h"
#include "platform/process/process.h"
#include "platform/system/system_text.h"
#include "util/path.h"
#include "util/text.h"

namespace quelvar::patch {

namespace {

// Lines end at LF, CR LF or a lone CR.
// Calls `take(line)` for each, in order; stops when it returns false.
template <typename Take>
void for_each_line(std::string_view text, Take&& take) {
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\n' && text[i] != '\r') continue;
    if (!take(text.substr(start, i - start))) return;
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    start = i + 1;
  }
  if (start < text.size()) take(text.substr(start));
}

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

// Into `fields`, reused from line to line: a list of many files would
// otherwise allocate once per line for this alone.
void split_fields(std::string_view line, std::vector<std::string_view>& fields) {
  fields.clear();
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && is_blank(line[i])) ++i;
    std::size_t start = i;
    while (i < line.size() && !is_blank(line[i])) ++i;
    if (i > start) fields.push_back(line.substr(start, i - start));
  }
}

// All digits by the caller's check. A value past 64 bits stands for a size
// no file has, so it saturates rather than wrapping into a real one.
std::int64_t digits_value(std::string_view digits) {
  constexpr std::int64_t MAX = std::numeric_limits<std::int64_t>::max();
  std::int64_t value = 0;
  for (char c : digits) {
    const int d = c - '0';
    if (value > (MAX - d) / 10) return MAX;
    value = value * 10 + d;
  }
  return value;
}

bool is_separator(char c) { return c == '/' || c == '\\'; }

}  // namespace

double parse_version_text(std::string_view bytes) {
  const std::string text = platform::from_system_text(bytes);
  double version = 0.0;
  for_each_line(text, [&](std::string_view raw) {
    const std::string_view line = util::trim(raw);
    const std::size_t eq = line.find('=');
    if (eq != std::string_view::npos && util::to_lower_ascii(line).find("version") != std::string::npos) {
      std::string_view value = line.substr(eq + 1);
      value = value.substr(0, value.find('='));
      version = util::parse_number(util::trim(value)).value_or(0.0);
      return false;
    }
    if (auto number = util::parse_number(line)) {
      version = *number;
      return false;
    }
    return true;
  });
  return version;
}

double parse_version(const std::string& path) {
  try {
    auto bytes = platform::read_file(path);
    return bytes ? parse_version_text(*bytes) : 0.0;
  } catch (...) {
    return 0.0;
  }
}

std::vector<UpdateEntry> parse_update_list_text(std::string_view bytes) {
  // A list all ASCII, as lists nearly always are, is read where it lies.
  const bool ascii =
      std::all_of(bytes.begin(), bytes.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  const std::string cleaned = ascii ? std::string() : util::drop_invalid_utf8(bytes);
  const std::string_view text = ascii ? bytes : std::string_view(cleaned);
  std::vector<UpdateEntry> entries;
  // One allocation for a long list: at most one entry a line, and a line
  // with an entry takes six bytes or more, so no more is reserved than such
  // lines would take.
  entries.reserve(std::min(static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')), text.size() / 6) + 1);
  std::vector<std::string_view> fields;
  bool in_files = false;
  for_each_line(text, [&](std::string_view raw) {
    const std::string_view line = util::trim(raw);
    if (line.empty()) return true;
    if (line.starts_with("[FILES]")) {
      in_files = true;
      return true;
    }
    if (line.front() == '[') {
      in_files = false;
      return true;
    }
    if (!in_files) return true;
    split_fields(line, fields);
    if (fields.size() < 3) return true;
    UpdateEntry& entry = entries.emplace_back();
    entry.file = std::string(fields.front());
    entry.hash = std::string(fields.back());
    entry.size = util::is_all_digits(fields[1]) ? digits_value(fields[1]) : 0;
    return true;
  });
  return entries;
}

std::vector<UpdateEntry> parse_update_list(const std::string& path) {
  auto bytes = platform::read_file(path);
  if (!bytes) throw std::runtime_error("No se pudo leer " + path);
  return parse_update_list_text(*bytes);
}

std::string strip_remote_prefix(std::string_view listed_name) {
  std::string name(listed_name);
  for (char& c : name)
    if (c == '/') c = '\\';
  if (name.starts_with(STRIP_PREFIX)) name.erase(0, STRIP_PREFIX.size());
  return name;
}

std::string local_name_of(std::string_view listed_name) {
  // strip_remote_prefix, every separator then the platform's, in one copy.
  static_assert(STRIP_PREFIX.ends_with('\\') && STRIP_PREFIX.find_first_of("/\\") == STRIP_PREFIX.size() - 1);
  constexpr std::string_view PREFIX_FOLDER = STRIP_PREFIX.substr(0, STRIP_PREFIX.size() - 1);
  if (listed_name.size() >= STRIP_PREFIX.size() && listed_name.starts_with(PREFIX_FOLDER) &&
      is_separator(listed_name[PREFIX_FOLDER.size()]))
    listed_name.remove_prefix(STRIP_PREFIX.size());
  std::string name(listed_name);
  for (char& c : name)
    if (is_separator(c)) c = static_cast<char>(std::filesystem::path::preferred_separator);
  return name;
}

namespace {

// CON, PRN, AUX, NUL, COM1-9, LPT1-9 (also with a superscript digit),
// CONIN$ and CONOUT$, in any case, with any extension and blanks before it:
// Windows opens the device instead of a file.
bool is_device_name(std::string_view component) {
  std::string base = util::to_lower_ascii(component.substr(0, component.find('.')));
  while (!base.empty() && base.back() == ' ') base.pop_back();
  if (base == "con" || base == "prn" || base == "aux" || base == "nul" || base == "conin$" || base == "conout$")
    return true;
  if (!base.starts_with("com") && !base.starts_with("lpt")) return false;
  const std::string_view number = std::string_view(base).substr(3);
  return (number.size() == 1 && number[0] >= '1' && number[0] <= '9') || number == "\xc2\xb9" || number == "\xc2\xb2" ||
         number == "\xc2\xb3";
}

// An 8.3 name whose base ends in "~" and a tail (QUELVA~1.EXE; wine's hashed
// QUEL~A1B.EXE too) may be another file's short name, and Windows opens
// that file.
bool is_short_name_form(std::string_view component) {
  const std::size_t dot = component.find('.');
  const std::string_view base = component.substr(0, dot);
  const std::string_view extension = dot == std::string_view::npos ? "" : component.substr(dot + 1);
  const std::size_t tilde = base.rfind('~');
  if (tilde == std::string_view::npos || tilde == 0 || tilde + 1 == base.size() || base.size() > 8 ||
      extension.size() > 3 || extension.find('.') != std::string_view::npos)
    return false;
  const auto alphanumeric = [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
  };
  const std::string_view tail = base.substr(tilde + 1);
  return std::all_of(tail.begin(), tail.end(), alphanumeric);
}

}  // namespace

const char* unsafe_name_reason(std::string_view name) {
  for (char c : name)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return "a control character";
  if (!name.empty() && is_separator(name.front())) return "a leading separator";
  if (name.find(':') != std::string_view::npos) return "a colon (a drive, or a Windows data stream)";
  std::size_t start = 0;
  while (start <= name.size()) {
    std::size_t end = start;
    while (end < name.size() && !is_separator(name[end])) ++end;
    const std::string_view component = name.substr(start, end - start);
    if (component == "..") return "a \"..\" component";
    if (!component.empty() && (component.back() == '.' || component.back() == ' '))
      return "a component ending in a dot or a blank, which Windows drops";
    if (is_device_name(component)) return "a Windows device name (CON, NUL, AUX, PRN, COM1-9, LPT1-9)";
    if (is_short_name_form(component)) return "a Windows short name form (\"~\" in an 8.3 name, as QUELVA~1.EXE)";
    start = end + 1;
  }
  return nullptr;
}

bool is_unsafe_local_name(std::string_view name) { return unsafe_name_reason(name) != nullptr; }

bool is_skipped_local_name(std::string_view name) {
  std::size_t cut = name.find_last_of("/\\");
  std::string last = util::to_lower_ascii(cut == std::string_view::npos ? name : name.substr(cut + 1));
  while (!last.empty() && (last.back() == '.' || last.back() == ' ')) last.pop_back();
  auto listed = [&last](const auto& names) { return std::find(names.begin(), names.end(), last) != names.end(); };
  return listed(SKIP_FILES) || listed(SKIP_FILES_LINUX) || listed(LAUNCHER_FILES) ||
         last.starts_with(LAUNCHER_TEMP_PREFIX);
}

bool is_launcher_executable(const std::string& game_dir, std::string_view local_name,
                            const platform::SameFile& executable) {
  return executable(util::path_text(util::to_path(game_dir) / util::to_path(local_name)));
}

std::vector<UpdateEntry> load_update_entries(const net::Server& server, const std::string& game_dir,
                                             std::string_view version_file, std::optional<SignedStatement>* accepted,
                                             const ReleaseWarning& warn) {
  if (accepted != nullptr) accepted->reset();
  const std::string local = util::path_text(util::to_path(game_dir) / util::to_path(LOCAL_UPDATE_LIST));
  download_file(server, server.base() + std::string(REMOTE_UPDATE_LIST), local, UPDATE_LIST_LIMITS);
  // Read once: the bytes the statement vouches for are the bytes parsed.
  const std::string list = read_server_file(local);
  // Nothing of the list is read before its statement vouches for it.
  if (!server.release_public_keys.empty()) {
    SignedStatement statement = check_release(server, game_dir, list, version_file, warn);
    if (accepted != nullptr) *accepted = std::move(statement);
  }
  const platform::SameFile executable(platform::executable_path());
  std::vector<UpdateEntry> entries;
  for (UpdateEntry& entry : parse_update_list_text(list)) {
    const std::string name = local_name_of(entry.file);
    if (is_unsafe_local_name(name) || is_skipped_local_name(name) || is_launcher_executable(game_dir, name, executable))
      continue;
    entries.push_back(std::move(entry));
  }
  return entries;
}

std::vector<UpdateEntry> load_release_entries(HostSet& hosts, const std::string& game_dir, ServerRelease& release,
                                              std::optional<SignedStatement>* accepted, const ReleaseWarning& warn) {
  for (;;) {
    try {
      return load_update_entries(release.host, game_dir, release.version_file, accepted, warn);
    } catch (const platform::DiskFull&) {
      throw;  // no host's fault
    } catch (const platform::NotWritable&) {
      throw;
    } catch (const std::exception& e) {
      // A lagging or broken host: its whole release is passed over, and the
      // refusal is said only when no host is left to ask.
      if (hosts.active().size() <= 1 || !hosts.set_aside(release.host.host, host_failure_reason(e))) throw;
    }
    release = fetch_version_file(hosts, game_dir);
  }
}

}  // namespace quelvar::patch
