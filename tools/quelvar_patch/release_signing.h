// The release's signed statement on the operator's side: `publish --key`
// writes it after the list, `sign-release` writes it again for a release as
// it stands (patch/trust/release_statement.h has the format).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "patch/trust/release_statement.h"

namespace quelvar::tools {

extern const std::string_view SIGN_RELEASE_HELP;
// The options publish shares, for its own help text.
extern const std::string_view STATEMENT_OPTIONS_HELP;

// How a statement is made, as the options give it.
struct StatementOptions {
  std::string key_file;  // empty: no statement
  std::optional<std::string> expires_days;
  std::optional<std::string> published;  // fixed times, for tests
  std::optional<std::string> expires;
  bool allow_future = false;  // a --published time more than an hour ahead, for tests
};

// Takes --allow-future or one of --key, --expires-days, --published, --expires (also as
// "--flag=value") at args[i], moving i past its value. False when args[i]
// is none of them. Throws std::invalid_argument (a usage error) when the
// value is missing.
bool take_statement_option(const std::vector<std::string>& args, std::size_t& i, StatementOptions& options);

struct StatementTimes {
  std::int64_t published = 0;
  std::int64_t expires = 0;
};

// The times the options ask for at `now` (seconds since 1970): published now
// unless --published, expiring --expires-days (365 by default) later unless
// --expires. Throws std::invalid_argument (a usage error) for a bad value,
// a time option without --key, or a publication more than an hour after
// `now` without --allow-future.
StatementTimes statement_times(const StatementOptions& options, std::int64_t now);

// The version text of a version file: its first line that is not blank,
// trimmed, or what follows its "=" (as in "version=1.07"). Throws
// std::runtime_error when no statement can carry it.
std::string version_text_of(std::string_view version_file);

// Writes DIR/UpdateList.sig, replacing the old one in one step, for
// DIR/UpdateList.dat and DIR/version.dat as they are. Throws
// std::runtime_error naming what it could not read or write.
patch::SignedStatement write_release_statement(const std::filesystem::path& dir, std::string_view private_pem,
                                               const StatementTimes& times);

// "RELEASE_PUBLIC_KEY=<Base64>", the key in the form the launcher's build
// option takes.
std::string release_key_line(std::string_view private_pem);

// Returns the process exit status: 0 done, 1 refused or failed, 2 bad usage.
int run_sign_release(const std::vector<std::string>& args);

}  // namespace quelvar::tools
