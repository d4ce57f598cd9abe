// The update list fetched from the reference server.
#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "net/https.h"
#include "patch/list/update_list.h"
#include "support/reference_server.h"
#include "support/temp_dir.h"

using namespace std::string_literals;
using quelvar::patch::UpdateEntry;
using quelvar::testing::TempDir;
using quelvar::testing::write_file;
namespace patch = quelvar::patch;

TEST(LoadUpdateEntries, FetchesTheListAndDropsUnsafeAndSkippedNames) {
  TempDir release, game;
  // One suffix makes the whole concatenation a std::string, NUL included.
  const std::string list =
      "[FILES]\r\n"
      "Test_mainfold\\data\\a.pak 1 aaaaaaaa\r\n"
      "Test_mainfold\\..\\x.dll 1 x\r\n"
      "Test_mainfold\\\\Windows\\x.dll 1 x\r\n"
      "C:\\x.dll 1 x\r\n"
      "Test_mainfold\\QUELVAR.EXE 1 x\r\n"
      "Test_mainfold\\sub\\quelvar.dat 1 x\r\n"
      "Test_mainfold\\quelvar.exe.bak 2 y\r\n"
      "Test_mainfold\\quelvar 1 x\r\n"
      "Test_mainfold\\x.dat\0y 1 x\r\n"
      "a.b..c 3 z\r\n"s;
  write_file(release / "UpdateList.dat", list);
  quelvar::testing::ReferenceServer server(release.path());

  const auto entries = patch::load_update_entries(server.server(), game.path());

  EXPECT_EQ(entries, (std::vector<UpdateEntry>{{"Test_mainfold\\data\\a.pak", "aaaaaaaa", 1},
                                               {"Test_mainfold\\quelvar.exe.bak", "y", 2},
                                               {"a.b..c", "z", 3}}));
  EXPECT_EQ(quelvar::testing::read_file(game / "UpdateList.dat"), list);
}

// A CA that signed nothing here, under the same name as the test servers'
// own throw-away CA.
constexpr const char* STRANGER_CA =
    "-----BEGIN CERTIFICATE-----\n"
    "MIIBsTCCAVegAwIBAgIUc2YM5aivhYts91fWJ7hJlb3F908wCgYIKoZIzj0EAwIw\n"
    "JTEjMCEGA1UEAwwaUXVlbHZhciB0aHJvdy1hd2F5IHRlc3QgQ0EwIBcNMjYxMjE1\n"
    "MTg0MDU2WhgPMjEyNjExMjExODQwNTZaMCUxIzAhBgNVBAMMGlF1ZWx2YXIgdGhy\n"
    "b3ctYXdheSB0ZXN0IENBMFkwEwYHKoZIzj0CAQYIKoZIzj0DAQcDQgAEZnxQcrFa\n"
    "uN+NLzDbqYkQh+mwzy/rtxKJxiMiI65ODoC7gJvr9dDSVKTPdlC6knDYhB6aCXTd\n"
    "5SAJ6WbtBUydBKNjMGEwHQYDVR0OBBYEFG0hGwDyB2qCRz+0cboPugBzs0Q4MB8G\n"
    "A1UdIwQYMBaAFG0hGwDyB2qCRz+0cboPugBzs0Q4MA8GA1UdEwEB/wQFMAMBAf8w\n"
    "DgYDVR0PAQH/BAQDAgEGMAoGCCqGSM49BAMCA0gAMEUCIEm1yvjG24w7lJSc1cU/\n"
    "M0DgXix5MXM167lv+flmCx1kAiEA++TaGPniq5zaOJGQalidpLtvG1wB5yzvHBvS\n"
    "VrcGZzY=\n"
    "-----END CERTIFICATE-----\n";

TEST(LoadUpdateEntries, TrustsTheServerOnlyThroughAPinnedCertificate) {
  TempDir release;
  write_file(release / "UpdateList.dat", "[FILES]\r\nTest_mainfold\\a.pak 1 aaaaaaaa\r\n");
  quelvar::testing::ReferenceServer server(release.path());

  quelvar::net::Server pinned = server.server();
  pinned.ca_pem = STRANGER_CA;
  {
    TempDir game;
    EXPECT_THROW(patch::load_update_entries(pinned, game.path()), quelvar::net::TransportError);
  }
  // Among several pinned certificates, the one that signed is enough.
  pinned.ca_pem = STRANGER_CA + server.server().ca_pem;
  TempDir game;
  EXPECT_EQ(patch::load_update_entries(pinned, game.path()).size(), 1u);
}

// The certificate is checked before a byte of the request goes out: a server
// the pinned certificates do not vouch for never learns what was asked.
TEST(LoadUpdateEntries, AServerThePinnedCertificateDoesNotVouchForReceivesNoRequest) {
  TempDir release, game;
  write_file(release / "marker.dat", "1\r\n");
  quelvar::testing::ReferenceServer server(release.path());
  quelvar::net::Server stranger = server.server();
  stranger.ca_pem = STRANGER_CA;
  // The fixture's server under wine keeps its log from run to run.
  const std::string asked = "asked-" + std::to_string(std::random_device{}());

  EXPECT_THROW(
      quelvar::net::get_to_file(stranger, server.url(asked + "-by-a-download.dat"), game / "a.dat", 5, {1000, 30}),
      quelvar::net::TransportError);
  quelvar::net::Connection connection(stranger, 5);
  EXPECT_THROW(connection.get("/patch/mainupdate/" + asked + "-on-a-connection.dat", {}), quelvar::net::TransportError);
  // A request the server does answer: once it is logged, so would the
  // earlier ones be.
  quelvar::net::get_to_file(server.server(), server.url("marker.dat"), game / "marker.dat", 5, {1000, 30});

  // nginx logs a request after its answer has gone out: wait for the line.
  std::string log = server.access_log();
  for (int i = 0; i < 200 && log.find("/marker.dat") == std::string::npos; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    log = server.access_log();
  }
  ASSERT_NE(log.find("/marker.dat"), std::string::npos) << log;
  EXPECT_EQ(log.find(asked), std::string::npos) << log;
}
