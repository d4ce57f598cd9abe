// The patch server's version file and update list: reading them, and turning
// listed names into paths inside the game folder.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "net/server.h"
#include "patch/list/update_entry.h"
#include "patch/server_files/host_set.h"
#include "patch/trust/release_check.h"
#include "patch/trust/release_statement.h"
#include "platform/files/files.h"

namespace quelvar::patch {

// The version number in a version file: a line "version=1.07" (any case,
// the text between the first and the next "=") decides, else the first line
// that is a plain number. The file is text in the system's code page
// (platform/system/system_text.h). 0.0 when there is none or the file cannot be
// read; never throws.
double parse_version(const std::string& path);
double parse_version_text(std::string_view bytes);

// The rows of every "[FILES]" section, in order, duplicates kept. Throws
// std::runtime_error when the file cannot be read; bad rows are skipped.
std::vector<UpdateEntry> parse_update_list(const std::string& path);
std::vector<UpdateEntry> parse_update_list_text(std::string_view bytes);

// Slashes become backslashes, then one leading STRIP_PREFIX (case-sensitive)
// goes. Pure.
std::string strip_remote_prefix(std::string_view listed_name);

// strip_remote_prefix with every separator turned into the platform's: the
// path relative to the game folder, and the file's name in every message. Pure.
std::string local_name_of(std::string_view listed_name);

// A local name that could leave the game folder (a leading separator, a
// drive "C:", a ".." component), that holds a control character (a NUL
// would cut the name short when it reaches the file system), or that Windows
// would take for another file or a device: any ":" (a data stream,
// "name::$DATA"), a component ending in a dot or a blank, a device name
// (CON, NUL, COM1...) and an 8.3 short name form (QUELVA~1.EXE). The list is
// for Windows players, so the Windows rules hold on every platform.
bool is_unsafe_local_name(std::string_view local_name);

// Why is_unsafe_local_name holds, in English for the operator's tool; null
// when the name is safe.
const char* unsafe_name_reason(std::string_view local_name);

// The launcher's own files by name, in any folder and any case: SKIP_FILES,
// SKIP_FILES_LINUX, LAUNCHER_FILES and the self-update's temporary files.
// Trailing dots and blanks do not count, as Windows drops them.
bool is_skipped_local_name(std::string_view local_name);

// True when game_dir joined with `local_name` is the file `executable` (the
// running launcher under whatever name it has, or a link to it).
bool is_launcher_executable(const std::string& game_dir, std::string_view local_name,
                            const platform::SameFile& executable);

// Fetches the update list into game_dir/UpdateList.dat, reads it once and
// returns its entries less unsafe names and the launcher's own files, in
// list order. With a release key in `server`, the list and `version_file`
// (the version file fetched before from the same host) must first pass
// patch::check_release, whose statement goes to `accepted`; without one
// `accepted` stays empty. Fetch, read and refusal errors go to the caller.
std::vector<UpdateEntry> load_update_entries(const net::Server& server, const std::string& game_dir,
                                             std::string_view version_file = {},
                                             std::optional<SignedStatement>* accepted = nullptr,
                                             const ReleaseWarning& warn = {});

// load_update_entries for `release` (its version file fetched before), with
// the release's three files taken from one host: when the list or the
// statement of release.host cannot be fetched or is refused, that host is
// set aside and the next host's version file, list and statement are taken
// together, `release` then holding the new host and version file. Only the
// last host's failure or refusal goes to the caller.
std::vector<UpdateEntry> load_release_entries(HostSet& hosts, const std::string& game_dir, ServerRelease& release,
                                              std::optional<SignedStatement>* accepted,
                                              const ReleaseWarning& warn = {});

}  // namespace quelvar::patch
