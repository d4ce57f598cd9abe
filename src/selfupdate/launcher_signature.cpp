#include "selfupdate/launcher_signature.h"

#include <algorithm>

#include "platform/crypto/digest.h"
#include "platform/crypto/signature.h"
#include "util/text.h"

namespace quelvar::selfupdate {

std::string_view platform_name(platform::LauncherPlatform which) {
  return which == platform::LauncherPlatform::windows ? "windows-x86_64" : "linux-x86_64";
}

std::string_view platform_label(platform::LauncherPlatform which) {
  return which == platform::LauncherPlatform::windows ? "Windows x86-64" : "Linux x86-64";
}

std::string signed_message(std::string_view version, std::string_view executable_sha512) {
  std::string message = "quelvar-launcher\n";
  message.append(version);
  message += '\n';
  message.append(executable_sha512);
  return message;
}

std::string platform_signed_message(std::string_view platform_name, std::string_view version,
                                    std::string_view executable_sha512) {
  constexpr char DIGITS[] = "0123456789abcdef";
  std::string message = "quelvar-launcher\n";
  message.append(platform_name);
  message += '\n';
  message.append(version);
  message += '\n';
  for (unsigned char byte : executable_sha512) {
    message += DIGITS[byte >> 4];
    message += DIGITS[byte & 0x0f];
  }
  return message;
}

bool is_authentic(std::string_view public_key_base64, std::string_view message, std::string_view signature_text) {
  auto key = platform::base64_decode(public_key_base64);
  auto signature = platform::base64_decode(util::trim(signature_text));
  return key && signature && platform::ed25519_verify(*key, message, *signature);
}

bool is_authentic(const std::vector<std::string>& public_keys_base64, std::string_view message,
                  std::string_view signature_text) {
  return std::any_of(public_keys_base64.begin(), public_keys_base64.end(),
                     [&](const std::string& key) { return is_authentic(key, message, signature_text); });
}

}  // namespace quelvar::selfupdate
