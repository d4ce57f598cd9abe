#include "release_signing.h"

#include <chrono>
#include <iostream>
#include <stdexcept>

#include "app/settings.h"
#include "launcher_signing.h"
#include "platform/crypto/digest.h"
#include "platform/crypto/signature.h"
#include "platform/files/files.h"
#include "util/path.h"
#include "util/text.h"

namespace fs = std::filesystem;

namespace quelvar::tools {

const std::string_view STATEMENT_OPTIONS_HELP = R"(  --key FILE          sign the release with this private key (made by
                      'quelvar-patch keygen'): write UpdateList.sig
  --expires-days N    the statement's lifetime in days, 1 to 3650 (default 365)
  --published TIME    for tests: the publication time instead of now
  --expires TIME      for tests: the expiry instead of --expires-days
                      (TIME as 2026-12-17T10:08:53Z, UTC)
  --allow-future      for tests: take a --published time more than an hour
                      ahead of this computer's clock
)";

const std::string_view SIGN_RELEASE_HELP = R"(Usage: quelvar-patch sign-release DIR --key FILE [--expires-days N]

Signs the release whose UpdateList.dat and version.dat are in DIR, as they
are, and writes DIR/UpdateList.sig, replacing the old one in one step. Use it
to renew a statement before it expires, or to sign a release published
without --key; nothing else is read or written.

)"
                                           "%OPTIONS%"
                                           R"(
UpdateList.sig is served beside UpdateList.dat. A launcher built with the
key's public half (cmake -DRELEASE_PUBLIC_KEY=<Base64>, printed as
RELEASE_PUBLIC_KEY=... here) takes a release only when its statement

  quelvar-release 1
  version <the version text of version.dat>
  updatelist-sha256 <SHA-256 of UpdateList.dat, lower-case hex>
  version-sha256 <SHA-256 of version.dat, lower-case hex>
  published <UTC time, as 2026-12-17T10:08:53Z>
  expires <UTC time>
  signature <Base64 of the Ed25519 signature of the six lines above>

(each line ending in a line feed) is signed by that key, names exactly the
list and version file it fetched, was published no earlier than the newest
statement it accepted for its game folder, and has not expired. Without a
valid statement it downloads and starts nothing.

A statement lives --expires-days days: a launcher refuses a release whose
statement expired, so that a server cannot keep players on an old release
for ever. Re-sign well before that (a year by default; a few days when a job
re-signs automatically). Each signing is a new publication time, and
launchers refuse statements older than one they accepted: never put back an
older UpdateList.sig.
)";

namespace {

constexpr std::int64_t DAY = 86400;
// How far ahead of the tool's clock a publication time may be.
constexpr std::int64_t PUBLISHED_AHEAD_MAX = 3600;

std::string option_help() {
  std::string help(SIGN_RELEASE_HELP);
  help.replace(help.find("%OPTIONS%"), 9, STATEMENT_OPTIONS_HELP);
  return help;
}

std::int64_t time_option(const std::string& flag, const std::string& value) {
  const auto seconds = patch::parse_utc_text(value);
  if (!seconds) throw std::invalid_argument(flag + " must be a UTC time such as 2026-12-17T10:08:53Z");
  return *seconds;
}

}  // namespace

bool take_statement_option(const std::vector<std::string>& args, std::size_t& i, StatementOptions& options) {
  const std::string& a = args[i];
  if (a == "--allow-future") {
    options.allow_future = true;
    return true;
  }
  for (std::string_view flag : {"--key", "--expires-days", "--published", "--expires"}) {
    const std::string f(flag);
    std::string value;
    if (a == f) {
      if (i + 1 >= args.size()) throw std::invalid_argument(f + " needs a value");
      value = args[++i];
    } else if (a.starts_with(f + "=")) {
      value = a.substr(f.size() + 1);
    } else {
      continue;
    }
    if (flag == "--key")
      options.key_file = value;
    else if (flag == "--expires-days")
      options.expires_days = value;
    else if (flag == "--published")
      options.published = value;
    else
      options.expires = value;
    return true;
  }
  return false;
}

