// `quelvar-patch keygen` and `sign`: the Ed25519 key that launcher
// self-updates are checked against, and the ".sig" and ".sig2" files made
// with it.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/process/launcher_swap.h"

namespace quelvar::tools {

extern const std::string_view KEYGEN_HELP;
extern const std::string_view SIGN_HELP;

// Return the process exit status: 0 done, 1 refused or failed, 2 bad usage.
int run_keygen(const std::vector<std::string>& args);
int run_sign(const std::vector<std::string>& args);

// The whole file. Throws std::runtime_error naming it.
std::string read_whole_file(const std::string& path);

// The PEM of a private key file made by keygen, with a warning on stderr
// when others may read it. Throws std::runtime_error naming the file.
std::string read_private_key(const std::string& path);

// What a ".sig" file holds: the Base64 of the 64-byte signature of the
// launcher message for `version` and `executable` (selfupdate::signed_message)
// and a line feed.
std::string signature_text(std::string_view private_pem, std::string_view version, std::string_view executable);

// What a ".sig2" file holds: as signature_text, for the platform-bound
// message (selfupdate::platform_signed_message) of `platform`.
std::string platform_signature_text(std::string_view private_pem, platform::LauncherPlatform platform,
                                    std::string_view version, std::string_view executable);

// The platform `executable` is built for (selfupdate::executable_platform).
// Throws std::runtime_error naming `path` when it is no x86-64 executable of
// Linux or Windows, or not one of `wanted` when given: a launcher signed for
// a platform it cannot run on would never start again.
platform::LauncherPlatform require_executable_platform(const std::string& path, std::string_view executable,
                                                       std::optional<platform::LauncherPlatform> wanted);

// Writes `path`.sig2 for `executable`, and `path`.sig too when `legacy`,
// each replacing an old one in one step. The ".sig" binds neither platform
// nor name: a CDN can serve it with the other platform's launcher.
void write_signatures(const std::string& path, std::string_view private_pem, platform::LauncherPlatform platform,
                      std::string_view version, std::string_view executable, bool legacy);

// The version an executable was built with, from its
// "QUELVAR-LAUNCHER-VERSION=" mark (selfupdate::VersionMarks); nullopt when
// it has none. Throws
// std::runtime_error when it holds two marks that disagree.
std::optional<std::string> built_in_version(std::string_view executable);

// Throws std::runtime_error naming `path` unless `executable` was built as
// launcher `version`: a launcher offered under another text than its own
// would replace itself again at every start.
void require_built_in_version(const std::string& path, std::string_view executable, std::string_view version);

// "SELFUPDATE_PUBLIC_KEY=<Base64>", the key in the form the launcher's build
// option takes.
std::string public_key_line(std::string_view private_pem);

}  // namespace quelvar::tools
