// parse_update_list on arbitrary bytes: never fails, every row is well
// formed, and a local name the launcher keeps never leaves the game folder.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string_view>

#include "patch/list/update_list.h"
#include "util/text.h"

namespace {

bool has_blank(std::string_view s) { return s.find_first_of(" \t\r\n\v\f") != std::string_view::npos; }

void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const auto entries = quelvar::patch::parse_update_list_text(bytes);
  check(entries.size() <= size / 5 + 1);  // "[FILES]" and a row of "a b c" at least
  for (const auto& e : entries) {
    check(!e.file.empty() && !e.hash.empty() && e.size >= 0);
    check(!has_blank(e.file) && !has_blank(e.hash));
    check(quelvar::util::drop_invalid_utf8(e.file) == e.file);
    check(!e.file.starts_with("["));
    const std::string local = quelvar::patch::local_name_of(e.file);
    quelvar::patch::is_skipped_local_name(local);
    if (!quelvar::patch::is_unsafe_local_name(local)) {
      const auto joined = (std::filesystem::path("/game") / local).lexically_normal().string();
      check(joined == "/game/" || joined.starts_with("/game/"));
    }
  }
  return 0;
}
