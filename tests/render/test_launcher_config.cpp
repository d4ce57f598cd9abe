/*
 * Checks how Quelvar.json is laid out, read and changed, first through the functions on texts and
 * folders and then through Api::set_rendering_mode. Reading forgives: a file that can't be used
 * counts as an empty object. Writing does not: a choice that can't be stored throws, and its log
 * line is not sent. A choice reads the file, sets one member and writes the whole object back, so
 * members survive only if the old file could be read.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/api.h"
#include "render/launcher_config.h"
#include "render/rendering_mode.h"
#include "support/recording_window.h"
#include "support/scratch_dir.h"
#include "support/temp_dir.h"
#include "util/path.h"

namespace fs = std::filesystem;
using quelvar::testing::read_file;
using quelvar::testing::write_file;
using quelvar::Json;
using namespace quelvar::render;

namespace {



}  // namespace

TEST(LauncherConfigText, TheModeAloneIsThreeLines) {
  // Lines end in CR LF, members are indented by two spaces, and no line break follows the closing
  // brace.
  EXPECT_EQ(launcher_config_text({{"rendering_mode", "ULTRA"}}), "{\r\n  \"rendering_mode\": \"ULTRA\"\r\n}");
}

// Members keep the order they were read in, with zeta ahead of alpha. Empty objects and arrays
// stay on one line, and 100.0 keeps its decimal.
TEST(LauncherConfigText, NestedValuesMembersInOrderAndEscapes) {
  Json config = Json::parse(
      R"({"zeta": 1, "alpha": [true, false, null, {}, [], {"k": [1.5, -2, 100.0]}], "ñandú": "Guía 🎮\u0001\u007f\"\\/", "rendering_mode": "NATIVE"})");
  EXPECT_EQ(launcher_config_text(config),
            "{\r\n"
            "  \"zeta\": 1,\r\n"
            "  \"alpha\": [\r\n"
            "    true,\r\n"
            "    false,\r\n"
            "    null,\r\n"
            "    {},\r\n"
            "    [],\r\n"
            "    {\r\n"
            "      \"k\": [\r\n"
            "        1.5,\r\n"
            "        -2,\r\n"
            "        100.0\r\n"
            "      ]\r\n"
            "    }\r\n"
            "  ],\r\n"
            "  \"\\u00f1and\\u00fa\": \"Gu\\u00eda \\ud83c\\udfae\\u0001\\u007f\\\"\\\\/\",\r\n"
            "  \"rendering_mode\": \"NATIVE\"\r\n"
            "}");
}

TEST(LauncherConfigText, ControlCharactersUseTheShortEscapes) {
  EXPECT_EQ(launcher_config_text({{"t", "a\tb\nc\rd\be\ff\x1f"}}),
            "{\r\n  \"t\": \"a\\tb\\nc\\rd\\be\\ff\\u001f\"\r\n}");
  EXPECT_EQ(launcher_config_text(Json::object()), "{}");
}

// None of these files may throw. Valid JSON that is not an object counts as unusable too, as does
// an object behind a byte-order mark. The last row nests 100000 arrays, deep enough to exhaust the
// stack of a parser that calls itself for each level.
TEST(LauncherConfigRead, UnusableFilesReadAsAnEmptyObject) {
  quelvar::testing::ScratchDir dir("cfg");
  struct Case {
    const char* what;
    std::string bytes;
  };
  const Case cases[] = {
      {"byte-order mark", "\xEF\xBB\xBF{\"rendering_mode\": \"ULTRA\"}"},
      {"not JSON", "{\"rendering_mode\": \"ULTRA\""},
      {"invalid UTF-8", "{\"rendering_mode\": \"ULTRA\", \"x\": \"\xff\"}"},
      {"empty", ""},
      {"an array", "[\"ULTRA\"]"},
      {"a text", "\"ULTRA\""},
      {"nested past any real file", "{\"a\": " + std::string(100000, '[') + std::string(100000, ']') + "}"},
  };
  for (const auto& c : cases) {
    write_file(dir.path / "Quelvar.json", c.bytes);
    EXPECT_EQ(load_launcher_config(quelvar::util::path_text(dir.path)), Json::object()) << c.what;
  }
  fs::remove(dir.path / "Quelvar.json");
  EXPECT_EQ(load_launcher_config(quelvar::util::path_text(dir.path)), Json::object());
  // Reading a missing file must not create it.
  EXPECT_FALSE(fs::exists(dir.path / "Quelvar.json"));
}

// The counterpart to the deep row above: 100 nested arrays are kept, so the limit lies somewhere
// beyond that. The 1000 brackets in "b" are characters of a text and must not count as nesting.
TEST(LauncherConfigRead, ModeratelyNestedValuesAndBracketsInTextsAreKept) {
  std::string nested = std::string(100, '[') + std::string(100, ']');
  Json config = parse_launcher_config("{\"a\": " + nested + ", \"b\": \"" + std::string(1000, '[') + "\"}");
  EXPECT_EQ(config["a"].dump(), nested);
  EXPECT_EQ(config["b"], std::string(1000, '['));
}

// The text is not checked against the known modes, so "ultra" comes back as it stands. An empty
// text, another type or a missing member all mean that no mode is stored.
TEST(LauncherConfigRead, OnlyANonEmptyTextIsAStoredMode) {
  struct Case {
    const char* file;
    std::optional<std::string> mode;
  };
  const Case cases[] = {
      {R"({"rendering_mode": "ULTRA"})", "ULTRA"},
      {R"({"rendering_mode": "ultra"})", "ultra"},
      {R"({"rendering_mode": ""})", std::nullopt},
      {R"({"rendering_mode": null})", std::nullopt},
      {R"({"rendering_mode": 3})", std::nullopt},
      {R"({"rendering_mode": ["ULTRA"]})", std::nullopt},
      {R"({"other": "ULTRA"})", std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(stored_rendering_mode(parse_launcher_config(c.file)), c.mode) << c.file;
}

// An existing member is replaced where it stands, here between volumen and jugador. The other
// values must come through unchanged, including 12345678901, which does not fit in 32 bits.
TEST(LauncherConfigWrite, AChoiceKeepsTheOtherMembersInTheirOrder) {
  quelvar::testing::ScratchDir dir("cfg");
  write_file(dir.path / "Quelvar.json",
              "{\"volumen\":0.5,\"rendering_mode\":\"NATIVE\",\"jugador\":\"Ñoño\",\"n\":12345678901}");
  store_rendering_mode(quelvar::util::path_text(dir.path), "ULTRA");
  EXPECT_EQ(read_file(dir.path / "Quelvar.json"),
            "{\r\n  \"volumen\": 0.5,\r\n  \"rendering_mode\": \"ULTRA\",\r\n  \"jugador\": \"\\u00d1o\\u00f1o\",\r\n"
            "  \"n\": 12345678901\r\n}");
  // A missing member is added last.
  write_file(dir.path / "Quelvar.json", "{\"b\": [], \"a\": {}}");
  store_rendering_mode(quelvar::util::path_text(dir.path), "COMPATIBLE");
  EXPECT_EQ(read_file(dir.path / "Quelvar.json"),
            "{\r\n  \"b\": [],\r\n  \"a\": {},\r\n  \"rendering_mode\": \"COMPATIBLE\"\r\n}");
}

// The mode is stored exactly as given, even "ultra" or an empty text, and only the label falls
// back to the native one. An unusable file is replaced whole: in the row with the byte-order mark
// the member "a" is lost, because the file was read as an empty object.
TEST(SetRenderingMode, StoresAnyTextLogsItsLabelAndAnswersTrue) {
  struct Case {
    const char* before;  // file content, or nullptr for none
    const char* mode;
    const char* log;
    const char* after;
  };
  const Case cases[] = {
      {nullptr, "ULTRA", "addLog('💎 Modo Ultra (dgVoodoo2 + 8x AA) seleccionado', 'info')",
       "{\r\n  \"rendering_mode\": \"ULTRA\"\r\n}"},
      {"{\"rendering_mode\": \"ULTRA\"}", "COMPATIBLE",
       "addLog('🔧 Modo Compatible (dgVoodoo2) seleccionado', 'info')",
       "{\r\n  \"rendering_mode\": \"COMPATIBLE\"\r\n}"},
      {"\xEF\xBB\xBF{\"a\": 1}", "NATIVE", "addLog('⚡ Modo Nativo seleccionado', 'info')",
       "{\r\n  \"rendering_mode\": \"NATIVE\"\r\n}"},
      {"{not json", "ultra", "addLog('⚡ Modo Nativo seleccionado', 'info')",
       "{\r\n  \"rendering_mode\": \"ultra\"\r\n}"},
      {"[1, 2]", "", "addLog('⚡ Modo Nativo seleccionado', 'info')", "{\r\n  \"rendering_mode\": \"\"\r\n}"},
  };
  for (const auto& c : cases) {
    quelvar::testing::ScratchDir dir("cfg");
    if (c.before) write_file(dir.path / "Quelvar.json", c.before);
    quelvar::Api api(quelvar::util::path_text(dir.path));
    quelvar::testing::RecordingWindow window;
    api.set_window(&window);
    EXPECT_TRUE(api.set_rendering_mode(c.mode));
    // Exactly one script is expected, so a warning about the unusable file would fail the test.
    EXPECT_EQ(window.scripts(), std::vector<std::string>{c.log}) << c.mode;
    EXPECT_EQ(read_file(dir.path / "Quelvar.json"), c.after) << c.mode;
  }
}

TEST(SetRenderingMode, AChoiceThatCannotBeWrittenFailsNamingTheFileLogsNoLabelAndLeavesWhatWasThere) {
  // A game folder that is gone, and a folder in the way of the file.
  for (const bool folder_in_the_way : {false, true}) {
    SCOPED_TRACE(folder_in_the_way);
    quelvar::testing::ScratchDir dir("cfg");
    // In the first round the game folder does not exist, and the write must fail.
    const fs::path game = folder_in_the_way ? dir.path : dir.path / "missing";
    // The inner folder keeps Quelvar.json from being empty, so it can't simply be removed or
    // replaced by a renamed file.
    if (folder_in_the_way) fs::create_directories(dir.path / "Quelvar.json" / "in the way");
    quelvar::Api api(quelvar::util::path_text(game));
    quelvar::testing::RecordingWindow window;
    api.set_window(&window);
    const std::string file = quelvar::util::path_text(game / "Quelvar.json");
    // The exception is caught by hand because its text is checked too: the fixed beginning with
    // the full file path, then a reason that must not be empty.
    try {
      api.set_rendering_mode("NATIVE");
      ADD_FAILURE() << "the call did not fail";
    } catch (const std::runtime_error& e) {
      const std::string what = e.what();
      EXPECT_TRUE(what.starts_with("No se pudo escribir " + file + ": ")) << what;
      EXPECT_GT(what.size(), ("No se pudo escribir " + file + ": ").size()) << "no reason given";
    }
    // The label is logged only after the write has succeeded, so the page does not report a choice
    // that was not stored.
    EXPECT_EQ(window.scripts(), std::vector<std::string>{});
    if (folder_in_the_way) {
      EXPECT_TRUE(fs::is_directory(dir.path / "Quelvar.json" / "in the way"));
      // The one entry allowed is the Quelvar.json folder itself; a temporary file left by the
      // failed write would make it two.
      EXPECT_EQ(std::distance(fs::directory_iterator(dir.path), fs::directory_iterator()), 1) << "a file left";
    }
  }
}
