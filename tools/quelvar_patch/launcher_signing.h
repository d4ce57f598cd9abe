// `quelvar-patch keygen` and `sign`: the Ed25519 key that launcher
// self-updates are checked against, and the ".sig" files made with it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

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

// What a ".sig" file holds: the Base64 of the 64-byte signature of `bytes`
// and a line feed.
std::string signature_text(std::string_view private_pem, std::string_view bytes);

// "SELFUPDATE_PUBLIC_KEY=<Base64>", the key in the form the launcher's build
// option takes.
std::string public_key_line(std::string_view private_pem);

}  // namespace quelvar::tools
