// `quelvar-patch publish`: lists a release folder in UpdateList.dat and
// writes version.dat, the two files the launcher reads first.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quelvar::tools {

extern const std::string_view PUBLISH_HELP;

// Returns the process exit status: 0 done, 1 refused or failed, 2 bad usage.
int run_publish(const std::vector<std::string>& args);

}  // namespace quelvar::tools
