// The Win32 codes of a full disk become DiskFull; other failures stay plain.
#include <gtest/gtest.h>
#include <windows.h>

#include "platform/files.h"

using quelvar::platform::DiskFull;

// Each code is tried twice: in the yes-or-no test, and in the throw, where the type tells the
// caller whether the disk was full.
TEST(DiskFullError, TheSystemCodesOfAFullDiskAndNoOthers) {
  for (DWORD full : {ERROR_DISK_FULL, ERROR_HANDLE_DISK_FULL, ERROR_DISK_QUOTA_EXCEEDED}) {
    EXPECT_TRUE(quelvar::platform::is_disk_full_error(full)) << full;
    try {
      quelvar::platform::throw_write_error("No se pudo escribir C:\\juego\\a.cfg", full);
      // Reached only if the call returns, which it must not do for these codes.
      ADD_FAILURE() << full;
    } catch (const DiskFull& e) {
      EXPECT_EQ(std::string(e.what()), "No se pudo escribir C:\\juego\\a.cfg: disco lleno");
    }
  }
  for (DWORD other : {DWORD{ERROR_SUCCESS}, DWORD{ERROR_ACCESS_DENIED}, DWORD{ERROR_WRITE_PROTECT},
                      DWORD{ERROR_SHARING_VIOLATION}, DWORD{ERROR_FILE_EXISTS}}) {
    EXPECT_FALSE(quelvar::platform::is_disk_full_error(other)) << other;
    try {
      // DiskFull is caught first so that it cannot pass as a plain runtime_error. Below, only the
      // start of the message is compared, leaving the system's own wording open.
      quelvar::platform::throw_write_error("No se pudo escribir C:\\juego\\a.cfg", other);
    } catch (const DiskFull&) {
      ADD_FAILURE() << other;
    } catch (const std::runtime_error& e) {
      EXPECT_TRUE(std::string(e.what()).starts_with("No se pudo escribir C:\\juego\\a.cfg: ")) << e.what();
    }
  }
}
