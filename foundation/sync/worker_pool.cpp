// CWorkerPool: start and bounded stop of a pool of workers.
#include "foundation/sync/worker_pool.h"

#include <new>

namespace {

// What a new worker's thread starts from; it frees it at once.
struct PoolStart {
  PoolWorkerProc procedure;
  void* argument;
  const CWorkerThread* worker;
};

unsigned __stdcall PoolEntry(void* p) {
  const PoolStart start = *static_cast<PoolStart*>(p);
  delete static_cast<PoolStart*>(p);
  // Set before the thread was started.
  start.procedure(start.argument, start.worker->StopEvent());
  return 0;
}

}  // namespace

bool CWorkerPool::Add(PoolWorkerProc procedure, void* argument) {
  std::unique_ptr<CWorkerThread> worker(new (std::nothrow) CWorkerThread);
  if (!worker) return false;
  PoolStart* start = new (std::nothrow) PoolStart{procedure, argument, worker.get()};
  if (!start) return false;
  if (!worker->Start(PoolEntry, start)) {
    delete start;  // no thread to take it
    return false;
  }
  workers_.push_back(std::move(worker));
  return true;
}

bool CWorkerPool::WaitAll(DWORD ms) const {
  const DWORD begin = GetTickCount();
  for (const auto& w : workers_) {
    const DWORD spent = GetTickCount() - begin;
    if (!ThreadWait(w->Thread(), spent < ms ? ms - spent : 0)) return false;
  }
  return true;
}

bool CWorkerPool::Stop(DWORD firstWaitMs, DWORD laterWaitMs, const ThreadStopLog& log) {
  // All of them at once: each ends at its own pace, and the waits overlap.
  for (const auto& w : workers_) w->RequestStop();
  bool ended = WaitAll(firstWaitMs);
  if (!ended && laterWaitMs != 0) {
    if (log.write != nullptr && log.waiting != nullptr) log.write(1, log.waiting);
    ended = WaitAll(laterWaitMs);
  }
  // The waiting is over: collect each worker, or log it and let it go.
  const ThreadStopLog left{log.write, nullptr, log.leftRunning};
  bool all = true;
  for (auto& w : workers_) {
    if (w->Stop(0, 0, left)) continue;
    all = false;
    static_cast<void>(w.release());  // its thread may not have read it yet: it stays
  }
  workers_.clear();
  return all;
}
