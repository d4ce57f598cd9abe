#include <gtest/gtest.h>

#include <chrono>

#include "gamecfg/hardware.h"
#include "platform/system/screen.h"
#include "support/platform_stand_ins.h"

using namespace std::chrono_literals;
using namespace quelvar::gamecfg;
using quelvar::testing::printing_query;
using quelvar::testing::STAND_IN_LIMIT;

namespace {

AdapterQuery stand_in(const std::string& command) { return AdapterQuery{command, STAND_IN_LIMIT}; }

const AdapterQuery TWO_ADAPTERS =
    stand_in(printing_query("Name\r\nIntel(R) UHD Graphics 620\r\nNVIDIA GeForce MX150\r\n"));
const AdapterQuery HEADER_ONLY = stand_in(printing_query("Name\r\n"));
const AdapterQuery FAILING = stand_in(printing_query("Name\nNVIDIA GeForce RTX 4090\n", 1));

}  // namespace

TEST(GpuKeywords, MatchAsSubstringsIgnoringCase) {
  struct Case {
    const char* name;
    bool dedicated;
  };
  const Case cases[] = {
      {"NVIDIA GeForce RTX 3060", true},
      {"nvidia quadro p400", true},
      {"Some geforce card", true},
      {"Gigabyte gTx 970", true},
      {"Laptop RTX", true},
      {"AMD Radeon RX 6600", true},
      {"amd radeon r7 200 series", true},
      {"AMD RADEON R9 290", true},
      {"Radeon Pro W5500", true},
      {"Intel(R) Arc(TM) A770 Graphics", false},  // "Arc(TM) A", not "Arc A"
      {"Intel Arc A380", true},
      {"AMD Radeon(TM) Graphics", false},
      {"AMD Radeon Vega 8", false},
      {"Radeon HD 7700", false},
      {"Intel(R) UHD Graphics 630", false},
      {"Microsoft Basic Display Adapter", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_dedicated_adapter(c.name), c.dedicated) << c.name;
}

TEST(GpuType, TwoAdaptersIntegratedFirstRecommendNative) {
  GpuInfo info = detect_gpu_type(TWO_ADAPTERS);
  EXPECT_EQ(info.gpus, (std::vector<std::string>{"Intel(R) UHD Graphics 620", "NVIDIA GeForce MX150"}));
  EXPECT_TRUE(info.has_dedicated);
  EXPECT_EQ(info.recommended_mode, "NATIVE");
}

TEST(GpuType, NoDedicatedAdapterRecommendsCompatible) {
  GpuInfo info = detect_gpu_type(stand_in(printing_query("Name\nAMD Radeon(TM) Graphics\n")));
  EXPECT_EQ(info.gpus, std::vector<std::string>{"AMD Radeon(TM) Graphics"});
  EXPECT_FALSE(info.has_dedicated);
  EXPECT_EQ(info.recommended_mode, "COMPATIBLE");
}

TEST(GpuType, HeaderOnlyAndAFailedQueryGiveTheFallBack) {
  for (const AdapterQuery& q : {HEADER_ONLY, FAILING}) {
    GpuInfo info = detect_gpu_type(q);
    EXPECT_TRUE(info.gpus.empty()) << q.command_line;
    EXPECT_FALSE(info.has_dedicated) << q.command_line;
    EXPECT_EQ(info.recommended_mode, "COMPATIBLE") << q.command_line;
  }
}

TEST(RamRounding, NearestTenthWithExactHalvesToEven) {
  struct Case {
    double gib;
    double tenth;
  };
  const Case cases[] = {
      {7.25, 7.2},   {7.75, 7.8},  {7.96, 8.0},         {7.94, 7.9},       {0.0, 0.0},
      {15.95, 15.9},  // 15.95 is stored just below the half
      {0.35, 0.3},   {0.25, 0.2},  {2.45, 2.5},         {31.2999, 31.3},   {0.05, 0.1},
      {16.0, 16.0},  {1.0 / 3, 0.3}, {4095.0 / 1024, 4.0}, {8191.0 / 1024, 8.0},
  };
  for (const auto& c : cases) EXPECT_EQ(round_to_tenth(c.gib), c.tenth) << c.gib;
}

TEST(RamRounding, PresetThresholdsApplyToTheRoundedValue) {
  struct Case {
    double gib;
    const char* preset;
  };
  const Case cases[] = {
      {8.0, "HIGH"}, {7.9, "MEDIUM"}, {4.0, "MEDIUM"}, {3.9, "LOW"},   {0.0, "LOW"},
      {64.0, "HIGH"}, {7.96, "HIGH"}, {7.94, "MEDIUM"}, {3.96, "MEDIUM"}, {3.94, "LOW"},
  };
  for (const auto& c : cases) EXPECT_EQ(recommend_preset(round_to_tenth(c.gib)), c.preset) << c.gib;
}

TEST(SystemSpecs, FirstAdapterNamesTheGpuAndMemoryGivesThePreset) {
  SystemSpecs specs = detect_system_specs(TWO_ADAPTERS);
  EXPECT_EQ(specs.gpu_name, "Intel(R) UHD Graphics 620");
  EXPECT_GT(specs.ram_gb, 0.0);
  EXPECT_EQ(specs.ram_gb, round_to_tenth(specs.ram_gb));
  EXPECT_EQ(specs.recommended, recommend_preset(specs.ram_gb));
  EXPECT_GE(specs.cpu_cores, 1);
  EXPECT_FALSE(specs.cpu_name.empty());
}

TEST(SystemSpecs, ProcessorKeysFallBackTogetherOnlyWhenAQueryFails) {
  struct Case {
    std::optional<int> cores;
    std::optional<std::string> description;
    int cpu_cores;
    const char* cpu_name;
  };
  const Case cases[] = {
      {8, "AMD Ryzen 7 5800X 8-Core Processor", 8, "AMD Ryzen 7 5800X 8-Core Processor"},
      {4, "", 4, "Unknown"},
      {0, "Intel(R) Core(TM) i3", 1, "Intel(R) Core(TM) i3"},
      {std::nullopt, "Intel(R) Core(TM) i3", 1, "Unknown"},
      {4, std::nullopt, 1, "Unknown"},
  };
  for (const auto& c : cases) {
    auto [cores, name] = processor_fields(c.cores, c.description);
    EXPECT_EQ(cores, c.cpu_cores) << c.cpu_name;
    EXPECT_EQ(name, c.cpu_name);
  }
}

TEST(SystemSpecs, NoAdapterOrAFailedQueryReadsNoDetectada) {
  EXPECT_EQ(detect_system_specs(HEADER_ONLY).gpu_name, "No detectada");
  EXPECT_EQ(detect_system_specs(FAILING).gpu_name, "No detectada");
}

// Windows gives a process that is not DPI-aware its system metrics in scaled
// pixels; the screen size is the physical one all the same.
TEST(SystemSpecs, TheScreenSizeIsPhysicalAtAnyDisplayScale) {
  using quelvar::platform::ScreenReadings;
  using Size = std::pair<int, int>;
  const struct {
    const char* what;
    ScreenReadings readings;
    Size physical;
  } cases[] = {
      {"the current mode, whatever the metrics say",
       {Size{1920, 1080}, Size{1920, 1080}, {1280, 720}, false, 96},
       {1920, 1080}},
      {"the desktop's size without a mode", {std::nullopt, Size{2560, 1440}, {1707, 960}, false, 96}, {2560, 1440}},
      {"a mode of 0 x 0 is no reading", {Size{0, 0}, std::nullopt, {1280, 720}, false, 144}, {1920, 1080}},
      {"unaware metrics scaled back by the DPI", {std::nullopt, std::nullopt, {1280, 720}, false, 144}, {1920, 1080}},
      {"aware metrics as they are", {std::nullopt, std::nullopt, {1920, 1080}, true, 144}, {1920, 1080}},
      {"96 DPI, nothing to scale", {std::nullopt, std::nullopt, {1024, 768}, false, 96}, {1024, 768}},
  };
  for (const auto& c : cases) EXPECT_EQ(quelvar::platform::physical_screen_size(c.readings), c.physical) << c.what;
}

TEST(SystemSpecs, TheScreenIsReportedAsThePlatformGivesIt) {
  if (auto asked = quelvar::testing::system_screen_size()) {
    // Windows: asked afresh on any thread; what a window reports changes nothing.
    quelvar::platform::set_primary_screen_size(2560, 1440);
    SystemSpecs specs = detect_system_specs(HEADER_ONLY);
    EXPECT_EQ(specs.screen_w, asked->first);
    EXPECT_EQ(specs.screen_h, asked->second);
    return;
  }
  // Linux: the size the window last saw, unset until a window reports it
  // (the console's fall-back).
  if (!quelvar::platform::primary_screen_size()) {
    SystemSpecs specs = detect_system_specs(HEADER_ONLY);
    EXPECT_EQ(specs.screen_w, 1024);
    EXPECT_EQ(specs.screen_h, 768);
  }
  quelvar::platform::set_primary_screen_size(2560, 1440);
  EXPECT_EQ(detect_system_specs(HEADER_ONLY).screen_w, 2560);
  EXPECT_EQ(detect_system_specs(HEADER_ONLY).screen_h, 1440);
  // A size of 0 is reported as it is.
  quelvar::platform::set_primary_screen_size(0, 0);
  SystemSpecs zero = detect_system_specs(HEADER_ONLY);
  EXPECT_EQ(zero.screen_w, 0);
  EXPECT_EQ(zero.screen_h, 0);
}

TEST(SystemSpecs, PageRecordKeysComeInTheirOrder) {
  SystemSpecs specs{7.9, 4, "Intel(R) Core(TM) i5", 1920, 1080, "NVIDIA GeForce GTX 1060", "MEDIUM"};
  EXPECT_EQ(to_json(specs).dump(),
            R"({"ram_gb":7.9,"cpu_cores":4,"cpu_name":"Intel(R) Core(TM) i5","screen_w":1920,)"
            R"("screen_h":1080,"gpu_name":"NVIDIA GeForce GTX 1060","recommended":"MEDIUM"})");
  specs.ram_gb = 8.0;
  EXPECT_NE(to_json(specs).dump().find(R"("ram_gb":8.0,)"), std::string::npos);
}
