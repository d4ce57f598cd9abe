// The operator's signed statement of a release ("UpdateList.sig" beside
// UpdateList.dat): which list and version file make the release, when it was
// published and until when it may be taken. With it the list's digests come
// from the operator's key, not from whichever server answered.
//
//   quelvar-release 1
//   version 1.07
//   updatelist-sha256 <64 lower-case hex>
//   version-sha256 <64 lower-case hex>
//   published 2026-12-17T10:08:53Z
//   expires 2027-12-17T10:08:53Z
//   signature <Base64 of the 64-byte Ed25519 signature of the lines above>
//
// Every line ends in a line feed; the signature covers the first six lines
// exactly as they stand.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quelvar::patch {

inline constexpr std::string_view RELEASE_STATEMENT_FORMAT = "quelvar-release 1";
// A statement is some 400 bytes; anything longer is no statement.
inline constexpr std::size_t RELEASE_STATEMENT_MAX = 4096;
// The longest version text a statement carries.
inline constexpr std::size_t RELEASE_VERSION_MAX = 64;

struct ReleaseStatement {
  std::string version;             // the release's version text, as version.dat gives it
  std::string update_list_sha256;  // of UpdateList.dat's bytes, lower-case hex
  std::string version_sha256;      // of version.dat's bytes, lower-case hex
  std::int64_t published = 0;      // seconds since 1970-01-01T00:00:00Z
  std::int64_t expires = 0;        // the same clock; later than `published`

  friend bool operator==(const ReleaseStatement&, const ReleaseStatement&) = default;
};

struct SignedStatement {
  ReleaseStatement statement;
  std::string signature;  // 64 raw bytes

  friend bool operator==(const SignedStatement&, const SignedStatement&) = default;
};

// Whether `version` may stand in a statement: 1 to RELEASE_VERSION_MAX
// printable ASCII characters, no blank.
bool is_statement_version(std::string_view version);

// The exact bytes the signature covers. The record must be well-formed
// (statement_problem is empty).
std::string statement_text(const ReleaseStatement& statement);

// The whole file: statement_text and the signature line.
std::string statement_file(const SignedStatement& signed_statement);

// Why `statement` cannot be written or taken (English, for the operator's
// tool), or empty when it is well-formed.
std::string statement_problem(const ReleaseStatement& statement);

// A statement file read strictly: the lines above in that order, each field
// in its one form, nothing before or after, at most RELEASE_STATEMENT_MAX
// bytes. nullopt for anything else. The signature is not checked.
std::optional<SignedStatement> parse_statement_file(std::string_view file);

// True when `signed_statement`'s signature is `public_key`'s (32 raw bytes)
// over its statement_text.
bool signature_holds(const SignedStatement& signed_statement, std::string_view public_key);

// "2026-12-17T10:08:53Z" for seconds since 1970, written without the locale.
std::string utc_text(std::int64_t seconds);
// The inverse, for exactly that form (years 1970 to 9999); nullopt otherwise.
std::optional<std::int64_t> parse_utc_text(std::string_view text);

}  // namespace quelvar::patch
