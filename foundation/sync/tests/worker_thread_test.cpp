// CWorkerThread: start, stop within the wait, and a thread that outlives it.
#include "foundation/sync/worker_thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

namespace {

struct Job {
  CWorkerThread worker;
  DWORD lingerMs = 0;                 // how long the thread goes on after the stop
  HANDLE done = EventCreate(true);    // set by the thread as its last step
  std::atomic<DWORD> waitAfterStop{0xFFFFFFFF};
  std::atomic<bool> stopSeenAfter{false};  // StopRequested, asked again after the linger
  std::atomic<int> steps{0};
  std::atomic<bool> started{false};  // the thread has its stop event
  ~Job() { EventClose(&done); }
  // A stop that is to outlive its wait: the thread must be running by then,
  // not still waiting for its first time slice (it would find no event).
  void WaitStarted() {
    while (!started.load()) Sleep(1);
  }
};

unsigned __stdcall JobThread(void* p) {
  auto* job = static_cast<Job*>(p);
  HANDLE stop = job->worker.StopEvent();
  job->started = true;
  while (!job->worker.StopRequested(10)) ++job->steps;
  Sleep(job->lingerMs);
  // A thread that outlived its owner's wait still uses its event.
  job->waitAfterStop = WaitForSingleObject(stop, 0);
  job->stopSeenAfter = job->worker.StopRequested(0);
  EventSet(job->done, true);
  return 0;
}

TEST(CWorkerThread, StopWithinTheWaitClosesHandles) {
  Job job;
  ASSERT_TRUE(job.worker.Start(JobThread, &job));
  EXPECT_TRUE(job.worker.Running());
  EXPECT_FALSE(job.worker.Start(JobThread, &job)) << "already running";
  EXPECT_TRUE(job.worker.Stop(10000));
  EXPECT_FALSE(job.worker.Running());
  EXPECT_EQ(job.worker.StopEvent(), nullptr);
  EXPECT_EQ(job.waitAfterStop.load(), WAIT_OBJECT_0);
}

TEST(CWorkerThread, ThreadOutlivingTheWaitKeepsItsHandles) {
  Job job;
  job.lingerMs = 500;
  ASSERT_TRUE(job.worker.Start(JobThread, &job));
  HANDLE stop = job.worker.StopEvent();
  job.WaitStarted();
  EXPECT_FALSE(job.worker.Stop(50)) << "the thread is still running";
  EXPECT_FALSE(job.worker.Running());
  EXPECT_EQ(job.worker.StopEvent(), nullptr);
  ASSERT_TRUE(EventWait(job.done, 10000));
  EXPECT_EQ(job.waitAfterStop.load(), WAIT_OBJECT_0) << "its stop event must still be open";
  EXPECT_EQ(WaitForSingleObject(stop, 0), WAIT_OBJECT_0);
  CloseHandle(stop);
}

// A thread let go after its wait goes on looking at StopRequested: it must
// still read "stop", or it would work on while the program shuts down.
TEST(CWorkerThread, AThreadLetGoStillSeesTheStop) {
  Job job;
  job.lingerMs = 300;
  ASSERT_TRUE(job.worker.Start(JobThread, &job));
  HANDLE stop = job.worker.StopEvent();
  job.WaitStarted();
  EXPECT_FALSE(job.worker.Stop(20));
  ASSERT_TRUE(EventWait(job.done, 10000));
  EXPECT_TRUE(job.stopSeenAfter.load());
  CloseHandle(stop);
}

TEST(CWorkerThread, StopsWhenNeverStartedAndStartsAgain) {
  Job job;
  EXPECT_TRUE(job.worker.Stop(10));
  ASSERT_TRUE(job.worker.Start(JobThread, &job));
  EXPECT_TRUE(job.worker.Stop(10000));
  EventSet(job.done, false);
  job.waitAfterStop = 0xFFFFFFFF;
  ASSERT_TRUE(job.worker.Start(JobThread, &job)) << "a stopped worker starts again";
  EXPECT_FALSE(job.worker.StopRequested(0));
  EXPECT_TRUE(job.worker.Stop(10000));
  EXPECT_EQ(job.waitAfterStop.load(), WAIT_OBJECT_0);
}

// The lines a bounded stop wrote, as "level:text".
std::vector<std::string> g_stopLines;
void RecordStopLine(int level, const char* line) { g_stopLines.push_back(std::to_string(level) + ":" + line); }

TEST(CWorkerThread, BoundedStopLogsItsWaitAndAThreadLeftRunning) {
  const ThreadStopLog log{RecordStopLine, "waiting", "left running"};
  struct Row {
    const char* name;
    DWORD lingerMs, firstMs, laterMs;
    bool stopped;
    std::vector<std::string> lines;
  } rows[] = {
      {"ends within the first wait", 0, 10000, 5000, true, {}},
      {"ends within the second wait", 300, 20, 10000, true, {"1:waiting"}},
      {"outlives both waits", 1500, 20, 100, false, {"1:waiting", "3:left running"}},
      {"outlives a single wait", 800, 20, 0, false, {"3:left running"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    g_stopLines.clear();
    Job job;
    job.lingerMs = row.lingerMs;
    ASSERT_TRUE(job.worker.Start(JobThread, &job));
    const int leftBefore = ThreadsLeftRunning();
    HANDLE stop = job.worker.StopEvent();
    EXPECT_EQ(job.worker.Stop(row.firstMs, row.laterMs, log), row.stopped);
    EXPECT_EQ(g_stopLines, row.lines);
    EXPECT_EQ(ThreadsLeftRunning() - leftBefore, row.stopped ? 0 : 1);
    EXPECT_FALSE(job.worker.Running());
    ASSERT_TRUE(EventWait(job.done, 10000));
    EXPECT_TRUE(job.stopSeenAfter.load()) << "the thread still sees that it was asked to stop";
    if (!row.stopped) CloseHandle(stop);  // let go by the worker; the test ends what it started
  }
}

TEST(CWorkerThread, RequestStopEndsTheThreadForALaterStop) {
  Job job;
  ASSERT_TRUE(job.worker.Start(JobThread, &job));
  job.worker.RequestStop();
  ASSERT_TRUE(ThreadWait(job.worker.Thread(), 10000));
  EXPECT_TRUE(job.worker.Running()) << "not collected before its Stop";
  EXPECT_TRUE(job.worker.Ended());
  EXPECT_TRUE(job.worker.Stop(0));
  EXPECT_FALSE(job.worker.Ended());
}

// A thread that frees its own owner as its last step: it cannot wait for
// itself, so it lets go of its handles and the owner goes without a Stop.
struct SelfEndingOwner {
  CWorkerThread worker;
};
struct SelfEnding {
  HANDLE ownerHandedOver = EventCreate(true);
  HANDLE ownerGone = EventCreate(true);
  std::atomic<bool> currentOnThread{false};
  std::atomic<bool> runningAfter{true};
  std::atomic<bool> eventAfter{true};
  ~SelfEnding() {
    EventClose(&ownerHandedOver);
    EventClose(&ownerGone);
  }
};
SelfEnding* g_selfEnding = nullptr;

unsigned __stdcall SelfEndingThread(void* p) {
  auto* owner = static_cast<SelfEndingOwner*>(p);
  EventWait(g_selfEnding->ownerHandedOver, INFINITE);
  // The stop is asked on this thread, as a callback asks it: a stop asked from
  // another thread could still be touching the owner as this thread frees it.
  owner->worker.RequestStop();
  while (!owner->worker.StopRequested(10)) {
  }
  g_selfEnding->currentOnThread = owner->worker.IsCurrentThread();
  owner->worker.EndOnOwnThread();
  g_selfEnding->runningAfter = owner->worker.Running();
  g_selfEnding->eventAfter = owner->worker.StopEvent() != nullptr;
  delete owner;
  EventSet(g_selfEnding->ownerGone, true);
  return 0;
}

TEST(CWorkerThread, AThreadEndingItsOwnerLetsGoWithoutWaitingForItself) {
  SelfEnding seen;
  g_selfEnding = &seen;
  const int leftBefore = ThreadsLeftRunning();
  auto* owner = new SelfEndingOwner;
  ASSERT_TRUE(owner->worker.Start(SelfEndingThread, owner));
  EXPECT_FALSE(owner->worker.IsCurrentThread()) << "the starting thread is not the worker";
  EventSet(seen.ownerHandedOver, true);  // the owner is the thread's from here on
  ASSERT_TRUE(EventWait(seen.ownerGone, 10000));
  EXPECT_TRUE(seen.currentOnThread.load());
  EXPECT_FALSE(seen.runningAfter.load()) << "collected by its own end";
  EXPECT_FALSE(seen.eventAfter.load());
  EXPECT_EQ(ThreadsLeftRunning(), leftBefore) << "nothing was left running";
  g_selfEnding = nullptr;
}

}  // namespace
