#include "render/game_start.h"

#include <filesystem>
#include <thread>
#include <vector>

#include "app/settings.h"
#include "platform/process/spawn.h"
#include "render/dgvoodoo.h"
#include "util/path.h"

namespace quelvar::render {

bool start_game(const GameStart& start, const bridge::Page& page) {
  const std::string client = util::path_text(util::to_path(start.game_dir) / util::to_path(GAME_EXE));
  std::error_code ec;
  if (!std::filesystem::exists(util::to_path(client), ec)) {
    page.set_status("No se encontró " + std::string(GAME_EXE), "error");
    page.log("✗ No se encontró " + std::string(GAME_EXE), "error");
    return false;
  }

  // The page is called only once the lock is released.
  std::string note, note_kind = "info";
  {
    std::unique_lock<std::mutex> settings;
    if (start.settings_mutex != nullptr) settings = std::unique_lock(*start.settings_mutex);
    const std::string mode = start.active_mode();
    if ((mode == "COMPATIBLE" || mode == "ULTRA") && is_dgvoodoo_available(start.game_dir)) {
      if (deploy_dgvoodoo(start.game_dir, mode)) {
        note = mode == "ULTRA" ? "💎 dgVoodoo2 Ultra activado (8x AA + Aniso)" : "🔧 dgVoodoo2 activado (Modo Compatible)";
      } else {
        note = "⚠ dgVoodoo2 no se pudo activar";
        note_kind = "warn";
      }
    } else {
      undeploy_dgvoodoo(start.game_dir);
      if (mode == "NATIVE") note = "⚡ Modo Nativo (Direct3D directo)";
    }
  }
  if (!note.empty()) page.log(note, note_kind);

  const std::string token(CLIENT_VERSION_TOKEN);
  if (start.runner.empty())
    platform::spawn_detached(client, {token, token}, start.game_dir);
  else
    platform::spawn_detached(start.runner, {client, token, token}, start.game_dir);

  page.log("🎮 Juego iniciado — el launcher queda abierto", "success");
  page.set_status("🎮 Jugando — click en PLAY para entrar de nuevo", "ok");
  std::this_thread::sleep_for(start.minimize_delay);
  if (start.minimize) start.minimize();
  return true;
}

}  // namespace quelvar::render
