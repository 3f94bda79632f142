// Rows of a file table held by ID.
#include "server/db/codec/stored_files.h"

#include <cstring>

namespace {
// The first 8 bytes of the ID, copied to avoid an unaligned read, with the high bits folded down
// by a shift of 29. Masked to the slot count, which Seal keeps a power of two.
size_t SlotOf(const uint8_t id[16], size_t mask) {
  uint64_t h;
  std::memcpy(&h, id, sizeof h);
  return size_t(h ^ (h >> 29)) & mask;
}
}  // namespace

void ApplyStoredFile(const StoredFile& row, CPublishItem* item) {
  item->fileSize = row.fileSize;
  item->lastModTime = row.lastModTime;
  item->pubTime = row.pubTime;
  item->maxConn = row.maxConn;
  std::memcpy(item->fid, row.fid, 16);
  std::memcpy(item->sid, row.sid, 16);
}

// The slot count is the smallest power of two of at least 16 and twice the rows: 20 rows give 16,
// 32, then 64. Probing is linear; a later duplicate ID stops on the earlier row's slot and is not
// stored.
void StoredFiles::Seal() {
  size_t n = 16;
  while (n < rows_.size() * 2) n *= 2;  // at most half full
  slots_.assign(n, 0);
  const size_t mask = n - 1;
  for (size_t i = 0; i < rows_.size(); ++i) {
    size_t at = SlotOf(rows_[i].id, mask);
    while (slots_[at] != 0 && std::memcmp(rows_[slots_[at] - 1].id, rows_[i].id, 16) != 0) at = (at + 1) & mask;
    if (slots_[at] == 0) slots_[at] = uint32_t(i + 1);  // else an earlier row of this ID stays
  }
}

// Before Seal, slots_ is empty and every look-up gives null. Probing ends at an empty slot, and
// the table is at most half full, so one is always reached.
const StoredFile* StoredFiles::Find(const uint8_t id[16]) const {
  if (slots_.empty()) return nullptr;
  const size_t mask = slots_.size() - 1;
  for (size_t at = SlotOf(id, mask); slots_[at] != 0; at = (at + 1) & mask) {
    const StoredFile& row = rows_[slots_[at] - 1];
    if (std::memcmp(row.id, id, 16) == 0) return &row;
  }
  return nullptr;
}
