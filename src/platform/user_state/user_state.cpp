#include "platform/user_state/user_state.h"

#include <mutex>
#include <stdexcept>

#include "platform/crypto/digest.h"

namespace quelvar::platform {

namespace {

std::mutex test_folder_mutex;
std::string test_folder;  // guarded by test_folder_mutex

}  // namespace

// Each platform's file gives the real folder.
std::string real_user_state_folder();
// Makes `folder` when missing, owner-only; throws the player's text.
void make_user_state_folder(const std::string& folder);
// '/' or '\\'.
extern const char PATH_SEPARATOR;
// The key file's bytes; nullopt when there is none. Throws when the file is
// not the user's own, private regular file.
std::optional<std::string> read_user_key(const std::string& path);
// Creates the key file for its owner alone; false when the name is taken.
bool create_user_key(const std::string& path, const std::string& key);

std::string user_state_folder() {
  std::string folder;
  {
    std::lock_guard lock(test_folder_mutex);
    folder = test_folder;
  }
  if (folder.empty()) return real_user_state_folder();
  make_user_state_folder(folder);
  return folder;
}

std::string user_state_key(const std::string& name) {
  constexpr std::size_t KEY_BYTES = 32;
  const std::string path = user_state_folder() + PATH_SEPARATOR + name;
  // Two launchers making the key at once: the second reads the first's.
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (auto key = read_user_key(path)) {
      if (key->size() != KEY_BYTES) throw std::runtime_error("La clave " + path + " está dañada");
      return std::move(*key);
    }
    const std::string key = random_bytes(KEY_BYTES);
    if (create_user_key(path, key)) return key;
  }
  throw std::runtime_error("No se pudo leer la clave " + path);
}

void use_user_state_folder_for_tests(const std::string& folder) {
  std::lock_guard lock(test_folder_mutex);
  test_folder = folder;
}

}  // namespace quelvar::platform
