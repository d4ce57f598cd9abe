/*
 * Checks how rows of an update list that would end up in the same file on disk are settled before
 * anything is transferred. The first test pins the key that makes different spellings of a local
 * name comparable. The second runs whole lists through the planner and compares, in order, the
 * rows it keeps and the rows it refuses.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "patch/list/download_plan.h"

namespace patch = quelvar::patch;
using quelvar::patch::UpdateEntry;

TEST(AliasKey, SpellingsOfOneFileShareAKey) {
  struct Case {
    std::string local;
    bool ignore_case;
    std::string key;
  };
  // Backslashes become '/', and empty and "." components go, but ".." stays: "a/../b" is not
  // shortened to "b". Case folding must reach beyond ASCII and yet spare × and ÷, which sit 32
  // apart among the Latin letters just as a capital and its small letter do.
  const Case cases[] = {
      {"a/b", false, "a/b"},          {"a/./b", false, "a/b"},       {"a//b", false, "a/b"},
      {"./a\\b", false, "a/b"},       {"a/b/", false, "a/b"},        {"A/B.pak", false, "A/B.pak"},
      {"A/B.pak", true, "a/b.pak"},   {"a/../b", false, "a/../b"},   {"..a/.b", false, "..a/.b"},
      // Where the file system ignores case, as a Windows game folder does.
      {"Música/CANCIÓN.ogg", true, "música/canción.ogg"},
      {"ŁÓDŹ/ΑΘΗΝΑ/МОСКВА/ЁЖ", true, "łódź/αθηνα/москва/ёж"},
      {"ÿ/Ÿ", true, "ÿ/ÿ"},
      {"×÷", true, "×÷"},  // signs, not letters
      {"İı", true, "İı"},  // their folding depends on the language: left alone
      {"日本/語", true, "日本/語"},
      {"Música", false, "Música"},
  };
  for (const Case& c : cases) EXPECT_EQ(patch::alias_key(c.local, c.ignore_case), c.key) << c.local;
}

TEST(PlanDownloads, MergesAliasesAndRefusesConflicts) {
  const UpdateEntry a{"Test_mainfold\\a\\b.dat", "0123456789abcdef", 3};
  struct Case {
    const char* what;
    std::vector<UpdateEntry> rows;
    bool ignore_case;
    std::vector<UpdateEntry> kept;
    std::vector<std::string> refused;  // local names, '/' as separator
  };
  // The file x is claimed together with x.tmp and x.tmp.resume, so x wins even when the x.tmp row
  // comes first. Without x in the list, y.tmp is free to use. Hashes match whatever their case,
  // and for two contents under one name the first row stays.
  const Case cases[] = {
      {"spellings of one file with one content are one transfer",
       {a, {"Test_mainfold\\a\\.\\b.dat", "0123456789ABCDEF", 3}, {"Test_mainfold/a//b.dat", a.hash, 3}},
       false, {a}, {}},
      {"the same file promised twice with different content",
       {a, {"Test_mainfold\\a\\b.dat", "ffffffffffffffff", 3}}, false, {a}, {"a/b.dat"}},
      {"names differing in case are two files only where case matters",
       {a, {"Test_mainfold\\A\\B.DAT", "ffffffffffffffff", 3}}, false,
       {a, {"Test_mainfold\\A\\B.DAT", "ffffffffffffffff", 3}}, {}},
      {"...and one file where it does not", {a, {"Test_mainfold\\A\\B.DAT", a.hash, 3}}, true, {a}, {}},
      {"a row naming another row's temporary file",
       {{"x.tmp", "1111111111111111", 1}, {"x", "2222222222222222", 1}}, false,
       {{"x", "2222222222222222", 1}}, {"x.tmp"}},
      {"...also through another spelling and case",
       {{"x", "2222222222222222", 1}, {"./X.TMP", "1111111111111111", 1}}, true,
       {{"x", "2222222222222222", 1}}, {"./X.TMP"}},
      {"a row naming the record of another row's kept part",
       {{"x", "2222222222222222", 1}, {"x.tmp.resume", "1111111111111111", 1}, {"y.resume", "3", 1}}, false,
       {{"x", "2222222222222222", 1}, {"y.resume", "3", 1}}, {"x.tmp.resume"}},
      {"a lone .tmp name is an ordinary file", {{"y.tmp", "1", 1}, {".tmp", "2", 2}}, false,
       {{"y.tmp", "1", 1}, {".tmp", "2", 2}}, {}},
  };
  for (const Case& c : cases) {
    const auto plan = patch::plan_downloads(c.rows, c.ignore_case);
    EXPECT_EQ(plan.entries, c.kept) << c.what;
    std::vector<std::string> refused;
    for (const auto& row : plan.refused) {
      std::string name = row.name;
      // Only the separators are evened out. The rest of a refused name is checked as reported:
      // without the Test_mainfold prefix, but with its own spelling, as in "./X.TMP".
      std::replace(name.begin(), name.end(), '\\', '/');
      refused.push_back(name);
      EXPECT_FALSE(row.reason.empty());
    }
    EXPECT_EQ(refused, c.refused) << c.what;
  }
}
