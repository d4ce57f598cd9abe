#include "app/api.h"

namespace quelvar {

// Comes with the update run.
void Api::do_update() { throw NotAvailable("do_update"); }
void Api::do_repair() { throw NotAvailable("do_repair"); }
void Api::_run_update(bool, const std::vector<patch::UpdateEntry>*) { throw NotAvailable("_run_update"); }

}  // namespace quelvar
