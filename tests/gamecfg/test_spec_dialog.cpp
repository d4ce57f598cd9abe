#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "app/api.h"
#include "gamecfg/spec_dialog.h"
#include "kvspec_text.h"
#include "support/scratch_dir.h"
#include "support/temp_dir.h"
#include "util/path.h"

namespace fs = std::filesystem;
using quelvar::testing::read_file;
using quelvar::testing::write_file;
using quelvar::Json;
using namespace quelvar::gamecfg;

namespace {



std::string section_of(const std::string& text, const std::string& name) {
  std::size_t start = text.find("[" + name + "]\r\n");
  if (start == std::string::npos) return "<no section>";
  return text.substr(start, text.find("\r\n\r\n", start) + 4 - start);
}

const SystemSpecs HW{15.9, 8, "AMD Ryzen 5", 1920, 1080, "NVIDIA GeForce GTX 1660", "HIGH"};

struct Saved {
  quelvar::testing::ScratchDir dir{"spec"};
  quelvar::Api api{quelvar::util::path_text(dir.path)};
  std::string kvspec() const { return read_file(dir.path / "KVSpec.cfg"); }
  UserSettings user() const { return read_usersetting(quelvar::util::path_text(dir.path)).value(); }
};

const char* const MEDIUM_ALL_MEDIO =
    "[MEDIUM]\r\nscreenwidth=1024\r\nscreenheight=768\r\nbitdepth=32\r\nModelCount=40\r\nStartLOD=1\r\n"
    "GrassArea=300.0\r\nSMObjArea=600.0\r\nLODDetail=0.01\r\nLODLow1=800.0\r\nLODFar=2000.0\r\n"
    "CamFar=1600.0\r\nCharLOD1=400.0\r\nCamJitterVisibleDistance=500.0\r\n"
    "SpriteSystemVisibleDistance=225.0\r\nSpriteVisibleDistance=300.0\r\nSoundVisibleDistance=330.0\r\n"
    "ModelVisibleDistance=300.0\r\nDynaLightVisibleDistance=150.0\r\n\r\n";

}  // namespace

TEST(SpecData, WithoutStoredSettingsTheCurrentPresetIsTheRecommendation) {
  Json rendering = {{"current_mode", "NATIVE"}};
  Json record = spec_data_record(HW, std::nullopt, rendering);
  EXPECT_EQ(record.dump(),
            R"({"hw":{"ram_gb":15.9,"cpu_cores":8,"cpu_name":"AMD Ryzen 5","screen_w":1920,"screen_h":1080,)"
            R"("gpu_name":"NVIDIA GeForce GTX 1660","recommended":"HIGH"},"settings":{},)"
            R"("recommended":"HIGH","current_preset":"HIGH","rendering":{"current_mode":"NATIVE"}})");
}

TEST(SpecData, StoredIndexesShowAsLabelsAndTheShadowIndexGivesThePreset) {
  struct Case {
    UserSettings stored;
    const char* settings;
    const char* preset;
  };
  const Case cases[] = {
      {{1280, 720, 32, 3, 0, 1, 2, 0, 1, 2},
       R"({"screenwidth":1280,"screenheight":720,"depth":"32 bit","shadow":"Realtime","terrain":"Bajo",)"
       R"("texture":"Medio","model":"Alto","camera":"Cerca","fx":"Medio","object":"Lejos"})",
       "HIGH"},
      {{800, 600, 24, 0, 7, 3, 255, 3, 9, 200},
       R"({"screenwidth":800,"screenheight":600,"depth":"16 bit","shadow":"Medio","terrain":"Medio",)"
       R"("texture":"Medio","model":"Medio","camera":"Medio","fx":"Medio","object":"Medio"})",
       "LOW"},
      {{.shadow = 9}, nullptr, "HIGH"},
      {{.shadow = 2}, nullptr, "MEDIUM"},
      {{.shadow = 1}, nullptr, "LOW"},
  };
  for (const auto& c : cases) {
    Json record = spec_data_record(HW, c.stored, Json::object());
    if (c.settings) {
      EXPECT_EQ(record["settings"].dump(), c.settings);
    }
    EXPECT_EQ(record["current_preset"], c.preset) << c.stored.shadow;
    EXPECT_EQ(record["recommended"], "HIGH");
  }
}

