#include "app/api.h"

namespace quelvar {

// Comes with the start-up check.
void Api::init_launcher() { throw NotAvailable("init_launcher"); }
void Api::_init_thread() { throw NotAvailable("_init_thread"); }

}  // namespace quelvar
