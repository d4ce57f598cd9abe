// The WebView2 window's decisions that need no runtime: the page's origin,
// the oldest runtime taken, and the browser keys swallowed where the runtime
// cannot turn them off.
#include <gtest/gtest.h>

#include <string>

#include "window/page_messages.h"
#include "window/webview2_policy.h"

using namespace quelvar::platform;
using namespace quelvar::platform::webview2;

TEST(WebView2PageOrigin, IsHttpsUnderANameThatCanNeverBeRegistered) {
  EXPECT_EQ(page_address(PAGE_ORIGIN, "index.html"), "https://quelvar.example/index.html");
  EXPECT_TRUE(is_page_uri("https://quelvar.example/index.html", page_address(PAGE_ORIGIN, "index.html")));
  EXPECT_EQ(std::wstring(PAGE_FILTER), L"https://quelvar.example/*");
}

TEST(WebView2RuntimeVersion, OnlyFourNumbersFrom86_0_616_0OnAreTaken) {
  struct Case {
    std::wstring version;
    bool supported;
  } cases[] = {
      {L"86.0.616.0", true},
      {L"86.0.616.1", true},
      {L"86.1.0.0", true},
      {L"87.0.0.0", true},
      {L"120.0.2210.91", true},
      {L"086.0.616.0", true},
      {L"86.0.615.999", false},
      {L"85.9.9999.9", false},
      {L"86.0.0.0", false},
      {L"9.0.616.0", false},
      {L"0.0.0.0", false},
      {L"86.0.616", false},
      {L"86.0.616.0.1", false},
      {L"86..616.0", false},
      {L".86.0.616.0", false},
      {L"86.0.616.0.", false},
      {L"86.0.616.-1", false},
      {L"86.0.616.0 ", false},
      {L"", false},
      {L"1000000000.0.0.0", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(is_supported_runtime_version(c.version), c.supported) << std::string(c.version.begin(), c.version.end());
}

TEST(WebView2RuntimeLibrary, SitsInTheVersionFolderOnlyWhenThatVersionIsTaken) {
  struct Case {
    std::wstring folder, library;
  } cases[] = {
      {L"C:\\Program Files (x86)\\Microsoft\\EdgeWebView\\Application\\120.0.2210.91",
       L"C:\\Program Files (x86)\\Microsoft\\EdgeWebView\\Application\\120.0.2210.91\\EBWebView\\x64\\"
       L"EmbeddedBrowserWebView.dll"},
      {L"C:\\R\\86.0.616.0\\", L"C:\\R\\86.0.616.0\\EBWebView\\x64\\EmbeddedBrowserWebView.dll"},
      {L"C:\\R\\85.0.564.68", L""},
      {L"C:\\R\\Application", L""},
      {L"120.0.2210.91", L""},
      {L"", L""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(runtime_library_in(c.folder), c.library) << std::string(c.folder.begin(), c.folder.end());
}

TEST(WebView2BrowserKeys, ReloadPrintFindZoomAndToolsAreRefusedEditingKeysPass) {
  constexpr unsigned F3 = 0x72, F5 = 0x74, F12 = 0x7B, PLUS = 0xBB, MINUS = 0xBD, NUM_ADD = 0x6B, NUM_0 = 0x60,
                     LEFT = 0x25, RIGHT = 0x27, BROWSER_BACK = 0xA6, BROWSER_REFRESH = 0xA8, BROWSER_HOME = 0xAC,
                     TAB = 0x09, ENTER = 0x0D, BACKSPACE = 0x08, VOLUME_UP = 0xAF;
  const KeyModifiers none{}, ctrl{.control = true}, shift{.shift = true}, alt{.alt = true},
      ctrl_shift{.control = true, .shift = true};
  struct Case {
    const char* what;
    unsigned key;
    KeyModifiers mods;
    bool refused;
  } cases[] = {
      {"F5", F5, none, true},
      {"Ctrl+F5", F5, ctrl, true},
      {"Shift+F5", F5, shift, true},
      {"Ctrl+R", 'R', ctrl, true},
      {"Ctrl+Shift+R", 'R', ctrl_shift, true},
      {"Ctrl+P", 'P', ctrl, true},
      {"Ctrl+F", 'F', ctrl, true},
      {"F3", F3, none, true},
      {"Shift+F3", F3, shift, true},
      {"Ctrl+G", 'G', ctrl, true},
      {"Ctrl+plus", PLUS, ctrl, true},
      {"Ctrl+Shift+plus", PLUS, ctrl_shift, true},
      {"Ctrl+minus", MINUS, ctrl, true},
      {"Ctrl+0", '0', ctrl, true},
      {"Ctrl+numpad plus", NUM_ADD, ctrl, true},
      {"Ctrl+numpad 0", NUM_0, ctrl, true},
      {"F12", F12, none, true},
      {"Ctrl+Shift+I", 'I', ctrl_shift, true},
      {"Ctrl+Shift+J", 'J', ctrl_shift, true},
      {"Ctrl+Shift+C", 'C', ctrl_shift, true},
      {"Ctrl+U", 'U', ctrl, true},
      {"Ctrl+S", 'S', ctrl, true},
      {"Alt+Left", LEFT, alt, true},
      {"Alt+Right", RIGHT, alt, true},
      {"Browser back", BROWSER_BACK, none, true},
      {"Browser refresh", BROWSER_REFRESH, none, true},
      {"Browser home", BROWSER_HOME, none, true},
      {"Ctrl+C", 'C', ctrl, false},
      {"Ctrl+V", 'V', ctrl, false},
      {"Ctrl+X", 'X', ctrl, false},
      {"Ctrl+A", 'A', ctrl, false},
      {"Ctrl+Z", 'Z', ctrl, false},
      {"R", 'R', none, false},
      {"Shift+R", 'R', shift, false},
      {"0", '0', none, false},
      {"Left", LEFT, none, false},
      {"Ctrl+Left", LEFT, ctrl, false},
      {"minus", MINUS, none, false},
      {"Tab", TAB, none, false},
      {"Enter", ENTER, none, false},
      {"Backspace", BACKSPACE, none, false},
      {"Volume up", VOLUME_UP, none, false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_refused_browser_key(c.key, c.mods), c.refused) << c.what;
}
