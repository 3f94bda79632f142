// Putting a table name into a statement text.
#include "server/db/codec/statement_texts.h"

std::wstring WithTable(const wchar_t* format, const std::wstring& table) {
  std::wstring text = format ? format : L"";
  for (size_t at = text.find(L"%s"); at != std::wstring::npos; at = text.find(L"%s", at + table.size()))
    text.replace(at, 2, table);
  return text;
}
