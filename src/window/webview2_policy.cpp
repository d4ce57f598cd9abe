/*
 * Pure decisions on text and key codes, with no registry, file or window access and no changing
 * state, so calls may come in any order. A version folder is cut down to its last part, which goes
 * through the strict version parser before a library path is built from it. Key presses take a
 * separate route: a range check, then a table whose rows pair a key with a modifier rule.
 */
#include "window/webview2_policy.h"

#include <array>
#include <cstdint>

namespace quelvar::platform::webview2 {

namespace {

constexpr std::array<std::uint32_t, 4> OLDEST_RUNTIME = {86, 0, 616, 0};

// Windows virtual-key codes (winuser.h), named here so the table reads on any platform.
constexpr unsigned VK_LEFT_ARROW = 0x25;
constexpr unsigned VK_RIGHT_ARROW = 0x27;
constexpr unsigned VK_NUMPAD_0 = 0x60;
constexpr unsigned VK_NUMPAD_ADD = 0x6B;
constexpr unsigned VK_NUMPAD_SUBTRACT = 0x6D;
constexpr unsigned VK_F3_KEY = 0x72;
constexpr unsigned VK_F5_KEY = 0x74;
constexpr unsigned VK_F12_KEY = 0x7B;
constexpr unsigned VK_BROWSER_FIRST = 0xA6;  // back, forward, refresh, stop, search, favorites,
constexpr unsigned VK_BROWSER_LAST = 0xAC;   // home
constexpr unsigned VK_PLUS = 0xBB;           // "=" and "+" on US keyboards
constexpr unsigned VK_MINUS = 0xBD;

enum class Mods { control, control_shift, alt, any };

// Letters and digits stand as character literals because their virtual-key codes equal uppercase
// ASCII.
struct RefusedKey {
  unsigned key;
  Mods mods;
};

// Reload, print, find, zoom, developer tools, save, view source, history.
constexpr RefusedKey REFUSED[] = {
    {VK_F5_KEY, Mods::any},
    {'R', Mods::control},
    {'R', Mods::control_shift},
    {'P', Mods::control},
    {'P', Mods::control_shift},
    {'F', Mods::control},
    {VK_F3_KEY, Mods::any},
    {'G', Mods::control},
    {'G', Mods::control_shift},
    {VK_PLUS, Mods::control},
    {VK_PLUS, Mods::control_shift},
    {VK_MINUS, Mods::control},
    {VK_MINUS, Mods::control_shift},
    {'0', Mods::control},
    {VK_NUMPAD_ADD, Mods::control},
    {VK_NUMPAD_SUBTRACT, Mods::control},
    {VK_NUMPAD_0, Mods::control},
    {VK_F12_KEY, Mods::any},
    {'I', Mods::control_shift},
    {'J', Mods::control_shift},
    {'C', Mods::control_shift},
    {'U', Mods::control},
    {'S', Mods::control},
    {VK_LEFT_ARROW, Mods::alt},
    {VK_RIGHT_ARROW, Mods::alt},
};

// Except for `any`, the match is exact: Ctrl+Alt+P meets no row, so AltGr combinations, which
// Windows reports as Ctrl+Alt, still reach the page.
bool matches(Mods mods, KeyModifiers held) {
  switch (mods) {
    case Mods::any:
      return true;
    case Mods::control:
      return held.control && !held.shift && !held.alt;
    case Mods::control_shift:
      return held.control && held.shift && !held.alt;
    case Mods::alt:
      return !held.control && !held.shift && held.alt;
  }
  return false;
}

}  // namespace

bool is_supported_runtime_version(std::wstring_view version) {
  std::array<std::uint32_t, 4> parts{};
  std::size_t part = 0;
  bool digits = false;
  for (const wchar_t c : version) {
    if (c == L'.') {
      // Refuses an empty part ("86..1") and a fourth dot, which also keeps `part` inside the
      // array.
      if (!digits || ++part == parts.size()) return false;
      digits = false;
    } else if (c >= L'0' && c <= L'9') {
      // More than nine digits is no version the updater writes.
      if (parts[part] > 99'999'999) return false;
      // The check above caps the result at 999,999,999, so 32 bits cannot overflow.
      parts[part] = parts[part] * 10 + static_cast<std::uint32_t>(c - L'0');
      digits = true;
    } else {
      return false;
    }
  }
  // "86.0.616" stops at part 2, and "86.0.616." ends without a digit; both fail, as does empty
  // text.
  if (!digits || part != parts.size() - 1) return false;
  return parts >= OLDEST_RUNTIME;
}

std::wstring runtime_library_in(std::wstring_view version_folder) {
  while (!version_folder.empty() && (version_folder.back() == L'\\' || version_folder.back() == L'/'))
    version_folder.remove_suffix(1);
  const std::size_t separator = version_folder.find_last_of(L"\\/");
  if (separator == std::wstring_view::npos) return {};
  if (!is_supported_runtime_version(version_folder.substr(separator + 1))) return {};
  return std::wstring(version_folder) + L"\\EBWebView\\x64\\EmbeddedBrowserWebView.dll";
}

bool is_refused_browser_key(unsigned virtual_key, KeyModifiers modifiers) {
  if (virtual_key >= VK_BROWSER_FIRST && virtual_key <= VK_BROWSER_LAST) return true;
  // A key may have several rows: Ctrl+Shift+R fails the first 'R' row and matches the second.
  for (const RefusedKey& refused : REFUSED)
    if (refused.key == virtual_key && matches(refused.mods, modifiers)) return true;
  return false;
}

}  // namespace quelvar::platform::webview2
