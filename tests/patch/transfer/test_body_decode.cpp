// Edge cases of decoding one download answer that the whole-transfer tests
// do not reach: gzip members and ceilings, and ZIP archives built byte by
// byte so that each header can be made wrong on purpose. Every case is fed
// in pieces of several sizes into a real temporary file.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "patch/transfer/body_decode.h"
#include "platform/crypto/digest.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;
using quelvar::patch::BodyDecoder;
using quelvar::patch::DecodedBody;
using quelvar::platform::NewFile;

namespace {

// window_bits: 16 + 15 for gzip, -15 for the raw deflate of a ZIP member.
std::string deflate_with(const std::string& data, int window_bits) {
  z_stream z{};
  if (deflateInit2(&z, 9, Z_DEFLATED, window_bits, 8, Z_DEFAULT_STRATEGY) != Z_OK) throw std::runtime_error("zlib");
  std::string out(deflateBound(&z, data.size()), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  const int rc = deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  if (rc != Z_STREAM_END) throw std::runtime_error("zlib");
  return out;
}

std::string gzip(const std::string& data) { return deflate_with(data, 16 + MAX_WBITS); }

struct Member {
  std::string name;
  std::string content;
  std::uint16_t method = 0;        // 8: deflated; any other is written as the content itself
  std::uint16_t flags = 0;         // 1: encrypted
  std::string local_name = {};     // the local header's name, when it differs
  std::uint32_t crc_flip = 0;      // xored into the stored CRC-32 (both headers)
  std::uint64_t claimed_size = 0;  // the stored size (both headers, ZIP64), when not the real one
  bool damaged_local = false;      // the local header's signature is wrong
};

void put(std::string& s, std::uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) s += static_cast<char>((v >> (8 * i)) & 0xff);
}

std::string zip_of(const std::vector<Member>& members) {
  std::string local, central;
  for (const auto& m : members) {
    const std::string data = m.method == 8 ? deflate_with(m.content, -MAX_WBITS) : m.content;
    const auto crc = static_cast<std::uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(m.content.data()), static_cast<uInt>(m.content.size())) ^ m.crc_flip);
    const bool zip64 = m.claimed_size != 0;
    std::string extra;
    if (zip64) {
      put(extra, 1, 2);
      put(extra, 16, 2);
      put(extra, m.claimed_size, 8);
      put(extra, data.size(), 8);
    }
    auto common = [&](std::string& s) {  // version needed .. extra length
      put(s, zip64 ? 45 : 20, 2);
      put(s, m.flags, 2);
      put(s, m.method, 2);
      put(s, 0, 2);     // time
      put(s, 0x21, 2);  // date: 1980-01-01
      put(s, crc, 4);
      put(s, zip64 ? 0xffffffff : data.size(), 4);
      put(s, zip64 ? 0xffffffff : m.content.size(), 4);
    };
    const std::string& local_name = m.local_name.empty() ? m.name : m.local_name;
    const std::size_t offset = local.size();
    put(local, m.damaged_local ? 0x04034b51 : 0x04034b50, 4);
    common(local);
    put(local, local_name.size(), 2);
    put(local, extra.size(), 2);
    local += local_name + extra + data;

    put(central, 0x02014b50, 4);
    put(central, 20, 2);  // made by
    common(central);
    put(central, m.name.size(), 2);
    put(central, extra.size(), 2);
    put(central, 0, 2);  // comment length
    put(central, 0, 2);  // disk
    put(central, 0, 2);  // internal attributes
    put(central, 0, 4);  // external attributes
    put(central, offset, 4);
    central += m.name + extra;
  }
  std::string end;
  put(end, 0x06054b50, 4);
  put(end, 0, 4);
  put(end, members.size(), 2);
  put(end, members.size(), 2);
  put(end, central.size(), 4);
  put(end, local.size(), 4);
  put(end, 0, 2);
  return local + central + end;
}

// The same archive with a comment after its end record.
std::string with_comment(std::string zip, const std::string& comment) {
  zip.resize(zip.size() - 2);
  put(zip, comment.size(), 2);
  return zip + comment;
}

// The same archive with a ZIP64 end record and locator before its end
// record, whose counts and offsets then say "see ZIP64".
std::string with_zip64_end(const std::string& zip) {
  auto le = [&](std::size_t at, int bytes) {
    std::uint64_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(zip[at + i]);
    return v;
  };
  const std::size_t end = zip.size() - 22;
  const std::uint64_t entries = le(end + 10, 2), size = le(end + 12, 4), offset = le(end + 16, 4);
  std::string out = zip.substr(0, end);
  const std::size_t end64 = out.size();
  put(out, 0x06064b50, 4);
  put(out, 44, 8);  // the record's size after this field
  put(out, 45, 2);
  put(out, 45, 2);
  put(out, 0, 4);
  put(out, 0, 4);
  put(out, entries, 8);
  put(out, entries, 8);
  put(out, size, 8);
  put(out, offset, 8);
  put(out, 0x07064b50, 4);
  put(out, 0, 4);
  put(out, end64, 8);
  put(out, 1, 4);
  put(out, 0x06054b50, 4);
  put(out, 0, 4);
  put(out, 0xffff, 2);
  put(out, 0xffff, 2);
  put(out, 0xffffffff, 4);
  put(out, 0xffffffff, 4);
  put(out, 0, 2);
  return out;
}

