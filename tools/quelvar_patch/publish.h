// `quelvar-patch publish`: lists a release folder in UpdateList.dat and
// writes version.dat, the two files the launcher reads first.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace quelvar::tools {

extern const std::string_view PUBLISH_HELP;

// Returns the process exit status: 0 done, 1 refused or failed, 2 bad usage.
int run_publish(const std::vector<std::string>& args);

// For tests only: called between publish's steps, on the thread doing them:
// "folders" once its own folders are held, "hashed" with a file's name once
// that file is hashed and before anything is written for it.
void set_publish_step_hook(std::function<void(std::string_view step, const std::string& name)> hook);

}  // namespace quelvar::tools
