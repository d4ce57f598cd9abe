// The Windows window where it can run here, under wine, which has no
// WebView2 runtime: the player is told what to install and run() gives 1.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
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

TEST(PageAddressWin, ThePageLivesUnderItsOwnHttpsOrigin) {
  EXPECT_EQ(page_address("index.html"), "https://quelvar.app/index.html");
  EXPECT_EQ(page_address("a b.html"), "https://quelvar.app/a%20b.html");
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
