// quelvar-console: the launcher's Api and operations with the terminal in
// place of the page. Used by scripts, tests and machines without a display.
#include <atomic>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <mutex>
#include <sstream>
#include <string>

#include "app/api.h"
#include "app/entry.h"
#include "app/operations.h"
#include "bridge/callouts.h"
#include "bridge/script_call.h"
#include "platform/files/files.h"
#include "platform/process/dll_search.h"
#include "platform/process/process.h"
#include "platform/process/terminal.h"
#include "util/path.h"
#include "util/text.h"

namespace {

constexpr const char* USAGE =
    "usage: quelvar-console [--game-dir DIR] [--host HOST[:PORT]]... [--ca-file PEM] [--release-key BASE64] "
    "[--script] COMMAND [ARG]\n"
    "COMMAND: check | update | repair | play | get-mode | set-mode MODE | spec | save-spec JSON\n";

[[noreturn]] void usage_error(const std::string& why) {
  if (!why.empty()) std::cerr << "quelvar-console: " << why << "\n";
  std::cerr << USAGE;
  quelvar::platform::exit_now(2);
}

// Shows call-outs on the terminal. With `script`, stdout carries each script
// text exactly, one per line; otherwise a readable log, status and progress.
// Texts may come from the server (file names, version texts): their control
// characters are escaped either way, so none reaches the terminal.
class ConsoleWindow : public quelvar::bridge::Window {
 public:
  ConsoleWindow(bool script, bool tty) : script_(script), tty_(tty) {}

  void run_script(const std::string& code) override {
    std::lock_guard lock(mutex_);
    if (code == quelvar::bridge::enable_play_script()) play_enabled_ = true;
    if (script_) {
      // The escapes keep each text's value, so the script stays equivalent.
      const std::string shown = quelvar::util::escape_controls(code);
      std::fwrite(shown.data(), 1, shown.size(), stdout);
      std::fputc('\n', stdout);
      std::fflush(stdout);
      return;
    }
    show(code);
  }
  void minimize() override {}
  void close() override {}

  bool play_enabled() const {
    std::lock_guard lock(mutex_);
    return play_enabled_;
  }

  void print_result(const quelvar::Json& result) {
    std::lock_guard lock(mutex_);
    end_progress_line();
    std::string text = quelvar::util::escape_controls(script_ ? "result: " + result.dump() : result.dump(2));
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
  }

  void finish() {
    std::lock_guard lock(mutex_);
    end_progress_line();
    std::fflush(stdout);
  }

 private:
  const char* colour(const std::string& kind) const {
    if (!tty_) return "";
    if (kind == "highlight") return "\033[1;36m";
    if (kind == "warn") return "\033[33m";
    if (kind == "error") return "\033[31m";
    if (kind == "success" || kind == "ok") return "\033[32m";
    if (kind == "working") return "\033[1;34m";
    return "";
  }
  const char* reset() const { return tty_ ? "\033[0m" : ""; }

  void end_progress_line() {
    if (progress_shown_) std::fputs("\n", stdout);
    progress_shown_ = false;
  }

  void line(const std::string& text) {
    if (progress_shown_) std::fputs("\r\033[K", stdout);
    std::fputs(text.c_str(), stdout);
    std::fputc('\n', stdout);
    if (progress_shown_) std::fputs(progress_.c_str(), stdout);
    std::fflush(stdout);
  }

  void bar(double percent, const std::string& text) {
    if (!tty_) return;
    const int width = 30;
    int filled = static_cast<int>(percent / 100.0 * width + 0.5);
    filled = filled < 0 ? 0 : filled > width ? width : filled;
    progress_ = "\r\033[K[" + std::string(filled, '#') + std::string(width - filled, '.') + "] " +
                quelvar::bridge::percent_text(percent) + "% " + text;
    std::fputs(progress_.c_str(), stdout);
    std::fflush(stdout);
    progress_shown_ = true;
  }

  void show(const std::string& code) {
    auto call = quelvar::bridge::parse_script_call(code);
    if (!call) return line(quelvar::util::escape_controls(code));
    const auto& a = call->args;
    auto arg = [&](std::size_t i) { return i < a.size() ? quelvar::util::escape_controls(a[i]) : std::string(); };
    if (call->function == "addLog") {
      line(colour(arg(1)) + arg(0) + reset());
    } else if (call->function == "setStatus") {
      line(std::string(colour(arg(1))) + "[" + arg(0) + "]" + reset());
    } else if (call->function == "setProgress") {
      bar(std::strtod(arg(0).c_str(), nullptr), arg(1));
    } else if (call->function == "setVerifyProgress") {
      bar(std::strtod(arg(2).c_str(), nullptr), "Verificando " + arg(0) + "/" + arg(1));
    } else if (call->function == "hideProgress") {
      if (progress_shown_) std::fputs("\r\033[K", stdout);
      progress_shown_ = false;
    } else if (call->function == "setVersions") {
      line("Versión instalada " + arg(0) + " | Servidor " + arg(1));
    } else if (call->function == "enablePlay") {
      line(std::string(colour("success")) + "▶ JUGAR disponible" + reset());
    }
  }

