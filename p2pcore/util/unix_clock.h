// Seconds since 1970 as time() gives them, read from the system clock alone:
// the runtime's time() also looks up the time zone at every call, which under
// Wine costs some microseconds, and every peer's request asks for the time.
#pragma once
#include <cstdint>

namespace p2p {

uint64_t unix_seconds();

}  // namespace p2p
