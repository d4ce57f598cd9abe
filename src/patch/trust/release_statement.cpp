/*
 * Turns a release statement into its signed text and back, and checks the Ed25519 signature over
 * it. The signature is verified against text rebuilt from the parsed fields, not against the
 * file's own bytes, so the parser accepts a single spelling of each signed field and the writer
 * must produce exactly that spelling. Writer and parser share the line keys and the field order;
 * changing either breaks signatures already made. Dates are converted by integer arithmetic alone,
 * without locale or time zone.
 */
#include "patch/trust/release_statement.h"

#include <array>

#include "platform/crypto/digest.h"
#include "platform/crypto/signature.h"

namespace quelvar::patch {

namespace {

// The blank that ends each key is part of the match: without it this one would also fit the
// version-sha256 line.
constexpr std::string_view VERSION_KEY = "version ";
constexpr std::string_view LIST_KEY = "updatelist-sha256 ";
constexpr std::string_view VERSION_FILE_KEY = "version-sha256 ";
constexpr std::string_view PUBLISHED_KEY = "published ";
constexpr std::string_view EXPIRES_KEY = "expires ";
constexpr std::string_view SIGNATURE_KEY = "signature ";

// Upper case is refused because digests are later compared as plain text.
bool is_sha256_hex(std::string_view text) {
  if (text.size() != 64) return false;
  for (char c : text)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

// Days since 1970-01-01 of a civil date (proleptic Gregorian), and back.
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  // Years are counted from March, which puts the leap day at the end: January and February belong
  // to the year before.
  y -= m <= 2;
  // Rounds down for negative years too, so the year within the 400-year era stays between 0 and
  // 399.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  // The fraction gives the days before a month counted from March: 0 for March, 31 for April, 61
  // for May.
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // An era has 146097 days, and 719468 days lie between 0000-03-01 and 1970-01-01. For 1970-01-01,
  // era 4 and day 135080 give 584388 + 135080 - 719468 = 0.
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

struct Civil {
  std::int64_t year;
  unsigned month, day;
};

Civil civil_from_days(std::int64_t z) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  // Takes the leap days out before dividing. On the era's last day, 146096, the final term makes
  // it 145999 / 365 = 399; without it the result would be 400.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  // Month indexes 10 and 11 are January and February, and the return line gives them back the year
  // taken off.
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  return {static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2), m, d};
}

// The month must be 1 to 12, as it indexes the table. 2000 is a leap year, 2100 is not.
unsigned days_in_month(std::int64_t year, unsigned month) {
  static constexpr std::array<unsigned, 12> DAYS = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : DAYS[month - 1];
}

// Pads with zeros and drops digits beyond the width: 7 in width 2 gives "07". The value must not
// be negative.
std::string digits(std::int64_t value, int width) {
  std::string out(static_cast<std::size_t>(width), '0');
  for (int i = width - 1; i >= 0; --i, value /= 10)
    out[static_cast<std::size_t>(i)] = static_cast<char>('0' + value % 10);
  return out;
}

// Does not check the length: the caller ensures that at + width lies within the text. Signs and
// blanks are refused.
std::optional<unsigned> number_at(std::string_view text, std::size_t at, std::size_t width) {
  unsigned value = 0;
  for (std::size_t i = at; i < at + width; ++i) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(text[i] - '0');
  }
  return value;
}

// The next line (without its line feed) when it begins with `key`; the
// rest of `text` moves past it.
std::optional<std::string_view> take_line(std::string_view& text, std::string_view key) {
  const std::size_t end = text.find('\n');
  // A last line without its line feed is refused, not taken as it stands.
  if (end == std::string_view::npos) return std::nullopt;
  const std::string_view line = text.substr(0, end);
  if (!line.starts_with(key)) return std::nullopt;
  text.remove_prefix(end + 1);
  return line.substr(key.size());
}

// The year is written with four digits, so a later time could not be read back.
constexpr std::int64_t LAST_SECOND = 253402300799;  // 9999-12-31T23:59:59Z

}  // namespace

bool is_statement_version(std::string_view version) {
  if (version.empty() || version.size() > RELEASE_VERSION_MAX) return false;
  // A line feed in the version would start a new line in the signed text. Bytes above ASCII fail
  // whether char is signed or not.
  for (char c : version)
    if (c <= ' ' || c > '~') return false;
  return true;
}

std::string statement_problem(const ReleaseStatement& s) {
  if (!is_statement_version(s.version)) return "the version must be 1 to 64 printable ASCII characters, no blank";
  if (!is_sha256_hex(s.update_list_sha256) || !is_sha256_hex(s.version_sha256))
    return "a digest is not 64 lower-case hexadecimal characters";
  // Two tests are enough: the next one puts publication before expiry, which bounds both times on
  // both sides.
  if (s.published < 0 || s.expires > LAST_SECOND) return "the times must lie between 1970 and 9999";
  if (s.expires <= s.published) return "the expiry must come after the publication";
  return {};
}

