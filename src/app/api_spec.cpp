#include "app/api.h"

namespace quelvar {

// Comes with the settings dialog.
Json Api::get_spec_data() { throw NotAvailable("get_spec_data"); }
bool Api::save_spec(const Json&) { throw NotAvailable("save_spec"); }

}  // namespace quelvar
