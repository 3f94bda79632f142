// FileRecordList: the file records of a listing, laid one after the other in
// a byte buffer, as the control reply carries them. Written straight into
// the reply, a listing of 100,000 files (61.7 MB) is not built beside it
// first and copied. Platform-free.
#pragma once
#include <cstddef>
#include <cstdint>

#include "foundation/codec/byte_buffer.h"
#include "server/control/codec/control_records.h"

class FileRecordList {
 public:
  // Records in a buffer of the list's own.
  FileRecordList() : FileRecordList(nullptr) {}
  // Records laid in out after what it holds now; out is as long as the
  // records once the list goes.
  explicit FileRecordList(CByteBuffer* out);
  ~FileRecordList();
  FileRecordList(const FileRecordList&) = delete;
  FileRecordList& operator=(const FileRecordList&) = delete;

  size_t size() const { return count_; }
  CPublishItem& operator[](size_t i) { return *reinterpret_cast<CPublishItem*>(At(i)); }
  const CPublishItem& operator[](size_t i) const { return *reinterpret_cast<const CPublishItem*>(At(i)); }
  // Room for n records in all, taken at once when memory allows.
  void reserve(size_t n);
  void push_back(const CPublishItem& record);
  // Keeps the first n records; n above the size does nothing.
  void resize(size_t n);
  // false once memory ran out: a record was not added, and the list must not be sent.
  bool ok() const { return ok_; }

 private:
  uint8_t* At(size_t i) const { return buffer_->Data() + base_ + i * sizeof(CPublishItem); }
  bool Grow(size_t n);

  CByteBuffer own_;
  CByteBuffer* buffer_;
  uint32_t base_;        // where the first record lies
  size_t count_ = 0;
  size_t capacity_ = 0;  // records the buffer has room for past base_
  bool ok_ = true;
};