TEST(SpecData, TheApiReadsTheFileAndTheRenderingRecord) {
  Saved s;
  std::ofstream(s.dir.path / "KVUserSetting.sys", std::ios::binary) << std::string(23, '\x01');
  Json record = s.api.get_spec_data();
  std::vector<std::string> keys;
  for (auto it = record.begin(); it != record.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"hw", "settings", "recommended", "current_preset", "rendering"}));
  EXPECT_EQ(record["settings"], Json::object());
  EXPECT_EQ(record["current_preset"], record["hw"]["recommended"]);
  EXPECT_EQ(record["recommended"], record["hw"]["recommended"]);
  EXPECT_EQ(record["rendering"], s.api.get_rendering_mode());

  s.api.save_spec({{"shadow", "Realtime"}, {"model", "Alto"}});
  record = s.api.get_spec_data();
  EXPECT_EQ(record["settings"]["shadow"], "Realtime");
  EXPECT_EQ(record["settings"]["model"], "Alto");
  EXPECT_EQ(record["current_preset"], "HIGH");
}

TEST(SaveSpec, AllMedioWritesTheFixtureFiles) {
  Saved s;
  Json all_medio = {{"screenwidth", 1024}, {"screenheight", 768}, {"depth", "32 bit"},
                    {"shadow", "Medio"},   {"terrain", "Medio"},  {"texture", "Medio"},
                    {"model", "Medio"},    {"camera", "Medio"},   {"fx", "Medio"},
                    {"object", "Medio"},   {"preset", "MEDIUM"}};
  EXPECT_TRUE(s.api.save_spec(all_medio));
  std::string presets = kvspec_text({});
  std::string text = s.kvspec();
  EXPECT_EQ(section_of(text, "MEDIUM"), MEDIUM_ALL_MEDIO);
  EXPECT_EQ(section_of(text, "LOW"), section_of(presets, "LOW"));
  EXPECT_EQ(section_of(text, "HIGH"), section_of(presets, "HIGH"));
  EXPECT_EQ(text.size(), presets.size() - section_of(presets, "MEDIUM").size() + std::string(MEDIUM_ALL_MEDIO).size());
  // shadow 2, the six other indexes 1, mouse 1, provider 0, speaker 4.
  EXPECT_EQ(read_file(s.dir.path / "KVUserSetting.sys"),
            std::string("\x01\x00\x04\x00\x00\x00\x03\x00\x00\x20\x00\x00\x00\x02\x01\x01\x01\x01\x01\x01\x01\x00\x04\x01", 24));
  // An empty record saves the same.
  Saved empty;
  empty.api.save_spec(Json::object());
  EXPECT_EQ(empty.kvspec(), text);
}

TEST(SaveSpec, TheThreeProductsAsTheGameReadsThem) {
  struct Case {
    const char* label;
    const char* sprite_system;
    const char* sound;
    const char* dyna_light;
  };
  const Case cases[] = {
      {"Cerca", "150.0", "220.00000000000003", "100.0"},
      {"Medio", "225.0", "330.0", "150.0"},
      {"Lejos", "450.0", "660.0", "300.0"},
      {"Ninguna", "225.0", "330.0", "150.0"},
  };
  for (const auto& c : cases) {
    Saved s;
    s.api.save_spec({{"fx", c.label}, {"object", c.label}});
    std::string text = s.kvspec();
    EXPECT_EQ(line_of(text, "MEDIUM", "SpriteSystemVisibleDistance"),
              std::string("SpriteSystemVisibleDistance=") + c.sprite_system);
    EXPECT_EQ(line_of(text, "MEDIUM", "SoundVisibleDistance"), std::string("SoundVisibleDistance=") + c.sound);
    EXPECT_EQ(line_of(text, "MEDIUM", "DynaLightVisibleDistance"),
              std::string("DynaLightVisibleDistance=") + c.dyna_light);
  }
}

TEST(SaveSpec, CameraLabelsAllGiveTheSameFarPlaneButAnUnknownOne) {
  struct Case {
    Json settings;
    int index;
    const char* cam_far;
  };
  const Case cases[] = {
      {{{"camera", "Lejos"}}, 2, "CamFar=1600.0"},
      {{{"camera", "Cerca"}}, 0, "CamFar=1600.0"},
      {Json::object(), 1, "CamFar=1600.0"},
      {{{"camera", "Lejisimos"}}, 1, "CamFar=2000.0"},
      {{{"camera", "medio"}}, 1, "CamFar=2000.0"},
      {{{"camera", nullptr}}, 1, "CamFar=2000.0"},
      {{{"camera", 2}}, 1, "CamFar=2000.0"},
  };
  for (const auto& c : cases) {
    Saved s;
    s.api.save_spec(c.settings);
    EXPECT_EQ(s.user().camera, c.index) << c.settings.dump();
    EXPECT_EQ(line_of(s.kvspec(), "MEDIUM", "CamFar"), c.cam_far) << c.settings.dump();
  }
}