std::string statement_text(const ReleaseStatement& s) {
  std::string text(RELEASE_STATEMENT_FORMAT);
  text += "\n";
  text += std::string(VERSION_KEY) + s.version + "\n";
  text += std::string(LIST_KEY) + s.update_list_sha256 + "\n";
  text += std::string(VERSION_FILE_KEY) + s.version_sha256 + "\n";
  text += std::string(PUBLISHED_KEY) + utc_text(s.published) + "\n";
  text += std::string(EXPIRES_KEY) + utc_text(s.expires) + "\n";
  return text;
}

std::string statement_file(const SignedStatement& signed_statement) {
  return statement_text(signed_statement.statement) + std::string(SIGNATURE_KEY) +
         platform::base64_encode(signed_statement.signature) + "\n";
}

std::optional<SignedStatement> parse_statement_file(std::string_view file) {
  if (file.size() > RELEASE_STATEMENT_MAX) return std::nullopt;
  std::string_view rest = file;
  const auto format = take_line(rest, RELEASE_STATEMENT_FORMAT);
  const auto version = take_line(rest, VERSION_KEY);
  const auto list = take_line(rest, LIST_KEY);
  const auto version_file = take_line(rest, VERSION_FILE_KEY);
  const auto published = take_line(rest, PUBLISHED_KEY);
  const auto expires = take_line(rest, EXPIRES_KEY);
  const auto signature = take_line(rest, SIGNATURE_KEY);
  // The format line must leave nothing after its key, so "quelvar-release 10" fails. A failed
  // take_line does not move on, but its empty result refuses the file here.
  if (!format || !format->empty() || !version || !list || !version_file || !published || !expires || !signature ||
      !rest.empty())
    return std::nullopt;
  SignedStatement out;
  ReleaseStatement& s = out.statement;
  s.version = std::string(*version);
  s.update_list_sha256 = std::string(*list);
  s.version_sha256 = std::string(*version_file);
  const auto published_at = parse_utc_text(*published);
  const auto expires_at = parse_utc_text(*expires);
  if (!published_at || !expires_at) return std::nullopt;
  s.published = *published_at;
  s.expires = *expires_at;
  if (!statement_problem(s).empty()) return std::nullopt;
  auto raw = platform::base64_decode(*signature);
  // An Ed25519 signature has 64 bytes.
  if (!raw || raw->size() != 64) return std::nullopt;
  out.signature = std::move(*raw);
  return out;
}

bool signature_holds(const SignedStatement& signed_statement, std::string_view public_key) {
  return platform::ed25519_verify(public_key, statement_text(signed_statement.statement), signed_statement.signature);
}

std::string utc_text(std::int64_t seconds) {
  // Rounds down before 1970 as well: -1 gives day -1 and second 86399, which is
  // 1969-12-31T23:59:59Z.
  const std::int64_t days = seconds >= 0 ? seconds / 86400 : (seconds - 86399) / 86400;
  const std::int64_t in_day = seconds - days * 86400;
  const Civil date = civil_from_days(days);
  return digits(date.year, 4) + "-" + digits(date.month, 2) + "-" + digits(date.day, 2) + "T" +
         digits(in_day / 3600, 2) + ":" + digits(in_day / 60 % 60, 2) + ":" + digits(in_day % 60, 2) + "Z";
}

std::optional<std::int64_t> parse_utc_text(std::string_view text) {
  // The length is tested first, so the indexing here and in number_at stays inside the text.
  if (text.size() != 20 || text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':' || text[16] != ':' ||
      text[19] != 'Z')
    return std::nullopt;
  const auto year = number_at(text, 0, 4), month = number_at(text, 5, 2), day = number_at(text, 8, 2),
             hour = number_at(text, 11, 2), minute = number_at(text, 14, 2), second = number_at(text, 17, 2);
  if (!year || !month || !day || !hour || !minute || !second) return std::nullopt;
  // The month is tested before days_in_month uses it as an index. A leap second, written as 60, is
  // refused.
  if (*year < 1970 || *month < 1 || *month > 12 || *day < 1 || *day > days_in_month(*year, *month) || *hour > 23 ||
      *minute > 59 || *second > 59)
    return std::nullopt;
  // 1970-01-02T00:00:01Z gives 1 * 86400 + 1 = 86401.
  return days_from_civil(*year, *month, *day) * 86400 + *hour * 3600 + *minute * 60 + *second;
}

}  // namespace quelvar::patch
