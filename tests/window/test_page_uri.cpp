// Which addresses count as the launcher's own page: the only place the web
// view may go and the only page the bridge serves.
#include <gtest/gtest.h>

#include <glib.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/window_gtk.h"

namespace fs = std::filesystem;

namespace {

std::string file_uri(const fs::path& path) {
  gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
  std::string text = uri != nullptr ? uri : "";
  g_free(uri);
  return text;
}

}  // namespace

TEST(PageUri, OnlyThePageFileItselfIsThePage) {
  std::string pattern = (fs::temp_directory_path() / "quelvar-uri-XXXXXX").string();
  ASSERT_NE(mkdtemp(pattern.data()), nullptr);
  const fs::path root = pattern;
  const fs::path ui = root / "game dir" / "ui";
  fs::create_directories(ui);
  std::ofstream(ui / "index.html") << "<!doctype html>";
  std::ofstream(ui / "other.html") << "<!doctype html>";
  fs::create_directory_symlink(ui, root / "link");
  const fs::path page = ui / "index.html";
  const std::string uri = file_uri(page);

  struct Case {
    std::string uri;
    bool is_page;
  };
  const Case cases[] = {
      {uri, true},
      {uri + "#settings", true},
      {uri + "#", true},
      {file_uri(ui / ".." / "ui" / "index.html"), true},
      {file_uri(root / "link" / "index.html"), true},
      {"file://localhost" + uri.substr(7), true},
      {uri + "?x=1", false},
      {file_uri(ui / "other.html"), false},
      {file_uri(ui / "missing.html"), false},
      {file_uri(ui), false},
      {"file://elsewhere" + uri.substr(7), false},
      {"https://example.com/", false},
      {"https://example.com" + uri.substr(7), false},
      {"about:blank", false},
      {"data:text/html,<p>x</p>", false},
      {"", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(quelvar::platform::is_page_uri(c.uri, page.string()), c.is_page) << c.uri;
  fs::remove_all(root);
}
