// BodyDecoder on arbitrary answers fed in arbitrary pieces: never crashes or
// leaks, and ends exactly as the one-piece decoding from memory (gunzip,
// then the first ZIP member) with the same ceiling: the same outcome and the
// same bytes in the temporary file.
// Input: [coding selector][ceiling, 16 bits little-endian][piece seed][body...].
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <string_view>

#include "patch/transfer/body_decode.h"
#include "patch/transfer/compression.h"
#include "platform/crypto/digest.h"
#include "platform/files/files.h"

namespace {

using quelvar::patch::DecodedBody;
namespace platform = quelvar::platform;
namespace patch = quelvar::patch;

// "gzip" is the only coding decoded; the others must leave the body alone.
constexpr std::string_view CODINGS[] = {"gzip", "gzip", "gzip", "", "deflate", "GZIP", "x-gzip", "gzip "};

void check(bool ok) {
  if (!ok) std::abort();
}

bool starts_pk(std::string_view s) { return s.size() >= 2 && s[0] == 'P' && s[1] == 'K'; }

// The reference: everything in memory, in one piece.
DecodedBody::Outcome reference(std::string body, std::string_view coding, std::uint64_t ceiling, std::string& content) {
  if (coding == "gzip") {
    std::string plain;
    switch (patch::gunzip(body, plain, ceiling)) {
      case patch::GunzipResult::Ok:
        body = std::move(plain);
        break;
      case patch::GunzipResult::NotGzip:
        break;
      case patch::GunzipResult::OverLimit:
        return DecodedBody::Failed;
    }
  }
  if (body.size() > ceiling) return DecodedBody::Failed;
  if (starts_pk(body)) {
    std::string member, error;
    switch (patch::unzip_first_member(body, member, error, ceiling)) {
      case patch::ZipResult::Extracted:
        body = std::move(member);
        break;
      case patch::ZipResult::NoMembers:
        return DecodedBody::NoMembers;
      case patch::ZipResult::NotAnArchive:
        break;
      case patch::ZipResult::Failed:
        return DecodedBody::Failed;
    }
  }
  content = std::move(body);
  return DecodedBody::Content;
}

const std::filesystem::path& folder() {
  static const std::filesystem::path dir = [] {
    auto d = std::filesystem::temp_directory_path() / ("quelvar-fuzz-" + std::to_string(getpid()));
    std::filesystem::create_directories(d);
    return d;
  }();
  return dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 4) return 0;
  const std::string_view coding = CODINGS[data[0] % std::size(CODINGS)];
  const std::uint64_t ceiling = data[1] | (std::uint64_t{data[2]} << 8);
  const unsigned seed = data[3];
  const std::string body(reinterpret_cast<const char*>(data) + 4, size - 4);

  const std::string tmp = (folder() / "x.tmp").string();
  std::filesystem::remove(tmp);
  platform::NewFile out = platform::NewFile::create_exclusive(tmp);
  DecodedBody r;
  {
    quelvar::patch::BodyDecoder decoder(out, folder().string(), coding, ceiling);
    std::minstd_rand pieces(seed + 1);
    for (std::size_t at = 0; at < body.size();) {
      // Mostly small pieces, now and then a long one.
      const std::size_t piece = seed == 0 ? body.size() : 1 + pieces() % (std::size_t{1} << (seed % 12));
      if (!decoder.take(std::string_view(body).substr(at, piece))) break;
      at += piece;
    }
    r = decoder.finish();
  }
  out.close();

  std::string expected;
  check(r.outcome == reference(body, coding, ceiling, expected));
  check(r.outcome == DecodedBody::Content ? r.error.empty() : !r.error.empty());
  if (r.outcome == DecodedBody::Content) {
    std::ifstream in(tmp, std::ios::binary);
    const std::string written((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    check(written == expected);
    check(r.md5 == platform::md5_hex(written));
    check(written.size() <= ceiling);
  }
  // Scratch files are nameless: only the temporary file is there.
  check(std::distance(std::filesystem::directory_iterator(folder()), std::filesystem::directory_iterator()) == 1);
  return 0;
}
