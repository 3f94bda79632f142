// The publish manager's walks, one at a time in the order asked for.
#include "server/publish/walk_queue.h"

#include "foundation/log/server_logs.h"

// The condition variable is set up before any thread can sleep on it.
CWalkQueue::CWalkQueue() { InitializeConditionVariable(&changed_); }

CWalkQueue::~CWalkQueue() {
  // An owner that never stopped the queue gets no grace: waiting walks are dropped, and the thread
  // is waited for 3000 ms, then left running if it has not ended.
  if (worker_.Running()) Stop(0, 3000, 0, ThreadStopLog());
}

void CWalkQueue::Queue(Walk walk) {
  CLockGuard guard(lock_);
  if (stopping_) return;
  // The thread starts on the first queued walk; if it cannot start, the walk is logged and
  // dropped.
  if (!worker_.Running() && !worker_.Start(WalkThread, this)) {
    WriteLog(&g_MainLog, 3, "PublishPath - walk thread not started");
    return;
  }
  walks_.push_back(std::move(walk));
  WakeAllConditionVariable(&changed_);
}

void CWalkQueue::RunOrQueue(Walk walk) {
  {
    CLockGuard guard(lock_);
    // busy_ is set before the lock is let go, so the walk thread starts nothing alongside this
    // walk; the lock is released while the walk runs.
    if (!stopping_ && !busy_ && walks_.empty()) {
      busy_ = true;
      guard.Leave();
      walk();
      guard.Enter();
      Done();
      return;
    }
  }
  Queue(std::move(walk));
}

void CWalkQueue::Done() {
  busy_ = false;
  WakeAllConditionVariable(&changed_);
}

bool CWalkQueue::WaitIdle(DWORD ms) {
  const ULONGLONG end = GetTickCount64() + ms;
  CLockGuard guard(lock_);
  while (busy_ || !walks_.empty()) {
    const ULONGLONG now = GetTickCount64();
    if (now >= end) return false;
    lock_.SleepOn(changed_, DWORD(end - now));
  }
  return true;
}

void CWalkQueue::BeginStop(DWORD graceMs) {
  CLockGuard guard(lock_);
  if (stopping_) return;
  stopping_ = true;
  graceEnd_ = GetTickCount64() + graceMs;
  WakeAllConditionVariable(&changed_);
}

bool CWalkQueue::Stopping() const {
  CLockGuard guard(lock_);
  return stopping_;
}

bool CWalkQueue::PastGraceLocked() const { return stopping_ && GetTickCount64() >= graceEnd_; }

bool CWalkQueue::PastGrace() const {
  CLockGuard guard(lock_);
  return PastGraceLocked();
}

bool CWalkQueue::Stop(DWORD graceMs, DWORD waitMs, DWORD laterWaitMs, const ThreadStopLog& log) {
  BeginStop(graceMs);
  return worker_.Stop(waitMs, laterWaitMs, log);
}

unsigned __stdcall CWalkQueue::WalkThread(void* self) {
  static_cast<CWalkQueue*>(self)->WalkLoop();
  return 0;
}

void CWalkQueue::WalkLoop() {
  for (;;) {
    Walk walk;
    {
      CLockGuard guard(lock_);
      for (;;) {
        // The loop ends once stopping, when nothing waits or the grace is over; the walks still
        // waiting are dropped, and WaitIdle waiters are woken.
        if (stopping_ && (walks_.empty() || PastGraceLocked())) {
          walks_.clear();  // what the grace did not reach
          WakeAllConditionVariable(&changed_);
          return;
        }
        if (!busy_ && !walks_.empty()) break;
        const ULONGLONG now = GetTickCount64();
        // Once stopping, it sleeps only until the grace ends: with graceEnd_ 1000 and now 800 it
        // sleeps 200 ms and then checks again.
        lock_.SleepOn(changed_, !stopping_ ? INFINITE : graceEnd_ > now ? DWORD(graceEnd_ - now) : 0);
      }
      walk = std::move(walks_.front());
      walks_.pop_front();
      busy_ = true;
    }
    walk();
    CLockGuard guard(lock_);
    Done();
  }
}
