// Online TCP users: accept, receive, sweeps, the offline list and the pool.
#include "p2pcore/serving/online_users.h"

#include <algorithm>
#include <ctime>
#include <new>

#include "foundation/sync/locks.h"
#include "p2pcore/library/log.h"
#include "p2pcore/serving/online_user.h"
#include "p2pcore/shares/share_list.h"
#include "p2pcore/wire/online_session.h"

namespace p2p {

namespace {

// Idle user objects kept for new connections (each holds its 1 MiB buffer).
constexpr size_t kPoolKept = 16;
constexpr size_t kSweepOnlineAbove = 120;
constexpr size_t kReceiveBytes = 0x10000;


// The piece size in KiB blocks handed to each user on reset, never below 1: a cache block size of
// 1048576 gives 1024, and one under 1024 (say 512) divides to 0 and becomes 1.
uint32_t piece_blocks() {
  const uint32_t blocks = get_shareres_manager()->cache_block_size() / 1024;
  return blocks ? blocks : 1;
}

}  // namespace

online_user_manager::online_user_manager() {}

// Closes every online socket and empties all three lists; user objects still referenced elsewhere
// live on through those references.
online_user_manager::~online_user_manager() {
  close_all();
}

online_user_manager* get_online_user_manager() {
  // Built on the first call; the function-local static makes that creation happen once even with
  // concurrent callers, and the object is never deleted.
  static online_user_manager* m = new online_user_manager;
  return m;
}

void online_user_manager::close_socket(SOCKET s) {
  if (s != INVALID_SOCKET) closesocket(s);
}

// Called under lock_; reuses the most recently pooled object, else makes a new one given the
// manager's lock so it can assert its send lock is not taken under it. Returns null only when that
// allocation throws bad_alloc.
std::shared_ptr<online_user> online_user_manager::take_from_pool() {
  if (!pool_.empty()) {
    std::shared_ptr<online_user> u = std::move(pool_.back());
    pool_.pop_back();
    return u;
  }
  try {
    return std::make_shared<online_user>(&lock_);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

// A worker that still holds the user keeps it on the offline list instead.
void online_user_manager::give_to_pool(std::shared_ptr<online_user> u) {
  // A use count above 1 means another holder, such as a worker, still has it. Once the pool holds
  // 16, the object is dropped and freed with its last reference.
  if (u.use_count() > 1) {
    offline_.push_back(std::move(u));
    return;
  }
  if (pool_.size() < kPoolKept) pool_.push_back(std::move(u));
}

// Returns 1 when no user object can be had, 0 once the socket is registered; accept_from closes
// the socket on 1.
int online_user_manager::add_user(SOCKET s) {
  CLockGuard h(lock_);
  std::shared_ptr<online_user> u = take_from_pool();
  if (!u) return 1;
  // The socket takes what one user may have waiting, so answers rarely wait for a pass.
  int buffer = int(kOnlineSendBuffer);
  setsockopt(s, SOL_SOCKET, SO_SNDBUF, reinterpret_cast<const char*>(&buffer), sizeof buffer);
  u->reset(s, piece_blocks());
  online_[s] = std::move(u);
  return 0;
}

std::shared_ptr<online_user> online_user_manager::find_user(SOCKET s) {
  CLockGuard h(lock_);
  auto it = online_.find(s);
  return it == online_.end() ? nullptr : it->second;
}

// Moved to the offline list, not the pool, because a worker may still hold it; sweep_offline pools
// it once it times out unheld.
void online_user_manager::on_io_error(SOCKET s) {
  CLockGuard h(lock_);
  auto it = online_.find(s);
  if (it == online_.end()) return;
  std::shared_ptr<online_user> u = std::move(it->second);
  online_.erase(it);
  close_socket(s);
  u->set_bad();
  P2P_LOG(9, "TCP::the ioerror userid is %lld", (long long)u->user_id());
  offline_.push_back(std::move(u));
}

// Online plus offline users; pooled objects are not counted.
size_t online_user_manager::count_users() {
  CLockGuard h(lock_);
  P2P_LOG(9, "====== online user numbber[%d] =====", int(online_.size()));
  P2P_LOG(9, "====== offline user numbber[%d] =====", int(offline_.size()));
  return online_.size() + offline_.size();
}

// Copies sockets out under the lock so the select and recv loops run without it. Skips 0 and
// INVALID_SOCKET and stops at max or kMaxTcpSockets, whichever comes first.
size_t online_user_manager::collect_sockets(SOCKET* out, size_t max) {
  CLockGuard h(lock_);
  size_t n = 0;
  for (const auto& [s, u] : online_) {
    if (s == 0 || s == INVALID_SOCKET) continue;
    if (n >= max || n >= kMaxTcpSockets) {
      P2P_LOG(3, "TCP::ClientManager too many online=[%d]", int(online_.size()));
      break;
    }
    out[n++] = s;
  }
  return n;
}

// Users are looked at under the manager's lock and asked about their time-out
// after it is released: that takes each one's send lock, which no thread takes
// under the manager's. The objects live meanwhile by the references held here.
void online_user_manager::sweep_online() {
  const uint64_t now = online_now();
  std::vector<std::pair<SOCKET, std::shared_ptr<online_user>>> users;
  {
    CLockGuard h(lock_);
    // At most one pass every 5 seconds: with the last pass at 100, now 104 returns and 105
    // proceeds. The online list is scanned only above 120 users.
    if (now - last_online_sweep_ <= 4) return;
    last_online_sweep_ = now;
    if (online_.size() <= kSweepOnlineAbove) return;
    users.assign(online_.begin(), online_.end());
  }
  std::vector<SOCKET> timed_out;
  std::vector<const online_user*> which;
  for (const auto& [s, u] : users) {
    if (!u->is_timed_out(0)) continue;
    timed_out.push_back(s);
    which.push_back(u.get());
  }
  // Dropping these references lets give_to_pool's use-count check see only the map's own
  // reference.
  users.clear();  // the pool takes only objects nobody else holds
  CLockGuard h(lock_);
  for (size_t i = 0; i < timed_out.size(); ++i) {
    auto it = online_.find(timed_out[i]);
    // The socket number may now belong to a new user object; only the object found timed out is
    // closed.
    if (it == online_.end() || it->second.get() != which[i]) continue;  // gone meanwhile
    P2P_LOG(9, "TCP::Main the Online timeout userid is %lld", (long long)it->second->user_id());
    close_socket(it->first);
    std::shared_ptr<online_user> u = std::move(it->second);
    online_.erase(it);
    give_to_pool(std::move(u));
  }
}

void online_user_manager::sweep_offline() {
  const uint64_t now = online_now();
  std::vector<std::shared_ptr<online_user>> idle;
  {
    CLockGuard h(lock_);
    // At most one pass per distinct clock second.
    if (now == last_offline_sweep_) return;
    last_offline_sweep_ = now;
    // Those no read of a worker still holds; they stay listed while asked.
    for (const std::shared_ptr<online_user>& u : offline_)
      if (u.use_count() == 1) idle.push_back(u);
  }
  std::vector<std::shared_ptr<online_user>> done;
  for (std::shared_ptr<online_user>& u : idle)
    if (u->is_timed_out(1)) done.push_back(std::move(u));
  idle.clear();
  if (done.empty()) return;
  CLockGuard h(lock_);
  std::vector<std::shared_ptr<online_user>> keep;
  for (std::shared_ptr<online_user>& u : offline_) {
    // Held by the list and by done alone: no worker took it up meanwhile.
    const bool free = u.use_count() == 2 && std::find(done.begin(), done.end(), u) != done.end();
    if (!free) {
      keep.push_back(std::move(u));
      continue;
    }
    P2P_LOG(9, "TCP::Main the offline userid is %lld", (long long)u->user_id());
    // Past the 16-object cap it is neither kept nor pooled, so it is freed when done goes out of
    // scope.
    if (pool_.size() < kPoolKept) pool_.push_back(std::move(u));
  }
  offline_.swap(keep);
}

void online_user_manager::flush_and_reap() {
  std::vector<std::shared_ptr<online_user>> live;
  {
    CLockGuard h(lock_);
    for (auto it = online_.begin(); it != online_.end();) {
      // Users in any state but 2 are kept and flushed; those in state 2 are closed and moved to
      // the offline list.
      if (it->second->state() != 2) {
        live.push_back(it->second);
        ++it;
        continue;
      }
      P2P_LOG(9, "TCP::the ioerror userid is %lld", (long long)it->second->user_id());
      close_socket(it->first);
      offline_.push_back(std::move(it->second));
      it = online_.erase(it);
    }
  }
  // Outside the manager's lock: workers look users up while these send.
  for (const std::shared_ptr<online_user>& u : live) u->flush();
}

void online_user_manager::free_pool() {
  CLockGuard h(lock_);
  pool_.clear();
}

void online_user_manager::close_all() {
  CLockGuard h(lock_);
  for (auto& [s, u] : online_) {
    close_socket(s);
    u->set_bad();
  }
  online_.clear();
  offline_.clear();
  pool_.clear();
}

// Accepts until accept returns INVALID_SOCKET, handling every pending connection in one call.
void online_user_manager::accept_from(SOCKET listener) {
  for (;;) {
    const SOCKET peer = accept(listener, nullptr, nullptr);
    if (peer == INVALID_SOCKET) return;
    P2P_LOG(1, "TCP::Main Tcp Accpet Socket[%d]", int(peer));
    // at_limit_ makes the log and count run once per crossing of the limit, not once per refused
    // peer.
    if (online_count() >= kMaxOnlineUsers) {
      if (!at_limit_) {
        at_limit_ = true;
        P2P_LOG(3, "TCP::Main too many tcp");
        count_users();
      }
      sweep_online();
      sweep_offline();
      // Closed at once, so that the peer knows to come back later instead of
      // waiting on a connection nobody reads.
      P2P_LOG(1, "TCP::Main Accept Socket[%d] too many user!", int(peer));
      closesocket(peer);
      continue;
    }
    if (at_limit_) {
      at_limit_ = false;
      count_users();
    }
    u_long on = 1;
    // Non-blocking, so that recv and send on the scheduler thread return WSAEWOULDBLOCK instead of
    // stalling on one peer.
    if (ioctlsocket(peer, FIONBIO, &on) != 0) {
      P2P_LOG(3, "TCP::Main Accept Socket[%d] Set nonblock failed!", int(peer));
      closesocket(peer);
      continue;
    }
    if (add_user(peer) == 0) {
      P2P_LOG(1, "TCP::Main Accpet Socket[%d] Success!", int(peer));
    } else {
      P2P_LOG(3, "TCP::Main Accept Socket[%d] too many user!", int(peer));
      closesocket(peer);
    }
  }
}

void online_user_manager::fill_read_set(fd_set& set) {
  SOCKET sockets[kMaxTcpSockets];
  const size_t n = collect_sockets(sockets, kMaxTcpSockets);
  // Stops at FD_SETSIZE counting sockets already in the set; any left over are not watched this
  // round.
  for (size_t i = 0; i < n && set.fd_count < FD_SETSIZE; ++i) FD_SET(sockets[i], &set);
}

void online_user_manager::serve_readable(const fd_set& set) {
  // One 64 KiB buffer per thread, kept off the stack and reused across calls.
  static thread_local uint8_t buffer[kReceiveBytes];
  SOCKET sockets[kMaxTcpSockets];
  const size_t n = collect_sockets(sockets, kMaxTcpSockets);
  for (size_t i = 0; i < n; ++i) {
    const SOCKET s = sockets[i];
    if (!FD_ISSET(s, &set)) continue;
    // Looked up again because the lock was released after collect_sockets; a user removed
    // meanwhile is skipped.
    std::shared_ptr<online_user> u = find_user(s);
    if (!u) continue;
    const int got = recv(s, reinterpret_cast<char*>(buffer), int(sizeof buffer), 0);
    if (got > 0) {
      u->receive(buffer, size_t(got));
    } else if (got == 0 || WSAGetLastError() != WSAEWOULDBLOCK) {
      on_io_error(s);
    }
  }
}

void online_user_manager::fill_write_set(fd_set& set) {
  CLockGuard h(lock_);
  for (const auto& [s, u] : online_)
    if (set.fd_count < kMaxTcpSockets && u->waiting() > 0) FD_SET(s, &set);
}

void online_user_manager::flush_writable(const fd_set& set) {
  // Walks the sockets select left writable; sockets no longer online are skipped by find_user.
  for (u_int i = 0; i < set.fd_count; ++i)
    if (std::shared_ptr<online_user> u = find_user(set.fd_array[i])) u->flush();
}

void online_user_manager::housekeeping() {
  // The sweeps run before flush_and_reap, so users closed by a sweep are neither flushed nor
  // reaped in this pass.
  sweep_online();
  sweep_offline();
  flush_and_reap();
}

size_t online_user_manager::online_count() {
  CLockGuard h(lock_);
  return online_.size();
}

size_t online_user_manager::offline_count() {
  CLockGuard h(lock_);
  return offline_.size();
}

size_t online_user_manager::pool_count() {
  CLockGuard h(lock_);
  return pool_.size();
}

}  // namespace p2p
