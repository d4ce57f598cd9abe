// parse_statement_file on arbitrary bytes: never fails, and whatever it
// takes it writes back byte for byte (one text per statement).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "patch/trust/release_statement.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view file(reinterpret_cast<const char*>(data), size);
  const auto parsed = quelvar::patch::parse_statement_file(file);
  if (parsed && quelvar::patch::statement_file(*parsed) != file) std::abort();
  return 0;
}
