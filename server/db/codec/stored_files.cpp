// Rows of a file table held by ID.
#include "server/db/codec/stored_files.h"

#include <algorithm>
#include <cstring>

namespace {
bool Less(const StoredFile& a, const StoredFile& b) { return std::memcmp(a.id, b.id, 16) < 0; }
}  // namespace

void ApplyStoredFile(const StoredFile& row, CPublishItem* item) {
  item->fileSize = row.fileSize;
  item->lastModTime = row.lastModTime;
  item->pubTime = row.pubTime;
  item->maxConn = row.maxConn;
  std::memcpy(item->fid, row.fid, 16);
  std::memcpy(item->sid, row.sid, 16);
}

void StoredFiles::Seal() { std::stable_sort(rows_.begin(), rows_.end(), Less); }

const StoredFile* StoredFiles::Find(const uint8_t id[16]) const {
  StoredFile key;
  std::memcpy(key.id, id, 16);
  auto it = std::lower_bound(rows_.begin(), rows_.end(), key, Less);
  return it != rows_.end() && std::memcmp(it->id, id, 16) == 0 ? &*it : nullptr;
}
