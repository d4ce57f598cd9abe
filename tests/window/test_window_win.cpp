// The Windows window where it can run here, under wine, which has no
// WebView2 runtime: the player is told what to install and run() gives 1;
// the window's thread, the environment it leaves the runtime.
#include <gtest/gtest.h>
#include <windows.h>

#include <cwchar>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "window/webview2_loader.h"
#include "window/window_win.h"

using namespace quelvar::platform;

TEST(MissingRuntime, ThePlayerIsToldWhatToInstallAndTheWindowEndsWithOne) {
  ASSERT_TRUE(webview2::find_runtime_library().empty()) << "a WebView2 runtime is installed here";
  std::vector<std::string> told;
  bool called = false;
  WebWindow window({
      .title = "Osmira Vaeloria",
      .width = 960,
      .height = 620,
      .page = "index.html",
      .page_folder = {},
      .dispatch =
          [&called](const std::string&, const nlohmann::ordered_json&) {
            called = true;
            return nlohmann::ordered_json();
          },
      .report_missing_runtime = [&told](const std::string& text) { told.push_back(text); },
      .instance_folder = {},
  });
  EXPECT_EQ(window.run(), 1);
  ASSERT_EQ(told.size(), 1u);
  EXPECT_EQ(told[0], MISSING_RUNTIME_TEXT);
  EXPECT_NE(told[0].find("\"Microsoft Edge WebView2 Runtime\""), std::string::npos);
  EXPECT_NE(told[0].find("Descargar Microsoft Edge WebView2"), std::string::npos);
  EXPECT_FALSE(called);
  // The window is gone: call-outs after it are dropped, not queued for ever.
  window.run_script("addLog('x')");
  window.close();
}

TEST(MissingRuntime, TheProfileFolderIsUnderLocalAppDataNeverTheGameFolder) {
  const std::wstring folder = webview2::user_data_folder();
  ASSERT_FALSE(folder.empty());
  EXPECT_TRUE(folder.ends_with(L"\\Quelvar")) << std::string(folder.begin(), folder.end());
  EXPECT_NE(folder.find(L"AppData\\Local"), std::wstring::npos) << std::string(folder.begin(), folder.end());
}

TEST(PageAddressWin, ThePageLivesUnderAnHttpsOriginThatCanNeverBeRegistered) {
  EXPECT_EQ(page_address("index.html"), "https://quelvar.example/index.html");
  EXPECT_EQ(page_address("a b.html"), "https://quelvar.example/a%20b.html");
}

// A thread already in the multithreaded apartment is the launcher's own
// fault: it must say so, not send the player to install WebView2.
TEST(WindowThread, AThreadInAnotherApartmentIsAWindowErrorNotAMissingRuntime) {
  std::string error;
  bool told = false;
  std::thread([&] {
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
    try {
      WebWindow window(
          {.title = "Osmira Vaeloria",
           .width = 960,
           .height = 620,
           .page = "index.html",
           .page_folder = {},
           .dispatch = [](const std::string&, const nlohmann::ordered_json&) { return nlohmann::ordered_json(); },
           .report_missing_runtime = [&told](const std::string&) { told = true; },
           .instance_folder = {}});
      window.run();
    } catch (const WindowError& e) {
      error = e.what();
    }
    CoUninitialize();
  }).join();
  EXPECT_NE(error.find("COM"), std::string::npos) << error;
  EXPECT_FALSE(told);
}

// Set empty, not removed: where one is absent the runtime reads the same
// setting from the machine's policy in the registry instead.
TEST(InspectorEnvironment, EveryWebView2VariableIsSetEmptyNotRemoved) {
  const wchar_t* names[] = {L"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER",
                            L"WEBVIEW2_USER_DATA_FOLDER",
                            L"WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS",
                            L"WEBVIEW2_RELEASE_CHANNEL_PREFERENCE",
                            L"WEBVIEW2_RELEASE_CHANNELS",
                            L"WEBVIEW2_CHANNEL_SEARCH_KIND",
                            L"WEBVIEW2_WAIT_FOR_SCRIPT_DEBUGGER",
                            L"WEBVIEW2_PIPE_FOR_SCRIPT_DEBUGGER"};
  for (const wchar_t* name : names) ASSERT_TRUE(SetEnvironmentVariableW(name, L"--remote-debugging-port=9222"));
  SetEnvironmentVariableW(L"WEBVIEW2_USER_DATA_FOLDER", nullptr);
  drop_inspector_environment();
  for (const wchar_t* name : names) {
    wchar_t value[64] = L"x";
    SetLastError(0);
    const DWORD length = GetEnvironmentVariableW(name, value, 64);
    EXPECT_EQ(length, 0u) << std::string(name, name + wcslen(name));
    EXPECT_EQ(GetLastError(), 0u) << "absent, not empty: " << std::string(name, name + wcslen(name));
  }
}

TEST(PageFilesWin, TheResourcesHoldEveryFileOfUiWithItsType) {
  struct Case {
    std::string path, source, mime_type;
  } cases[] = {
      {"/index.html", "index.html", "text/html"},
      {"/style.css", "style.css", "text/css"},
      {"/app.js", "app.js", "text/javascript"},
      {"/img/%65mblem.svg", "img/emblem.svg", "image/svg+xml"},
  };
  for (const auto& c : cases) {
    const auto file = read_page_file(c.path, "");
    ASSERT_TRUE(file.has_value()) << c.path;
    EXPECT_EQ(file->mime_type, c.mime_type) << c.path;
    std::ifstream in(std::string(QUELVAR_SOURCE_DIR) + "/ui/" + c.source, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    EXPECT_TRUE(in.good() || in.eof()) << c.source;
    EXPECT_TRUE(file->bytes == bytes.str()) << c.path << " differs from the source";
  }
  for (const std::string path :
       {"/missing.html", "/", "/../index.html", "/img/..%5Cindex.html", "/C:/x", "/ui/index.html"})
    EXPECT_FALSE(read_page_file(path, "").has_value()) << path;
  // Only the built-in files: a folder is never read on Windows.
  EXPECT_FALSE(read_page_file("/index.html", QUELVAR_SOURCE_DIR).has_value());
}
