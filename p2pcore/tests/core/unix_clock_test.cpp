// The library's clock in seconds since 1970 gives what time() gives.
#include <gtest/gtest.h>

#include <ctime>

#include "p2pcore/util/unix_clock.h"

TEST(UnixClock, ReadsWhatTimeReads) {
  for (int i = 0; i < 1000; ++i) {
    const uint64_t before = uint64_t(std::time(nullptr));
    const uint64_t ours = p2p::unix_seconds();
    const uint64_t after = uint64_t(std::time(nullptr));
    ASSERT_LE(before, ours);
    ASSERT_LE(ours, after);
  }
}
