// Answers the launcher's message boxes for the tests, which have nobody to
// press OK: each box titled TITLE has its text appended to LOG, one line
// each (line ends escaped), and is closed with OK, so the launcher goes on
// and ends as it would for a player. Stops when the file STOP exists, or
// after ten minutes at most.
//   webview2_message_boxes TITLE LOG STOP
#include <windows.h>

#include <cstdio>
#include <string>

namespace {

std::string utf8(const std::wstring& text) {
  const int size = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, nullptr, 0, nullptr, nullptr);
  std::string out(size > 0 ? size - 1 : 0, '\0');
  if (size > 1) WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, out.data(), size, nullptr, nullptr);
  return out;
}

std::wstring text_of(HWND window) {
  std::wstring text(GetWindowTextLengthW(window) + 1, L'\0');
  text.resize(GetWindowTextW(window, text.data(), static_cast<int>(text.size())));
  return text;
}

// The box's message: its longest static text (the other one is the icon).
BOOL CALLBACK take_longest(HWND child, LPARAM found) {
  wchar_t kind[16] = {};
  GetClassNameW(child, kind, 16);
  auto* longest = reinterpret_cast<std::wstring*>(found);
  const std::wstring text = text_of(child);
  if (lstrcmpiW(kind, L"Static") == 0 && text.size() > longest->size()) *longest = text;
  return TRUE;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 4) return 2;
  const std::wstring title = argv[1];
  for (int tick = 0; tick < 10 * 60 * 20 && GetFileAttributesW(argv[3]) == INVALID_FILE_ATTRIBUTES; ++tick) {
    Sleep(50);
    HWND box = FindWindowW(L"#32770", title.c_str());
    if (box == nullptr) continue;
    std::wstring text;
    EnumChildWindows(box, take_longest, reinterpret_cast<LPARAM>(&text));
    std::string line;
    for (char c : utf8(text)) line += c == '\n' ? std::string("\\n") : c == '\r' ? std::string() : std::string(1, c);
    if (FILE* log = _wfopen(argv[2], L"ab")) {
      std::fputs((line + "\n").c_str(), log);
      std::fclose(log);
    }
    PostMessageW(box, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
    // The same box is not logged twice while it closes.
    for (int wait = 0; wait < 100 && IsWindow(box); ++wait) Sleep(20);
  }
  return 0;
}
