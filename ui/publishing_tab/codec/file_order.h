// The order in which the file list shows a listing's records: row i shows
// record Record(i). Sorting moves small keys, never the 617-byte records, and
// paths are sorted a word of four code units at a time from where the
// listing's paths start to differ, each pass over keys that lie side by side,
// so a directory of tens of thousands of files sorts in milliseconds at
// every reload. Platform-free.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "ui/client/codec/control_records.h"
#include "ui/peer_lists/codec/column_sort.h"

class FileRowOrder {
 public:
  // Orders the records by the column and direction in the view, with the keys
  // of CompareFileRecords; records with equal keys keep their order.
  void Sort(const std::vector<CPublishItem>& records, const ColumnSort& sort, int view);
  void Clear() { keys_.clear(); }
  size_t Rows() const { return keys_.size(); }
  // The index of the record that `row` shows; row < Rows().
  size_t Record(size_t row) const { return keys_[row].record; }

 private:
  // A record's sort key: a number, or a path from the listing's common prefix
  // on, as `words` words: `word` holds the one the sort has come to, the
  // words after the first are in tails_ from tailAt.
  struct Key {
    uint64_t word;
    uint32_t tailAt;
    uint32_t words;
    uint32_t record;
  };
  void PathKeys(const std::vector<CPublishItem>& records);
  // Sorts keys that agree on their words before `depth` by the rest of them.
  void SortPaths(Key* first, Key* last, uint32_t depth, bool ascending);
  uint64_t WordAt(const Key& key, uint32_t depth) const;

  std::vector<Key> keys_;
  std::vector<uint64_t> tails_;
  std::vector<char16_t> units_;   // the paths, one after the other
  std::vector<uint32_t> starts_;  // where each path starts in units_, and the end
};
