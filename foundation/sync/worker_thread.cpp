// CWorkerThread: start and bounded stop of a worker thread.
#include "foundation/sync/worker_thread.h"

#include "foundation/check/orchard_assert.h"

namespace {
// Counted across every worker of the program; the counter is atomic because stops can run on
// several threads at once.
std::atomic<int> g_threadsLeft{0};

// A null writer or a null line writes nothing; the pool's second pass relies on this, since it
// passes a null `waiting`.
void WriteStopLine(const ThreadStopLog& log, int level, const char* line) {
  if (log.write != nullptr && line != nullptr) log.write(level, line);
}
}  // namespace

void NoteThreadLeftRunning() { ++g_threadsLeft; }
int ThreadsLeftRunning() { return g_threadsLeft.load(); }

bool CWorkerThread::Start(ThreadProc procedure, void* argument) {
  if (HandlePresent(thread_.load())) return false;
  HANDLE stop = stop_.load();
  if (!HandlePresent(stop)) stop = EventCreate(true);
  if (!HandlePresent(stop)) return false;
  // The event is reset and stopping_ cleared before the thread starts, so a restarted thread does
  // not read the previous stop.
  EventSet(stop, false);
  stopping_ = false;
  stop_ = stop;
  HANDLE thread = ThreadStart(procedure, argument);
  // When the thread cannot start, the new event is closed and stop_ cleared, so nothing is left
  // behind.
  if (!HandlePresent(thread)) {
    stop_ = nullptr;
    EventClose(&stop);
    return false;
  }
  thread_ = thread;
  return true;
}

void CWorkerThread::RequestStop() {
  // stopping_ is set first: once Stop clears stop_, a thread that was let go still gets true from
  // StopRequested.
  stopping_ = true;
  EventSet(stop_.load(), true);
}

bool CWorkerThread::StopRequested(DWORD ms) const {
  if (stopping_.load()) return true;
  const HANDLE stop = stop_.load();
  return HandlePresent(stop) && EventWait(stop, ms);
}

bool CWorkerThread::IsCurrentThread() const {
  const HANDLE thread = thread_.load();
  return HandlePresent(thread) && GetThreadId(thread) == GetCurrentThreadId();
}

void CWorkerThread::EndOnOwnThread() {
  ORCHARD_ASSERT(IsCurrentThread());
  stopping_ = true;
  // The exchanges take each handle out exactly once, so Running and StopEvent read null
  // afterwards.
  HANDLE thread = thread_.exchange(nullptr);
  HANDLE stop = stop_.exchange(nullptr);
  ThreadClose(&thread);
  EventClose(&stop);
}

bool CWorkerThread::Stop(DWORD firstWaitMs, DWORD laterWaitMs, const ThreadStopLog& log) {
  RequestStop();
  HANDLE thread = thread_.load();
  HANDLE stop = stop_.load();
  // A worker that was never started only drops its event, and the result is true.
  if (!HandlePresent(thread)) {
    stop_ = nullptr;
    EventClose(&stop);
    return true;
  }
  bool ended = ThreadWait(thread, firstWaitMs);
  if (!ended && laterWaitMs != 0) {
    WriteStopLine(log, 1, log.waiting);
    ended = ThreadWait(thread, laterWaitMs);
  }
  // Both members are cleared either way. For example, Stop(20, 100, log) on a thread that runs on
  // waits 20 ms, logs `waiting`, waits 100 ms more, then logs level 3, adds one to the count and
  // leaves both handles open.
  thread_ = nullptr;
  stop_ = nullptr;
  if (!ended) {
    WriteStopLine(log, 3, log.leftRunning);
    NoteThreadLeftRunning();
    return false;
  }
  ThreadClose(&thread);
  EventClose(&stop);
  return true;
}
