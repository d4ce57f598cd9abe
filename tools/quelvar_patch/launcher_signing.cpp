#include "launcher_signing.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <stdexcept>

#include "platform/crypto/digest.h"
#include "platform/crypto/signature.h"
#include "platform/files/files.h"
#include "selfupdate/launcher_file.h"
#include "selfupdate/self_update.h"
#include "util/path.h"
#include "util/text.h"

namespace fs = std::filesystem;

namespace quelvar::tools {

const std::string_view KEYGEN_HELP = R"(Usage: quelvar-patch keygen PRIVATE_KEY_FILE

Makes a new Ed25519 key pair for signing launcher updates. The private key
goes into PRIVATE_KEY_FILE as PKCS#8 PEM, created with mode 0600 (owner only)
from the start; an existing file of that name is never replaced. The private
key is never printed. The public key is printed as

  SELFUPDATE_PUBLIC_KEY=<Base64 of its 32 raw bytes>

which is the value the launcher is built with:

  cmake -DSELFUPDATE_PUBLIC_KEY=<Base64> ...

A launcher built without a key refuses every self-update.

Make the key once and keep the file offline, never on the patch server:
whoever holds it can make every launcher replace itself with their program.
If it is lost, launchers already in players' hands can only be updated by
hand. 'quelvar-patch sign' and 'publish-launcher' print the public key of
the key file they use.
)";

const std::string_view SIGN_HELP = R"(Usage: quelvar-patch sign PRIVATE_KEY_FILE --version V [--legacy-sig] FILE...

Signs each FILE, a launcher executable built as version V, with a private
key made by 'quelvar-patch keygen' and writes FILE.sig2 next to it (and
FILE.sig with --legacy-sig), each replacing an old one in one step. A FILE whose built-in version
(the "QUELVAR-LAUNCHER-VERSION=" mark every launcher carries, set with
cmake -DLAUNCHER_VERSION=V) is missing or differs from V is refused, and so
is one that is neither an x86-64 Linux executable (ELF64) nor an x86-64
Windows one (PE32+, AMD64). Prints the public key the signatures check
against, as

  SELFUPDATE_PUBLIC_KEY=<Base64>

which must be the value the players' launchers were built with.

FILE.sig is one line of text: the standard Base64 (RFC 4648: "+" and "/",
padded with "=", no line breaks) of the 64-byte Ed25519 signature (RFC 8032,
plain Ed25519) of the message

  "quelvar-launcher" LF  V  LF  SHA-512 of FILE (64 raw bytes)

followed by a line feed. Launchers older than FILE.sig2 check it, and only
it. It names neither the platform nor the file, so a CDN can serve the Linux
launcher and its FILE.sig as Quelvar.exe and Quelvar.exe.sig: an old Windows
launcher then replaces itself with a program it cannot run. It is written
only with --legacy-sig, for players whose launchers predate FILE.sig2 (any
FILE.sig ever published stays usable that way, against both platforms).

FILE.sig2 is the same kind of line for the message

  "quelvar-launcher" LF  P  LF  V  LF  SHA-512 of FILE (128 lower-case hex digits)

where P names the platform FILE is built for: "linux-x86_64" for an ELF
file, "windows-x86_64" for a PE file. Newer launchers check only it, with
their own platform's name, so neither platform's launcher takes the other's
program. The line feed is optional. A launcher takes an update only when
the signature holds for exactly the version text the server's version file
offers, that text is newer than its own, and the file is an executable of
its own platform marked as that version alone.

A launcher fetches its new executable and, next to it, the executable's
remote name with ".sig2" appended (".sig" by the older ones):

  Quelvar.exe     Quelvar.exe.sig2     the Windows launcher
  Quelvar-linux   Quelvar-linux.sig2   the Linux launcher

If the file changed after signing, the version file offers another text, or
its signature is missing, damaged, made with another key or for the other
platform, the launcher deletes the download and keeps running as it is.
'quelvar-patch publish-launcher' copies, signs and versions a launcher in
one go.

