// What the digest seam does the same on every platform.
#include "platform/crypto/digest.h"

namespace quelvar::platform {

std::string hex_text(std::string_view raw) {
  static constexpr char HEX[] = "0123456789abcdef";
  std::string out;
  out.reserve(2 * raw.size());
  for (unsigned char b : raw) {
    out += HEX[b >> 4];
    out += HEX[b & 0x0F];
  }
  return out;
}

}  // namespace quelvar::platform
