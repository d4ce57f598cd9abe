// The Windows layer's pure parts, checked on every platform: argument
// quoting, wmic's UTF-16 output, the adapter records and the swap script.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "gamecfg/hardware.h"
#include "platform/process/command.h"
#include "platform/process/launcher_swap.h"
#include "platform/process/spawn.h"

namespace platform = quelvar::platform;

namespace {

// Reads a command line back as the Windows C runtime does (argv[1...]), to
// check the quoting round trip.
std::vector<std::string> split_windows_arguments(std::string_view line) {
  std::vector<std::string> out;
  std::size_t i = 0;
  while (true) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    // Tested after the blanks are skipped, so blanks at the end of the line add no empty argument.
    // An argument written as "" still counts, because its quote mark stops the skipping.
    if (i == line.size()) return out;
    std::string arg;
    bool quoted = false;
    // A blank ends the argument only outside quotes. A quote left open runs to the end of the
    // line.
    while (i < line.size() && (quoted || (line[i] != ' ' && line[i] != '\t'))) {
      // Backslashes are counted first because their meaning depends on what follows: before a
      // quote mark they are escapes, anywhere else they are plain characters, as in
      // \\server\share.
      std::size_t backslashes = 0;
      while (i < line.size() && line[i] == '\\') ++backslashes, ++i;
      if (i < line.size() && line[i] == '"') {
        // Each pair before a quote mark stands for one backslash, and an odd one left over makes
        // the mark literal. Five and a mark give two backslashes and a literal mark; two and a
        // mark give one backslash, and the mark then opens or closes the quoting.
        arg.append(backslashes / 2, '\\');
        if (backslashes % 2 == 1) {
          arg += '"';
        } else if (quoted && i + 1 < line.size() && line[i + 1] == '"') {
          // A doubled mark inside quotes is one literal mark and the quoting goes on. The step
          // here and the one after the branches pass both marks.
          arg += '"';
          ++i;
        } else {
          quoted = !quoted;
        }
        ++i;
      } else {
        arg.append(backslashes, '\\');
        if (i < line.size() && (quoted || (line[i] != ' ' && line[i] != '\t'))) arg += line[i++];
      }
    }
    out.push_back(arg);
  }
}

// Writes each UTF-16 unit low byte first, so "N" becomes 4E 00 and "™" (U+2122) becomes 22 21.
// Units are not checked or paired, which lets a test pass in a lone surrogate.
std::string utf16le(std::u16string_view text, bool bom = true) {
  std::string out = bom ? "\xFF\xFE" : "";
  for (char16_t u : text) {
    out += static_cast<char>(u & 0xFF);
    out += static_cast<char>(u >> 8);
  }
  return out;
}

}  // namespace

