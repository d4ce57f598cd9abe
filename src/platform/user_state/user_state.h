// The user's own folder for what the launcher keeps outside every game
// folder, where nothing that writes game files can delete it: Windows
// LocalAppData\Quelvar, Linux ~/.local/share/quelvar with the home folder
// from the password database. No environment variable is read.
#pragma once

#include <optional>
#include <string>

namespace quelvar::platform {

// The folder, created with access for its owner only when missing. Throws
// std::runtime_error (the player's text) when it cannot be found or made.
std::string user_state_folder();

// The random secret `name` (32 bytes) in user_state_folder(), made from the
// system's cryptographic random source on first use, readable by the user
// alone. Throws std::runtime_error when it cannot be read or made, or when
// the file found is not the user's own private file.
std::string user_state_key(const std::string& name);

// A text that names the folder at `path` for as long as it exists, under
// whatever name it is reached: device and inode, or volume serial and file
// index. nullopt when it cannot be examined.
std::optional<std::string> folder_identity(const std::string& path);

// For tests only, so that they never write into the real home: from now on
// user_state_folder() gives `folder` (created when missing); empty gives
// the real one again. The launcher never calls it.
void use_user_state_folder_for_tests(const std::string& folder);

}  // namespace quelvar::platform
