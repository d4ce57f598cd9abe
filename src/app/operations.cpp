#include "app/operations.h"

#include <algorithm>

namespace quelvar {

bool is_operation(std::string_view name) {
  return std::find(OPERATION_NAMES.begin(), OPERATION_NAMES.end(), name) != OPERATION_NAMES.end();
}

static const Json& argument(const Json& args, std::size_t index, std::string_view operation) {
  if (!args.is_array() || args.size() <= index)
    throw std::invalid_argument(std::string(operation) + ": falta un argumento");
  return args[index];
}

Json call_operation(Api& api, std::string_view name, const Json& args) {
  if (name == "init_launcher") return api.init_launcher(), nullptr;
  if (name == "do_update") return api.do_update(), nullptr;
  if (name == "do_repair") return api.do_repair(), nullptr;
  if (name == "do_play") return api.do_play(), nullptr;
  if (name == "get_rendering_mode") return api.get_rendering_mode();
  if (name == "set_rendering_mode") {
    const Json& mode = argument(args, 0, name);
    if (!mode.is_string()) throw std::invalid_argument("set_rendering_mode: el modo debe ser texto");
    return api.set_rendering_mode(mode.get<std::string>());
  }
  if (name == "get_spec_data") return api.get_spec_data();
  if (name == "save_spec") {
    const Json& settings = argument(args, 0, name);
    if (!settings.is_object())
      throw std::invalid_argument("save_spec: la configuración debe ser un objeto");
    return api.save_spec(settings);
  }
  if (name == "minimize_window") return api.minimize_window(), nullptr;
  if (name == "close_window") return api.close_window(), nullptr;
  throw UnknownOperation(name);
}

}  // namespace quelvar
