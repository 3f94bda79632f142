// CWalkQueue: the publish manager's walks over files (publishing or cancelling
// a directory, the watcher's finds, one file), carried out one at a time in
// the order they were asked for. A walk over a directory runs on the queue's
// own thread, so that the command that asked for it is answered at once
// whatever the directory's size; a step on one file runs on the caller's
// thread when nothing waits, and otherwise after what was asked before it.
#pragma once
#include <windows.h>

#include <deque>
#include <functional>

#include "foundation/sync/locks.h"
#include "foundation/sync/worker_thread.h"

class CWalkQueue {
 public:
  using Walk = std::function<void()>;
  CWalkQueue();
  // The owner stops the queue before it goes; one that did not is stopped here.
  ~CWalkQueue();
  CWalkQueue(const CWalkQueue&) = delete;
  CWalkQueue& operator=(const CWalkQueue&) = delete;

  // Runs walk on the queue's thread (started on first use) after every walk
  // asked for before it. Nothing is taken once the queue is stopping.
  void Queue(Walk walk);
  // Runs walk on the caller's thread when no walk waits or runs; else as Queue.
  void RunOrQueue(Walk walk);
  // True once no walk waits or runs, within ms.
  bool WaitIdle(DWORD ms);
  // From now on nothing more is taken; what was asked for before is still
  // carried out for graceMs (a command answered is not lost to the stop),
  // then the walks not begun are dropped and the running one sees PastGrace.
  void BeginStop(DWORD graceMs);
  bool Stopping() const;
  // The stop's grace has run out: a walk ends at its next step.
  bool PastGrace() const;
  // BeginStop (graceMs unless begun), then waits for the thread: waitMs, then
  // laterWaitMs more; one still running is logged and left running. True
  // when it ended.
  bool Stop(DWORD graceMs, DWORD waitMs, DWORD laterWaitMs, const ThreadStopLog& log);

 private:
  static unsigned __stdcall WalkThread(void* self);
  void WalkLoop();
  void Done();  // under lock_: a walk ended
  bool PastGraceLocked() const;

  mutable CLock lock_;  // the fields below
  CONDITION_VARIABLE changed_;
  std::deque<Walk> walks_;
  bool busy_ = false;  // a walk runs, on the queue's thread or a caller's
  bool stopping_ = false;
  ULONGLONG graceEnd_ = 0;  // GetTickCount64 once stopping
  CWorkerThread worker_;
};
