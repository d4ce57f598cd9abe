// The game's 24-byte options file "KVUserSetting.sys".
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace quelvar::gamecfg {

// The thirteen options. The member defaults are the values written for
// fields a caller leaves unset; values read from a file are as stored.
struct UserSettings {
  std::int64_t screenwidth = 1024;
  std::int64_t screenheight = 768;
  std::int64_t bitdepth = 32;
  std::int64_t shadow = 2;
  std::int64_t terrain = 1;
  std::int64_t texture = 1;
  std::int64_t model = 1;
  std::int64_t camera = 1;
  std::int64_t fx = 1;
  std::int64_t object = 1;
  std::int64_t mouse = 1;
  std::int64_t provider = 0;
  std::int64_t speaker = 4;

  bool operator==(const UserSettings&) const = default;
};

inline constexpr std::size_t USERSETTING_SIZE = 24;

// The record in the file's layout. Throws std::invalid_argument naming the
// field when a value does not fit it (0..65535 for the sizes, 0..255 else).
std::array<std::uint8_t, USERSETTING_SIZE> usersetting_bytes(const UserSettings& settings);

// The record held by the first 24 bytes; nullopt for fewer bytes.
std::optional<UserSettings> parse_usersetting(std::string_view bytes);

// nullopt when the file is missing, shorter than 24 bytes or unreadable.
std::optional<UserSettings> read_usersetting(const std::string& game_dir);

// Checks every value before the file is touched, then replaces the file
// whole through a temporary file. Throws on a value out of range or a
// failed write; the old file then stays as it was.
void write_usersetting(const std::string& game_dir, const UserSettings& settings);

}  // namespace quelvar::gamecfg