TEST(SaveSpec, LabelsTranslateThroughTheirOwnTablesWithFallBacks) {
  Saved s;
  s.api.save_spec({{"shadow", "Alto"}, {"terrain", "Alto"}, {"texture", "Bajo"}, {"model", "Realtime"},
                   {"fx", "Lejos"}, {"object", "Cerca"}, {"preset", "HIGH"}});
  UserSettings u = s.user();
  EXPECT_EQ(u.shadow, 2);   // a level label is no shadow label
  EXPECT_EQ(u.terrain, 2);
  EXPECT_EQ(u.texture, 0);
  EXPECT_EQ(u.model, 1);
  EXPECT_EQ(u.fx, 2);
  EXPECT_EQ(u.object, 0);
  std::string text = s.kvspec();
  EXPECT_EQ(line_of(text, "HIGH", "GrassArea"), "GrassArea=300.0");
  EXPECT_EQ(line_of(text, "HIGH", "SMObjArea"), "SMObjArea=600.0");
  EXPECT_EQ(line_of(text, "HIGH", "LODFar"), "LODFar=3200.0");
  EXPECT_EQ(line_of(text, "HIGH", "LODLow1"), "LODLow1=600.0");
  EXPECT_EQ(line_of(text, "HIGH", "ModelCount"), "ModelCount=40");
  EXPECT_EQ(line_of(text, "HIGH", "SpriteVisibleDistance"), "SpriteVisibleDistance=600.0");
  EXPECT_EQ(line_of(text, "HIGH", "ModelVisibleDistance"), "ModelVisibleDistance=200.0");
}

TEST(SaveSpec, APresetNameOutsideTheThreeOnlyResizesThePresets) {
  for (Json preset : {Json("ULTRA"), Json("medium"), Json(5)}) {
    Saved s;
    s.api.save_spec({{"screenwidth", 1280}, {"screenheight", 1024}, {"shadow", "Realtime"},
                     {"terrain", "Bajo"}, {"preset", preset}});
    SectionSet resized = KVSPEC_PRESETS;
    for (auto& [name, section] : resized) {
      section["screenwidth"] = 1280;
      section["screenheight"] = 1024;
    }
    EXPECT_EQ(s.kvspec(), kvspec_text(resized)) << preset.dump();
    EXPECT_EQ(s.user().shadow, 3) << preset.dump();
    EXPECT_EQ(s.user().terrain, 0) << preset.dump();
    EXPECT_EQ(s.user().screenwidth, 1280) << preset.dump();
  }
}

TEST(SaveSpec, TheSizeGoesIntoEverySectionAndTheDepthOnlyIntoTheChosenOne) {
  Saved s;
  s.api.save_spec({{"screenwidth", 800}, {"screenheight", 600}, {"depth", "16 bit"}, {"preset", "HIGH"}});
  std::string text = s.kvspec();
  for (const char* name : {"LOW", "MEDIUM", "HIGH"}) {
    EXPECT_EQ(line_of(text, name, "screenwidth"), "screenwidth=800") << name;
    EXPECT_EQ(line_of(text, name, "screenheight"), "screenheight=600") << name;
  }
  EXPECT_EQ(line_of(text, "LOW", "bitdepth"), "bitdepth=16");
  EXPECT_EQ(line_of(text, "MEDIUM", "bitdepth"), "bitdepth=32");
  EXPECT_EQ(line_of(text, "HIGH", "bitdepth"), "bitdepth=16");
  EXPECT_EQ(line_of(text, "MEDIUM", "CamFar"), "CamFar=2000.0");  // MEDIUM stays its preset
  EXPECT_EQ(line_of(text, "HIGH", "CamFar"), "CamFar=1600.0");
}

TEST(SaveSpec, DepthTextGives32OnlyWhenItHolds32) {
  struct Case {
    Json settings;
    int depth;
  };
  const Case cases[] = {
      {{{"depth", "32 bit"}}, 32}, {{{"depth", "16 bit"}}, 16}, {{{"depth", ""}}, 16},
      {{{"depth", "x32x"}}, 32},   {{{"depth", "3 2"}}, 16},    {Json::object(), 32},
  };
  for (const auto& c : cases) {
    Saved s;
    s.api.save_spec(c.settings);
    EXPECT_EQ(s.user().bitdepth, c.depth) << c.settings.dump();
  }
}

