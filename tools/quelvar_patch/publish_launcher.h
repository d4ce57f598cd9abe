// `quelvar-patch publish-launcher`: puts a new launcher, its signature and
// its version file into a release folder for the launchers' self-update.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quelvar::tools {

extern const std::string_view PUBLISH_LAUNCHER_HELP;

// Returns the process exit status: 0 done, 1 refused or failed, 2 bad usage.
int run_publish_launcher(const std::vector<std::string>& args);

}  // namespace quelvar::tools
