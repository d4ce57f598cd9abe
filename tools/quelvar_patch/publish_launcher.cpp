#include "publish_launcher.h"

#include <filesystem>
#include <iostream>
#include <optional>

#include "app/settings.h"
#include "launcher_signing.h"
#include "platform/files/files.h"
#include "selfupdate/self_update.h"
#include "util/path.h"
#include "util/text.h"

namespace fs = std::filesystem;

namespace quelvar::tools {

const std::string_view PUBLISH_LAUNCHER_HELP =
    R"(Usage: quelvar-patch publish-launcher RELEASE_DIR --version V --key PRIVATE_KEY_FILE
                                         --exe FILE [--platform linux|windows] [--legacy-sig]

Offers FILE to the launchers of one platform as their new launcher version V.
Writes into RELEASE_DIR (created if missing), in this order:

  linux              windows
  Quelvar-linux      Quelvar.exe         a copy of FILE
  Quelvar-linux.sig  Quelvar.exe.sig     with --legacy-sig only: its signature, bound to V
                                         alone, for launchers older than .sig2
  Quelvar-linux.sig2 Quelvar.exe.sig2    its signature, bound to V and the platform
                                         (see 'quelvar-patch sign --help')
  Quelvar-linux.dat  Quelvar.dat         the version file, holding V

Each replaces the old one in one step, the version file last, so launchers
go for the new executable only once it and its signatures are in place. The
public key the signature checks against is printed as for 'sign'.

  --version V    the new launcher's version, printable ASCII without blanks
  --key FILE     the private key made by 'quelvar-patch keygen'
  --exe FILE     the new launcher's executable, built as version V
                 (cmake -DLAUNCHER_VERSION=V); refused when its built-in
                 version differs from V or is missing
  --platform P   linux or windows; by default the kind of FILE (ELF64
                 x86-64: linux, PE32+ AMD64: windows). FILE of any other
                 kind, or of the other platform's, is refused.
  --legacy-sig   also write the old .sig, which launchers built before
                 .sig2 check. It binds neither platform nor name: a CDN can
                 serve one platform's launcher and .sig under the other's
                 names, and an old launcher then replaces itself with a
                 program it cannot run (never foreign code: both are signed).

Launchers compare V with their own version as plain text, character by
character, never as numbers: a 4.0 launcher takes 4.1, 5.0 or 4.0.1 as newer,
but not 10.0 or 4. A warning is printed when V does not sort after the
version already in RELEASE_DIR.

'quelvar-patch publish' leaves these files out of the update list.
)";

namespace {

struct Target {
  std::string_view platform;
  std::string_view executable;
  std::string_view version_file;
};

constexpr Target TARGETS[] = {
    {"linux", REMOTE_LAUNCHER_EXE_LINUX, REMOTE_LAUNCHER_VER_LINUX},
    {"windows", REMOTE_LAUNCHER_EXE, REMOTE_LAUNCHER_VER},
};

struct Options {
  fs::path release;
  std::string version, key, exe, platform;
  bool legacy_sig = false;
};

bool is_version_text(std::string_view v) {
  if (v.empty()) return false;
  for (char c : v)
    if (c < 0x21 || c > 0x7e) return false;
  return true;
}

std::optional<Options> usage_error(const std::string& message, int& status) {
  std::cerr << "quelvar-patch publish-launcher: " << message << "\n"
            << "Try 'quelvar-patch publish-launcher --help'.\n";
  status = 2;
  return std::nullopt;
}

std::optional<Options> parse_options(const std::vector<std::string>& args, int& status) {
  Options o;
  std::vector<std::string> positional;
  struct Flag {
    std::string_view name;
    std::string* slot;
  };
  const Flag flags[] = {{"--version", &o.version}, {"--key", &o.key}, {"--exe", &o.exe}, {"--platform", &o.platform}};
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "-h" || a == "--help") {
      std::cout << PUBLISH_LAUNCHER_HELP;
      status = 0;
      return std::nullopt;
    }
    if (a == "--legacy-sig") {
      o.legacy_sig = true;
      continue;
    }
    const Flag* flag = nullptr;
    for (const Flag& f : flags)
      if (a == f.name || a.starts_with(std::string(f.name) + "=")) flag = &f;
    if (flag != nullptr) {
      if (a.size() > flag->name.size()) {
        *flag->slot = a.substr(flag->name.size() + 1);
      } else if (i + 1 < args.size()) {
        *flag->slot = args[++i];
      } else {
        return usage_error(std::string(flag->name) + " needs a value", status);
      }
    } else if (a.starts_with("-") && a != "-") {
      return usage_error("unknown option " + a, status);
    } else {
      positional.push_back(a);
    }
  }
  if (positional.size() != 1) return usage_error("give exactly one RELEASE_DIR", status);
  o.release = util::to_path(positional[0]);
  o.version = std::string(util::trim(o.version));
  if (!is_version_text(o.version))
    return usage_error("--version must be printable ASCII without blanks, such as 4.1", status);
  if (o.key.empty()) return usage_error("--key is required", status);
  if (o.exe.empty()) return usage_error("--exe is required", status);
  if (!o.platform.empty() && o.platform != "linux" && o.platform != "windows")
    return usage_error("--platform must be linux or windows", status);
  return o;
}

}  // namespace

int run_publish_launcher(const std::vector<std::string>& args) {
  int status = 2;
  const auto options = parse_options(args, status);
  if (!options) return status;
  const Options& o = *options;

  std::error_code ec;
  if (fs::exists(o.release, ec) && !fs::is_directory(o.release, ec))
    throw std::runtime_error(util::path_text(o.release) + " is not a folder");
  const std::string pem = read_private_key(o.key);
  const std::string executable = read_whole_file(o.exe);
  if (executable.empty()) throw std::runtime_error(o.exe + " is empty");

  // A launcher must never be replaced with the other platform's program:
  // it would not start again.
  std::optional<platform::LauncherPlatform> wanted;
  if (!o.platform.empty())
    wanted = o.platform == "linux" ? platform::LauncherPlatform::linux : platform::LauncherPlatform::windows;
  const platform::LauncherPlatform built_for = require_executable_platform(o.exe, executable, wanted);
  const Target& target = built_for == platform::LauncherPlatform::linux ? TARGETS[0] : TARGETS[1];
  require_built_in_version(o.exe, executable, o.version);

  const std::string exe_path = util::path_text(o.release / util::to_path(target.executable));
  const std::string version_path = util::path_text(o.release / util::to_path(target.version_file));
  if (fs::exists(util::to_path(version_path), ec)) {
    const std::string old = selfupdate::parse_launcher_version(version_path);
    if (!selfupdate::is_newer_version(o.version, old))
      std::cerr << "warning: " << o.version << " does not sort after " << old << " (in " << version_path
                << "): launchers of version " << old << " will not take it\n";
  }

  fs::create_directories(o.release);
  platform::write_file_atomic(exe_path, executable);
  write_signatures(exe_path, pem, built_for, o.version, executable, o.legacy_sig);
  platform::write_file_atomic(version_path, o.version + "\r\n");
  std::cout << public_key_line(pem) << "\n"
            << "published the " << target.platform << " launcher " << o.version << ": " << exe_path << ", "
            << (o.legacy_sig ? exe_path + ".sig, " : std::string()) << exe_path << ".sig2, " << version_path << "\n";
  return 0;
}

}  // namespace quelvar::tools