const std::string TEXT = "the real file content\n";
const std::string OTHER = "second member";
const std::string LONG(100000, 'z');
constexpr std::uint64_t CEILING = 5000;

// Past what a gzip-coded body may keep in memory before a scratch file
// takes it: random bytes, so that gzip does not shrink them.
std::string noise() {
  std::mt19937 random(7);
  std::string s(300000, '\0');
  for (char& c : s) c = static_cast<char>(random() & 0xff);
  return s;
}
const std::string NOISE = noise();
constexpr std::uint64_t ANY = 1 << 30;

struct Decoded {
  DecodedBody::Outcome outcome;
  std::string content;
  std::string error;
};

// Feeds `body` in pieces of `piece` bytes, as a connection would.
Decoded decode(const std::string& body, std::string_view coding, std::uint64_t ceiling, std::size_t piece) {
  quelvar::testing::TempDir dir;
  NewFile out = NewFile::create_exclusive(dir / "x.tmp");
  DecodedBody r;
  {
    BodyDecoder decoder(out, dir.path(), coding, ceiling);
    for (std::size_t at = 0; at < body.size(); at += piece)
      if (!decoder.take(std::string_view(body).substr(at, piece))) break;
    r = decoder.finish();
  }
  out.close();
  Decoded d{r.outcome, {}, r.error};
  if (r.outcome == DecodedBody::Content) {
    d.content = quelvar::testing::read_file(dir / "x.tmp");
    EXPECT_EQ(r.md5, quelvar::platform::md5_hex(d.content));
  }
  // Scratch files leave nothing behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
  return d;
}

}  // namespace

