// The publish manager's walk queue: walks carried out one at a time in the
// order asked for, a step on one file on the caller's thread only when
// nothing waits, and a stop that carries out what was asked before it within
// its grace, then drops what waits and gives up a walk that does not end
// within its bound.
#include "server/publish/walk_queue.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "foundation/sync/event_thread.h"

namespace {
// What ran, in order, and on which thread.
struct Journal {
  std::mutex lock;
  std::vector<std::string> ran;
  std::vector<DWORD> threads;
  void Note(const std::string& what) {
    std::lock_guard<std::mutex> hold(lock);
    ran.push_back(what);
    threads.push_back(GetCurrentThreadId());
  }
};

// A first walk that holds the queue's thread until its gate opens.
void Hold(CWalkQueue& q, Journal& j, HANDLE gate, HANDLE holding) {
  q.Queue([&j, gate, holding] {
    j.Note("held");
    SetEvent(holding);
    WaitForSingleObject(gate, 60000);
  });
  ASSERT_EQ(WaitForSingleObject(holding, 30000), WAIT_OBJECT_0) << "the walk thread did not start";
}
}  // namespace

TEST(WalkQueue, StepsRunInTheOrderAskedFor) {
  struct Row {
    const char* name;
    bool busy;  // a walk holds the queue's thread when the steps are asked for
    std::vector<std::string> expected;
    bool stepsOnCaller;  // the one-file steps ran on the caller's thread
  };
  const Row rows[] = {
      {"idle: a one-file step runs at once, on the caller's thread", false, {"step 1", "walk 2", "step 3"}, false},
      {"busy: every step waits for what was asked before it", true,
       {"held", "step 1", "walk 2", "step 3"}, false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    CWalkQueue q;
    Journal j;
    HANDLE gate = EventCreate(true), holding = EventCreate(true);
    if (r.busy) Hold(q, j, gate, holding);
    const DWORD caller = GetCurrentThreadId();
    q.RunOrQueue([&j] { j.Note("step 1"); });
    if (!r.busy) {
      std::lock_guard<std::mutex> hold(j.lock);
      ASSERT_EQ(j.ran, std::vector<std::string>{"step 1"}) << "not run at once";
      EXPECT_EQ(j.threads[0], caller);
    }
    q.Queue([&j] { j.Note("walk 2"); });
    q.RunOrQueue([&j] { j.Note("step 3"); });
    SetEvent(gate);
    ASSERT_TRUE(q.WaitIdle(30000));
    EXPECT_EQ(j.ran, r.expected);
    for (size_t i = 0; i < j.ran.size(); ++i) {
      if (j.ran[i] == "step 3") {
        EXPECT_NE(j.threads[i], caller) << "asked for behind a walk, it ran on the caller's thread";
      }
    }
    q.Stop(0, 5000, 0, ThreadStopLog());
    EventClose(&gate);
    EventClose(&holding);
  }
}

TEST(WalkQueue, WhatWasAskedBeforeTheStopIsCarriedOutInItsGrace) {
  CWalkQueue q;
  Journal j;
  HANDLE gate = EventCreate(true), holding = EventCreate(true);
  Hold(q, j, gate, holding);
  q.Queue([&j] { j.Note("asked before"); });
  q.BeginStop(60000);
  EXPECT_TRUE(q.Stopping());
  EXPECT_FALSE(q.PastGrace());
  q.Queue([&j] { j.Note("asked after"); });
  q.RunOrQueue([&j] { j.Note("step asked after"); });
  SetEvent(gate);
  EXPECT_TRUE(q.Stop(60000, 30000, 0, ThreadStopLog()));
  EXPECT_EQ(j.ran, (std::vector<std::string>{"held", "asked before"}));
  EventClose(&gate);
  EventClose(&holding);
}

TEST(WalkQueue, PastItsGraceTheStopDropsWhatWaitsAndGivesUpAWalkThatDoesNotEnd) {
  // Let go with its thread, as a stop that gives a thread up leaves what it uses.
  CWalkQueue& q = *new CWalkQueue;
  Journal& j = *new Journal;
  HANDLE gate = EventCreate(true), holding = EventCreate(true);
  Hold(q, j, gate, holding);
  q.Queue([&j] { j.Note("waiting"); });
  EXPECT_FALSE(q.WaitIdle(0));
  EXPECT_FALSE(q.Stop(0, 200, 0, ThreadStopLog())) << "a walk that does not end was waited for to its end";
  EXPECT_TRUE(q.PastGrace());
  SetEvent(gate);  // the walk left running ends; nothing else starts
  ASSERT_TRUE(q.WaitIdle(30000));
  std::lock_guard<std::mutex> hold(j.lock);
  EXPECT_EQ(j.ran, std::vector<std::string>{"held"});
  EventClose(&holding);
  // gate stays open for the thread let go: it may still be on its way out.
}
