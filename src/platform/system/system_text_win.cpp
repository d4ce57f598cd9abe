#include <windows.h>

#include <string>

#include "platform/system/system_text.h"
#include "platform/win32/support_win.h"
#include "util/text.h"

namespace quelvar::platform {

std::string from_system_text(std::string_view bytes) {
  const UINT page = GetACP();
  // The "UTF-8 for worldwide language support" option makes the ANSI code page UTF-8.
  if (page == CP_UTF8) return util::drop_invalid_utf8(bytes);
  std::wstring wide;
  // One character at a time (one byte, or two in a double-byte code page),
  // so that only the bytes that do not decode are lost.
  for (std::size_t at = 0; at < bytes.size();) {
    const bool lead = IsDBCSLeadByteEx(page, static_cast<BYTE>(bytes[at])) && at + 1 < bytes.size();
    wchar_t decoded[2];
    int got = 0;
    if (lead) got = MultiByteToWideChar(page, MB_ERR_INVALID_CHARS, bytes.data() + at, 2, decoded, 2);
    if (got > 0) {
      at += 2;
    } else {
      got = MultiByteToWideChar(page, MB_ERR_INVALID_CHARS, bytes.data() + at, 1, decoded, 2);
      at += 1;
    }
    if (got > 0) wide.append(decoded, static_cast<std::size_t>(got));
  }
  return narrow(wide);
}

}  // namespace quelvar::platform
