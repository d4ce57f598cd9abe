// Compiled-in settings. The launcher reads no command line and no environment;
// the values the operator chooses come from the build (build_config.h).
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "build_config.h"
#include "net/https.h"

namespace quelvar {

inline constexpr std::string_view LAUNCHER_VERSION = build::LAUNCHER_VERSION;
inline constexpr std::string_view PATCH_HOST = build::PATCH_HOST;
inline constexpr std::string_view PATCH_PATH = "/patch/mainupdate/";
inline constexpr std::string_view REMOTE_VERSION = "version.dat";
inline constexpr std::string_view REMOTE_UPDATE_LIST = "UpdateList.dat";
// The operator's signed statement of the release, beside the list.
inline constexpr std::string_view REMOTE_RELEASE_STATEMENT = "UpdateList.sig";
inline constexpr std::string_view REMOTE_LAUNCHER_VER = "Quelvar.dat";
inline constexpr std::string_view REMOTE_LAUNCHER_EXE = "Quelvar.exe";
// The Linux build publishes and fetches its own launcher files, so it never
// replaces itself with the Windows executable.
inline constexpr std::string_view REMOTE_LAUNCHER_VER_LINUX = "Quelvar-linux.dat";
inline constexpr std::string_view REMOTE_LAUNCHER_EXE_LINUX = "Quelvar-linux";
// Every name the self-update uses, per platform: the server's two files and
// the working files in the game folder.
struct LauncherSwapNames {
  std::string_view remote_version;     // the server's launcher version file
  std::string_view remote_executable;  // the server's launcher; its signatures add ".sig", ".sig2"
  std::string_view version_temp;       // the server's version file while it is read
  std::string_view new_file_prefix;    // the arriving launcher: this prefix and a random suffix
  std::string_view lock_file;          // held during the whole self-update
  std::string_view script_file;        // the swap script; empty where none is used
};
// No script on Linux: a running executable may be renamed over there.
inline constexpr LauncherSwapNames LINUX_SWAP_NAMES = {REMOTE_LAUNCHER_VER_LINUX, REMOTE_LAUNCHER_EXE_LINUX,
                                                       "temp_launcher_ver.dat",   "Quelvar_new.",
                                                       "Quelvar.lock",            ""};
inline constexpr LauncherSwapNames WINDOWS_SWAP_NAMES = {REMOTE_LAUNCHER_VER,     REMOTE_LAUNCHER_EXE,
                                                         "temp_launcher_ver.dat", "Quelvar_new.",
                                                         "Quelvar.lock",          "_update_launcher.bat"};
inline constexpr std::string_view LOCAL_VERSION = "version.dat";
inline constexpr std::string_view LOCAL_TEMP_VERSION = "tempversion.dat";
inline constexpr std::string_view LOCAL_UPDATE_LIST = "UpdateList.dat";
// Where earlier launchers kept the verification cache, in the game folder;
// now ignored and removed (patch/verify/verify_cache.h), still under LAUNCHER_FILES.
inline constexpr std::string_view VERIFY_CACHE_FILE = "Quelvar.cache";
inline constexpr std::string_view GAME_EXE = "Brenmark.exe";
inline constexpr int PARALLEL_DOWNLOADS = 32;
inline constexpr int MAX_RETRIES = 3;
inline constexpr int TIMEOUT = 20;
inline constexpr std::size_t CHUNK_SIZE = net::CHUNK_SIZE;
inline constexpr std::string_view STRIP_PREFIX = "Test_mainfold\\";
inline constexpr std::array<std::string_view, 2> SKIP_FILES = {"quelvar.exe", "quelvar.dat"};
// The Linux launcher's own files, dropped from the update list like SKIP_FILES.
inline constexpr std::array<std::string_view, 2> SKIP_FILES_LINUX = {"quelvar-linux",
                                                                     "quelvar-linux.dat"};
// The launcher's programs on both platforms and the self-update's working
// files (lower case). The game-file update never writes them either: a
// listed "quelvar" would otherwise replace the running Linux launcher and
// bypass the signed self-update.
inline constexpr std::array<std::string_view, 16> LAUNCHER_FILES = {
    "quelvar",             "quelvar-console",       "quelvar-console.exe", "quelvar.exe.sig",
    "quelvar-linux.sig",   "temp_launcher_ver.dat", "quelvar.lock",        "quelvar_new",
    "quelvar_new.exe",     "quelvar_new.sig",       "quelvar_new.exe.sig", "_update_launcher.bat",
    "_update_launcher.sh", "quelvar.cache",         "quelvar.exe.sig2",    "quelvar-linux.sig2"};
// The arriving launcher's name begins so (LauncherSwapNames::new_file_prefix).
inline constexpr std::string_view LAUNCHER_TEMP_PREFIX = "quelvar_new.";
inline constexpr std::string_view KVSPEC_FILE = "KVSpec.cfg";
inline constexpr std::string_view USERSETTING_FILE = "KVUserSetting.sys";
inline constexpr std::string_view LAUNCHER_CONFIG_FILE = "Quelvar.json";
inline constexpr std::string_view DGVOODOO_DIR = "dgvoodoo2";
inline constexpr std::array<std::string_view, 2> DGVOODOO_DLLS = {"D3D8.dll", "D3D9.dll"};
inline constexpr std::string_view DGVOODOO_CONF = "dgVoodoo.conf";
inline constexpr std::string_view DGVOODOO_CONF_ULTRA = "dgVoodoo_ultra.conf";
inline constexpr std::string_view USER_AGENT = net::USER_AGENT;
inline constexpr std::string_view CLIENT_VERSION_TOKEN = build::CLIENT_VERSION_TOKEN;
inline constexpr std::string_view WINDOW_TITLE = "Osmira Vaeloria";
inline constexpr int WINDOW_WIDTH = 960;
inline constexpr int WINDOW_HEIGHT = 620;

}  // namespace quelvar
