/*
 * Converts the game options between UserSettings and a fixed 24-byte record, and reads or replaces
 * the file holding it. One table of fields drives both directions, so encoder and decoder share
 * the same offsets and widths. Writing checks ranges while encoding; reading checks just the
 * length and takes the values as they are.
 */
#include "gamecfg/usersetting.h"

#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "app/settings.h"
#include "platform/files/files.h"
#include "util/path.h"

namespace quelvar::gamecfg {

namespace {

// Ties a struct member to its place in the record. Numbers wider than one byte are stored low byte
// first.
struct Field {
  const char* name;
  std::int64_t UserSettings::*member;
  std::size_t offset;
  std::size_t width;  // bytes
};

// Offsets must stay below USERSETTING_SIZE and must not overlap. Bytes not covered here, such as
// 3, 4 and 10 to 12, are written as zero, except for the first and last.
constexpr std::array<Field, 13> FIELDS = {{
    {"screenwidth", &UserSettings::screenwidth, 1, 2},
    {"screenheight", &UserSettings::screenheight, 5, 2},
    {"bitdepth", &UserSettings::bitdepth, 9, 1},
    {"shadow", &UserSettings::shadow, 13, 1},
    {"terrain", &UserSettings::terrain, 14, 1},
    {"texture", &UserSettings::texture, 15, 1},
    {"model", &UserSettings::model, 16, 1},
    {"camera", &UserSettings::camera, 17, 1},
    {"fx", &UserSettings::fx, 18, 1},
    {"object", &UserSettings::object, 19, 1},
    {"mouse", &UserSettings::mouse, 20, 1},
    {"provider", &UserSettings::provider, 21, 1},
    {"speaker", &UserSettings::speaker, 22, 1},
}};

std::string path_of(const std::string& game_dir) {
  return util::path_text(util::to_path(game_dir) / util::to_path(USERSETTING_FILE));
}

}  // namespace

std::array<std::uint8_t, USERSETTING_SIZE> usersetting_bytes(const UserSettings& settings) {
  std::array<std::uint8_t, USERSETTING_SIZE> bytes{};
  bytes[0] = 1;
  bytes[23] = 1;
  for (const Field& f : FIELDS) {
    std::int64_t value = settings.*(f.member);
    std::int64_t max = f.width == 2 ? 65535 : 255;
    if (value < 0 || value > max)
      throw std::invalid_argument("El valor " + std::to_string(value) + " de " + f.name +
                                  " no cabe en KVUserSetting.sys (0 a " + std::to_string(max) + ")");
    // Low byte first: a width of 1024 is 0x0400, so byte 1 gets 0 and byte 2 gets 4.
    for (std::size_t i = 0; i < f.width; ++i)
      bytes[f.offset + i] = static_cast<std::uint8_t>(static_cast<std::uint64_t>(value) >> (8 * i));
  }
  return bytes;
}

// Bytes 0 and 23, which the encoder sets to 1, are not checked here.
std::optional<UserSettings> parse_usersetting(std::string_view bytes) {
  if (bytes.size() < USERSETTING_SIZE) return std::nullopt;
  UserSettings settings;
  for (const Field& f : FIELDS) {
    std::int64_t value = 0;
    for (std::size_t i = 0; i < f.width; ++i)
      value |= static_cast<std::int64_t>(static_cast<std::uint8_t>(bytes[f.offset + i])) << (8 * i);
    settings.*(f.member) = value;
  }
  return settings;
}

std::optional<UserSettings> read_usersetting(const std::string& game_dir) {
  std::ifstream in(util::to_path(path_of(game_dir)), std::ios::binary);
  if (!in) return std::nullopt;
  char buf[USERSETTING_SIZE];
  // A short file makes this read fail, but gcount() still tells how many bytes arrived, and
  // parse_usersetting turns fewer than 24 into nullopt.
  in.read(buf, sizeof buf);
  // Bytes past the record are never looked at.
  return parse_usersetting(std::string_view(buf, static_cast<std::size_t>(in.gcount())));
}

void write_usersetting(const std::string& game_dir, const UserSettings& settings) {
  auto bytes = usersetting_bytes(settings);
  platform::write_file_atomic(path_of(game_dir),
                              std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

}  // namespace quelvar::gamecfg
