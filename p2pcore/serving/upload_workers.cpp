// Upload workers: the queues, the worker loop and the reads they start; the
// completions that answer them are in upload_answers.cpp.
#include "p2pcore/serving/upload_workers.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

#include "foundation/check/orchard_assert.h"
#include "p2pcore/library/log.h"
#include "p2pcore/library/statistics.h"
#include "p2pcore/serving/peer_commands.h"
#include "p2pcore/serving/upload_answers.h"
#include "p2pcore/shares/share_list.h"
#include "p2pcore/util/async_reads.h"
#include "p2pcore/util/thread_name.h"

namespace p2p {

namespace {

constexpr DWORD kFinishReadsMs = 5000;
constexpr DWORD kIdleWaitMs = 100;
// A worker that stops first waits up to kFinishReadsMs for its reads.
constexpr DWORD kStopWaitMs = kFinishReadsMs + 5000;
constexpr DWORD kStopLaterWaitMs = 20000;

// The lines of the workers' stop, among the library's own: a worker left
// running is an error to see at any log level.
void write_stop_line(int level, const char* line) { P2P_LOG(level >= 3 ? 9 : 4, "%s", line); }
const ThreadStopLog kStopLines{write_stop_line, "upload_task_mgr::stop_threads, waiting for the upload threads to end",
                               "upload_task_mgr::stop_threads, an upload thread did not end in time; it is left running"};

// Who a waiting read is for: one peer may not fill the queue alone.
uint64_t peer_key(const tcp_upload_request& r) { return uint64_t(r.socket) | (1ull << 63); }

}  // namespace

// Everything one wake takes from the queues.
struct upload_task_mgr::batch {
  std::vector<udp_block_request> udp_blocks;
  std::vector<udp_verify_request> udp_verifies;
  std::vector<udp_command> udp_commands;
  std::vector<tcp_request_ptr> tcp_commands;
  std::vector<tcp_request_ptr> tcp_blocks;
  std::vector<tcp_request_ptr> tcp_verifies;
};

upload_task_mgr::upload_task_mgr() { InitializeConditionVariable(&work_); }

upload_task_mgr* get_upload_task_mgr() {
  static upload_task_mgr* m = new (std::nothrow) upload_task_mgr;
  return m;
}

bool upload_task_mgr::start_threads(int count) {
  if (workers_.Count() || inline_) return true;
  {
    CLockGuard h(lock_);
    wake_ = EventCreate(false);
    stopping_ = false;
    udp_commands_.reserve(2565);
  }
  P2P_LOG(4, "create upload thread %d", count);
  prepare_peer_answers();
  // At most 64 workers; 0 serves every request on the queuing thread.
  count = std::min(std::max(count, 0), 64);
  inline_ = count == 0;
  for (int i = 0; i < count; ++i) {
    if (i >= 2) Sleep(100);
    if (!workers_.Add(worker_entry, this)) break;
  }
  return true;
}

bool upload_task_mgr::stop_threads() {
  {
    CLockGuard h(lock_);
    stopping_ = true;
    WakeAllConditionVariable(&work_);
  }
  const bool ended = workers_.Stop(kStopWaitMs, kStopLaterWaitMs, kStopLines);
  inline_ = false;
  HANDLE wake;
  {
    CLockGuard h(lock_);
    wake = wake_;
    wake_ = nullptr;
  }
  // A worker left running still waits on it: it stays open for that worker.
  if (ended) EventClose(&wake);
  // Requests still queued were never started: they go with the stop.
  {
    batch rest;
    take(rest, true);
  }
  std::vector<grant_queue::waiter> waited;
  {
    CLockGuard h(lock_);
    grant_queue::waiter w;
    while (waiting_.take(&w)) waited.push_back(w);
    waiting_count_ = 0;
  }
  for (const grant_queue::waiter& w : waited) free_waiting(w);
  return ended;
}

void upload_task_mgr::worker_entry(void* self, HANDLE stop) { static_cast<upload_task_mgr*>(self)->worker(stop); }

void upload_task_mgr::worker(HANDLE stop) {
  set_thread_name("p2p_upload");
  started_ = true;
  const HANDLE events[2] = {wake_, stop};
  batch b;
  for (;;) {
    if (reads_in_flight_here() == 0 && !waiting_count_) {
      // No completion of ours can come: wait for work on the condition
      // variable, whose wake costs no round trip through the wineserver
      // (the event's does, twice per request).
      bool stop = false, got = false;
      {
        CLockGuard h(lock_);
        if (!stopping_ && !has_work_locked()) {
          ++sleepers_;
          lock_.SleepOn(work_, kIdleWaitMs);
          --sleepers_;
        }
        stop = stopping_;
        got = !stop && has_work_locked();
        if (got) take_locked(b, false);
      }
      if (stop) break;
      if (got) run(b);
      continue;
    }
    // Read completions run inside this alertable wait, on the worker that
    // issued them. While reads wait for the speed limiter the wait is short:
    // the window frees bytes every millisecond.
    const DWORD r = WaitForMultipleObjectsEx(2, events, FALSE, waiting_count_ ? 10 : 100, TRUE);
    if (r == WAIT_OBJECT_0 + 1) break;
    if (waiting_count_) serve_waiting();
    if (r != WAIT_OBJECT_0) continue;
    take(b, false);
    run(b);
  }
  // Reads this worker started complete only in its own alertable waits: they
  // are waited for (a few seconds at most), so none is lost with the thread.
  finish_reads_here();
}

void upload_task_mgr::finish_reads_here() {
  const DWORD start = GetTickCount();
  while (reads_in_flight_here() > 0 && GetTickCount() - start < kFinishReadsMs) SleepEx(50, TRUE);
  run_completions();
}

void upload_task_mgr::take(batch& b, bool all) {
  CLockGuard h(lock_);
  take_locked(b, all);
}

bool upload_task_mgr::has_work_locked() const {
  ORCHARD_ASSERT(lock_.HeldByThisThread());
  return !udp_blocks_.empty() || !udp_verifies_.empty() || !udp_commands_.empty() || !tcp_commands_.empty() ||
         !tcp_blocks_.empty() || !tcp_verifies_.empty();
}

void upload_task_mgr::take_locked(batch& b, bool all) {
  ORCHARD_ASSERT(lock_.HeldByThisThread());
  wake_pending_ = false;
  b.udp_blocks.swap(udp_blocks_);
  b.udp_verifies.swap(udp_verifies_);
  b.udp_commands.swap(udp_commands_);
  b.tcp_commands.swap(tcp_commands_);
  b.tcp_verifies.swap(tcp_verifies_);
  // A TCP block request is a whole piece to encipher and send: one per wake,
  // and the next worker is woken for the rest, so that a burst of peers'
  // pieces is served on as many workers as there are pieces, not one after
  // the other on the worker that happened to wake.
  if (all || tcp_blocks_.size() <= 1) {
    b.tcp_blocks.swap(tcp_blocks_);
  } else {
    b.tcp_blocks.push_back(std::move(tcp_blocks_.front()));
    tcp_blocks_.erase(tcp_blocks_.begin());
    signal_locked();
  }
}

// One signal wakes one worker, which clears it when it takes; a second
// signal before then would only wake a worker to find nothing.
void upload_task_mgr::signal_locked() {
  ORCHARD_ASSERT(lock_.HeldByThisThread());
  // A worker asleep on the condition variable takes it; the event is for
  // those in their alertable wait, with reads of their own to complete.
  if (sleepers_ > 0) {
    WakeConditionVariable(&work_);
    return;
  }
  if (wake_pending_ || !wake_) return;
  wake_pending_ = true;
  SetEvent(wake_);
}

void upload_task_mgr::run(batch& b) {
  for (tcp_request_ptr& r : b.tcp_blocks) run_tcp_block(std::move(r));
  for (tcp_request_ptr& r : b.tcp_verifies) run_tcp_verify(std::move(r));
  for (tcp_request_ptr& r : b.tcp_commands) run_tcp_command(std::move(r));
  for (const udp_block_request& r : b.udp_blocks) run_udp_block(r);
  for (const udp_verify_request& r : b.udp_verifies) run_udp_verify(r);
  for (const udp_command& c : b.udp_commands) run_deferred_udp_command(c);
  b.tcp_blocks.clear();
  b.tcp_verifies.clear();
  b.tcp_commands.clear();
  b.udp_blocks.clear();
  b.udp_verifies.clear();
  b.udp_commands.clear();
}

// With no workers the request runs at once on the queuing thread.
template <class Item, class Run>
bool upload_task_mgr::enqueue(std::vector<Item>& queue, Item item, Run run) {
  if (inline_) {
    run(std::move(item));
    return true;
  }
  CLockGuard h(lock_);
  queue.push_back(std::move(item));
  signal_locked();
  return true;
}

bool upload_task_mgr::queue_udp_block_request(const udp_block_request& r) {
  return enqueue(udp_blocks_, r, run_udp_block);
}

bool upload_task_mgr::queue_udp_verify_request(const udp_verify_request& r) {
  return enqueue(udp_verifies_, r, run_udp_verify);
}

bool upload_task_mgr::queue_udp_command(udp_command c) {
  return enqueue(udp_commands_, std::move(c), run_deferred_udp_command);
}

bool upload_task_mgr::queue_tcp_command(tcp_request_ptr r) {
  return enqueue(tcp_commands_, std::move(r), run_tcp_command);
}

bool upload_task_mgr::queue_tcp_block_request(tcp_request_ptr r) {
  return enqueue(tcp_blocks_, std::move(r), run_tcp_block);
}

bool upload_task_mgr::queue_tcp_verify_request(tcp_request_ptr r) {
  return enqueue(tcp_verifies_, std::move(r), run_tcp_verify);
}

void upload_task_mgr::run_completions() {
  while (SleepEx(0, TRUE) == WAIT_IO_COMPLETION) {
  }
}

void upload_task_mgr::run_udp_block(const udp_block_request& r) {
  stat_add_read_counter(&read_counter_set::udp_blocks_queued, r.count);
  if (r.count == 0) return;
  upload_task_mgr* m = get_upload_task_mgr();
  const uint64_t limit = get_shareres_manager()->upload_limit_now();
  for (const BlockRun& run : split_runs(r.blocks, r.count)) {
    // A run larger than one window of the speed limit goes in runs that fit;
    // under a limit below one block it is refused as a whole.
    const uint32_t part =
        std::max<uint32_t>(upload_part_length(limit, run.count * kBlockBytes, kBlockBytes) / kBlockBytes, 1);
    for (uint32_t done = 0; done < run.count; done += part) {
      udp_run_ptr t(new (std::nothrow) udp_run);
      if (!t) return;
      t->user_id = r.user_id;
      t->ip = r.ip;
      t->port = r.port;
      std::memcpy(t->file_hash, r.file_hash, 16);
      t->first = run.first + done;
      t->count = std::min(part, run.count - done);
      t->arrival_ms = r.arrival_ms;
      t->wrapped = r.wrapped != 0;
      // Refused, it goes with t: the peer gets no answer and asks again.
      m->start_udp_run(t, false);
    }
  }
}

upload_task_mgr::paced upload_task_mgr::start_udp_run(udp_run_ptr& t, bool its_turn) {
  // A run no window can grant (the limit went down meanwhile) would wait forever, and all behind it.
  const uint64_t limit = get_shareres_manager()->upload_limit_now();
  if (limit && uint64_t(t->count) * kBlockBytes > limit) return paced::kRefused;
  const uint64_t peer = t->user_id;
  if (!its_turn && must_wait()) return park(t, kWaitingUdp, peer) ? paced::kWaiting : paced::kRefused;
  int refusal = 0;
  const udp_run& q = *t;
  // The completion may run, and free it, before the call returns.
  void* lent = lend(std::move(t));
  const int started = get_shareres_manager()->req_upload_data(
      q.file_hash, q.user_id, uint64_t(q.first) * kBlockBytes, q.count * kBlockBytes, sync_read_callback_new,
      reinterpret_cast<uintptr_t>(lent), 0, &refusal);
  if (started != 0) return paced::kStarted;
  t = take_back<udp_run>(lent);  // refused: no completion ran
  if (refusal != kRefusedBySpeedLimit) return paced::kRefused;
  if (its_turn) return paced::kWaiting;  // the caller puts it back first in line
  return park(t, kWaitingUdp, peer) ? paced::kWaiting : paced::kRefused;
}

void upload_task_mgr::run_udp_verify(const udp_verify_request& r) {
  udp_verify_read_ptr v(new (std::nothrow) udp_verify_read{r});
  if (!v) return;
  void* lent = lend(std::move(v));
  if (get_shareres_manager()->req_verify_data(r.request.file_hash, 0, r.request.start, uint32_t(r.request.length),
                                              sync_verify_read_callback_new, reinterpret_cast<uintptr_t>(lent), 0) == 0)
    take_back<udp_verify_read>(lent).reset();  // refused: no completion ran
}

void upload_task_mgr::run_tcp_block(tcp_request_ptr r) {
  int refusal = 0;
  if (get_upload_task_mgr()->start_tcp_part(r, false, &refusal) == paced::kRefused) refuse_tcp(std::move(r), refusal);
}

void upload_task_mgr::refuse_tcp(tcp_request_ptr r, int refusal) {
  P2P_LOG(9, "req_upload_data fail user id =[%llu] begin=[%llu]", (unsigned long long)r->user_id,
          (unsigned long long)r->read_start);
  // Over the speed limit (no room to wait) the peer comes back within a second; otherwise after a minute.
  choke_tcp(*r, r->request_id, refusal == kRefusedBySpeedLimit ? 1000 : kBackOffMs);
}

upload_task_mgr::paced upload_task_mgr::start_tcp_part(tcp_request_ptr& r, bool its_turn, int* refusal) {
  *refusal = 0;
  if (!its_turn && must_wait()) {
    if (park(r, kWaitingTcp, peer_key(*r))) return paced::kWaiting;
    *refusal = kRefusedBySpeedLimit;
    return paced::kRefused;
  }
  // Whole frames of 4096 bytes at a time when the piece is large for the limit's window.
  r->part = upload_part_length(get_shareres_manager()->upload_limit_now(), r->read_length, kBlockFrameData);
  if (r->part == 0 && r->read_length != 0) {
    *refusal = kRefusedBySpeedLimit;  // not one block fits a window
    return paced::kRefused;
  }
  r->send_time_ms = upload_now_ms();
  stat_add_read_counter(&read_counter_set::tcp_reads_queued, 1);
  const tcp_upload_request& q = *r;
  // The completion may run, and free it, before the call returns.
  void* lent = lend(std::move(r));
  const int started =
      get_shareres_manager()->req_upload_data(q.file_hash, q.user_id, q.read_start * kBlockBytes, q.part,
                                              sync_tcp_read_callback_new, reinterpret_cast<uintptr_t>(lent), 0, refusal);
  if (started != 0) return paced::kStarted;
  r = take_back<tcp_upload_request>(lent);  // refused: no completion ran
  if (*refusal != kRefusedBySpeedLimit) return paced::kRefused;
  if (its_turn || park(r, kWaitingTcp, peer_key(*r))) return paced::kWaiting;
  return paced::kRefused;
}

template <class T>
bool upload_task_mgr::park(std::unique_ptr<T>& request, uint8_t kind, uint64_t peer) {
  // The line holds it from here: a worker may take it out and run it at once.
  void* lent = lend(std::move(request));
  if (park_lent(lent, kind, peer)) return true;
  request = take_back<T>(lent);  // no room: still the caller's
  return false;
}

// Read without the lock: a request that slips past one being parked at the
// same moment costs nothing but its place in line.
bool upload_task_mgr::must_wait() { return waiting_count_ != 0; }

bool upload_task_mgr::park_lent(void* request, uint8_t kind, uint64_t peer) {
  void* pushed_out = nullptr;
  {
    CLockGuard h(lock_);
    // A UDP peer asks again for what does not come: its newest runs wait, not
    // its oldest. A TCP piece is waited for.
    if (!waiting_.park(request, kind, peer, kind == kWaitingUdp, &pushed_out)) return false;
    waiting_count_ = LONG(waiting_.size() + (serving_ ? 1 : 0));
  }
  take_back<udp_run>(pushed_out).reset();
  return true;
}

void upload_task_mgr::free_waiting(const grant_queue::waiter& w) {
  if (w.kind == kWaitingUdp)
    take_back<udp_run>(w.request).reset();
  else
    take_back<tcp_upload_request>(w.request).reset();
}

void upload_task_mgr::serve_waiting() {
  {
    CLockGuard h(lock_);
    if (serving_ || waiting_.empty()) return;
    serving_ = true;
  }
  for (;;) {
    grant_queue::waiter w;
    {
      CLockGuard h(lock_);
      if (!waiting_.take(&w)) break;
    }
    int refusal = 0;
    udp_run_ptr udp;
    tcp_request_ptr tcp;
    paced p;
    if (w.kind == kWaitingUdp) {
      udp = take_back<udp_run>(w.request);
      p = start_udp_run(udp, true);
    } else {
      tcp = take_back<tcp_upload_request>(w.request);
      p = start_tcp_part(tcp, true, &refusal);
    }
    if (p == paced::kWaiting) {
      // The window is full: first in line again, tried at the next wake.
      w.request = udp ? lend(std::move(udp)) : lend(std::move(tcp));
      CLockGuard h(lock_);
      waiting_.put_back(w);
      break;
    }
    // A refused UDP run goes with udp: the peer gets no answer and asks again.
    if (p == paced::kRefused && tcp) refuse_tcp(std::move(tcp), refusal);
  }
  CLockGuard h(lock_);
  serving_ = false;
  waiting_count_ = LONG(waiting_.size());
}

void upload_task_mgr::run_tcp_verify(tcp_request_ptr r) {
  r->send_time_ms = upload_now_ms();
  int refusal = 0;
  const tcp_upload_request& q = *r;
  void* lent = lend(std::move(r));
  if (get_shareres_manager()->req_verify_data(q.file_hash, q.user_id, q.verify.start, uint32_t(q.verify.length),
                                              tcp_verify_callback, reinterpret_cast<uintptr_t>(lent), 0,
                                              &refusal) != 0)
    return;
  r = take_back<tcp_upload_request>(lent);
  // Over the speed limit the peer comes back within a second, as for blocks.
  choke_tcp(*r, 0, refusal == kRefusedBySpeedLimit ? 1000 : kBackOffMs);
}

void upload_task_mgr::run_tcp_command(tcp_request_ptr r) {
  if (r->command == kTcpFinishRange) tcp_finish_range(*r);
}

}  // namespace p2p
