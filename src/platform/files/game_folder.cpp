#include "platform/files/game_folder.h"

#include <atomic>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "platform/files/game_folder_os.h"

namespace quelvar::platform {

namespace {

// Folders held at once: each is a descriptor, and the process has about a
// thousand, shared with the connections. Listings keep a folder's files
// together, so a small number serves a whole pass.
constexpr std::size_t HELD_MAX = 128;

// The folder part ("a/b") and the last component of a relative name, '\\'
// taken as '/'. Throws for a name that is empty, absolute or has "." or "..".
std::pair<std::string, std::string> split(const std::string& name) {
  std::string clean;
  clean.reserve(name.size());
  std::size_t start = 0;
  bool bad = name.empty();
  for (std::size_t i = 0; i <= name.size() && !bad; ++i) {
    if (i < name.size() && name[i] != '/' && name[i] != '\\') continue;
    const std::string_view part(name.data() + start, i - start);
    if (part.empty() || part == "." || part == ".." || part.find(':') != std::string_view::npos) bad = true;
    if (!clean.empty()) clean += '/';
    clean += part;
    start = i + 1;
  }
  if (bad) throw std::runtime_error("Nombre de archivo no válido: " + name);
  const std::size_t slash = clean.rfind('/');
  if (slash == std::string::npos) return {std::string(), clean};
  return {clean.substr(0, slash), clean.substr(slash + 1)};
}

std::string crossing_text(const std::string& name) { return "La ruta de " + name + " atraviesa un enlace"; }

}  // namespace

namespace {

std::atomic<std::uint64_t> next_folder_id{1};

#ifndef _WIN32
// The folder of the last name a thread looked up: a pass takes one folder's
// files one after another, and then skips the shared map and its lock. Not
// kept open by it; the generation tells a map that let its folders go.
struct LastFolder {
  std::uint64_t folder_id = 0;
  std::uint64_t generation = 0;
  std::string prefix;  // the name up to its last separator, as given
  std::weak_ptr<GameFolder::Held> held;
};
thread_local LastFolder last_folder;
// Not on Windows: there a thread's thread_local objects are destroyed when
// what they free may be gone, and the process crashes as the thread ends.
#endif

}  // namespace

struct GameFolder::Impl {
  const std::uint64_t id = next_folder_id.fetch_add(1);
  std::atomic<std::uint64_t> generation{0};  // changes whenever held lets go
  std::string path;
  std::shared_ptr<Held> root;
  std::atomic<int> users{0};  // passes holding a GameFolder::shared
  std::mutex mutex;           // guards held
  std::unordered_map<std::string, std::shared_ptr<Held>> held;
};

GameFolder::GameFolder(const std::string& path) : impl_(std::make_unique<Impl>()) {
  impl_->path = path;
  impl_->root = game_folder_os::open_root(path);
}

GameFolder::~GameFolder() = default;

namespace {

std::mutex live_mutex;  // guards live
std::unordered_map<std::string, std::weak_ptr<GameFolder>> live;

}  // namespace

std::shared_ptr<GameFolder> GameFolder::hold(const std::string& path) {
  std::lock_guard lock(live_mutex);
  if (auto found = live.find(path); found != live.end())
    if (auto folder = found->second.lock()) return folder;
  auto folder = std::make_shared<GameFolder>(path);
  std::erase_if(live, [](const auto& entry) { return entry.second.expired(); });
  live[path] = folder;
  return folder;
}

std::shared_ptr<GameFolder> GameFolder::shared(const std::string& path) {
  std::shared_ptr<GameFolder> folder = hold(path);
  folder->impl_->users.fetch_add(1);
  // The last pass to let go lets go of the folders below the game folder.
  return std::shared_ptr<GameFolder>(folder.get(), [folder](GameFolder* self) {
    if (self->impl_->users.fetch_sub(1) != 1) return;
    std::lock_guard lock(self->impl_->mutex);
    self->impl_->held.clear();
    self->impl_->generation.fetch_add(1);
  });
}

const std::string& GameFolder::path() const { return impl_->path; }

std::string GameFolder::path_of(const std::string& name) const {
  std::string text = impl_->path;
  if (!text.empty() && text.back() != '/' && text.back() != '\\') text += '/';
  return text + name;
}

// The folder holding `name`, walked from the game folder one component at a
// time; nullptr when a folder on the way is missing (or no folder) and
// `create` is false.
std::shared_ptr<GameFolder::Held> GameFolder::folder_of(const std::string& name, bool create, std::string& leaf) const {
#ifdef _WIN32
  return walk(name, create, leaf);
#else
  const std::size_t slash = name.find_last_of("/\\");
  if (slash == std::string::npos || slash + 1 == name.size()) return walk(name, create, leaf);
  const std::string_view prefix(name.data(), slash);
  const std::string_view tail = std::string_view(name).substr(slash + 1);
  LastFolder& last = last_folder;
  const std::uint64_t generation = impl_->generation.load();
  // The prefix passed the checks when it was walked; the last component
  // gets split's.
  if (last.folder_id == impl_->id && last.generation == generation && last.prefix == prefix && tail != "." &&
      tail != ".." && tail.find(':') == std::string_view::npos) {
    if (auto held = last.held.lock()) {
      leaf.assign(tail);
      return held;
    }
  }
  auto held = walk(name, create, leaf);
  if (held) {
    last.folder_id = impl_->id;
    last.generation = generation;
    last.prefix.assign(prefix);
    last.held = held;
  }
  return held;
#endif
}

std::shared_ptr<GameFolder::Held> GameFolder::walk(const std::string& name, bool create, std::string& leaf) const {
  auto [folder, last] = split(name);
  leaf = std::move(last);
  if (folder.empty()) return impl_->root;
  std::lock_guard lock(impl_->mutex);
  if (auto found = impl_->held.find(folder); found != impl_->held.end()) return found->second;
  // The nearest folder on the way that is held already, then the rest.
  std::vector<std::size_t> ends;
  for (std::size_t i = 0; i <= folder.size(); ++i)
    if (i == folder.size() || folder[i] == '/') ends.push_back(i);
  std::shared_ptr<Held> at = impl_->root;
  std::size_t next = 0;
  for (std::size_t k = ends.size() - 1; k-- > 0;) {
    if (auto found = impl_->held.find(folder.substr(0, ends[k])); found != impl_->held.end()) {
      at = found->second;
      next = k + 1;
      break;
    }
  }
  if (impl_->held.size() + ends.size() > HELD_MAX) {
    impl_->held.clear();  // held ones stay open with their users
    impl_->generation.fetch_add(1);
  }
  for (std::size_t k = next; k < ends.size(); ++k) {
    const std::size_t from = k == 0 ? 0 : ends[k - 1] + 1;
    const std::string part = folder.substr(from, ends[k] - from);
    std::shared_ptr<Held> opened;
    switch (game_folder_os::open_folder(at, part, create, opened)) {
      case game_folder_os::Step::Opened:
        break;
      case game_folder_os::Step::Link:
        throw CrossesLink(crossing_text(name));
      case game_folder_os::Step::Missing:
      case game_folder_os::Step::NotFolder:
        if (!create) return nullptr;
        throw std::runtime_error("No se pudo crear la carpeta de " + name + ": hay un archivo con su nombre");
    }
    opened->shown = folder.substr(0, ends[k]);
    impl_->held.emplace(opened->shown, opened);
    at = std::move(opened);
  }
  return at;
}

FileLook GameFolder::look(const std::string& name) const {
  std::string leaf;
  const auto folder = folder_of(name, false, leaf);
  if (!folder) return {};
  return game_folder_os::look(*folder, leaf);
}

std::optional<GameFileReader> GameFolder::open_read(const std::string& name) const {
  std::string leaf;
  const auto folder = folder_of(name, false, leaf);
  if (!folder) return std::nullopt;
  return game_folder_os::open_read(*folder, leaf, path_of(name));
}

NewFile GameFolder::create_exclusive(const std::string& name) {
  std::string leaf;
  const auto folder = folder_of(name, true, leaf);
  return game_folder_os::create_exclusive(*folder, leaf, path_of(name));
}

std::optional<NewFile> GameFolder::open_kept(const std::string& name) {
  std::string leaf;
  const auto folder = folder_of(name, false, leaf);
  if (!folder) return std::nullopt;
  return game_folder_os::open_kept(*folder, leaf, path_of(name));
}

NewFile GameFolder::scratch_beside(const std::string& name) {
  std::string leaf;
  const auto folder = folder_of(name, true, leaf);
  return game_folder_os::scratch(*folder, path_of(folder->shown));
}

void GameFolder::write_atomic(const std::string& name, std::string_view bytes) {
  std::string leaf;
  const auto folder = folder_of(name, true, leaf);
  game_folder_os::write_atomic(*folder, leaf, path_of(name), bytes);
}

void GameFolder::place(const std::string& from, const std::string& to) {
  std::string from_leaf;
  std::string to_leaf;
  const auto folder = folder_of(to, false, to_leaf);
  const auto from_folder = folder_of(from, false, from_leaf);
  if (!folder || !from_folder || folder->shown != from_folder->shown)
    throw std::runtime_error("No se pudo sustituir " + path_of(to) + ": falta su carpeta");
  game_folder_os::place(*folder, from_leaf, to_leaf, path_of(to));
}

void GameFolder::remove(const std::string& name) noexcept {
  try {
    std::string leaf;
    if (const auto folder = folder_of(name, false, leaf)) game_folder_os::remove(*folder, leaf);
  } catch (...) {
    // Nothing to remove through a link or a missing folder.
  }
}

GameFileReader::GameFileReader(GameFileReader&& other) noexcept
    : handle_(other.handle_),
      path_(std::move(other.path_)),
      keeps_change_time_(other.keeps_change_time_),
      opened_stamp_(std::move(other.opened_stamp_)) {
  other.handle_ = -1;
}

GameFileReader& GameFileReader::operator=(GameFileReader&& other) noexcept {
  if (this != &other) {
    game_folder_os::close_handle(handle_);
    handle_ = other.handle_;
    path_ = std::move(other.path_);
    keeps_change_time_ = other.keeps_change_time_;
    opened_stamp_ = std::move(other.opened_stamp_);
    other.handle_ = -1;
  }
  return *this;
}

GameFileReader::~GameFileReader() { game_folder_os::close_handle(handle_); }

}  // namespace quelvar::platform