TEST(SaveSpec, TheCurrentPresetFollowsTheStoredShadowNotTheSavedPresetName) {
  Saved s;
  s.api.save_spec({{"preset", "HIGH"}, {"shadow", "Ninguna"}});
  Json record = spec_data_record(HW, read_usersetting(quelvar::util::path_text(s.dir.path)), Json::object());
  EXPECT_EQ(record["current_preset"], "LOW");
  EXPECT_EQ(record["settings"]["shadow"], "Ninguna");
}

TEST(SaveSpec, AValueOfTheWrongTypeOrRangeFailsBeforeAnyFileIsTouched) {
  struct Case {
    Json settings;
    const char* message;
  };
  const Case cases[] = {
      {{{"screenwidth", 65536}}, "El ancho de pantalla debe ser un número entero de 0 a 65535"},
      {{{"screenwidth", -1}}, "El ancho de pantalla debe ser un número entero de 0 a 65535"},
      {{{"screenwidth", "1024"}}, "El ancho de pantalla debe ser un número entero de 0 a 65535"},
      {{{"screenwidth", 1024.5}}, "El ancho de pantalla debe ser un número entero de 0 a 65535"},
      {{{"screenwidth", nullptr}}, "El ancho de pantalla debe ser un número entero de 0 a 65535"},
      {{{"screenheight", true}}, "El alto de pantalla debe ser un número entero de 0 a 65535"},
      {{{"screenheight", 1e300}}, "El alto de pantalla debe ser un número entero de 0 a 65535"},
      {{{"depth", 32}}, "La profundidad de color debe ser un texto"},
      {{{"depth", nullptr}}, "La profundidad de color debe ser un texto"},
  };
  for (const auto& c : cases) {
    Saved s;
    std::ofstream(s.dir.path / "KVSpec.cfg") << "old spec";
    std::ofstream(s.dir.path / "KVUserSetting.sys") << "old settings";
    try {
      s.api.save_spec(c.settings);
      ADD_FAILURE() << "saved " << c.settings.dump();
    } catch (const std::invalid_argument& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
    EXPECT_EQ(s.kvspec(), "old spec") << c.settings.dump();
    EXPECT_EQ(read_file(s.dir.path / "KVUserSetting.sys"), "old settings") << c.settings.dump();
  }
}

TEST(SaveSpec, AWholeNumberWrittenWithAFractionIsAccepted) {
  Saved s;
  s.api.save_spec({{"screenwidth", 1600.0}, {"screenheight", 0}});
  EXPECT_EQ(s.user().screenwidth, 1600);
  EXPECT_EQ(s.user().screenheight, 0);
  EXPECT_EQ(line_of(s.kvspec(), "LOW", "screenwidth"), "screenwidth=1600");
}

TEST(SaveSpec, AnUnwritableSettingsFileStopsBeforeThePresetFile) {
  Saved s;
  std::ofstream(s.dir.path / "KVSpec.cfg") << "old spec";
  fs::create_directories(s.dir.path / "KVUserSetting.sys" / "in the way");
  EXPECT_THROW(s.api.save_spec(Json::object()), std::runtime_error);
  EXPECT_EQ(s.kvspec(), "old spec");
}

TEST(SaveSpec, AnUnwritablePresetFileFailsAfterTheSettingsFile) {
  Saved s;
  fs::create_directories(s.dir.path / "KVSpec.cfg" / "in the way");
  EXPECT_THROW(s.api.save_spec({{"shadow", "Realtime"}}), std::runtime_error);
  EXPECT_EQ(s.user().shadow, 3);
}

TEST(SaveSpec, TwoSavesAtOnceLeaveBothFilesFromTheSameSave) {
  Saved s;
  for (int round = 0; round < 40; ++round) {
    std::thread first([&] { s.api.save_spec({{"screenwidth", 800}, {"screenheight", 600}}); });
    std::thread second([&] { s.api.save_spec({{"screenwidth", 1600}, {"screenheight", 1200}}); });
    first.join();
    second.join();
    const std::string width = "screenwidth=" + std::to_string(s.user().screenwidth);
    ASSERT_EQ(line_of(s.kvspec(), "LOW", "screenwidth"), width) << "round " << round;
  }
}
