// The rows of one directory's file table as a walk over its files needs them:
// read together, then found by ID in memory rather than with a statement per
// file. Platform-free.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "server/publish/codec/publish_records.h"

// A file's row: what the look-up by ID fills a record with (the path is the
// record's own, from its directory entry).
struct StoredFile {
  uint8_t id[16];
  int64_t fileSize;
  int64_t lastModTime;
  int64_t pubTime;
  int32_t maxConn;
  uint8_t fid[16];
  uint8_t sid[16];
};

// Copies the row's size, times, MaxConn, FID and SID into the record; its ID,
// path, directory id, attributes and state stay.
void ApplyStoredFile(const StoredFile& row, CPublishItem* item);
// A row without a file id is that of a queued file whose publish has not finished.
inline bool IsQueuedRow(const StoredFile& row) { return IsZeroId(row.fid); }

class StoredFiles {
 public:
  void Clear() {
    rows_.clear();
    slots_.clear();
  }
  // In table order; Seal before looking anything up.
  void Add(const StoredFile& row) { rows_.push_back(row); }
  // Indexes the rows by ID. Of rows with the same ID the first added is the
  // one found, as the look-up by ID finds the first stored.
  void Seal();
  // The row of this ID, or null.
  const StoredFile* Find(const uint8_t id[16]) const;
  size_t Size() const { return rows_.size(); }

 private:
  // Open addressing over the rows, by the ID's first bytes (an MD5, so as
  // good as any hash); 1 + the row's index, 0 for an empty slot. A look-up
  // is a slot or two, where a search of sorted rows is a cache miss a step.
  std::vector<StoredFile> rows_;
  std::vector<uint32_t> slots_;
};
