/*
 * Checks the digest, HMAC, random-byte and Base64 helpers against known results and against each
 * other. Most tests walk a table of cases through one free function and stream the input on
 * failure, so the bad row can be told. Md5 is the one object with state: it is fed in pieces and
 * must agree with the one-shot md5_hex.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/crypto/digest.h"

using quelvar::platform::base64_decode;
using quelvar::platform::base64_encode;
using quelvar::platform::Md5;
using quelvar::platform::md5_hex;
using quelvar::platform::sha256_hex;

TEST(Md5, KnownDigestsInLowerCaseHex) {
  struct Case {
    std::string input, digest;
  };
  // The last input needs its explicit length of 2: built from the literal alone, the string would
  // stop at the leading zero byte and be empty.
  const Case cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"The quick brown fox jumps over the lazy dog", "9e107d9d372bb6826bd81d3542a419d6"},
      {std::string("\0\xff", 2), "d07d34efac6328007ad67c7e0a985e00"},
  };
  for (const Case& c : cases) EXPECT_EQ(md5_hex(c.input), c.digest) << c.input;
}

TEST(Md5, PiecesGiveTheDigestOfTheWholeAndTheObjectStartsOver) {
  const std::string whole(3'000'001, 'q');
  Md5 md5;
  // 3,000,001 bytes make 45 pieces of 65,536 and a last one of 50,881, which substr clips to what
  // is left.
  for (std::size_t at = 0; at < whole.size(); at += 65536) md5.update(std::string_view(whole).substr(at, 65536));
  EXPECT_EQ(md5.hex_digest(), md5_hex(whole));
  // Reading the digest must have ended the first message, or "abc" would be hashed as a
  // continuation of it.
  md5.update("abc");
  EXPECT_EQ(md5.hex_digest(), "900150983cd24fb0d6963f7d28e17f72");
}

TEST(Sha256, KnownDigestsInLowerCaseHex) {
  struct Case {
    std::string input, digest;
  };
  const Case cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {std::string(1'000'000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const Case& c : cases) EXPECT_EQ(sha256_hex(c.input), c.digest) << c.input.size();
}

TEST(HmacSha256, KnownMacs) {
  // RFC 4231, test cases 1, 2 and 6 (a key longer than a block).
  struct Case {
    std::string key, data, mac;
  };
  const Case cases[] = {
      {std::string(20, '\x0b'), "Hi There", "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
      {"Jefe", "what do ya want for nothing?", "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
      {std::string(131, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First",
       "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
  };
  for (const Case& c : cases) {
    std::string hex;
    for (unsigned char b : quelvar::platform::hmac_sha256(c.key, c.data)) {
      static constexpr char HEX[] = "0123456789abcdef";
      // High half first: 0xb0 gives 'b', then '0'. The byte is unsigned, so the shift can't yield
      // a negative index.
      hex += HEX[b >> 4];
      hex += HEX[b & 15];
    }
    EXPECT_EQ(hex, c.mac) << c.data;
  }
}

TEST(RandomBytes, AsManyAsAskedAndNeverTheSameTwice) {
  const std::string a = quelvar::platform::random_bytes(32);
  const std::string b = quelvar::platform::random_bytes(32);
  EXPECT_EQ(a.size(), 32u);
  EXPECT_NE(a, b);
  EXPECT_TRUE(quelvar::platform::random_bytes(0).empty());
}

TEST(Base64, EncodesTheStandardAlphabetWithPadding) {
  struct Case {
    std::string bytes, text;
  };
  const Case cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foobar", "Zm9vYmFy"},
      {"\xfb\xff\xfe", "+//+"},
      {"Test_mainfold/~aa?.bin", "VGVzdF9tYWluZm9sZC9+YWE/LmJpbg=="},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(base64_encode(c.bytes), c.text);
    EXPECT_EQ(base64_decode(c.text), c.bytes) << c.text;
  }
}

TEST(Base64, DecodingIsStrict) {
  // "Zh==" and "Zm9=" have the right length and alphabet, but set bits the decoded bytes don't
  // use: 'h' is 33, where "Zg==" has 32.
  for (const char* bad :
       {"Zg", "Zg=", "Zg===", "Z===", "Zh==", "Zm9=", "Zm 9v", "Zm9v\n", "Zm-_", "Zg==Zg==", "=Zg=", "%2B//"}) {
    EXPECT_EQ(base64_decode(bad), std::nullopt) << bad;
  }
}
