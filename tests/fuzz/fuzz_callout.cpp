// The call-out reader on arbitrary bytes (codes separated by 0x1E): never
// fails, and what it calls joinable stays joinable with blanks and comments
// around it, which is how a joined script surrounds it; every code reaches
// the scripts once, in order.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "window/page_messages.h"

using quelvar::platform::callout_scripts;
using quelvar::platform::callout_statement;
using quelvar::platform::joinable_callout;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> codes;
  for (std::size_t start = 0;;) {
    const std::size_t end = input.find('\x1e', start);
    codes.emplace_back(input.substr(start, end == std::string_view::npos ? end : end - start));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }

  std::string joined;
  std::vector<std::string> scripts;
  for (const std::string& code : codes) {
    if (joinable_callout(code)) {
      if (!joinable_callout("\n /**/" + code + " // end\n") || !joinable_callout(code + "\n")) std::abort();
      joined += "try{\n" + code + "\n}catch(e){}\n";
      continue;
    }
    if (!joined.empty()) scripts.push_back(joined + "void 0");
    joined.clear();
    scripts.push_back(callout_statement(code));
  }
  if (!joined.empty()) scripts.push_back(joined + "void 0");
  if (callout_scripts(codes) != scripts) std::abort();
  return 0;
}
