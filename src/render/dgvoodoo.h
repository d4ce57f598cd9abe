// The dgVoodoo2 wrapper files: copied from the storage folder "dgvoodoo2" into
// the game folder for the wrapper modes, deleted from it otherwise. The
// storage folder is only ever read.
#pragma once

#include <string>

namespace quelvar::render {

// True when "dgvoodoo2" is a folder holding "D3D8.dll" or "D3D9.dll".
bool is_dgvoodoo_available(const std::string& game_dir);

// Copies the DLLs found in the storage folder and the mode's configuration
// ("dgVoodoo_ultra.conf" for exactly "ULTRA", else "dgVoodoo.conf") into the
// game folder, the configuration as "dgVoodoo.conf", keeping file times.
// Returns whether a DLL was copied; false without a storage folder. A copy
// that fails throws, leaving what was copied before it.
bool deploy_dgvoodoo(const std::string& game_dir, const std::string& mode = "COMPATIBLE");

// Deletes "D3D8.dll", "D3D9.dll" and "dgVoodoo.conf" from the game folder;
// one that cannot be deleted is left and the next is tried. Never throws.
void undeploy_dgvoodoo(const std::string& game_dir);

}  // namespace quelvar::render
