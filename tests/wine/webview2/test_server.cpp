// The patch server of the launcher under test: the reference server that the
// wine_server fixture started (QUELVAR_TEST_HOST, and the CA's file in
// QUELVAR_TEST_CA_WIN) instead of the one built in, whose port is not known
// at build time. It takes the place of src/net/server.cpp at link time, so
// everything else is the real launcher.
#include <windows.h>

#include <fstream>
#include <sstream>

#include "net/server.h"

namespace quelvar::net {

namespace {

std::string variable(const char* name) {
  char value[MAX_PATH] = {};
  const DWORD size = GetEnvironmentVariableA(name, value, MAX_PATH);
  return size > 0 && size < MAX_PATH ? std::string(value, size) : std::string();
}

}  // namespace

Server compiled_in_server() {
  std::ifstream in(variable("QUELVAR_TEST_CA_WIN"), std::ios::binary);
  std::ostringstream pem;
  pem << in.rdbuf();
  return Server{variable("QUELVAR_TEST_HOST"), pem.str(), ""};
}

}  // namespace quelvar::net
