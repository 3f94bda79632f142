// CWorkerPool: a pool of like workers, each a CWorkerThread with a stop event
// of its own, stopped together with one bounded wait. A worker that outlives
// the wait is logged and left running, as CWorkerThread leaves one.
#pragma once
#include <windows.h>

#include <memory>
#include <vector>

#include "foundation/sync/worker_thread.h"

// A pool worker's procedure: the pool's argument and the worker's own stop
// event, which stays open for a worker that is left running.
using PoolWorkerProc = void (*)(void* argument, HANDLE stop);

class CWorkerPool {
 public:
  CWorkerPool() = default;
  ~CWorkerPool() = default;  // the owner stops the workers before it goes
  CWorkerPool(const CWorkerPool&) = delete;
  CWorkerPool& operator=(const CWorkerPool&) = delete;

  // Starts one more worker; false when it could not be started.
  bool Add(PoolWorkerProc procedure, void* argument);
  // Workers started and not yet collected by a Stop.
  int Count() const { return int(workers_.size()); }

  // Sets every worker's stop event, then waits for them all: firstWaitMs in
  // all, then (logging `waiting` once) laterWaitMs more. The ended ones are
  // collected; each one still running is logged as left running, counted,
  // and let go with its handles. True when every worker ended. The pool is
  // empty afterwards either way.
  bool Stop(DWORD firstWaitMs, DWORD laterWaitMs, const ThreadStopLog& log);

 private:
  bool WaitAll(DWORD ms) const;

  std::vector<std::unique_ptr<CWorkerThread>> workers_;
};
