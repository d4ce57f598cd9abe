// Whether a standard stream is an interactive terminal (the operator tools
// draw progress bars only there).
#pragma once

namespace quelvar::platform {

bool stderr_is_terminal();

}  // namespace quelvar::platform
