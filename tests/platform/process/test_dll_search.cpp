// The system DLLs the Windows programs load from the system folder before
// WinHTTP's first use: the list pinned, and every DLL wine's winhttp names
// either in it or a KnownDLL (always the system's own copy).
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

#include "platform/process/dll_search.h"

namespace {

// The names ending in ".dll" among the printable runs of `bytes`, lower case.
std::set<std::string> dll_names_in(const std::string& bytes) {
  std::set<std::string> names;
  std::string run;
  for (const char c : bytes + '\0') {
    if (std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '_') {
      run += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      continue;
    }
    if (run.size() > 4 && run.ends_with(".dll")) names.insert(run);
    run.clear();
  }
  return names;
}

}  // namespace

TEST(WinhttpImports, ThePinnedListLoadedBeforeWinhttpIsFirstUsed) {
  const std::set<std::string> pinned = {"crypt32.dll",   "secur32.dll",   "sspicli.dll",  "webio.dll",
                                        "dhcpcsvc.dll",  "dhcpcsvc6.dll", "iphlpapi.dll", "dnsapi.dll",
                                        "winnsi.dll",    "mswsock.dll",   "ncrypt.dll",   "bcrypt.dll",
                                        "cryptbase.dll", "jsproxy.dll",   "ucrtbase.dll"};
  const std::set<std::string> listed(quelvar::platform::WINHTTP_IMPORTS.begin(),
                                     quelvar::platform::WINHTTP_IMPORTS.end());
  EXPECT_EQ(listed, pinned);
  EXPECT_EQ(listed.size(), quelvar::platform::WINHTTP_IMPORTS.size()) << "a name listed twice";
}

TEST(WinhttpImports, EveryDllWinesWinhttpNamesIsListedOrAKnownDll) {
  const std::filesystem::path winhttp = "/usr/lib/x86_64-linux-gnu/wine/x86_64-windows/winhttp.dll";
  if (!std::filesystem::exists(winhttp)) GTEST_SKIP() << "no wine here: " << winhttp;
  std::ifstream in(winhttp, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // KnownDLLs, winhttp itself, and atl100, which only its registration uses.
  const std::set<std::string> elsewhere = {"advapi32.dll", "kernel32.dll", "ntdll.dll",   "user32.dll",
                                           "ws2_32.dll",   "oleaut32.dll", "winhttp.dll", "atl100.dll"};
  const auto& listed = quelvar::platform::WINHTTP_IMPORTS;
  const std::set<std::string> names = dll_names_in(bytes);
  EXPECT_TRUE(names.contains("crypt32.dll")) << "wine's winhttp read wrongly";
  for (const std::string& name : names)
    EXPECT_TRUE(elsewhere.contains(name) || std::find(listed.begin(), listed.end(), name) != listed.end()) << name;
}
