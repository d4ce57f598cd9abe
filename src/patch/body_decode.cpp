/*
 * Undoes up to two wrappings of a downloaded body in a fixed order: gzip coding first, then a ZIP
 * container around what is left. Each stage replaces `body` with its output, so the ZIP test looks
 * at the gunzipped bytes. Bytes that prove not to be wrapped pass on unchanged, while an overrun
 * or a failed extraction ends the decode with an error.
 */
#include "patch/body_decode.h"

#include "platform/compression.h"

namespace quelvar::patch {

// Room for a ZIP container around content of the listed size.
static constexpr std::uint64_t ARCHIVE_SLACK = 1 << 20;

DecodedBody decode_body(std::string body, std::string_view content_encoding, std::uint64_t limit) {
  DecodedBody result;
  if (content_encoding == "gzip") {
    std::string decoded;
    // The gzip layer may hold a ZIP rather than the bare content, hence the margin: 800 listed
    // bytes allow 800 + 100 + 1048576 = 1049476. An unknown size stays 0 instead of turning into
    // the slack alone.
    std::uint64_t gzip_limit = limit == 0 ? 0 : limit + limit / 8 + ARCHIVE_SLACK;
    switch (platform::gunzip(body, decoded, gzip_limit)) {
      case platform::GunzipResult::Ok: body = std::move(decoded); break;
      case platform::GunzipResult::NotGzip: break;  // used as it came
      case platform::GunzipResult::OverLimit:
        return {DecodedBody::Failed, {}, "contenido gzip mayor de lo esperado"};
    }
  }
  if (body.size() >= 2 && body[0] == 'P' && body[1] == 'K') {
    std::string member;
    std::string error;
    switch (platform::unzip_first_member(body, member, error, limit)) {
      case platform::ZipResult::Extracted: body = std::move(member); break;
      case platform::ZipResult::NoMembers: return {DecodedBody::NoMembers, {}, "ZIP sin archivos"};
      case platform::ZipResult::NotAnArchive: break;  // written as it came
      case platform::ZipResult::Failed: return {DecodedBody::Failed, {}, "ZIP: " + error};
    }
  }
  result.content = std::move(body);
  return result;
}

}  // namespace quelvar::patch
