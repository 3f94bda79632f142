// Fuzz target: the URL parser of the link functions, on any text. Only a text
// without "://" is refused; a parsed URL has a path that starts with "/", a
// host without ":", a port that is the decimal number written after the
// host's colon (the scheme's default without one), and a directory and file
// name that together give the path up to its query.
#include <algorithm>
#include <cstdint>
#include <string>

#include "foundation/text/url_parse.h"
#include "fuzzers/fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const uint32_t scheme = GetUrlScheme(text);
  FUZZ_CHECK(scheme <= kUrlSchemeShareLink);
  std::string slashes = text;
  for (char& c : slashes) c = c == '\\' ? '/' : c;
  UrlParts p;
  if (!ParseUrl(text, &p)) {
    FUZZ_CHECK(slashes.find("://") == std::string::npos);
    FUZZ_CHECK(p.host.empty() && p.path.empty() && p.port == 0 && p.userName.empty());
    return 0;
  }
  FUZZ_CHECK(slashes.find("://") != std::string::npos);
  FUZZ_CHECK(!p.path.empty() && p.path[0] == '/');
  FUZZ_CHECK(p.host.find('/') == std::string::npos && p.host.find(':') == std::string::npos);
  FUZZ_CHECK(p.directory + p.fileName == p.path.substr(0, p.path.find('?')));
  FUZZ_CHECK(p.fileName.find('/') == std::string::npos);
  if (p.scheme != kUrlSchemeOther) FUZZ_CHECK(GetUrlScheme(slashes) == p.scheme);

  // The port, read again from the text: after the credentials, the host and
  // its colon come before the first "/", and the digits after the colon are
  // the number (saturated at what the field holds).
  const uint32_t fallback = p.scheme == kUrlSchemeHttp ? 80 : p.scheme == kUrlSchemeFtp ? 21 : 0;
  std::string rest = slashes.substr(slashes.find("://") + 3);
  const size_t at = rest.substr(0, rest.find('/')).rfind('@');
  if (at != std::string::npos) rest.erase(0, at + 1);
  const std::string host_port = rest.substr(0, rest.find('/'));
  const size_t colon = host_port.find(':');
  if (colon == std::string::npos || colon + 1 == host_port.size()) {
    FUZZ_CHECK(p.port == fallback);
  } else {
    uint64_t expected = 0;
    for (size_t i = colon + 1; i < host_port.size() && host_port[i] >= '0' && host_port[i] <= '9'; ++i)
      expected = std::min<uint64_t>(expected * 10 + uint64_t(host_port[i] - '0'), UINT32_MAX);
    FUZZ_CHECK(p.port == expected);
  }
  return 0;
}
