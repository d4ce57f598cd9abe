// The Windows HTTPS client connects directly, as the Linux one does. wine
// cannot show it: its WinHTTP knows no automatic proxy and goes direct
// whatever a session asks, so the calls themselves are pinned here.
#include <gtest/gtest.h>

#include <string>

#include "support/temp_dir.h"

namespace {

const std::string SOURCE = quelvar::testing::read_file(std::string(QUELVAR_SOURCE_DIR) + "/src/net/https_winhttp.cpp");

}  // namespace

TEST(WinHttpSession, EverySessionOpensWithoutAProxy) {
  int sessions = 0;
  for (std::size_t at = SOURCE.find("WinHttpOpen("); at != std::string::npos;
       at = SOURCE.find("WinHttpOpen(", at + 1)) {
    const std::string call = SOURCE.substr(at, SOURCE.find(';', at) - at);
    EXPECT_NE(call.find("WINHTTP_ACCESS_TYPE_NO_PROXY"), std::string::npos) << call;
    ++sessions;
  }
  EXPECT_GE(sessions, 1);
  for (const char* kind : {"WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY", "WINHTTP_ACCESS_TYPE_DEFAULT_PROXY",
                           "WINHTTP_ACCESS_TYPE_NAMED_PROXY", "WINHTTP_OPTION_PROXY"})
    EXPECT_EQ(SOURCE.find(kind), std::string::npos) << kind;
}
