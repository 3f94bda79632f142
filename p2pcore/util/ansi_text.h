// Texts in the machine's ANSI code page and in GBK: the exact ANSI form of a
// path, and the Chinese log texts.
#pragma once
#include <string>

namespace p2p {

// UTF-16 to the ANSI code page with no best-fit mapping: false when any
// character has no exact ANSI form (the name would reach another file).
bool to_ansi_exact(const wchar_t* text, std::string* out);
// A UTF-8 text (our sources) in the GBK code page, for log lines.
std::string gbk(const char* utf8);

}  // namespace p2p
