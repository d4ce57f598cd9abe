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
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "net/server.h"
#include "patch/trust/release_statement.h"

namespace quelvar::patch {

// How far a statement's publication may lie ahead of the launcher's clock:
// a clock a few hours off passes, a statement dated years ahead never
// becomes the floor that refuses every later release.
inline constexpr std::int64_t RELEASE_FUTURE_MARGIN = 24 * 3600;

// A statement published more than RELEASE_FUTURE_MARGIN after the
// launcher's clock. Its what() is the whole line the player sees after "✗ ".
class FutureRelease : public std::runtime_error {
 public:
  explicit FutureRelease(std::int64_t published);
};

// Told each thing about the per-user record that the player should know (a
// record that cannot be read or is dated ahead); the text is the log line's.
using ReleaseWarning = std::function<void(const std::string& text)>;

// The decision alone, on bytes already fetched. Returns the statement when
// `statement_file` is well-formed, signed by `public_key_base64`, names
// exactly these `update_list` and `version_file` bytes, was published no
// earlier than `newest_accepted` (equal passes), no later than `now`
// (seconds since 1970) plus RELEASE_FUTURE_MARGIN (FutureRelease) and has
// not expired at `now`. Throws std::runtime_error with the player's text
// otherwise.
SignedStatement accept_release(std::string_view statement_file, std::string_view public_key_base64,
                               std::string_view update_list, std::string_view version_file,
                               const std::optional<ReleaseStatement>& newest_accepted, std::int64_t now);
// The same with several keys trusted (while one replaces another): signed
// by any of `public_keys_base64`, each of them a valid key.
SignedStatement accept_release(std::string_view statement_file, const std::vector<std::string>& public_keys_base64,
                               std::string_view update_list, std::string_view version_file,
                               const std::optional<ReleaseStatement>& newest_accepted, std::int64_t now);

// Fetches the server's UpdateList.sig into memory and decides on it for
// the `update_list` and `version_file` bytes fetched from the same host, the
// newest statement accepted for game_dir and the system clock. Throws
// std::runtime_error with the player's text when it is refused or cannot be
// fetched.
SignedStatement check_release(const net::Server& server, const std::string& game_dir, std::string_view update_list,
                              std::string_view version_file, const ReleaseWarning& warn = {});

// Throws std::runtime_error with the player's text unless `version_file` is
// the version file `accepted` names.
void check_version_file(const SignedStatement& accepted, std::string_view version_file);

// The newest statement accepted for game_dir on this user's account, as
// the rollback floor; nullopt when none was. A record that cannot be read,
// or dated after `now` plus RELEASE_FUTURE_MARGIN (left by an earlier
// launcher), counts as none, and `warn` is told.
std::optional<SignedStatement> newest_accepted_release(const std::string& game_dir, const ReleaseWarning& warn = {});
std::optional<SignedStatement> newest_accepted_release(const std::string& game_dir, const ReleaseWarning& warn,
                                                       std::int64_t now);

// Records `accepted` as the newest statement accepted for game_dir, unless
// the record holds a readable one published later. A statement dated ahead
// of the clock is recorded as published now: the floor never lies ahead.
// Returns empty, or why it could not be recorded.
std::string remember_release(const SignedStatement& accepted, const std::string& game_dir);

}  // namespace quelvar::patch
