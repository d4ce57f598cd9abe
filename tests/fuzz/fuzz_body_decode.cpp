// decode_body on arbitrary answers: never crashes or leaks, and with a listed
// size the decoded content stays bounded (gzip: the size plus room for a
// container; a ZIP member: the size itself).
// Input: [coding selector][limit, 16 bits little-endian][body...].
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "patch/body_decode.h"
#include "platform/compression.h"

namespace {

using quelvar::patch::DecodedBody;

// "gzip" is the only coding decoded; the others must leave the body alone.
constexpr std::string_view CODINGS[] = {"gzip", "gzip", "gzip", "", "deflate", "GZIP", "x-gzip", "gzip "};

// Without a listed size nothing bounds the output: a bzip2 ZIP member grows
// about a million-fold, and a 176-byte gzip-coded ZIP can hold 2 GB. Such
// inputs stay short: 160 bytes of ZIP hold one 45 MB bzip2 block at most, and
// 64 bytes of gzip are too few for a ZIP's headers.
constexpr std::size_t UNLIMITED_BODY_MAX = 160;
constexpr std::size_t UNLIMITED_GZIP_BODY_MAX = 64;

void check(bool ok) {
  if (!ok) std::abort();
}

bool starts_pk(std::string_view s) { return s.size() >= 2 && s[0] == 'P' && s[1] == 'K'; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  const std::string_view coding = CODINGS[data[0] % std::size(CODINGS)];
  const std::uint64_t limit = data[1] | (std::uint64_t{data[2]} << 8);
  const std::string body(reinterpret_cast<const char*>(data) + 3, size - 3);
  const bool gzip = coding == "gzip";
  if (limit == 0 && body.size() > (gzip ? UNLIMITED_GZIP_BODY_MAX : UNLIMITED_BODY_MAX)) return -1;

  const DecodedBody r = quelvar::patch::decode_body(body, coding, limit);
  const bool may_decode = gzip || starts_pk(body);
  switch (r.outcome) {
    case DecodedBody::Failed:
      check(may_decode && !r.error.empty() && r.content.empty());
      return 0;
    case DecodedBody::NoMembers:
      check(may_decode && r.content.empty());
      return 0;
    case DecodedBody::Content:
      break;
  }
  check(r.error.empty());
  if (r.content == body) return 0;  // used as it came
  check(may_decode);
  if (limit == 0) return 0;
  const std::uint64_t gzip_cap = limit + limit / 8 + (1u << 20);
  check(r.content.size() <= gzip_cap);
  // Anything but the gunzipped body itself is a ZIP member.
  std::string plain;
  if (!gzip || quelvar::platform::gunzip(body, plain, gzip_cap) != quelvar::platform::GunzipResult::Ok ||
      r.content != plain)
    check(r.content.size() <= limit);
  return 0;
}