StatementTimes statement_times(const StatementOptions& options, std::int64_t now) {
  if (options.key_file.empty() && (options.expires_days || options.published || options.expires))
    throw std::invalid_argument("--expires-days, --published and --expires need --key");
  if (options.expires_days && options.expires)
    throw std::invalid_argument("give --expires-days or --expires, not both");
  StatementTimes times;
  times.published = options.published ? time_option("--published", *options.published) : now;
  // Launchers refuse a statement dated more than a day ahead of their clock;
  // one signed ahead by mistake would not be taken.
  if (times.published > now + PUBLISHED_AHEAD_MAX && !options.allow_future)
    throw std::invalid_argument("--published lies more than an hour after this computer's clock (" +
                                patch::utc_text(now) + "); give --allow-future for a test");
  std::int64_t days = 365;
  if (options.expires_days) {
    const std::string& d = *options.expires_days;
    if (!util::is_all_digits(d) || d.size() > 4 || std::stoi(d) < 1 || std::stoi(d) > 3650)
      throw std::invalid_argument("--expires-days must be a whole number from 1 to 3650");
    days = std::stoi(d);
  }
  times.expires = options.expires ? time_option("--expires", *options.expires) : times.published + days * DAY;
  if (times.expires <= times.published) throw std::invalid_argument("the expiry must come after the publication");
  return times;
}

std::string version_text_of(std::string_view version_file) {
  std::string_view rest = version_file;
  while (!rest.empty()) {
    const std::size_t end = rest.find_first_of("\r\n");
    std::string_view line = util::trim(rest.substr(0, end));
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (line.empty()) continue;
    if (const std::size_t eq = line.find('='); eq != std::string_view::npos) {
      line = line.substr(eq + 1);
      line = util::trim(line.substr(0, line.find('=')));
    }
    if (!patch::is_statement_version(line))
      throw std::runtime_error("version.dat holds no version text a statement can carry (1 to " +
                               std::to_string(patch::RELEASE_VERSION_MAX) + " printable ASCII characters)");
    return std::string(line);
  }
  throw std::runtime_error("version.dat holds no version");
}

patch::SignedStatement write_release_statement(const fs::path& dir, std::string_view private_pem,
                                               const StatementTimes& times) {
  const std::string list = read_whole_file(util::path_text(dir / util::to_path(REMOTE_UPDATE_LIST)));
  const std::string version = read_whole_file(util::path_text(dir / util::to_path(REMOTE_VERSION)));
  patch::SignedStatement out;
  patch::ReleaseStatement& s = out.statement;
  s.version = version_text_of(version);
  s.update_list_sha256 = platform::sha256_hex(list);
  s.version_sha256 = platform::sha256_hex(version);
  s.published = times.published;
  s.expires = times.expires;
  if (std::string problem = patch::statement_problem(s); !problem.empty())
    throw std::runtime_error("cannot sign this release: " + problem);
  out.signature = platform::ed25519_sign(private_pem, patch::statement_text(s));
  platform::write_file_atomic(util::path_text(dir / util::to_path(REMOTE_RELEASE_STATEMENT)),
                              patch::statement_file(out));
  return out;
}

std::string release_key_line(std::string_view private_pem) {
  return "RELEASE_PUBLIC_KEY=" + platform::base64_encode(platform::ed25519_public_of(private_pem));
}

int run_sign_release(const std::vector<std::string>& args) {
  auto usage = [](const std::string& message) {
    std::cerr << "quelvar-patch sign-release: " << message << "\n"
              << "Try 'quelvar-patch sign-release --help'.\n";
    return 2;
  };
  StatementOptions options;
  std::vector<std::string> positional;
  StatementTimes times;
  try {
    for (std::size_t i = 0; i < args.size(); ++i) {
      const std::string& a = args[i];
      if (a == "-h" || a == "--help") {
        std::cout << option_help();
        return 0;
      }
      if (take_statement_option(args, i, options)) continue;
      if (a.starts_with("-") && a != "-") return usage("unknown option " + a);
      positional.push_back(a);
    }
    if (positional.size() != 1) return usage("give exactly one DIR");
    if (options.key_file.empty()) return usage("--key is required");
    times = statement_times(
        options,
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count());
  } catch (const std::invalid_argument& e) {
    return usage(e.what());
  }
  const std::string pem = read_private_key(options.key_file);
  const fs::path dir = util::to_path(positional.front());
  const patch::SignedStatement made = write_release_statement(dir, pem, times);
  std::cout << release_key_line(pem) << "\n"
            << "signed release " << made.statement.version << ", published "
            << patch::utc_text(made.statement.published) << ", expires " << patch::utc_text(made.statement.expires)
            << ": " << util::path_text(dir / util::to_path(REMOTE_RELEASE_STATEMENT)) << "\n";
  return 0;
}

}  // namespace quelvar::tools
