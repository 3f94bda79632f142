// Text and number formatting of the upload core.
#include "p2pcore/codec/texts.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "foundation/text/hex_text.h"

namespace p2p {

// This copies the 32 hex digits plus the string's terminator, so out always ends in a NUL.
void hash_to_hex(const uint8_t hash[16], char out[33]) {
  const std::string text = HexText(hash, 16);
  std::memcpy(out, text.c_str(), 33);
}

std::string hash_hex(const uint8_t hash[16]) { return HexText(hash, 16); }

std::string size_text(int64_t bytes) {
  char inner[64] = "";
  // 1048576000 bytes (1000 MiB) and above print in G. For example, 1048576000 gives "0.98 G".
  if (bytes >= 1048576000LL || bytes > 0xFFFFFFFFLL)
    std::snprintf(inner, sizeof inner, "%.2f G", double(bytes) / 1073741824.0);
  else if (bytes > 1023999)
    std::snprintf(inner, sizeof inner, "%.1f M", double(bytes) / 1048576.0);
  else if (bytes >= 1024)
    std::snprintf(inner, sizeof inner, "%.1f K", double(bytes) / 1024.0);
  char out[80];
  std::snprintf(out, sizeof out, "%7s", inner);
  return out;
}

std::string group_digits(int64_t value) {
  char digits[32];
  std::snprintf(digits, sizeof digits, "%" PRId64, value);
  const char* p = digits;
  std::string text;
  // The sign is moved out first so that it is not counted as a digit when the groups are placed.
  if (*p == '-') text += *p++;
  const size_t n = std::strlen(p);
  for (size_t i = 0; i < n; ++i) {
    // A comma goes before each digit that has a multiple of three digits left. For 1234567 that is
    // before i=1 and i=4, giving "1,234,567".
    if (i > 0 && (n - i) % 3 == 0) text += ',';
    text += p[i];
  }
  return text;
}

std::string clock_text(const clock_fields& t) {
  char out[64];
  // The fields are printed as given and are not checked against any range.
  std::snprintf(out, sizeof out, "%04d-%02d-%02d %02d:%02d:%02d:%03d", t.year, t.month, t.day, t.hour, t.minute,
                t.second, t.millisecond);
  return out;
}

bool parse_ipv4(const std::string& text, uint32_t* host_order) {
  uint32_t value = 0;
  size_t pos = 0;
  for (int part = 0; part < 4; ++part) {
    if (part > 0) {
      if (pos >= text.size() || text[pos] != '.') return false;
      ++pos;
    }
    size_t begin = pos;
    uint32_t octet = 0;
    // At most three digits are read for each part. A fourth digit is then left where a dot or the
    // end must follow, so "1234.0.0.0" fails. Leading zeros are accepted, so "010" reads as 10.
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9' && pos - begin < 3) {
      octet = octet * 10 + uint32_t(text[pos] - '0');
      ++pos;
    }
    if (pos == begin || octet > 255) return false;
    value = (value << 8) | octet;
  }
  if (pos != text.size()) return false;
  // The output is written only on success.
  if (host_order) *host_order = value;
  return true;
}

size_t remove_cr(std::string& text) {
  size_t before = text.size();
  std::string out;
  out.reserve(before);
  for (char c : text)
    if (c != '\r') out += c;
  text.swap(out);
  return before - text.size();
}

size_t to_backslashes(std::u16string& text) {
  size_t count = 0;
  for (char16_t& c : text)
    if (c == u'/') { c = u'\\'; ++count; }
  return count;
}

int wide_compare(const char16_t* a, const char16_t* b) {
  for (;; ++a, ++b) {
    // The compare uses unsigned code units. A string that is a prefix of the other gets -255,
    // because its terminator 0 is the smaller unit.
    if (*a != *b) return *a < *b ? -255 : 1;
    if (*a == 0) return 0;
  }
}

std::vector<std::string> text_splitter::split() const {
  std::vector<std::string> fields;
  if (separator_.empty()) {
    // With no separator, the whole text is one field. Empty text gives no field at all when empty
    // fields are dropped.
    if (!(drop_empty_ && text_.empty())) fields.push_back(text_);
    return fields;
  }
  size_t start = 0;
  for (;;) {
    size_t at = text_.find(separator_, start);
    std::string field = text_.substr(start, at == std::string::npos ? std::string::npos : at - start);
    // "a,,b" gives "a", "", "b", and a trailing separator adds a final empty field. With
    // drop_empty set, both of those empty fields are left out.
    if (!(drop_empty_ && field.empty())) fields.push_back(field);
    if (at == std::string::npos) break;
    start = at + separator_.size();
  }
  return fields;
}

}  // namespace p2p
