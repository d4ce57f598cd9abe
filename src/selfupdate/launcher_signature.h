// What a launcher update's signatures sign. Today's ".sig" names the version
// and the executable; the ".sig2" that launchers now require also names the
// platform, so one platform's launcher is never taken by the other's.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/process/launcher_swap.h"

namespace quelvar::selfupdate {

// Beside the executable's remote name: today's signature, still written for
// the launchers already installed, and the one this launcher checks.
inline constexpr std::string_view SIGNATURE_SUFFIX = ".sig";
inline constexpr std::string_view PLATFORM_SIGNATURE_SUFFIX = ".sig2";

// The platform's name in the signed text: "linux-x86_64" or "windows-x86_64",
// as the release archives are named.
std::string_view platform_name(platform::LauncherPlatform which);

// The platform as a player reads it: "Linux x86-64" or "Windows x86-64".
std::string_view platform_label(platform::LauncherPlatform which);

// What a ".sig" signs: "quelvar-launcher\n", the version text, "\n", then
// the 64-byte SHA-512 of the executable. The version is bound to the bytes,
// so an older build cannot be offered under a newer text.
std::string signed_message(std::string_view version, std::string_view executable_sha512);

// What a ".sig2" signs: "quelvar-launcher\n", platform_name, "\n", the
// version text, "\n", then the executable's SHA-512 (64 raw bytes given) as
// 128 lower-case hexadecimal digits.
std::string platform_signed_message(std::string_view platform_name, std::string_view version,
                                    std::string_view executable_sha512);

// True only when `signature_text` (Base64 of 64 bytes, optionally followed
// by white space) is the signature, by `public_key_base64`, of exactly
// `message`. Never throws.
bool is_authentic(std::string_view public_key_base64, std::string_view message, std::string_view signature_text);
// The same by any of `public_keys_base64`.
bool is_authentic(const std::vector<std::string>& public_keys_base64, std::string_view message,
                  std::string_view signature_text);

}  // namespace quelvar::selfupdate
