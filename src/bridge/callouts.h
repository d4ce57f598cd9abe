// Script texts of the call-outs into the page. Pure functions: the texts are
// the contract with the page and are tested to the byte.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace quelvar::bridge {

// Quoting for a single-quoted JavaScript literal: backslash first, then
// quote, CR and LF.
std::string js_quote(std::string_view text);

// A percentage to the nearest tenth, always one decimal ("100.0", "0.0").
std::string percent_text(double percent);

std::string log_script(std::string_view text, std::string_view kind = "info");
std::string status_script(std::string_view text, std::string_view kind = "ok");
std::string progress_script(double percent, std::string_view text = "", std::string_view speed = "");
std::string hide_progress_script();
std::string verify_progress_script(std::int64_t current, std::int64_t total);
std::string versions_script(std::string_view local, std::string_view server);
std::string enable_play_script();

}  // namespace quelvar::bridge
