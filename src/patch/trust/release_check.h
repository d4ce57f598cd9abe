// The launcher's side of signed releases: with a release key built in, the
// version file and the list fetched from the server are taken only as the
// operator's signed statement names them, never older than the newest
// statement accepted for the game folder, and never after it expired.
//
// Threads: none of its own; the caller serialises the checks of one game
// folder (Api::server_files_mutex). Two launchers on one folder may record
// at once: each write replaces the record whole.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "net/server.h"
#include "patch/trust/release_statement.h"

namespace quelvar::patch {

// The decision alone, on bytes already fetched. Returns the statement when
// `statement_file` is well-formed, signed by `public_key_base64`, names
// exactly these `update_list` and `version_file` bytes, was published no
// earlier than `newest_accepted` (equal passes) and has not expired at
// `now` (seconds since 1970). Throws std::runtime_error with the player's
// text otherwise.
SignedStatement accept_release(std::string_view statement_file, std::string_view public_key_base64,
                               std::string_view update_list, std::string_view version_file,
                               const std::optional<ReleaseStatement>& newest_accepted, std::int64_t now);
// The same with several keys trusted (while one replaces another): signed
// by any of `public_keys_base64`, each of them a valid key.
SignedStatement accept_release(std::string_view statement_file, const std::vector<std::string>& public_keys_base64,
                               std::string_view update_list, std::string_view version_file,
                               const std::optional<ReleaseStatement>& newest_accepted, std::int64_t now);

// Fetches the server's UpdateList.sig into memory and decides on it for
// game_dir's fetched UpdateList.dat and tempversion.dat, the newest
// statement accepted for game_dir and the system clock. Throws
// std::runtime_error with the player's text when it is refused or cannot be
// fetched.
SignedStatement check_release(const net::Server& server, const std::string& game_dir);

// Throws std::runtime_error with the player's text unless game_dir's
// tempversion.dat is the version file `accepted` names.
void check_version_file(const SignedStatement& accepted, const std::string& game_dir);

// The newest statement accepted for game_dir on this user's account;
// nullopt when none was, or its record cannot be read.
std::optional<SignedStatement> newest_accepted_release(const std::string& game_dir);

// Records `accepted` as the newest statement accepted for game_dir, unless
// the record holds a readable one published later. Returns empty, or why it
// could not be recorded.
std::string remember_release(const SignedStatement& accepted, const std::string& game_dir);

}  // namespace quelvar::patch
