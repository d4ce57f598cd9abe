// The page's address and its files: the only address the web view may go to
// and the bridge serves, and what each request under it is answered with.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "window/window_gtk.h"
#include "window_test.h"

namespace fs = std::filesystem;
using quelvar::platform::is_page_uri;
using quelvar::platform::page_address;
using quelvar::platform::read_page_file;
using quelvar::testing::TempDir;

TEST(PageUri, OnlyThePageAddressItselfIsThePage) {
  const std::string page = page_address("index.html");
  ASSERT_EQ(page, "quelvar://app/index.html");
  struct Case {
    std::string uri;
    bool is_page;
  };
  const Case cases[] = {
      {page, true},
      {page + "#settings", true},
      {page + "#", true},
      {page + "?x=1", false},
      {page + "/", false},
      {"quelvar://app/style.css", false},
      {"quelvar://app/ui/index.html", false},
      {"quelvar://app//index.html", false},
      {"quelvar://other/index.html", false},
      {"quelvar://app.example/index.html", false},
      {"quelvar:///index.html", false},
      {"file:///index.html", false},
      {"file://" + (fs::current_path() / "ui" / "index.html").string(), false},
      {"https://app/index.html", false},
      {"about:blank", false},
      {"data:text/html,<p>x</p>", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_page_uri(c.uri, page), c.is_page) << c.uri;
  EXPECT_FALSE(is_page_uri("", ""));
  EXPECT_EQ(page_address("my page.html"), "quelvar://app/my%20page.html");
}

TEST(PageFiles, TheBuiltInBundleHoldsEveryFileOfUiWithItsType) {
  const fs::path ui = fs::path(QUELVAR_SOURCE_DIR) / "ui";
  int files = 0;
  for (const auto& entry : fs::recursive_directory_iterator(ui)) {
    if (!entry.is_regular_file() || entry.path().filename().string().starts_with(".")) continue;
    ++files;
    const std::string name = fs::relative(entry.path(), ui).generic_string();
    const auto file = read_page_file("/" + name, "");
    ASSERT_TRUE(file.has_value()) << name;
    std::ostringstream bytes;
    bytes << std::ifstream(entry.path(), std::ios::binary).rdbuf();
    EXPECT_TRUE(file->bytes == bytes.str()) << name << " differs from the source";
  }
  EXPECT_GT(files, 0);

  struct Case {
    std::string path;
    std::string mime_type;
  };
  const Case cases[] = {
      {"/index.html", "text/html"},           {"/style.css", "text/css"},
      {"/app.js", "text/javascript"},         {"/img/emblem.svg", "image/svg+xml"},
      {"/img/%65mblem.svg", "image/svg+xml"},
  };
  for (const auto& c : cases) {
    const auto file = read_page_file(c.path, "");
    ASSERT_TRUE(file.has_value()) << c.path;
    EXPECT_EQ(file->mime_type, c.mime_type) << c.path;
  }
}

TEST(PageFiles, PathsThatNameNoPageFileAreNotServed) {
  // A page folder inside a game folder: nothing outside the page folder may be reached.
  const TempDir temp("pagefiles");
  const fs::path folder = temp.path / "game" / "pages";
  fs::create_directories(folder / "img");
  std::ofstream(folder / "index.html") << "<!doctype html>";
  std::ofstream(folder / "img" / "a b.PNG") << "png";
  std::ofstream(temp.path / "game" / "secret.txt") << "secret";

  EXPECT_EQ(read_page_file("/index.html", folder.string())->bytes, "<!doctype html>");
  const auto image = read_page_file("/img/a%20b.PNG", folder.string());
  ASSERT_TRUE(image.has_value());
  EXPECT_EQ(image->mime_type, "image/png");

  const std::string refused[] = {
      "/missing.html",
      "/",
      "",
      "index.html",
      "/img",
      "/img/",
      "//index.html",
      "/./index.html",
      "/../secret.txt",
      "/img/../../secret.txt",
      "/..%2Fsecret.txt",
      "/%2E%2E/secret.txt",
      "/index.html%00.png",
      "/%zz",
  };
  for (const auto& path : refused) {
    EXPECT_FALSE(read_page_file(path, folder.string()).has_value()) << path << " in the folder";
    EXPECT_FALSE(read_page_file(path, "").has_value()) << path << " in the bundle";
  }
  // The bundle never falls back on files beside the executable or in the current folder.
  EXPECT_FALSE(read_page_file("/pages/index.html", "").has_value());
  EXPECT_FALSE(read_page_file("/ui/index.html", "").has_value());
}
