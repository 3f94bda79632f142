// Share index bucket: inserts, lookups, pause and delete, block and verify requests.
#include "p2pcore/shares/share_bucket.h"

#include <cstdio>
#include <cstring>

#include "foundation/check/orchard_assert.h"
#include "foundation/sync/locks.h"
#include "foundation/util/code_pages.h"
#include "foundation/util/file_ops.h"
#include "foundation/util/path_ops.h"
#include "p2pcore/codec/texts.h"
#include "p2pcore/library/log.h"
#include "p2pcore/shares/share_list.h"
#include "p2pcore/util/ansi_text.h"
#include "p2pcore/util/async_reads.h"
#include "p2pcore/util/time_text.h"
#include "p2pcore/util/unix_clock.h"

namespace p2p {

namespace {
// Reads in flight are cancelled before the bucket's reference is dropped. Nulling file lets
// request() open the file again on a later read.
void close_share_file(share_item* item) {
  if (!item->file) return;
  item->file->cancel_reads();
  item->file->release();
  item->file = nullptr;
}
}  // namespace

// The cache starts from the default settings' geometry; configure_cache replaces it when the
// configured geometry differs.
share_hash_manager::share_hash_manager() : table_(share_hash_table::create()) {
  const cache_geometry g = cache_geometry_of(p2p_settings{});
  cache_ = std::make_shared<file_cache_manager>(g.bucket_capacity, g.block_size);
}

share_hash_manager::~share_hash_manager() { delete table_; }

void share_hash_manager::configure_cache(uint64_t capacity, uint32_t block_size) {
  CLockGuard h(lock_);
  // An unchanged geometry keeps the current cache and the blocks it holds.
  if (cache_->capacity() == capacity && cache_->block_size() == block_size) return;
  cache_ = std::make_shared<file_cache_manager>(capacity, block_size);
}

std::shared_ptr<file_cache_manager> share_hash_manager::cache() {
  CLockGuard h(lock_);
  return cache_;
}

// Only the table is deleted, not the items it pointed to. In clear() each item has already been
// closed through close_file, which took it out of open_.
void share_hash_manager::reset_table() {
  ORCHARD_ASSERT(held_by_this_thread());
  delete table_;
  table_ = share_hash_table::create();
  open_.clear();
}

void share_hash_manager::close_file(share_item* item) {
  ORCHARD_ASSERT(held_by_this_thread());
  close_share_file(item);
  open_.erase(item);
}

// Both times are in seconds. A share last looked up at 1000 is closed at 8201 (7201 > 7200) and
// kept at 8200.
void share_hash_manager::close_idle_files(uint32_t now) {
  ORCHARD_ASSERT(held_by_this_thread());
  for (auto it = open_.begin(); it != open_.end();) {
    share_item* item = *it;
    if (now - item->head.last_access > 7200) {
      close_share_file(item);
      it = open_.erase(it);
    } else {
      ++it;
    }
  }
}

int share_hash_manager::add_file_sharelist(const char* path, uint64_t size, const uint8_t* fid, uint32_t last_access,
                                           int extra) {
  // insert_share asserts that the share list's lock is held, so the caller must already hold it,
  // as add_share does, before this bucket's lock is taken here.
  if (!path || !fid || size == 0) return 2;
  lock();
  int result = insert_share(nullptr, path, size, fid, 0, last_access, extra);
  unlock();
  // The count is taken after this bucket's lock is released; share_count re-enters the share
  // list's lock, which the caller already holds.
  int count = get_shareres_manager()->share_count();
  P2P_LOG(9, "shareres_manager::add_file_sharelist,filename=[%s],filesize=[%lld],filehash=[%s],ret=[%d],allcount=[%d]",
          path, (long long)size, hash_hex(fid).c_str(), result, count);
  return result;
}

int share_hash_manager::insert_share(const uint64_t* recorded_time, const char* path, uint64_t size,
                                     const uint8_t* fid, uint8_t paused, uint32_t last_access, int extra) {
  ORCHARD_ASSERT(held_by_this_thread());
  ORCHARD_ASSERT(get_shareres_manager()->held_by_this_thread());  // taken before this bucket's
  if (!fid || size == 0) return 2;
  if (!path || !table_) return 4;
  // The fields hold at most 254 characters: a longer path cannot be kept exactly.
  if (std::strlen(path) > 254) return 4;
  uint64_t disk_size = 0;
  FILETIME disk_time = {};
  // The file must exist on disk with exactly the listed size; a file whose size changed since it
  // was listed is refused with 4.
  if (!GetFileInfo(NarrowToWide(path, CP_ACP).c_str(), &disk_size, &disk_time) || disk_size != size) return 4;
  // The duplicate check comes after the disk check, so a known fid whose path is unreadable gives
  // 4, not 1.
  if (find_share(fid)) return 1;

  share_item* item = new (std::nothrow) share_item;
  if (!item) return 4;
  // Zeroing the head leaves the path field zero-filled past the name, and copy_share_filelist
  // copies that field whole.
  std::memset(&item->head, 0, sizeof item->head);
  std::snprintf(item->head.path, sizeof item->head.path, "%s", path);
  std::memcpy(item->head.fid, fid, 16);
  item->head.size = size;
  // The length check above keeps the path to at most 254 characters, so path_length fits in a
  // uint8_t.
  item->head.path_length = uint8_t(std::strlen(item->head.path));
  item->head.paused = paused;
  item->head.last_access = last_access;
  item->extra = extra;
  // The two FILETIME halves make one 64-bit value, with the high part shifted up 32 bits.
  const uint64_t on_disk = (uint64_t(disk_time.dwHighDateTime) << 32) | disk_time.dwLowDateTime;
  // A recorded time from a share-list file is kept even when the disk's differs; the mismatch is
  // only logged and the share is still added.
  if (recorded_time) {
    item->head.last_write = *recorded_time;
    if (*recorded_time != on_disk) {
      FILETIME recorded = {DWORD(*recorded_time), DWORD(*recorded_time >> 32)};
      P2P_LOG(9, "%s", (gbk("load_share : 记载文件修改时间[") + time_text(recorded) + gbk("]与实际值[") +
                        time_text(disk_time) + gbk("]不同 [") + path + "]\r\n").c_str());
    }
  } else {
    item->head.last_write = on_disk;
  }
  // If the table refuses the item, nothing else holds it yet, so it is freed here.
  if (table_->insert(fid, 16, item) != 0) {
    delete item;
    return 4;
  }
  // Only once the table holds the item does the share list take it and own it.
  get_shareres_manager()->add_item(item);
  return 0;
}

share_item* share_hash_manager::find_share(const uint8_t* fid) {
  ORCHARD_ASSERT(held_by_this_thread());
  void* value = nullptr;
  if (!fid || !table_ || !table_->find(fid, 16, &value)) return nullptr;
  share_item* item = static_cast<share_item*>(value);
  // Each lookup stamps last_access. close_idle_files measures idleness from this stamp, so queries
  // and requests both keep a handle open.
  item->head.last_access = uint32_t(unix_seconds());
  return item;
}

// This neither frees the item nor closes its file; delete_file_from_sharelist does both through
// remove_item. The fid is also dropped from the recent-request list.
void share_hash_manager::remove_share(const uint8_t* fid) {
  ORCHARD_ASSERT(held_by_this_thread());
  if (table_) table_->remove(fid, 16);
  get_high_priority_file_manager()->remove(hash_hex(fid));
}

bool share_hash_manager::pause_file_from_sharelist(const uint8_t* fid, int flag) {
  if (!fid) return false;
  CLockGuard h(lock_);
  share_item* item = find_share(fid);
  if (!item) return false;
  // Pausing closes the handle. Resuming does not reopen it; request() opens it again on the next
  // read.
  if (flag) {
    // The share stays what it was: its cached blocks serve it again once resumed.
    item->head.paused = 1;
    close_file(item);
  } else {
    item->head.paused = 0;
  }
  P2P_LOG(9, "pause_file_from_sharelist(),[filename:%s]", item->head.path);
  return true;
}

bool share_hash_manager::delete_file_from_sharelist(const uint8_t* fid, int flag) {
  if (!fid) return false;
  CLockGuard h(lock_);
  share_item* item = find_share(fid);
  if (!item) return false;
  const uint64_t served = item->uploaded;
  const uint64_t size = item->head.size;
  // The percentage is uploaded over size: 50 bytes served of 200 logs 25. A size of 0 logs 0
  // without dividing.
  P2P_LOG(9, "delete_file_from_sharelist(),[filename:%s filesize:%lld totalupload:%lld sendcount:%d%%]",
          item->head.path, (long long)size, (long long)served, int(size ? served * 100 / size : 0));
  // A non-zero flag also deletes the file from the disk before its entry is removed.
  if (flag) DeleteFilePath(NarrowToWide(item->head.path, CP_ACP).c_str());
  uint8_t key[16];
  std::memcpy(key, fid, 16);  // fid may point into the item
  remove_share(key);
  // remove_item closes the item's file and frees the item, so only key is used from here on.
  get_shareres_manager()->remove_item(key);
  // The cache knows a file by its id alone: a share added again under this id
  // (its file changed meanwhile, say) must not get the blocks read for this one.
  cache_->drop_file(key);
  return true;
}

bool share_hash_manager::query_share(const uint8_t* fid, char path[255], uint64_t* size) {
  return query_share_counted(fid, path, size, nullptr);
}

bool share_hash_manager::query_share_counted(const uint8_t* fid, char path[255], uint64_t* size, const int* mode) {
  if (!fid || !path) return false;
  CLockGuard h(lock_);
  share_item* item = find_share(fid);
  if (!item) return false;
  // The whole 255-byte field is copied, and a terminator is forced into the last byte.
  std::memcpy(path, item->head.path, 255);
  path[254] = 0;
  if (size) *size = item->head.size;
  // A handshake is counted only when mode is given and equals 0; query_share passes no mode.
  if (mode && *mode == 0) ++item->handshakes;
  return true;
}

int share_hash_manager::req_upload_data(const uint8_t* fid, uint64_t user_id, uint64_t offset, uint32_t length,
                                        read_completion done, uintptr_t user1, uintptr_t user2, int* refusal) {
  // The limit is checked before any lookup. Only this refusal sets *refusal; the refusals inside
  // request() leave it as the caller set it.
  if (!get_shareres_manager()->allow_upload(length)) {
    if (refusal) *refusal = kRefusedBySpeedLimit;
    return 0;
  }
  return request(false, fid, user_id, offset, length, done, user1, user2);
}

int share_hash_manager::req_verify_data(const uint8_t* fid, uint64_t user_id, uint64_t offset, uint32_t length,
                                        read_completion done, uintptr_t user1, uintptr_t user2, int* refusal) {
  // A verify reads from the disk like any block read: the same limit counts it.
  if (!get_shareres_manager()->allow_upload(length)) {
    if (refusal) *refusal = kRefusedBySpeedLimit;
    return 0;
  }
  return request(true, fid, user_id, offset, length, done, user1, user2);
}

// Each refusal returns 0 with the bucket lock released. The cache read starts only after unlock,
// so it never runs under this bucket's lock.
int share_hash_manager::request(bool verify, const uint8_t* fid, uint64_t user_id, uint64_t offset, uint32_t length,
                                read_completion done, uintptr_t user1, uintptr_t user2) {
  if (!fid || !done) return 0;
  const std::string hex = hash_hex(fid);
  lock();
  share_item* item = find_share(fid);
  if (!item) {
    if (verify) P2P_LOG(2, " req_verify_data item ertot");
    P2P_LOG(1, "share_hash_manager::req_upload_data,error not found md5,userid:[%lld],md5:[%s]", (long long)user_id,
            hex.c_str());
    unlock();
    return 0;
  }
  if (item->head.paused == 1) {
    if (verify) P2P_LOG(2, " req_verify_data shire ertot");
    P2P_LOG(1, "share_hash_manager::req_upload_data,filepaused ,userid:[%lld],md5:[%s]", (long long)user_id,
            hex.c_str());
    unlock();
    return 0;
  }
  // An offset equal to the size is refused too, since the file has no byte there.
  if (offset >= item->head.size) {
    if (verify) P2P_LOG(2, " req_verify_data size ertot");
    P2P_LOG(verify ? 9 : 1,
            "share_hash_manager::req_upload_data,req offset so big,userid:[%lld],md5:[%s],offset:[%lld],filesize:[%lld]",
            (long long)user_id, hex.c_str(), (long long)offset, (long long)item->head.size);
    unlock();
    return 0;
  }
  // A verify is counted here, before the file is opened. An upload is counted only after its
  // length has been cut, together with its bytes.
  if (verify) ++item->requests;
  // The file is opened lazily on the first read after a pause, an idle close or an insert. It is
  // then recorded in open_ so that close_idle_files can find it.
  if (!item->file) {
    item->file = shared_file::open_for_upload(item->head.path);
    if (!item->file) {
      P2P_LOG(9, "share_hash_manager::req_upload_data,error openfile:[%s],md5:[%s]", item->head.path, hex.c_str());
      unlock();
      return 0;
    }
    open_.insert(item);
  }
  // Cut at the end of the file: no read, and no buffer for it, is larger than the file.
  if (length > item->head.size - offset) length = uint32_t(item->head.size - offset);
  if (!verify) {
    ++item->requests;
    item->uploaded += length;
    // The meter is fed tick milliseconds; copy_share_filelist reads its rate with GetTickCount as
    // well.
    item->meter.add(length, GetTickCount());
  }
  // The read holds its own reference: pausing or deleting the share meanwhile
  // cancels it but never closes the handle under it.
  shared_file* file = item->file;
  file->acquire();
  // Copying the shared_ptr keeps this cache alive for the read, even if configure_cache swaps
  // cache_ after the unlock.
  const std::shared_ptr<file_cache_manager> cache = cache_;
  unlock();
  const int result = verify ? cache->read_uncached(file, fid, offset, length, done, user1, user2)
                            : cache->read_cached(file, fid, offset, length, done, user1, user2);
  file->release();
  return result;
}

}  // namespace p2p
