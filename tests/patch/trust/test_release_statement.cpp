// The release statement's text: one exact form, read strictly, and a
// signature made by the operator's tool (openssl here, once) verified on
// every platform.
#include <gtest/gtest.h>

#include "patch/trust/release_check.h"
#include "patch/trust/release_statement.h"
#include "platform/crypto/digest.h"

namespace patch = quelvar::patch;
using patch::parse_statement_file;

namespace {

// Signed once with `openssl pkeyutl -sign -rawin` for the list "[FILES]\r\n"
// and the version file "1.07\r\n".
const std::string SIGNED_TEXT =
    "quelvar-release 1\n"
    "version 1.07\n"
    "updatelist-sha256 55aaec93b7b133898f45b17dc71691ee1e2822f5388c590630ad0ebe3d96af43\n"
    "version-sha256 1de403326b6cd645e561b2455e5121fbb918289539b67ab6e79353cc9bea9432\n"
    "published 2026-12-17T10:00:00Z\n"
    "expires 2027-12-17T10:00:00Z\n";
// The signed text with one signature line behind it, so cutting off SIGNED_TEXT.size() characters
// leaves just that line. Its 88 Base64 characters stand for 64 bytes. Any edit to SIGNED_TEXT
// needs a new signature from the matching private key.
const std::string SIGNED_FILE =
    SIGNED_TEXT +
    "signature pS8U4O1r0D/K7Q9oEk8+vNlyBE7RY2KwhV26EAy0mDHv+lCWKZaJiRFNUI3LlsZ5tjqJf9ACayftmZX9bd/2BA==\n";
const std::string PUBLIC_KEY = "X8vKtoYPMN6hqSlwcjF9bVdzexHoDNLeMwJ1Uqg6eT4=";

// Changes the first occurrence only: the CR LF case below gets a single CR, in the first line, and
// that alone must be refused.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
  // If from is absent, find gives npos and replace throws std::out_of_range, so a case that no
  // longer fits the text fails instead of testing the unchanged file.
  return text.replace(text.find(from), from.size(), to);
}

}  // namespace

TEST(ReleaseStatement, ReadsBackExactlyTheFileItWrites) {
  const auto parsed = parse_statement_file(SIGNED_FILE);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->statement.version, "1.07");
  EXPECT_EQ(parsed->statement.published, 1797501600);
  EXPECT_EQ(parsed->statement.expires, 1829037600);
  EXPECT_EQ(patch::statement_text(parsed->statement), SIGNED_TEXT);
  EXPECT_EQ(patch::statement_file(*parsed), SIGNED_FILE);
}

