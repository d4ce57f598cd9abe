#include "platform/process/dll_search.h"

namespace quelvar::platform {

// The programs' libraries come from the system's own folders (ld.so), never
// from the game folder.
void restrict_dll_search(Notice) {}

void load_winhttp_imports() {}

}  // namespace quelvar::platform