  const bool script_;
  const bool tty_;
  mutable std::mutex mutex_;
  bool play_enabled_ = false;
  bool progress_shown_ = false;
  std::string progress_;
};

std::string read_file(const std::string& path) {
  auto bytes = quelvar::platform::read_file(path);
  if (!bytes) throw std::runtime_error("No se puede leer " + path);
  return std::move(*bytes);
}

}  // namespace

int main(int argc, char** argv) {
  // Before any system DLL is loaded on first use.
  quelvar::platform::restrict_dll_search(quelvar::platform::Notice::terminal);
  quelvar::platform::prepare_console();
  const std::vector<std::string> argv_utf8 = quelvar::platform::utf8_arguments(argc, argv);
  argc = static_cast<int>(argv_utf8.size());
  std::string game_dir = quelvar::get_game_dir();
  quelvar::net::Server server = quelvar::net::compiled_in_server();
  bool script = false;
  int hosts_given = 0;
  std::vector<std::string> positional;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv_utf8[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) usage_error(a + " needs a value");
      return argv_utf8[++i];
    };
    if (a == "--game-dir")
      game_dir = value();
    else if (a == "--host") {
      // Given more than once: the hosts in order of preference.
      if (hosts_given++ == 0) {
        server.host = value();
        server.other_hosts.clear();
      } else {
        server.other_hosts.push_back(value());
      }
    } else if (a == "--release-key")
      server.release_public_keys.push_back(value());
    else if (a == "--ca-file") {
      std::string path = value();
      try {
        server.ca_pem = read_file(path);
      } catch (const std::exception& e) {
        usage_error(e.what());
      }
    } else if (a == "--script")
      script = true;
    else if (a == "-h" || a == "--help") {
      std::cout << USAGE;
      return 0;
    } else if (a.starts_with("--"))
      usage_error("unknown option " + a);
    else
      positional.push_back(a);
  }
  if (positional.empty()) usage_error("no command");
  const std::string command = positional[0];
  const bool takes_arg = command == "set-mode" || command == "save-spec";
  const bool known = takes_arg || command == "check" || command == "update" || command == "repair" ||
                     command == "play" || command == "get-mode" || command == "spec";
  if (!known) usage_error("unknown command " + command);
  if (positional.size() != (takes_arg ? 2u : 1u)) usage_error("wrong arguments for " + command);

  ConsoleWindow window(script, quelvar::platform::stdout_is_terminal());
  quelvar::Api api(quelvar::util::path_text(std::filesystem::absolute(quelvar::util::to_path(game_dir))), server);
  api.set_window(&window);

  int status = 0;
  try {
    if (command == "check" || command == "update" || command == "repair") {
      const char* op = command == "check" ? "init_launcher" : command == "update" ? "do_update" : "do_repair";
      quelvar::call_operation(api, op, quelvar::Json::array());
      api._wait_background();
      status = window.play_enabled() ? 0 : 1;
    } else if (command == "play") {
      int before = api.games_started.load();
      quelvar::call_operation(api, "do_play", quelvar::Json::array());
      status = api.games_started.load() > before ? 0 : 1;
    } else {
      quelvar::Json args = quelvar::Json::array();
      std::string op = command == "get-mode"   ? "get_rendering_mode"
                       : command == "set-mode" ? "set_rendering_mode"
                       : command == "spec"     ? "get_spec_data"
                                               : "save_spec";
      if (command == "set-mode") args.push_back(positional[1]);
      if (command == "save-spec") {
        auto parsed = quelvar::Json::parse(positional[1], nullptr, false);
        if (parsed.is_discarded() || !parsed.is_object()) usage_error("save-spec takes a JSON object");
        args.push_back(parsed);
      }
      window.print_result(quelvar::call_operation(api, op, args));
    }
  } catch (const std::exception& e) {
    window.finish();
    std::cerr << "Error: " << quelvar::util::escape_controls(e.what()) << "\n";
    quelvar::platform::exit_now(1);
  }
  window.finish();
  // Detached helpers may still be winding down.
  quelvar::platform::exit_now(status);
}
