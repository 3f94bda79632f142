// The share list's start from its files: "vxsecushr.dat" and "vxpup.dat" read,
// checked and their records handed to the buckets.
#include "p2pcore/shares/share_list.h"

#include <algorithm>
#include <ctime>
#include <string>
#include <vector>

#include "foundation/sync/locks.h"
#include "foundation/util/file_ops.h"
#include "foundation/util/path_ops.h"
#include "p2pcore/codec/share_list_file.h"
#include "p2pcore/codec/texts.h"
#include "p2pcore/library/library_module.h"
#include "p2pcore/library/log.h"
#include "p2pcore/library/options.h"
#include "p2pcore/serving/upload_user_list.h"
#include "p2pcore/util/ansi_text.h"

namespace p2p {

// Clears the high-priority file list using the current time. It then restarts the upload user
// manager with bounded settings: a negative cache-hit percentage becomes 0, and a maximum below 1
// becomes 1. Every bucket's cache is resized before reload_new_share inserts records into those
// buckets.
void shareres_manager::reload_share_list() {
  get_high_priority_file_manager()->clear(uint64_t(std::time(nullptr)));
  get_upload_user_manager()->start(uint32_t(std::max(settings().user_cache_hited_per, 0)),
                                   uint32_t(std::max(settings().upload_user_max, 1)));
  const cache_geometry g = cache_geometry_of(settings());
  for (share_hash_manager* b : buckets_) b->configure_cache(g.bucket_capacity, g.block_size);
  reload_new_share();
}

// Reads bucket 0 only, which is enough because reload_share_list gives every bucket the same block
// size. It needs at least one bucket.
uint32_t shareres_manager::cache_block_size() { return buckets_[0]->cache()->block_size(); }

// Appends one list file's records to the shared collector and returns how many were added, or 0 on
// any failure, so files loaded one after another accumulate in the same collector.
size_t shareres_manager::load_share(const std::wstring& path, share_list_collector& records) {
  std::string shown;
  // Paths that cannot be converted exactly to ANSI are logged as "?".
  if (!to_ansi_exact(path.c_str(), &shown)) shown = "?";
  const char* name = shown.c_str();
  const bool exists = PathExists(path.c_str());
  const uint64_t size = GetFileSize64(path.c_str());
  if (size > kShareListMaxFile) {
    P2P_LOG(3, "load_share : file size too big , size: %llu", (unsigned long long)size);
    return 0;
  }
  // Files too short to hold more than the header are rejected before reading. The log message
  // separates an existing but empty file from a missing one.
  if (size <= kShareListHeader) {
    P2P_LOG(3, (std::string("load_share : %s ") + gbk(exists ? "无数据" : "文件不存在")).c_str(), name);
    return 0;
  }
  const std::string bytes = ReadWholeFile(path.c_str());
  // A read that returns fewer bytes than the size measured earlier counts as a read failure.
  if (bytes.size() < size) {
    P2P_LOG(3, (std::string("load_share : %s ") + gbk("文件读取失败")).c_str(), name);
    return 0;
  }
  share_list_result r = records.add_file(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  // Every status except ok logs its reason and returns 0. Only ok reaches the count below.
  switch (r.status) {
    case share_list_status::ok:
      break;
    case share_list_status::too_big:
      P2P_LOG(3, "load_share : file size too big , size: %llu", (unsigned long long)bytes.size());
      return 0;
    case share_list_status::no_data:
      P2P_LOG(3, (std::string("load_share : %s ") + gbk("无数据")).c_str(), name);
      return 0;
    case share_list_status::unknown_pattern:
      P2P_LOG(9, "load_share[Unkown patten]");
      return 0;
    case share_list_status::bad_size:
      P2P_LOG(3, (std::string("load_share : %s ") + gbk("文件大小错误") + ": %lld").c_str(), name,
              (long long)bytes.size());
      return 0;
    case share_list_status::bad_check:
      P2P_LOG(3, (std::string("load_share : %s ") + gbk("文件校验错误")).c_str(), name);
      return 0;
  }
  P2P_LOG(9, r.new_pattern ? "load_share[new patten]: %s, %d new items" : "load_share[old patten]: %s, %d new items",
          name, int(r.appended));
  return r.appended;
}

// Holds the ordered lock for the whole reload, so the report functions cannot take shares while
// buckets are being filled.
void shareres_manager::reload_new_share() {
  CLockGuard h(ordered_lock());
  const DWORD started = GetTickCount();
  const std::wstring dir = app_dir();
  share_list_collector records;
  // The first list file is skipped when the local_share option is set. The second file is always
  // loaded.
  if (!options().local_share) load_share(PathJoin(dir, L"vxsecushr.dat"), records);
  load_share(PathJoin(dir, L"vxpup.dat"), records);
  // Trims the combined records to files_limit_ before anything is inserted.
  records.keep_largest(files_limit_);
  static const char tabs[] = "\t\t\t\t\t\t\t\t\t\t   ";
  int added = 0;
  for (share_list_record& r : records.records()) {
    // The bucket is chosen by fid, and only that bucket is locked for each insert.
    share_hash_manager* b = bucket_for(r.fid);
    // insert_share takes a pointer to the write time, so it is first copied into a local.
    const uint64_t recorded = r.last_write;
    b->lock();
    int result = b->insert_share(&recorded, r.path, r.size, r.fid, 0, r.last_access, 0);
    b->unlock();
    const std::string hex = hash_hex(r.fid);
    // An insert result of 0 counts as added. Any other value is logged as its error code.
    if (result == 0) {
      ++added;
      P2P_LOG(9, "shareres_manager::reload_new_share, addshare item,sucess%shash=[%s],filename=[%s],filesize=[%llu],",
              tabs, hex.c_str(), r.path, (unsigned long long)r.size);
    } else {
      P2P_LOG(9,
              "shareres_manager::reload_new_share, addshare item,failed%shash=[%s],filename=[%s],filesize=[%llu],"
              "errcode:[%d]",
              tabs, hex.c_str(), r.path, (unsigned long long)r.size, result);
    }
  }
  P2P_LOG(9, "shareres_manager::reload_new_share, : add %d share items, user time[%llu]", added,
          (unsigned long long)(GetTickCount() - started));
}

}  // namespace p2p
