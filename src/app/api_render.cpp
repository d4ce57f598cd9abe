#include "app/api.h"

namespace quelvar {

// Comes with the rendering mode and the game start.
void Api::do_play() { throw NotAvailable("do_play"); }
Json Api::get_rendering_mode() { throw NotAvailable("get_rendering_mode"); }
bool Api::set_rendering_mode(const std::string&) { throw NotAvailable("set_rendering_mode"); }
std::string Api::_get_active_rendering_mode() { throw NotAvailable("_get_active_rendering_mode"); }

}  // namespace quelvar
