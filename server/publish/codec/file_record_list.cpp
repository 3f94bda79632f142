// The file records of a listing in a byte buffer. Platform-free.
#include "server/publish/codec/file_record_list.h"

#include <algorithm>
#include <cstring>

FileRecordList::FileRecordList(CByteBuffer* out) : buffer_(out ? out : &own_), base_(buffer_->Length()) {}

FileRecordList::~FileRecordList() { buffer_->Truncate(uint32_t(base_ + count_ * sizeof(CPublishItem))); }

bool FileRecordList::Grow(size_t n) {
  if (n <= capacity_) return true;
  const uint64_t more = uint64_t(n - capacity_) * sizeof(CPublishItem);
  if (more > UINT32_MAX || buffer_->Extend(uint32_t(more)) == nullptr) return false;
  capacity_ = n;
  return true;
}

void FileRecordList::reserve(size_t n) { Grow(n); }

void FileRecordList::push_back(const CPublishItem& record) {
  // The buffer grows to exactly what it is asked for: by half again at a
  // time, a listing larger than its reserve is copied a few times, not a
  // record at a time.
  if (!ok_ || (count_ == capacity_ && !Grow(std::max<size_t>(64, capacity_ + capacity_ / 2)))) {
    ok_ = false;
    return;
  }
  std::memcpy(At(count_), &record, sizeof record);
  ++count_;
}

void FileRecordList::resize(size_t n) { count_ = std::min(count_, n); }
