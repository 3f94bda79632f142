// CWorkerPool: every worker stops on its own event, and one that outlives the
// pool's wait is logged once and left running while the others are collected.
#include "foundation/sync/worker_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <utility>
#include <vector>

#include "foundation/sync/locks.h"

namespace {

std::vector<std::pair<int, std::string>> g_lines;
void Capture(int level, const char* line) { g_lines.emplace_back(level, line); }
const ThreadStopLog kLog{Capture, "pool: waiting", "pool: a worker is left running"};

struct Crew {
  std::atomic<int> running{0};
  std::atomic<int> ended{0};
  std::vector<HANDLE> stops;  // as each worker saw its own
  CLock lock;
  HANDLE release = EventCreate(true);  // the held worker goes on only when set
  HANDLE heldDone = EventCreate(true);
  std::atomic<DWORD> heldStopAfter{0xFFFFFFFF};
  ~Crew() {
    EventClose(&release);
    EventClose(&heldDone);
  }
};

void Waits(void* p, HANDLE stop) {
  auto* c = static_cast<Crew*>(p);
  {
    CLockGuard h(c->lock);
    c->stops.push_back(stop);
  }
  ++c->running;
  EventWait(stop, INFINITE);
  ++c->ended;
}

void EndsAtOnce(void* p, HANDLE) { ++static_cast<Crew*>(p)->ended; }

void Held(void* p, HANDLE stop) {
  auto* c = static_cast<Crew*>(p);
  ++c->running;
  EventWait(c->release, INFINITE);
  // Let go by the pool, it still has its stop event, set.
  c->heldStopAfter = WaitForSingleObject(stop, 0);
  EventSet(c->heldDone, true);
}

void WaitFor(const std::atomic<int>& n, int value) {
  while (n.load() < value) Sleep(1);
}

TEST(CWorkerPool, EachWorkerStopsOnItsOwnEvent) {
  g_lines.clear();
  const int leftBefore = ThreadsLeftRunning();
  Crew crew;
  CWorkerPool pool;
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(pool.Add(Waits, &crew));
  EXPECT_EQ(pool.Count(), 3);
  WaitFor(crew.running, 3);
  {
    CLockGuard h(crew.lock);
    ASSERT_EQ(crew.stops.size(), 3u);
    EXPECT_NE(crew.stops[0], crew.stops[1]);
    EXPECT_NE(crew.stops[1], crew.stops[2]);
    EXPECT_NE(crew.stops[0], crew.stops[2]);
  }
  EXPECT_TRUE(pool.Stop(60000, 0, kLog));
  EXPECT_EQ(crew.ended.load(), 3);
  EXPECT_EQ(pool.Count(), 0);
  EXPECT_TRUE(g_lines.empty());
  EXPECT_EQ(ThreadsLeftRunning(), leftBefore);
  // Started again after a stop.
  ASSERT_TRUE(pool.Add(Waits, &crew));
  EXPECT_TRUE(pool.Stop(60000, 0, kLog));
  EXPECT_EQ(crew.ended.load(), 4);
}

TEST(CWorkerPool, AWorkerOutlivingTheWaitIsLoggedAndLeftRunning) {
  g_lines.clear();
  const int leftBefore = ThreadsLeftRunning();
  Crew crew;
  CWorkerPool pool;
  ASSERT_TRUE(pool.Add(EndsAtOnce, &crew));
  ASSERT_TRUE(pool.Add(EndsAtOnce, &crew));
  ASSERT_TRUE(pool.Add(Held, &crew));
  WaitFor(crew.ended, 2);
  WaitFor(crew.running, 1);
  // The two that ended have the whole wait to be collected in; only the held
  // one is to outlive it.
  EXPECT_FALSE(pool.Stop(1000, 1000, kLog)) << "the held worker cannot end";
  EXPECT_EQ(pool.Count(), 0);
  const std::vector<std::pair<int, std::string>> expected = {{1, "pool: waiting"},
                                                            {3, "pool: a worker is left running"}};
  EXPECT_EQ(g_lines, expected) << "one waiting line, one line for the worker left running";
  EXPECT_EQ(ThreadsLeftRunning(), leftBefore + 1);
  EventSet(crew.release, true);
  ASSERT_TRUE(EventWait(crew.heldDone, 60000));
  EXPECT_EQ(crew.heldStopAfter.load(), WAIT_OBJECT_0) << "its stop event stays open for it";
}

}  // namespace