TEST(BodyDecode, EdgeCases) {
  struct Case {
    const char* what;
    std::string coding;
    std::uint64_t ceiling;
    std::string body;
    DecodedBody::Outcome outcome;
    std::optional<std::string> content;  // none: the body as it came
    std::string error = {};
  } cases[] = {
      {"plain body", "", ANY, TEXT, DecodedBody::Content, {}},
      {"empty body", "", ANY, "", DecodedBody::Content, {}},
      {"one byte P", "", ANY, "P", DecodedBody::Content, {}},
      {"plain body past the ceiling", "", TEXT.size() - 1, TEXT, DecodedBody::Failed, "",
       "contenido mayor de lo esperado"},
      {"gzip members are all decoded", "gzip", ANY, gzip("first ") + gzip("second"), DecodedBody::Content,
       "first second"},
      {"gzip with trailing bytes is used as it came", "gzip", ANY, gzip(TEXT) + "trailer", DecodedBody::Content,
       {}},
      {"gzip cut short is used as it came", "gzip", ANY, gzip(LONG).substr(0, 40), DecodedBody::Content, {}},
      {"only \"gzip\" is decoded", "GZIP", ANY, gzip(TEXT), DecodedBody::Content, {}},
      {"gzip at the ceiling", "gzip", CEILING, gzip(std::string(CEILING, 'g')), DecodedBody::Content,
       std::string(CEILING, 'g')},
      {"gzip past the ceiling", "gzip", CEILING, gzip(std::string(CEILING + 1, 'g')), DecodedBody::Failed, "",
       "contenido mayor de lo esperado"},
      {"long gzip body", "gzip", ANY, gzip(NOISE), DecodedBody::Content, NOISE},
      {"long body that is no gzip is used as it came", "gzip", ANY, NOISE, DecodedBody::Content, {}},
      {"gzip-coded ZIP", "gzip", ANY, gzip(zip_of({{"a", TEXT, 8}})), DecodedBody::Content, TEXT},
      {"gzip-coded non-gzip starting with PK is no ZIP either", "gzip", ANY, "PK not gzip, not zip",
       DecodedBody::Content, {}},
      {"ZIP member at the ceiling", "", LONG.size(), zip_of({{"a", LONG, 8}}), DecodedBody::Content, LONG},
      {"ZIP member past the ceiling", "", LONG.size() - 1, zip_of({{"a", LONG, 8}}), DecodedBody::Failed, "",
       "ZIP: miembro mayor de lo esperado"},
      {"ZIP member growing past its stored size", "", CEILING, zip_of({{"a", LONG, 8, 0, {}, 0, 10}}),
       DecodedBody::Failed, "", "ZIP: miembro mayor de lo esperado"},
      {"ZIP stored size far beyond its content", "", ANY, zip_of({{"a", TEXT, 8, 0, {}, 0, 1ull << 62}}),
       DecodedBody::Content, TEXT},
      {"ZIP with two members gives the first", "", ANY, zip_of({{"a", TEXT, 8}, {"b", OTHER, 8}}),
       DecodedBody::Content, TEXT},
      {"ZIP with a comment gives the first member", "", ANY,
       with_comment(zip_of({{"a", TEXT, 8}, {"b", OTHER, 8}}), "made by hand PK"), DecodedBody::Content, TEXT},
      {"ZIP with the longest comment gives the first member", "", ANY,
       with_comment(zip_of({{"a", TEXT, 0}}), std::string(65535, 'c')), DecodedBody::Content, TEXT},
      {"ZIP with a ZIP64 end record gives the first member", "", ANY,
       with_zip64_end(zip_of({{"a", TEXT, 8}, {"b", OTHER, 8}})), DecodedBody::Content, TEXT},
      {"ZIP whose stored member differs from its stated size is used as it came", "", ANY,
       zip_of({{"a", TEXT, 0, 0, {}, 0, 1000}}), DecodedBody::Content, {}},
      {"ZIP whose comment runs past the end is used as it came", "", ANY,
       with_comment(zip_of({{"a", TEXT, 8}}), "x").substr(0, zip_of({{"a", TEXT, 8}}).size()),
       DecodedBody::Content, {}},
      {"ZIP followed by a line end gives the first member", "", ANY, zip_of({{"a", TEXT, 8}}) + "\r\n",
       DecodedBody::Content, TEXT},
      {"ZIP whose second local header is damaged gives the first member", "", ANY,
       zip_of({{"a", TEXT, 8}, {"b", OTHER, 8, 0, {}, 0, 0, true}}), DecodedBody::Content, TEXT},
      {"ZIP whose first local header is damaged is used as it came", "", ANY,
       zip_of({{"a", TEXT, 8, 0, {}, 0, 0, true}}), DecodedBody::Content, {}},
      {"ZIP without members", "", ANY, zip_of({}), DecodedBody::NoMembers, "", "ZIP sin archivos"},
      {"ZIP with a wrong CRC-32 is used as it came", "", ANY, zip_of({{"a", TEXT, 8, 0, {}, 1}}),
       DecodedBody::Content, {}},
      {"ZIP with one empty member gives an empty file", "", ANY, zip_of({{"a", "", 0}}), DecodedBody::Content, ""},
      {"ZIP whose empty member claims a CRC-32 is used as it came", "", ANY,
       zip_of({{"a", "", 0, 0, {}, 0x1234abcd}}), DecodedBody::Content, {}},
      {"ZIP whose empty member claims a size is used as it came", "", ANY, zip_of({{"a", "", 0, 0, {}, 0, 5}}),
       DecodedBody::Content, {}},
      {"ZIP whose local name differs is used as it came", "", ANY, zip_of({{"a", TEXT, 0, 0, "b"}}),
       DecodedBody::Content, {}},
      {"ZIP with an unknown method fails", "", ANY, zip_of({{"a", TEXT, 97}}), DecodedBody::Failed, "",
       "ZIP: método de compresión no soportado"},
      {"ZIP with a bzip2 member fails", "", ANY, zip_of({{"a", TEXT, 12}}), DecodedBody::Failed, "",
       "ZIP: método de compresión no soportado"},
      {"ZIP with an encrypted member fails", "", ANY, zip_of({{"a", TEXT, 0, 1}}), DecodedBody::Failed, "",
       "ZIP: miembro cifrado"},
  };
  for (const auto& c : cases) {
    for (std::size_t piece : {std::size_t{1}, std::size_t{7}, c.body.size() + 1}) {
      SCOPED_TRACE(std::string(c.what) + ", pieces of " + std::to_string(piece));
      const Decoded r = decode(c.body, c.coding, c.ceiling, piece);
      EXPECT_EQ(r.outcome, c.outcome) << r.error;
      EXPECT_EQ(r.content, c.outcome == DecodedBody::Content ? c.content.value_or(c.body) : "");
      EXPECT_EQ(r.error, c.error);
    }
  }
}

TEST(BodyDecode, EveryEntryHasACeiling) {
  EXPECT_EQ(quelvar::patch::output_ceiling(0), quelvar::patch::UNLISTED_SIZE_CEILING);
  EXPECT_EQ(quelvar::patch::output_ceiling(-5), quelvar::patch::UNLISTED_SIZE_CEILING);
  EXPECT_EQ(quelvar::patch::output_ceiling(8000), 8000u + 1000u + (1u << 20));
}