// Apart from the empty text, each case is the good file with one thing changed, so a wrong
// acceptance points at the rule that was lost.
TEST(ReleaseStatement, AnythingMalformedIsRefused) {
  // Ends with the line feed, so its replacement must bring its own. AAAA is valid Base64 for 3
  // bytes, which leaves only the length to refuse.
  const std::string sig_line = SIGNED_FILE.substr(SIGNED_TEXT.size());
  const std::string cases[] = {
      "",
      SIGNED_FILE.substr(0, SIGNED_FILE.size() - 1),                    // last line feed missing
      SIGNED_FILE + "\n",                                               // something after
      "\n" + SIGNED_FILE,                                               // something before
      replaced(SIGNED_FILE, "\n", "\r\n"),                              // CR LF
      replaced(SIGNED_FILE, "quelvar-release 1", "quelvar-release 2"),  // another format
      replaced(SIGNED_FILE, "quelvar-release 1", "quelvar-launcher"),   // another signed text
      replaced(SIGNED_FILE, "version 1.07", "version 1.07 beta"),       // a blank in the version
      replaced(SIGNED_FILE, "version 1.07", "version "),                // no version
      replaced(SIGNED_FILE, "version 1.07", "version " + std::string(65, '1')),
      replaced(SIGNED_FILE, "55aaec", "55AAEC"),           // upper-case hex
      replaced(SIGNED_FILE, "55aaec", "55aae"),            // 63 digits
      replaced(SIGNED_FILE, "published ", "published  "),  // two blanks
      replaced(SIGNED_FILE, "2026-12-17T10:00:00Z", "2026-12-17 10:00:00Z"),
      replaced(SIGNED_FILE, "2026-12-17T10:00:00Z", "2026-02-30T10:00:00Z"),
      replaced(SIGNED_FILE, "2026-12-17T10:00:00Z", "2026-12-17T10:00:00+01:00"),
      replaced(SIGNED_FILE, "2026-12-17T10:00:00Z", "1969-12-31T23:59:59Z"),
      replaced(SIGNED_FILE, "2027-12-17T10:00:00Z", "2026-12-17T10:00:00Z"),  // expires when published
      replaced(SIGNED_FILE, "2027-12-17T10:00:00Z", "2026-12-17T09:59:59Z"),  // expires before
      replaced(SIGNED_FILE, "pS8U4O1r", "pS8U4O1"),                           // not Base64
      replaced(SIGNED_FILE, sig_line, "signature AAAA\n"),                    // not 64 bytes
      replaced(SIGNED_FILE, "published 2026-12-17T10:00:00Z\nexpires 2027-12-17T10:00:00Z\n",
               "expires 2027-12-17T10:00:00Z\npublished 2026-12-17T10:00:00Z\n"),  // order
      SIGNED_FILE + std::string(patch::RELEASE_STATEMENT_MAX, ' '),
  };
  for (const std::string& c : cases) EXPECT_FALSE(parse_statement_file(c)) << c;
}

TEST(ReleaseStatement, UtcTimesInTheirOneForm) {
  struct Case {
    std::int64_t seconds;
    const char* text;
  };
  // Edges of the calendar: the epoch, the leap day of 2000 (a century year divisible by 400), the
  // last second before 2100 and the last second of a four-digit year. The last two do not fit a
  // signed 32-bit integer.
  const Case cases[] = {
      {0, "1970-01-01T00:00:00Z"},
      {951782400, "2000-02-29T00:00:00Z"},
      {1797501600, "2026-12-17T10:00:00Z"},
      {4102444799, "2099-12-31T23:59:59Z"},
      {253402300799, "9999-12-31T23:59:59Z"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(patch::utc_text(c.seconds), c.text);
    EXPECT_EQ(patch::parse_utc_text(c.text), c.seconds) << c.text;
  }
  // Hour 24 and second 60 are refused rather than carried over. The plus sign stands where a digit
  // belongs, which a plain integer parser could read as the year 26.
  for (const char* bad :
       {"2023-02-29T00:00:00Z", "2026-13-01T00:00:00Z", "2026-12-17T24:00:00Z", "2026-12-17T10:60:00Z",
        "2026-12-17T10:00:60Z", "2026-12-17t10:00:00Z", "+026-12-17T10:00:00Z"})
    EXPECT_FALSE(patch::parse_utc_text(bad)) << bad;
}

TEST(ReleaseStatement, TheOperatorsSignatureHoldsHereAndNotForAChangedText) {
  // Before the expiry, for the files it names.
  constexpr std::int64_t NOW = 1800000000;
  // NOW lies between published (1797501600) and expires (1829037600), and the two contents are
  // those whose SHA-256 digests the statement names.
  EXPECT_NO_THROW(patch::accept_release(SIGNED_FILE, PUBLIC_KEY, "[FILES]\r\n", "1.07\r\n", std::nullopt, NOW));
  // 1.08 is as well formed as 1.07, but the signature line is still the one made for the old text.
  const std::string changed = replaced(SIGNED_FILE, "version 1.07", "version 1.08");
  EXPECT_THROW(patch::accept_release(changed, PUBLIC_KEY, "[FILES]\r\n", "1.07\r\n", std::nullopt, NOW),
               std::runtime_error);
  EXPECT_EQ(quelvar::platform::sha256_hex("[FILES]\r\n"),
            parse_statement_file(SIGNED_FILE)->statement.update_list_sha256);
}
