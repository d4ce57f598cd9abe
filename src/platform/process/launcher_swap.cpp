#include "platform/process/launcher_swap.h"

#include <algorithm>
#include <cstdio>
#include <random>

namespace quelvar::platform {

std::string random_name_suffix() {
  std::random_device random;
  std::string out;
  for (int i = 0; i < 3; ++i) {
    char piece[9];
    std::snprintf(piece, sizeof piece, "%08x", static_cast<unsigned>(random()));
    out += piece;
  }
  return out;
}

std::string windows_replace_script(std::string_view launcher_path, std::string_view new_path,
                                   std::string_view system_folder) {
  // Quoted, with "%" doubled, or the command interpreter would expand it.
  auto quoted = [](std::string_view path, std::string_view suffix = "") {
    std::string out = "\"";
    for (char c : path) {
      out += c;
      if (c == '%') out += '%';
    }
    out.append(suffix);
    out += '"';
    return out;
  };
  const std::string launcher = quoted(launcher_path);
  const std::string aside = quoted(launcher_path, ".old");
  const std::string fresh = quoted(new_path);
  // The new launcher starts in its own folder, not in the script's ("C:\"
  // keeps its backslash: "C:" is the drive's current folder).
  std::string_view folder = launcher_path.substr(0, std::min(launcher_path.rfind('\\'), launcher_path.size()));
  const std::string home = quoted(folder, folder.ends_with(':') ? "\\" : "");
  // Itself by its path, not by "%~f0": wine expands a "%" within that again.
  const std::string self = quoted(std::string(folder) + "\\" + std::string(WINDOWS_SCRIPT_NAME));
  const std::string timeout = quoted(std::string(system_folder) + "\\timeout.exe");
  const std::string ping = quoted(std::string(system_folder) + "\\PING.EXE");
  // Each step is judged by the files it leaves, never by "||": wine's cmd
  // keeps an earlier failure's errorlevel across a move that succeeds. The
  // wait does not rest on "timeout", which fails without console input and
  // which wine lacks: a step that finds a file still held (a running program
  // may be renamed but not deleted, and the new file stays locked until the
  // old launcher has ended) is tried again every second or so, for about half
  // a minute. A new file that is gone is not waited for: the old launcher
  // goes back at once. timeout and ping are named by their full path: cmd
  // looks in its current folder first, and a game folder may hold anything.
  const std::string again = " if %n% lss 30 (set /a n+=1 >nul & " + ping + " -n 2 127.0.0.1 >nul & goto ";
  // clang-format off
  return "@echo off\r\n"
         + timeout + " /t 2 /nobreak >nul\r\n"
         "set n=0\r\n"
         ":aside\r\n"
         "move /y " + launcher + " " + aside + " >nul 2>&1\r\n"
         "if exist " + launcher + again + "aside)\r\n"
         "if exist " + launcher + " goto drop\r\n"
         ":place\r\n"
         "move /y " + fresh + " " + launcher + " >nul 2>&1\r\n"
         "if not exist " + launcher + " if exist " + fresh + again + "place)\r\n"
         "if not exist " + launcher + " goto restore\r\n"
         "start \"\" /d " + home + " " + launcher + "\r\n"
         "set n=0\r\n"
         ":clean\r\n"
         "del " + aside + " >nul 2>&1\r\n"
         "if exist " + aside + again + "clean)\r\n"
         "goto end\r\n"
         ":restore\r\n"
         "move /y " + aside + " " + launcher + " >nul 2>&1\r\n"
         ":drop\r\n"
         "del " + fresh + " >nul 2>&1\r\n"
         ":end\r\n"
         "del " + self + "\r\n";
  // clang-format on
}

std::optional<std::string> script_path_text(std::string_view folder, std::string_view file_name,
                                            const ScriptEncoder& encode, const ShortForm& short_form) {
  auto name = encode(file_name);
  if (!name) return std::nullopt;
  auto where = encode(folder);
  if (!where) {
    if (auto shorter = short_form(folder)) where = encode(*shorter);
  }
  if (!where) return std::nullopt;
  if (!where->empty() && where->back() != '\\') *where += '\\';
  return *where + *name;
}

std::string windows_script_command_line(std::string_view interpreter, std::string_view script_path,
                                        const ShortForm& short_form) {
  std::string script(script_path);
  if (script.find('%') != std::string::npos) {
    if (auto shorter = short_form(script)) script = *shorter;
  }
  // With "/s" cmd drops just the outer pair and keeps the path's own quotes;
  // without it, one of & ( ) @ ^ | < > between them makes cmd drop those
  // instead, and "C:\Program Files (x86)\..." runs "C:\Program".
  return "\"" + std::string(interpreter) + "\" /d /s /c \"\"" + script + "\"\"";
}

}  // namespace quelvar::platform
