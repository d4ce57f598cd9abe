#include <gtest/gtest.h>

#include <string>

#include "support/temp_dir.h"
#include "util/path.h"
#include "zip_wrap.h"

using quelvar::testing::TempDir;
using quelvar::util::to_path;

TEST(StoredZip, SourceAndArchiveNamesBeyondAsciiAreFound) {
  TempDir dir;
  const std::string member = "Begoña_árbol.txt";
  const std::string content = "contenido del árbol";
  quelvar::testing::write_file(to_path(dir / member), content);
  quelvar::tools::write_stored_zip(dir / member, member, dir / "paquete_ñ.zip");
  const std::string zip = quelvar::testing::read_file(to_path(dir / "paquete_ñ.zip"));
  // Local header (30 bytes), name, the bytes stored as they are, then the
  // central directory (46 bytes and the name) and its end (22 bytes).
  ASSERT_EQ(zip.size(), 30 + member.size() + content.size() + 46 + member.size() + 22);
  EXPECT_EQ(zip.substr(0, 4), "PK\x03\x04");
  EXPECT_EQ(zip.substr(30, member.size()), member);
  EXPECT_EQ(zip.substr(30 + member.size(), content.size()), content);
}

TEST(StoredZip, AMissingSourceOrAnUnwritableArchiveIsAnError) {
  TempDir dir;
  quelvar::testing::write_file(to_path(dir / "a.txt"), "a");
  EXPECT_THROW(quelvar::tools::write_stored_zip(dir / "missing", "m", dir / "m.zip"), std::runtime_error);
  EXPECT_THROW(quelvar::tools::write_stored_zip(dir / "a.txt", "a.txt", dir / "no/such/folder/a.zip"),
               std::runtime_error);
}
