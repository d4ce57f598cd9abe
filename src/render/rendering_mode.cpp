#include "render/rendering_mode.h"

#include "render/dgvoodoo.h"
#include "render/launcher_config.h"

namespace quelvar::render {

std::string_view mode_label(std::string_view mode) {
  if (mode == "COMPATIBLE") return "🔧 Modo Compatible (dgVoodoo2) seleccionado";
  if (mode == "ULTRA") return "💎 Modo Ultra (dgVoodoo2 + 8x AA) seleccionado";
  return "⚡ Modo Nativo seleccionado";
}

std::string active_rendering_mode(const std::string& game_dir, const gamecfg::AdapterQuery& query) {
  if (auto stored = stored_rendering_mode(load_launcher_config(game_dir))) return *stored;
  return gamecfg::detect_gpu_type(query).recommended_mode;
}

nlohmann::ordered_json rendering_mode_record(const std::string& game_dir,
                                             const gamecfg::AdapterQuery& query) {
  auto stored = stored_rendering_mode(load_launcher_config(game_dir));
  gamecfg::GpuInfo gpu = gamecfg::detect_gpu_type(query);
  bool available = is_dgvoodoo_available(game_dir);
  nlohmann::ordered_json record = nlohmann::ordered_json::object();
  record["current_mode"] = stored.value_or(gpu.recommended_mode);
  record["recommended_mode"] = gpu.recommended_mode;
  record["gpus"] = gpu.gpus;
  record["has_dedicated"] = gpu.has_dedicated;
  record["dgvoodoo_available"] = available;
  return record;
}

void store_rendering_mode(const std::string& game_dir, const std::string& mode) {
  nlohmann::ordered_json config = load_launcher_config(game_dir);
  config["rendering_mode"] = mode;
  save_launcher_config(game_dir, config);
}

}  // namespace quelvar::render
