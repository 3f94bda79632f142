// Local time texts.
#include "p2pcore/util/time_text.h"

#include "foundation/util/file_ops.h"
#include "p2pcore/codec/texts.h"

namespace p2p {

std::string time_text(const FILETIME& t) {
  // An empty result from FileTimeText is taken as a failed conversion.
  std::string text = FileTimeText(t);
  return text.empty() ? "0000-00-00 00:00:00:000" : text;
}

std::string now_text() {
  SYSTEMTIME st;
  GetLocalTime(&st);
  // Passes the local clock fields from year down to milliseconds.
  return clock_text({st.wYear, st.wMonth, st.wDay, st.wHour, st.wMinute, st.wSecond, st.wMilliseconds});
}

}  // namespace p2p
