// Sorting the file list's rows by keys built once per load.
#include "ui/publishing_tab/codec/file_order.h"

#include <algorithm>
#include <cstddef>

#include "ui/client/codec/control_codec.h"
#include "ui/publishing_tab/codec/file_rows.h"

namespace {

const uint8_t* PathField(const CPublishItem& record) {
  return reinterpret_cast<const uint8_t*>(&record) + offsetof(CPublishItem, fileName);
}

// Units at..at+3 of a path of `length` units, the first in the highest bits
// and zeros past the end: words compare as the units they hold. A word within
// the path is never 0 (its first unit is not), so a path that ends, whose
// next word counts as 0, orders before every path that goes on.
uint64_t PathWord(const char16_t* path, size_t at, size_t length) {
  uint64_t word = 0;
  for (size_t i = at; i < at + 4; ++i) word = (word << 16) | (i < length ? uint16_t(path[i]) : 0u);
  return word;
}

bool SortsByPath(int column, int view) {
  // As CompareFileRecords: column 4 is the publish time only in the directory view.
  return !(column >= 1 && column <= 3) && !(column == 4 && view == kViewDirectory);
}

uint64_t NumberKey(const CPublishItem& record, int column) {
  switch (column) {
    case 1:
      return static_cast<uint64_t>(record.fileSize);
    case 2:
      return static_cast<uint64_t>(record.lastModTime);
    case 3:
      return record.state;
    default:
      return static_cast<uint64_t>(record.pubTime);
  }
}

}  // namespace

void FileRowOrder::PathKeys(const std::vector<CPublishItem>& records) {
  // One pass over the records copies the paths close together, and the keys
  // are built from the copies. The records lie 617 bytes apart, a stride the
  // processor does not guess: the paths a few records ahead are fetched
  // while this one is copied.
  constexpr size_t kAhead = 8;
  units_.clear();
  starts_.resize(records.size() + 1);
  for (size_t i = 0; i < records.size(); ++i) {
    const uint8_t* field = PathField(records[i]);
    if (i + kAhead < records.size()) {
      __builtin_prefetch(PathField(records[i + kAhead]));
      __builtin_prefetch(PathField(records[i + kAhead]) + 64);
    }
    starts_[i] = static_cast<uint32_t>(units_.size());
    for (size_t u = 0; u < kPathUnits; ++u) {
      const char16_t unit = PackedUnit(field, u);
      if (unit == 0) break;
      units_.push_back(unit);
    }
  }
  starts_[records.size()] = static_cast<uint32_t>(units_.size());
  // The units every path of the listing shares (a directory's files share its
  // path) decide nothing, and the keys start after them.
  const char16_t* first = units_.data();
  size_t common = starts_[1];
  for (size_t i = 1; i < records.size() && common > 0; ++i) {
    const char16_t* path = units_.data() + starts_[i];
    const size_t limit = std::min<size_t>(common, starts_[i + 1] - starts_[i]);
    size_t same = 0;
    while (same < limit && path[same] == first[same]) ++same;
    common = same;
  }
  tails_.clear();
  for (size_t i = 0; i < records.size(); ++i) {
    const char16_t* path = units_.data() + starts_[i];
    const size_t length = starts_[i + 1] - starts_[i];  // never below common
    const size_t words = (length - common + 3) / 4;
    Key& key = keys_[i];
    key.word = PathWord(path, common, length);
    key.tailAt = static_cast<uint32_t>(tails_.size());
    key.words = static_cast<uint32_t>(words);
    for (size_t w = 1; w < words; ++w) tails_.push_back(PathWord(path, common + 4 * w, length));
  }
}

uint64_t FileRowOrder::WordAt(const Key& key, uint32_t depth) const {
  return depth < key.words ? tails_[key.tailAt + depth - 1] : 0;  // depth >= 1
}

void FileRowOrder::SortPaths(Key* first, Key* last, uint32_t depth, bool ascending) {
  // Paths that share a part beyond the listing's common prefix (the files of
  // one sub-directory in the unpublished view) agree word after word: a look
  // costs less than a sort.
  const uint64_t word = first->word;
  if (!std::all_of(first, last, [word](const Key& key) { return key.word == word; })) {
    if (ascending) {
      std::sort(first, last, [](const Key& a, const Key& b) { return a.word < b.word; });
    } else {
      std::sort(first, last, [](const Key& a, const Key& b) { return a.word > b.word; });
    }
  }
  // Each run of one word: paths that ended there are equal and keep the
  // reply's order; the others go on by their next word.
  for (Key* run = first; run != last;) {
    Key* end = run + 1;
    while (end != last && end->word == run->word) ++end;
    if (end - run > 1) {
      if (run->word == 0) {
        std::sort(run, end, [](const Key& a, const Key& b) { return a.record < b.record; });
      } else {
        for (Key* key = run; key != end; ++key) key->word = WordAt(*key, depth + 1);
        SortPaths(run, end, depth + 1, ascending);
      }
    }
    run = end;
  }
}

void FileRowOrder::Sort(const std::vector<CPublishItem>& records, const ColumnSort& sort, int view) {
  keys_.resize(records.size());
  for (size_t i = 0; i < records.size(); ++i) keys_[i] = Key{0, 0, 0, static_cast<uint32_t>(i)};
  if (records.empty()) return;
  const bool ascending = sort.ascending != 0;
  if (SortsByPath(sort.column, view)) {
    PathKeys(records);
    SortPaths(keys_.data(), keys_.data() + keys_.size(), 0, ascending);
    return;
  }
  tails_.clear();
  for (size_t i = 0; i < records.size(); ++i) keys_[i].word = NumberKey(records[i], sort.column);
  // Equal keys go by record index, so the order is the reply's, as a stable sort keeps it.
  std::sort(keys_.begin(), keys_.end(), [ascending](const Key& a, const Key& b) {
    if (a.word != b.word) return ascending ? a.word < b.word : a.word > b.word;
    return a.record < b.record;
  });
}