// Quotes are put round an argument that is empty or holds a blank, a tab or a quote mark. Inside
// them a backslash is doubled only when it stands before a quote mark, the closing one included:
// the path "C:\Mis Juegos\" ends in two backslashes, while "C:\Juegos\" stays bare with one.
TEST(WindowsArguments, QuotedOnlyWhenNeededAndReadBackUnchanged) {
  struct Case {
    std::string argument, quoted;
  };
  const Case cases[] = {
      {"1.0.0.1", "1.0.0.1"},
      {"", "\"\""},
      {"two words", "\"two words\""},
      {"tab\there", "\"tab\there\""},
      {"say \"hi\"", "\"say \\\"hi\\\"\""},
      {"C:\\Juegos\\", "C:\\Juegos\\"},
      {"C:\\Mis Juegos\\", "\"C:\\Mis Juegos\\\\\""},
      {"a\\\\\"b", "\"a\\\\\\\\\\\"b\""},
      {"\\\\server\\share", "\\\\server\\share"},
      {"Begoña árbol", "\"Begoña árbol\""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(platform::quote_windows_argument(c.argument), c.quoted) << c.argument;
    // The one-element vector also shows that the argument was not split or dropped, which matters
    // for the empty one.
    EXPECT_EQ(split_windows_arguments(platform::quote_windows_argument(c.argument)),
              std::vector<std::string>{c.argument})
        << c.argument;
  }
}

TEST(WindowsArguments, CommandLineQuotesTheProgramOnlyWithBlanks) {
  const std::vector<std::string> args = {"1.0.0.1", "1.0.0.1"};
  EXPECT_EQ(platform::windows_command_line("C:\\Juegos\\Brenmark.exe", args),
            "C:\\Juegos\\Brenmark.exe 1.0.0.1 1.0.0.1");
  EXPECT_EQ(platform::windows_command_line("C:\\Osmira Vaeloria\\Brenmark.exe", args),
            "\"C:\\Osmira Vaeloria\\Brenmark.exe\" 1.0.0.1 1.0.0.1");
  // A trailing backslash in the program path stays as it is: no escapes there.
  EXPECT_EQ(platform::windows_command_line("C:\\a b\\x", {"end\\"}), "\"C:\\a b\\x\" end\\");
}

// The mark itself must not reach the text: a mark alone decodes to an empty string. U+1F3AE is
// stored as the two units D83C DFAE, which have to be joined into one four-byte UTF-8 character.
TEST(QueryOutput, Utf16WithByteOrderMarkIsDecodedAnythingElseKept) {
  struct Case {
    std::string bytes, text;
  };
  const Case cases[] = {
      {utf16le(u"Name  \r\nRadeon™ Gráficos\r\n"), "Name  \r\nRadeon™ Gráficos\r\n"},
      {utf16le(u""), ""},
      {utf16le(u"\U0001F3AE ok"), "\U0001F3AE ok"},
      // An unpaired surrogate and a lone last byte are dropped.
      {utf16le(u"a\xD800"
               u"b\xDC00"
               u"c") +
           "x",
       "abc"},
      // Without the mark the bytes are taken as they are (UTF-8 from lspci).
      {"Name\nIntel UHD 630\n", "Name\nIntel UHD 630\n"},
      {utf16le(u"Name", false), utf16le(u"Name", false)},
  };
  for (const Case& c : cases) EXPECT_EQ(platform::decode_query_output(c.bytes), c.text) << c.text;
}

TEST(QueryOutput, WmicAndAdapterListRecordsParseToTheSameNames) {
  const std::vector<std::string> names = {"Intel(R) UHD Graphics 630", "NVIDIA GeForce GTX 1060 6GB",
                                          "Gráficos Radeon™"};
  // wmic pads each name to the column's width and ends lines in CR CR LF.
  const std::u16string wmic =
      u"Name                         \r\r\nIntel(R) UHD Graphics 630    \r\r\n"
      u"NVIDIA GeForce GTX 1060 6GB  \r\r\nGráficos Radeon™             \r\r\n\r\r\n";
  // The parser gets the raw bytes, so the decoding, the header line, the padding and the blank
  // lines that the extra CR may leave are all its own work.
  EXPECT_EQ(quelvar::gamecfg::parse_adapter_names(utf16le(wmic)), names);
  EXPECT_EQ(platform::adapter_listing(names),
            "Name\r\nIntel(R) UHD Graphics 630\r\nNVIDIA GeForce GTX 1060 6GB\r\nGráficos Radeon™\r\n");
  EXPECT_EQ(quelvar::gamecfg::parse_adapter_names(platform::adapter_listing(names)), names);
  // A header with no names under it must not be read as an adapter called "Name".
  EXPECT_TRUE(quelvar::gamecfg::parse_adapter_names(platform::adapter_listing({})).empty());
}

// If the old launcher cannot be moved aside, the script goes to "drop", which deletes the new file
// and leaves the old one in use. If the new one cannot be placed, "restore" moves the old one back
// and runs on into "drop". After a success "goto end" jumps over both. The counter is not reset
// between "aside" and "place", so those two steps share the 30 retries; "clean" gets 30 of its
// own.
TEST(SwapScript, KeepsTheOldLauncherUntilTheNewOneStandsInItsPlace) {
  // Every step is judged by the files it leaves, not by an errorlevel.
  // timeout and ping by their full path: cmd looks in its current folder first.
  const std::string again =
      " if %n% lss 30 (set /a n+=1 >nul & \"C:\\Windows\\System32\\PING.EXE\" -n 2 127.0.0.1 >nul & goto ";
  // In a batch file "%%" stands for one "%", so the folder "100% Osmira" is written with two.
  const std::string launcher = "\"C:\\Juegos\\100%% Osmira\\Quelvar.exe\"";
  const std::string aside = "\"C:\\Juegos\\100%% Osmira\\Quelvar.exe.old\"";
  const std::string fresh = "\"C:\\Juegos\\100%% Osmira\\Quelvar_new.3f2a\"";
  // clang-format off
  EXPECT_EQ(platform::windows_replace_script("C:\\Juegos\\100% Osmira\\Quelvar.exe",
                                             "C:\\Juegos\\100% Osmira\\Quelvar_new.3f2a", "C:\\Windows\\System32"),
            "@echo off\r\n"
            "\"C:\\Windows\\System32\\timeout.exe\" /t 2 /nobreak >nul\r\n"
            "set n=0\r\n"
            ":aside\r\n"
            "move /y " + launcher + " " + aside + " >nul 2>&1\r\n"
            "if exist " + launcher + again + "aside)\r\n"
            "if exist " + launcher + " goto drop\r\n"
            ":place\r\n"
            "move /y " + fresh + " " + launcher + " >nul 2>&1\r\n"
            "if not exist " + launcher + " if exist " + fresh + again + "place)\r\n"
            "if not exist " + launcher + " goto restore\r\n"
            "start \"\" /d \"C:\\Juegos\\100%% Osmira\" " + launcher + "\r\n"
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
            "del \"C:\\Juegos\\100%% Osmira\\_update_launcher.bat\"\r\n");
  // clang-format on
}

TEST(SwapScript, PathsAreCarriedInTheCodePageOrByTheFolderShortFormOrNotAtAll) {
  // A stand-in for an OEM code page: it carries Latin-1 letters, one byte each.
  const platform::ScriptEncoder latin1 = [](std::string_view utf8) -> std::optional<std::string> {
    std::string out;
    for (std::size_t i = 0; i < utf8.size(); ++i) {
      const auto c = static_cast<unsigned char>(utf8[i]);
      if (c < 0x80) {
        out += static_cast<char>(c);
      } else if ((c == 0xC2 || c == 0xC3) && i + 1 < utf8.size()) {
        // Lead bytes C2 and C3 cover U+0080 to U+00FF. For "ñ" (C3 B1) this gives 3 << 6 | 0x31 =
        // 0xF1, the byte expected in the first case.
        out += static_cast<char>(((c & 0x03) << 6) | (static_cast<unsigned char>(utf8[++i]) & 0x3F));
      } else {
        // One letter outside the code page refuses the whole text. In "Zoë Łukasz" the "ë" would
        // fit but the "Ł" does not, so the folder needs its short form.
        return std::nullopt;
      }
    }
    return out;
  };
  const std::map<std::string, std::string> short_forms = {{"C:\\Users\\Zoë Łukasz\\Juegos", "C:\\Users\\ZO~1\\Juegos"},
                                                          {"C:\\Новая папка", "C:\\7E1F~1"}};
  // Only exact folder paths are known here, so the cases pass only if the folder is looked up by
  // itself, without the file name.
  const platform::ShortForm shorten = [&](std::string_view path) -> std::optional<std::string> {
    auto it = short_forms.find(std::string(path));
    if (it == short_forms.end()) return std::nullopt;
    return it->second;
  };
  struct Case {
    std::string folder, name;
    std::optional<std::string> text;
  };
  // The last case is a root, which already ends in a backslash: no second one may be added before
  // the name.
  const Case cases[] = {
      {"C:\\Users\\Begoña\\Juegos", "Quelvar.exe",
       std::string("C:\\Users\\Bego\xF1"
                   "a\\Juegos\\Quelvar.exe")},
      {"C:\\Users\\Zoë Łukasz\\Juegos", "Quelvar.exe", std::string("C:\\Users\\ZO~1\\Juegos\\Quelvar.exe")},
      {"C:\\Новая папка", "Quelvar_new.00ff", std::string("C:\\7E1F~1\\Quelvar_new.00ff")},
      {"C:\\Пусто", "Quelvar.exe", std::nullopt},     // no short form (8.3 names off)
      {"C:\\Juegos", "Quelvar—Ω.exe", std::nullopt},  // the kept name itself cannot be written
      {"C:\\", "Quelvar.exe", std::string("C:\\Quelvar.exe")},
  };
  for (const Case& c : cases)
    EXPECT_EQ(platform::script_path_text(c.folder, c.name, latin1, shorten), c.text) << c.folder << " " << c.name;
}

TEST(SwapScript, TheNewLauncherStartsInItsOwnFolderARootKeepingItsBackslash) {
  // "C:" without its backslash would mean the current folder of that drive, not its root.
  const std::string in_root = platform::windows_replace_script("C:\\Quelvar.exe", "C:\\Quelvar_new.0", "C:\\W");
  EXPECT_NE(in_root.find("start \"\" /d \"C:\\\" \"C:\\Quelvar.exe\"\r\n"), std::string::npos) << in_root;
  // Any other folder is written without a closing backslash, and "&" needs nothing more than the
  // quotes to stay part of the path.
  const std::string in_folder =
      platform::windows_replace_script("C:\\A & B\\Quelvar.exe", "C:\\A & B\\Quelvar_new.0", "C:\\W");
  EXPECT_NE(in_folder.find("start \"\" /d \"C:\\A & B\" \"C:\\A & B\\Quelvar.exe\"\r\n"), std::string::npos)
      << in_folder;
}

TEST(SwapScript, TheSystemFolderIsQuotedAndItsPercentDoubledLikeEveryPath) {
  const std::string script =
      platform::windows_replace_script("C:\\J\\Quelvar.exe", "C:\\J\\Quelvar_new.0", "D:\\Win 100%\\System32");
  EXPECT_TRUE(script.starts_with("@echo off\r\n\"D:\\Win 100%%\\System32\\timeout.exe\" /t 2 /nobreak >nul\r\n"))
      << script;
  EXPECT_NE(script.find("& \"D:\\Win 100%%\\System32\\PING.EXE\" -n 2 127.0.0.1 >nul &"), std::string::npos) << script;
}

TEST(SwapScript, CmdKeepsTheScriptPathWholeWhateverItHolds) {
  const std::string cmd = "C:\\Windows\\System32\\cmd.exe";
  // This map is keyed by the whole script path, file name included. Doubling the "%" would not
  // help here, since cmd reads "%%" as one "%" in batch files but not on its command line.
  const std::map<std::string, std::string> short_forms = {
      {"C:\\Juegos\\50% ^x\\_update_launcher.bat", "C:\\Juegos\\50_~1\\_UPDAT~1.BAT"}};
  const platform::ShortForm shorten = [&](std::string_view path) -> std::optional<std::string> {
    auto it = short_forms.find(std::string(path));
    if (it == short_forms.end()) return std::nullopt;
    return it->second;
  };
  struct Case {
    std::string script, line;
  };
  // "/s" and the outer pair: cmd drops only that pair, so & ( ) ^ @ and
  // blanks stay inside the path's own quotes. "%" is left to the short form.
  const Case cases[] = {
      {"C:\\Program Files (x86)\\Osmira Vaeloria\\_update_launcher.bat",
       "\"C:\\Windows\\System32\\cmd.exe\" /d /s /c \"\"C:\\Program Files (x86)\\Osmira "
       "Vaeloria\\_update_launcher.bat\"\""},
      {"C:\\A & B\\_update_launcher.bat",
       "\"C:\\Windows\\System32\\cmd.exe\" /d /s /c \"\"C:\\A & B\\_update_launcher.bat\"\""},
      {"C:\\(copia)\\@x\\_update_launcher.bat",
       "\"C:\\Windows\\System32\\cmd.exe\" /d /s /c \"\"C:\\(copia)\\@x\\_update_launcher.bat\"\""},
      {"C:\\Juegos\\50% ^x\\_update_launcher.bat",
       "\"C:\\Windows\\System32\\cmd.exe\" /d /s /c \"\"C:\\Juegos\\50_~1\\_UPDAT~1.BAT\"\""},
      // Without a short form (8.3 names off) the path is kept: a lone "%" or
      // a pair naming no variable is not expanded.
      {"C:\\Juegos\\100% x\\_update_launcher.bat",
       "\"C:\\Windows\\System32\\cmd.exe\" /d /s /c \"\"C:\\Juegos\\100% x\\_update_launcher.bat\"\""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(platform::windows_script_command_line(cmd, c.script, shorten), c.line) << c.script;
}

// The console programs the script runs share its hidden console; with none, each could open a
// window of its own. The value is a number because this file does not include windows.h.
TEST(SwapScript, CmdGetsAHiddenConsoleNotNone) {
  // CREATE_NO_WINDOW alone: DETACHED_PROCESS (0x8) would cancel it.
  EXPECT_EQ(platform::WINDOWS_SCRIPT_CREATION_FLAGS, 0x08000000u);
}

// The query follows "/c" without quotes of its own. "/d" matters because AutoRun commands could
// print text among the adapter names.
TEST(QueryCommand, CmdRunsTheQueryTextAsItIsWithoutAutoRun) {
  EXPECT_EQ(platform::windows_query_command_line("C:\\Windows\\System32\\cmd.exe",
                                                 "wmic path win32_videocontroller get name"),
            "\"C:\\Windows\\System32\\cmd.exe\" /d /c wmic path win32_videocontroller get name");
}
