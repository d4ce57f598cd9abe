// quelvar-patch: the operator's tool for a Quelvar patch server. One
// subcommand per job; each takes its own arguments and prints its own help.
#include <exception>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "launcher_signing.h"
#include "publish.h"
#include "publish_launcher.h"
#include "release_signing.h"

namespace {

struct Command {
  std::string_view name;
  std::string_view synopsis;
  int (*run)(const std::vector<std::string>& args);
};

const Command COMMANDS[] = {
    {"publish",
     "publish RELEASE_DIR --version X [--out DIR] [--jobs N] [--key KEY [--expires-days N]]\n"
     "      write UpdateList.dat and version.dat for a release folder and, with --key,\n"
     "      its signed statement UpdateList.sig",
     &quelvar::tools::run_publish},
    {"sign-release",
     "sign-release DIR --key KEY [--expires-days N]\n"
     "      sign the release in DIR again, as it stands: write UpdateList.sig",
     &quelvar::tools::run_sign_release},
    {"keygen",
     "keygen PRIVATE_KEY_FILE\n"
     "      make a key pair for launcher updates or releases; print the public key",
     &quelvar::tools::run_keygen},
    {"sign",
     "sign PRIVATE_KEY_FILE --version V [--legacy-sig] FILE...\n"
     "      write FILE.sig2 (and the old FILE.sig): the signature of launcher FILE as version V",
     &quelvar::tools::run_sign},
    {"publish-launcher",
     "publish-launcher RELEASE_DIR --version V --key PRIVATE_KEY_FILE --exe FILE\n"
     "                   [--platform linux|windows] [--legacy-sig]\n"
     "      put a new launcher, its .sig2 (and the old .sig) and version file into a release",
     &quelvar::tools::run_publish_launcher},
};

void print_help(std::ostream& out) {
  out << "Usage: quelvar-patch COMMAND [ARGS...]\n"
         "       quelvar-patch help COMMAND\n\n"
         "Prepares releases for a Quelvar patch server (see server/README.md).\n\n"
         "Commands:\n";
  for (const Command& c : COMMANDS) out << "  " << c.synopsis << "\n";
  out << "\nRun 'quelvar-patch COMMAND --help' for a command's options and the\n"
         "folder layout it writes.\n";
}

const Command* find(std::string_view name) {
  for (const Command& c : COMMANDS)
    if (c.name == name) return &c;
  return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty()) {
    print_help(std::cerr);
    return 2;
  }
  const std::string& first = args.front();
  if (first == "-h" || first == "--help") {
    print_help(std::cout);
    return 0;
  }
  if (first == "help") {
    if (args.size() == 1) {
      print_help(std::cout);
      return 0;
    }
    const Command* c = find(args[1]);
    if (c == nullptr) {
      std::cerr << "quelvar-patch: no command '" << args[1] << "'\n";
      return 2;
    }
    return c->run({"--help"});
  }
  const Command* command = find(first);
  if (command == nullptr) {
    std::cerr << "quelvar-patch: no command '" << first << "'\n\n";
    print_help(std::cerr);
    return 2;
  }
  try {
    return command->run(std::vector<std::string>(args.begin() + 1, args.end()));
  } catch (const std::exception& e) {
    std::cerr << "quelvar-patch " << command->name << ": " << e.what() << "\n";
    return 1;
  }
}
