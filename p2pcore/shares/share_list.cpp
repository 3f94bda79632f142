// The share list: adds and removes, listing, requests and the upload limit,
// its statistics and its clearing at a stop. Its files, its reports and the
// recently requested files have files of their own.
#include "p2pcore/shares/share_list.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "foundation/check/orchard_assert.h"
#include "foundation/sync/locks.h"
#include "p2pcore/codec/texts.h"
#include "p2pcore/library/log.h"
#include "p2pcore/library/statistics.h"
#include "p2pcore/serving/upload_user_list.h"
#include "p2pcore/util/async_reads.h"

namespace p2p {

// Shares are split over the two buckets by the lowest bit of fid[0]. The limiter's default limit
// is mirrored into limit_now_ and into the statistics.
shareres_manager::shareres_manager() {
  buckets_[0] = new share_hash_manager;
  buckets_[1] = new share_hash_manager;
  limiter_ = new clocked_speed_limiter;
  limit_now_ = limiter_->limit();
  stat_set_upload_limit(limiter_->limit());
}

CLock& shareres_manager::ordered_lock() {
  // This enforces the lock order: a thread holding a bucket's lock may enter this lock only if it
  // already holds it.
  ORCHARD_ASSERT(held_by_this_thread() ||
                 (!buckets_[0]->held_by_this_thread() && !buckets_[1]->held_by_this_thread()));
  return lock_;
}

// The instance is made on the first call and never deleted here.
shareres_manager* get_shareres_manager() {
  static shareres_manager* m = new shareres_manager;
  return m;
}

int shareres_manager::add_share(const char* path, uint64_t size, const uint8_t* fid, uint32_t last_access,
                                int extra) {
  // The null check must come first, because bucket_for reads fid[0].
  if (!fid) return 2;
  CLockGuard h(ordered_lock());
  // The bucket's lock is taken under this one, the order that insert_share asserts.
  return bucket_for(fid)->add_file_sharelist(path, size, fid, last_access, extra);
}

bool shareres_manager::delete_share_byfid(const uint8_t* fid, int flag) {
  if (!fid) return false;
  CLockGuard h(ordered_lock());
  return bucket_for(fid)->delete_file_from_sharelist(fid, flag);
}

bool shareres_manager::pause_share_byfid(const uint8_t* fid, int flag) {
  if (!fid) return false;
  CLockGuard h(ordered_lock());
  return bucket_for(fid)->pause_file_from_sharelist(fid, flag);
}

int shareres_manager::add_item(share_item* item) {
  CLockGuard h(ordered_lock());
  shares_.add(item->head.fid, item);  // a new fid: its bucket's table took it just now
  // A new share marks a report as pending.
  report_pending_ = 1;
  return 1;
}

// Its bucket's lock is held (the delete that calls this took it).
bool shareres_manager::remove_item(const uint8_t* fid) {
  CLockGuard h(ordered_lock());
  // The entry leaves the ordered map first; the item is then closed in the bucket chosen by its
  // own fid, and freed.
  share_item* item = shares_.remove(fid);
  if (!item) return false;
  // close_file asserts the bucket lock, which the delete calling this holds.
  bucket_for(item->head.fid)->close_file(item);
  delete item;
  return true;
}

int shareres_manager::share_count() {
  CLockGuard h(ordered_lock());
  return int(shares_.size());
}

static_assert(sizeof(share_file_info::path) == sizeof(share_list_record::path), "a row's path is the head's");

int shareres_manager::copy_share_filelist(share_file_info* rows, uint32_t max_rows) {
  CLockGuard h(ordered_lock());
  // With no rows or max_rows 0, only the share count is returned, for sizing the buffer.
  if (!rows || max_rows == 0) return int(shares_.size());
  const uint32_t now = GetTickCount();
  std::vector<const share_entry*> order;
  order.reserve(std::min<size_t>(max_rows, shares_.size()));
  shares_.in_order(max_rows, order);
  // The items lie anywhere in the heap: each is asked for a few rows ahead.
  constexpr size_t kAhead = 8;
  auto prefetch = [](const share_item* item) {
    // The item is prefetched one 64-byte line at a time, across its whole size.
    for (size_t at = 0; at < sizeof(share_item); at += 64) __builtin_prefetch(reinterpret_cast<const char*>(item) + at);
  };
  // The first kAhead items are primed, then each row asks for the item kAhead rows further on.
  // With 20 entries, row 0 prefetches item 8, and rows 12 to 19 prefetch nothing.
  for (size_t k = 0; k < std::min(kAhead, order.size()); ++k) prefetch(order[k]->item);
  uint32_t n = 0;
  for (const share_entry* e : order) {
    if (n + kAhead < order.size()) prefetch(order[n + kAhead]->item);
    share_item* item = e->item;
    share_hash_manager* b = bucket_for(item->head.fid);
    // Each row is copied under its bucket's lock, taken after the share list's, because requests
    // update these counters under the bucket lock alone.
    b->lock();
    share_file_info& row = rows[n];
    std::memset(&row, 0, sizeof row);
    std::memcpy(row.fid, item->head.fid, 16);
    std::memcpy(row.path, item->head.path, sizeof row.path);  // zero-filled past the name, as the row was
    row.size = item->head.size;
    row.handshakes = item->handshakes;
    row.requests = item->requests;
    row.uploaded = item->uploaded;
    // Every row's rate is read at the same tick, now.
    row.rate = item->meter.rate(now);
    b->unlock();
    ++n;
  }
  return int(n);
}

int shareres_manager::req_upload_data(const uint8_t* fid, uint64_t user_id, uint64_t offset, uint32_t length,
                                      read_completion done, uintptr_t user1, uintptr_t user2, int* refusal) {
  if (refusal) *refusal = 0;
  if (!fid) return 0;
  if (pause_upload && get_high_priority_file_manager()->is_not_listed(fid)) return 0;
  // No share-list lock is taken on the request path; the bucket's own lock guards the lookup.
  return bucket_for(fid)->req_upload_data(fid, user_id, offset, length, done, user1, user2, refusal);
}

int shareres_manager::req_verify_data(const uint8_t* fid, uint64_t user_id, uint64_t offset, uint32_t length,
                                      read_completion done, uintptr_t user1, uintptr_t user2, int* refusal) {
  if (refusal) *refusal = 0;
  if (!fid || pause_upload) return 0;
  return bucket_for(fid)->req_verify_data(fid, user_id, offset, length, done, user1, user2, refusal);
}

bool shareres_manager::query_share_counted(const uint8_t* fid, char path[255], uint64_t* size, const int* mode) {
  if (!fid) return false;
  return bucket_for(fid)->query_share_counted(fid, path, size, mode);
}

void shareres_manager::set_upload_speed_limit(uint64_t bytes_per_second) {
  CLockGuard h(limiter_lock_);
  P2P_LOG(9, "shareres_manager::set_upload_speed_limit speed limit[%lld]", (long long)bytes_per_second);
  // The limiter and limit_now_ change together under limiter_lock_, so the lock-free reading stays
  // in step with the limiter.
  limiter_->set_limit(bytes_per_second);
  limit_now_ = bytes_per_second;
  stat_set_upload_limit(bytes_per_second);
}

uint64_t shareres_manager::upload_speed_limit() {
  CLockGuard h(limiter_lock_);
  return limiter_->limit();
}

bool shareres_manager::allow_upload(uint64_t bytes) {
  // A zero-byte request never reaches the limiter, so it uses no budget.
  if (bytes == 0) return true;  // nothing to count (a piece past the end of its file, refused later)
  CLockGuard h(limiter_lock_);
  return limiter_->allow(bytes) != 0;
}

void transfer_tally::add_try(bool public_address) {
  CLockGuard h(lock_);
  // Each count goes to both the session row and the history row; reset_session clears only the
  // session row.
  ++(public_address ? stats_.session.pub : stats_.session.lan).tries;
  ++(public_address ? stats_.history.pub : stats_.history.lan).tries;
}

void transfer_tally::add_ok(bool public_address) {
  CLockGuard h(lock_);
  ++(public_address ? stats_.session.pub : stats_.session.lan).ok;
  ++(public_address ? stats_.history.pub : stats_.history.lan).ok;
}

void transfer_tally::reset_session() {
  CLockGuard h(lock_);
  stats_.session = {};
}

transfer_stats transfer_tally::snapshot() {
  CLockGuard h(lock_);
  return stats_;
}

std::string shareres_manager::statistics_dump() {
  // Each table in the dump is framed by lines of 55 dashes.
  const std::string dashes = std::string(55, '-') + "\r\n";
  auto rows = [&](const char* head, const transfer_stats& s) {
    char line[256];
    std::string out = head;
    out += dashes;
    std::snprintf(line, sizeof line, "session  | %5d/%-5d %8s | %5d/%-5d %8s\r\n", s.session.pub.ok, s.session.pub.tries,
                  size_text(int64_t(s.session.pub.bytes)).c_str(), s.session.lan.ok, s.session.lan.tries,
                  size_text(int64_t(s.session.lan.bytes)).c_str());
    out += line;
    std::snprintf(line, sizeof line, "history  | %5d/%-5d %8s | %5d/%-5d %8s\r\n", s.history.pub.ok, s.history.pub.tries,
                  size_text(int64_t(s.history.pub.bytes)).c_str(), s.history.lan.ok, s.history.lan.tries,
                  size_text(int64_t(s.history.lan.bytes)).c_str());
    out += line;
    return out;
  };
  return "Global stat\r\n" + rows("download | PUB ok/try   bytes   | LAN ok/try    bytes  \r\n", download_stats) +
         std::string(55, '-') + "\r\n\r\n" +
         rows("upload   | PUB ok/try   bytes   | LAN ok/try    bytes  \r\n", upload_stats.snapshot()) + dashes;
}

void shareres_manager::clear() {
  {
    CLockGuard h(ordered_lock());
    P2P_LOG(9, "Begin file ok!");
    P2P_LOG(9, "%s", statistics_dump().c_str());
    // Both bucket locks are taken after the share list's, keeping the lock order, so no request
    // can look up an item while the items are freed.
    for (share_hash_manager* b : buckets_) b->lock();
    shares_.for_each([&](const share_entry& e) {
      share_item* item = e.item;
      bucket_for(item->head.fid)->close_file(item);
      // Each share's cached blocks are dropped, so a fid shared again in the next session does not
      // get blocks read for this one.
      bucket_for(item->head.fid)->cache()->drop_file(item->head.fid);
      delete item;
      return true;
    });
    shares_.clear();
    // The buckets stay, emptied, so a request racing with the stop finds
    // nothing rather than freed memory; the next start fills them again.
    for (share_hash_manager* b : buckets_) {
      b->reset_table();
      b->unlock();
    }
    // The report state starts from zero for the next session.
    waiting_ = report_pending_ = presend_ = 0;
    {
      CLockGuard l(limiter_lock_);
      // The limiter is replaced under its own lock, returning to the default limit, which is
      // mirrored again into limit_now_ and the statistics.
      delete limiter_;
      limiter_ = new clocked_speed_limiter;
      limit_now_ = limiter_->limit();
      stat_set_upload_limit(limiter_->limit());
    }
    upload_stats.reset_session();
    P2P_LOG(9, "End file ok!!!!!");
  }
  // The upload users are cleared only after the share list's lock has been released.
  get_upload_user_manager()->clear();
}

}  // namespace p2p
