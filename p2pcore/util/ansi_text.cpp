// The exact ANSI form of a path, and GBK log texts.
#include "p2pcore/util/ansi_text.h"

#include <windows.h>

#include <cwchar>

#include "foundation/util/code_pages.h"

namespace p2p {

bool to_ansi_exact(const wchar_t* text, std::string* out) {
  out->clear();
  if (!text) return false;
  const int wide_len = int(wcslen(text));
  if (wide_len == 0) return true;
  const UINT cp = GetACP();
  const bool utf8 = cp == CP_UTF8;
  BOOL used_default = FALSE;
  const DWORD flags = utf8 ? WC_ERR_INVALID_CHARS : WC_NO_BEST_FIT_CHARS;
  int n = WideCharToMultiByte(cp, flags, text, wide_len, nullptr, 0, nullptr, utf8 ? nullptr : &used_default);
  if (n <= 0 || used_default) return false;
  std::string ansi(size_t(n), '\0');
  WideCharToMultiByte(cp, flags, text, wide_len, ansi.data(), n, nullptr, utf8 ? nullptr : &used_default);
  if (used_default) return false;
  // The conversion is exact only when it comes back unchanged.
  if (NarrowToWide(ansi, CP_ACP) != std::wstring(text, size_t(wide_len))) return false;
  *out = std::move(ansi);
  return true;
}

std::string gbk(const char* utf8) { return Utf16ToGbk(NarrowToWide(utf8, CP_UTF8)); }

}  // namespace p2p