A key file that its group or others may access is used, with a warning.
)";

namespace {

// Positional arguments of a command without options; nullopt after --help
// (status 0) or a usage error (status 2).
std::optional<std::vector<std::string>> positional_args(std::string_view command, std::string_view help,
                                                        const std::vector<std::string>& args, int& status) {
  std::vector<std::string> positional;
  for (const std::string& a : args) {
    if (a == "-h" || a == "--help") {
      std::cout << help;
      status = 0;
      return std::nullopt;
    }
    if (a.starts_with("-") && a != "-") {
      std::cerr << "quelvar-patch " << command << ": unknown option " << a << "\n"
                << "Try 'quelvar-patch " << command << " --help'.\n";
      status = 2;
      return std::nullopt;
    }
    positional.push_back(a);
  }
  return positional;
}

int usage_error(std::string_view command, std::string_view message) {
  std::cerr << "quelvar-patch " << command << ": " << message << "\n"
            << "Try 'quelvar-patch " << command << " --help'.\n";
  return 2;
}

}  // namespace

std::string read_whole_file(const std::string& path) {
  auto fail = [&](int error) { return std::runtime_error("cannot read " + path + ": " + std::strerror(error)); };
  std::error_code ec;
  if (fs::is_directory(util::to_path(path), ec)) throw fail(EISDIR);
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> in(std::fopen(path.c_str(), "rb"), &std::fclose);
  if (!in) throw fail(errno);
  std::string bytes;
  char chunk[65536];
  std::size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, in.get())) > 0) bytes.append(chunk, n);
  if (std::ferror(in.get())) throw fail(errno);
  return bytes;
}

std::string read_private_key(const std::string& path) {
  std::string pem = read_whole_file(path);
  try {
    platform::ed25519_public_of(pem);
  } catch (const std::exception&) {
    throw std::runtime_error(path + " is not an Ed25519 private key (PKCS#8 PEM, as keygen writes)");
  }
  if (platform::others_may_access(path))
    std::cerr << "warning: " << path << " may be accessed by its group or others; chmod 600 it\n";
  return pem;
}

std::string signature_text(std::string_view private_pem, std::string_view version, std::string_view executable) {
  platform::Sha512 digest;
  digest.update(executable);
  const std::string message = selfupdate::signed_message(version, digest.digest());
  return platform::base64_encode(platform::ed25519_sign(private_pem, message)) + "\n";
}

std::string platform_signature_text(std::string_view private_pem, platform::LauncherPlatform platform,
                                    std::string_view version, std::string_view executable) {
  platform::Sha512 digest;
  digest.update(executable);
  const std::string message =
      selfupdate::platform_signed_message(selfupdate::platform_name(platform), version, digest.digest());
  return platform::base64_encode(platform::ed25519_sign(private_pem, message)) + "\n";
}

platform::LauncherPlatform require_executable_platform(const std::string& path, std::string_view executable,
                                                       std::optional<platform::LauncherPlatform> wanted) {
  const auto built_for = selfupdate::executable_platform(
      executable.substr(0, std::min(executable.size(), selfupdate::EXECUTABLE_HEAD_BYTES)));
  if (!built_for)
    throw std::runtime_error(path +
                             " is neither an x86-64 Linux executable (ELF64) nor an x86-64 Windows one "
                             "(PE32+, AMD64)");
  if (wanted && *wanted != *built_for)
    throw std::runtime_error(path + " is a " + std::string(selfupdate::platform_name(*built_for)) +
                             " executable, not " + std::string(selfupdate::platform_name(*wanted)));
  return *built_for;
}

void write_signatures(const std::string& path, std::string_view private_pem, platform::LauncherPlatform platform,
                      std::string_view version, std::string_view executable, bool legacy) {
  if (legacy)
    platform::write_file_atomic(path + std::string(selfupdate::SIGNATURE_SUFFIX),
                                signature_text(private_pem, version, executable));
  platform::write_file_atomic(path + std::string(selfupdate::PLATFORM_SIGNATURE_SUFFIX),
                              platform_signature_text(private_pem, platform, version, executable));
}

