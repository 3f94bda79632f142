// Seconds since 1970 from the system clock.
#include "p2pcore/util/unix_clock.h"

#include <winsock2.h>
#include <windows.h>

namespace p2p {

uint64_t unix_seconds() {
  constexpr uint64_t kTicksTo1970 = 116444736000000000ull;  // 100 ns ticks from 1601 to 1970
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  const uint64_t ticks = (uint64_t(now.dwHighDateTime) << 32) | now.dwLowDateTime;
  return ticks < kTicksTo1970 ? 0 : (ticks - kTicksTo1970) / 10000000;
}

}  // namespace p2p
