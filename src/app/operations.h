// The operation table: exactly the ten operations the page may call, JSON
// arguments in, JSON result out.
#pragma once

#include <array>
#include <stdexcept>
#include <string_view>

#include "app/api.h"

namespace quelvar {

inline constexpr std::array<std::string_view, 10> OPERATION_NAMES = {
    "init_launcher",      "do_update",     "do_repair", "do_play",         "get_rendering_mode",
    "set_rendering_mode", "get_spec_data", "save_spec", "minimize_window", "close_window"};

bool is_operation(std::string_view name);

// Runs one operation with its arguments (a JSON array). Operations without a
// result answer null. Throws UnknownOperation for any other name and passes
// on whatever the operation throws.
Json call_operation(Api& api, std::string_view name, const Json& args);

class UnknownOperation : public std::runtime_error {
 public:
  explicit UnknownOperation(std::string_view name)
      : std::runtime_error("Operación desconocida: " + std::string(name)) {}
};

}  // namespace quelvar