std::optional<std::string> built_in_version(std::string_view executable) {
  const auto versions = selfupdate::version_marks(executable).versions();
  if (versions.empty()) return std::nullopt;
  if (versions.size() > 1)
    throw std::runtime_error("it carries two launcher versions, " + versions[0] + " and " + versions[1]);
  return versions.front();
}

void require_built_in_version(const std::string& path, std::string_view executable, std::string_view version) {
  std::optional<std::string> built;
  try {
    built = built_in_version(executable);
  } catch (const std::exception& e) {
    throw std::runtime_error(path + ": " + e.what());
  }
  if (!built)
    throw std::runtime_error(path +
                             " has no built-in launcher version (QUELVAR-LAUNCHER-VERSION=); "
                             "is it a Quelvar launcher?");
  if (*built != version)
    throw std::runtime_error(path + " was built as launcher " + *built + ", not " + std::string(version) +
                             ": rebuild it with cmake -DLAUNCHER_VERSION=" + std::string(version) +
                             ", or it would replace itself again at every start");
}

std::string public_key_line(std::string_view private_pem) {
  return "SELFUPDATE_PUBLIC_KEY=" + platform::base64_encode(platform::ed25519_public_of(private_pem));
}

int run_keygen(const std::vector<std::string>& args) {
  int status = 2;
  const auto positional = positional_args("keygen", KEYGEN_HELP, args, status);
  if (!positional) return status;
  if (positional->size() != 1) return usage_error("keygen", "give exactly one PRIVATE_KEY_FILE");
  const std::string& path = positional->front();

  const platform::Ed25519KeyPair pair = platform::ed25519_generate();
  if (!platform::write_new_private_file(path, pair.private_pem)) {
    std::cerr << "quelvar-patch keygen: " << path << " exists; not replacing it\n";
    return 1;
  }
  const std::string key = platform::base64_encode(pair.public_key);
  std::cout << "wrote the private key to " << path << " (mode 0600); keep it offline\n"
            << "SELFUPDATE_PUBLIC_KEY=" << key << "\n"
            << "build the launcher with: cmake -DSELFUPDATE_PUBLIC_KEY=" << key << " ...\n";
  return 0;
}

int run_sign(const std::vector<std::string>& args) {
  std::string version;
  std::vector<std::string> rest;
  bool legacy = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--legacy-sig") {
      legacy = true;
    } else if (args[i] == "--version") {
      if (i + 1 >= args.size()) return usage_error("sign", "--version needs a value");
      version = args[++i];
    } else if (args[i].starts_with("--version=")) {
      version = args[i].substr(10);
    } else {
      rest.push_back(args[i]);
    }
  }
  int status = 2;
  const auto positional = positional_args("sign", SIGN_HELP, rest, status);
  if (!positional) return status;
  if (positional->size() < 2) return usage_error("sign", "give PRIVATE_KEY_FILE and at least one FILE");
  version = std::string(util::trim(version));
  if (version.empty()) return usage_error("sign", "--version is required");

  const std::string pem = read_private_key(positional->front());
  struct Signed {
    std::string path, bytes;
    platform::LauncherPlatform platform;
  };
  std::vector<Signed> files;
  for (auto file = positional->begin() + 1; file != positional->end(); ++file) {
    std::string bytes = read_whole_file(*file);
    const auto built_for = require_executable_platform(*file, bytes, std::nullopt);
    require_built_in_version(*file, bytes, version);
    files.push_back({*file, std::move(bytes), built_for});
  }
  std::cout << public_key_line(pem) << "\n";
  for (const Signed& file : files) {
    write_signatures(file.path, pem, file.platform, version, file.bytes, legacy);
    std::cout << "wrote " << (legacy ? file.path + ".sig and " : std::string()) << file.path << ".sig2 ("
              << selfupdate::platform_name(file.platform) << ")\n";
  }
  return 0;
}

}  // namespace quelvar::tools
