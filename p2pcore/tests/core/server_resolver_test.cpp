// The session's name lookup: what a lookup gives is kept only when it is a
// usable server address, and a lookup that does not end is left to itself by
// the session's end, which goes on, as does the next lookup.
#include "p2pcore/session/server_resolver.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "foundation/sync/event_thread.h"

namespace {

// The "host" names its own addresses: dotted addresses split by commas.
std::vector<uint32_t> addresses_named(const std::string& host) {
  std::vector<uint32_t> found;
  std::stringstream list(host);
  std::string one;
  while (std::getline(list, one, ',')) found.push_back(inet_addr(one.c_str()));
  return found;
}

// Takes the lookup's result once the lookup thread has handed it over.
int take_when_done(p2p::server_resolver& r, std::vector<uint32_t>* out) {
  int result = -1;
  for (int i = 0; i < 10000 && (result = r.take(out)) < 0; ++i) Sleep(1);
  return result;
}

std::vector<uint32_t> dotted(std::initializer_list<const char*> texts) {
  std::vector<uint32_t> v;
  for (const char* t : texts) v.push_back(inet_addr(t));
  return v;
}

// A lookup that hangs until the test lets it go.
HANDLE g_entered = nullptr;
HANDLE g_release = nullptr;
HANDLE g_returned = nullptr;
std::vector<uint32_t> hanging_lookup(const std::string&) {
  EventSet(g_entered, true);
  EventWait(g_release, INFINITE);
  EventSet(g_returned, true);
  return dotted({"10.9.8.7"});
}

}  // namespace

TEST(ServerResolver, KeepsOnlyUsableAddresses) {
  struct Row {
    const char* name;
    const char* host;
    int result;
    std::vector<uint32_t> kept;
  } rows[] = {
      {"one address", "10.0.0.1", 1, dotted({"10.0.0.1"})},
      {"nothing found", "", 0, {}},
      {"0.x, 255.x and 169.254.x are no server", "0.1.2.3,255.1.2.3,169.254.7.7", 0, {}},
      {"the usable ones of a mixed list, in order", "169.254.0.1,10.0.0.2,0.0.0.9,192.168.1.5", 1,
       dotted({"10.0.0.2", "192.168.1.5"})},
      {"169.253.x and 254.x are usable", "169.253.1.1,254.0.0.1", 1, dotted({"169.253.1.1", "254.0.0.1"})},
  };
  p2p::server_resolver r(addresses_named);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::vector<uint32_t> kept{1, 2, 3};
    EXPECT_EQ(r.take(&kept), -1) << "no lookup started";
    r.start(row.host);
    EXPECT_TRUE(r.running());
    EXPECT_EQ(take_when_done(r, &kept), row.result);
    EXPECT_EQ(kept, row.kept);
    EXPECT_FALSE(r.running()) << "taken: the next start looks up again";
  }
}

TEST(ServerResolver, AHangingLookupIsLeftToItselfAndTheNextOneRuns) {
  g_entered = EventCreate(true);
  g_release = EventCreate(true);
  g_returned = EventCreate(true);
  const int left_before = ThreadsLeftRunning();
  auto* hung = new p2p::server_resolver(hanging_lookup);
  hung->start("anything");
  ASSERT_TRUE(EventWait(g_entered, 10000));
  hung->abandon();  // bounded: the session's end goes on
  EXPECT_EQ(ThreadsLeftRunning() - left_before, 1) << "the lookup is let go, not collected";
  std::vector<uint32_t> kept;
  EXPECT_EQ(hung->take(&kept), -1) << "an abandoned lookup gives nothing";
  // The resolver goes while its lookup still runs: the lookup keeps what it writes to.
  delete hung;

  p2p::server_resolver next(addresses_named);
  next.start("10.0.0.3");
  EXPECT_EQ(take_when_done(next, &kept), 1);
  EXPECT_EQ(kept, dotted({"10.0.0.3"}));

  EventSet(g_release, true);
  ASSERT_TRUE(EventWait(g_returned, 10000));
  // Its result goes nowhere. Its thread handles stay with it, let go.
  EventClose(&g_entered);
  EventClose(&g_release);
  EventClose(&g_returned);
}
