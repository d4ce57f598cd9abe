#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/scratch_dir.h"
#include "util/path.h"

namespace fs = std::filesystem;
using quelvar::util::path_text;
using quelvar::util::to_path;

TEST(PathText, RoundTripsUtf8Names) {
  const std::vector<std::string> names = {
      "plain.txt", "Begoña_árbol.txt", "Juegos Ñandú", "Ελληνικά.dat", "日本語.pak", "a b/c d.txt", "",
  };
  for (const auto& name : names) EXPECT_EQ(path_text(to_path(name)), name) << name;
}

TEST(PathText, JoinedPartsKeepTheirLetters) {
  const fs::path joined = to_path("Juegos Ñandú") / to_path("Begoña_árbol.txt");
  EXPECT_EQ(path_text(joined.filename()), "Begoña_árbol.txt");
  EXPECT_EQ(path_text(joined.parent_path()), "Juegos Ñandú");
  EXPECT_EQ(quelvar::util::generic_path_text(joined), "Juegos Ñandú/Begoña_árbol.txt");
}

// The name on disk is the UTF-8 one: read back through the folder listing,
// not through the same conversion that wrote it.
TEST(PathText, NonAsciiNamesOnDisk) {
  quelvar::testing::ScratchDir scratch("path");
  const std::string folder = path_text(scratch.path / to_path("Juegos Ñandú"));
  fs::create_directories(to_path(folder));
  const std::string file = path_text(to_path(folder) / to_path("Begoña_árbol.txt"));
  {
    std::ofstream out(to_path(file), std::ios::binary);
    out << "contenido";
  }

  std::vector<std::string> listed;
  for (const auto& entry : fs::directory_iterator(scratch.path)) listed.push_back(path_text(entry.path().filename()));
  EXPECT_EQ(listed, std::vector<std::string>{"Juegos Ñandú"});
  listed.clear();
  for (const auto& entry : fs::directory_iterator(to_path(folder))) {
    listed.push_back(path_text(entry.path().filename()));
  }
  EXPECT_EQ(listed, std::vector<std::string>{"Begoña_árbol.txt"});

  std::ifstream in(to_path(file), std::ios::binary);
  std::string text;
  std::getline(in, text);
  EXPECT_EQ(text, "contenido");
}
