// Windows: the downloads go straight to the patch server even when a proxy
// is set for WinHTTP (as `netsh winhttp set proxy` does). wine honours that
// setting for a session that asks for the default proxy.
#include <gtest/gtest.h>
#include <windows.h>
#include <winhttp.h>

#include "net/https.h"
#include "support/reference_server.h"
#include "support/temp_dir.h"

using quelvar::testing::TempDir;
using quelvar::testing::write_file;

namespace {

// WinHTTP's default proxy set to one nothing answers on, the earlier
// setting back when the object goes. winhttp.dll from the system folder.
class DeadDefaultProxy {
 public:
  DeadDefaultProxy() {
    module_ = LoadLibraryExW(L"winhttp.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (module_ == nullptr) return;
    get_ = reinterpret_cast<decltype(get_)>(
        reinterpret_cast<void*>(GetProcAddress(module_, "WinHttpGetDefaultProxyConfiguration")));
    set_ = reinterpret_cast<decltype(set_)>(
        reinterpret_cast<void*>(GetProcAddress(module_, "WinHttpSetDefaultProxyConfiguration")));
    if (get_ == nullptr || set_ == nullptr || !get_(&earlier_)) return;
    WINHTTP_PROXY_INFO dead{WINHTTP_ACCESS_TYPE_NAMED_PROXY, const_cast<wchar_t*>(L"127.0.0.1:1"),
                            const_cast<wchar_t*>(L"<none>")};
    set_up_ = set_(&dead) != FALSE;
    WINHTTP_PROXY_INFO now{};
    set_up_ = set_up_ && get_(&now) && now.dwAccessType == WINHTTP_ACCESS_TYPE_NAMED_PROXY;
    GlobalFree(now.lpszProxy);
    GlobalFree(now.lpszProxyBypass);
  }
  ~DeadDefaultProxy() {
    if (set_ != nullptr && get_ != nullptr) set_(&earlier_);
    GlobalFree(earlier_.lpszProxy);
    GlobalFree(earlier_.lpszProxyBypass);
    if (module_ != nullptr) FreeLibrary(module_);
  }
  DeadDefaultProxy(const DeadDefaultProxy&) = delete;
  DeadDefaultProxy& operator=(const DeadDefaultProxy&) = delete;

  bool set_up() const { return set_up_; }

 private:
  HMODULE module_ = nullptr;
  BOOL(WINAPI* get_)(WINHTTP_PROXY_INFO*) = nullptr;
  BOOL(WINAPI* set_)(WINHTTP_PROXY_INFO*) = nullptr;
  WINHTTP_PROXY_INFO earlier_{};
  bool set_up_ = false;
};

}  // namespace

TEST(DirectConnection, AProxySetForWinHttpIsNotUsed) {
  TempDir release, game;
  write_file(release / "version.dat", "1.07\r\n");
  quelvar::testing::ReferenceServer server(release.path());
  DeadDefaultProxy proxy;
  ASSERT_TRUE(proxy.set_up()) << "cannot set WinHTTP's default proxy (an administrator's right)";

  EXPECT_EQ(quelvar::net::get_to_file(server.server(), server.url("version.dat"), game / "version.dat", 5, {100, 30}),
            6);
  quelvar::net::Connection connection(server.server(), 5);
  EXPECT_EQ(connection.get("/patch/mainupdate/version.dat", {}).body, "1.07\r\n");
}
