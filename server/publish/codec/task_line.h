// The publish task's queue in the order the publish thread takes it: by key
// (the 32 hex digits of the record id, compared as bytes), the first task that
// is not waiting out a retry; published and cancelled tasks met before it are
// dropped. Tasks that wait out a retry are kept apart, by the time they come
// back, so that taking the next task never walks past every file set aside:
// with thousands of files failing at the front of the line the walk from the
// first key cost O(files) for each task taken. Platform-free; the caller
// holds its lock around every call.
#pragma once
#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <utility>

#include "server/publish/codec/publish_records.h"

struct QueuedTask {
  CPublishItem item;
  uint64_t generation = 0;  // bumped when the file is queued anew
  uint32_t failures = 0;
};

class CTaskLine {
 public:
  // The queued task of a key; null when there is none.
  QueuedTask* Find(const std::string& key);
  // Queues a task in line; null (and nothing changes) when the key is queued already.
  QueuedTask* Add(const std::string& key, const QueuedTask& task);
  // The task to take at `now` (ms) and its key: the first in key order that
  // is neither finished nor set aside until later. Finished tasks before it
  // (published or cancelled) are dropped; a task whose time has come is back
  // in line. Null when there is none.
  QueuedTask* Next(uint64_t now, std::string* key);
  // Next passes the task by until `until` (ms). A finished task stays in
  // line, so that the next walk that meets it drops it.
  void SetAside(const std::string& key, uint64_t until);
  // Back in line at once: queued anew, or asked for again.
  void BackInLine(const std::string& key);
  // State 5; dropped when a walk meets it, where it would be met in line.
  void Cancel(const std::string& key);
  // Cancel for every task of the directory; the number cancelled.
  size_t CancelDirectory(const uint8_t dirId[16]);
  bool IsSetAside(const std::string& key) const;
  size_t Size() const { return tasks_.size(); }
  void Clear();

 private:
  struct Slot {
    QueuedTask task;
    bool setAside = false;
    uint64_t until = 0;
  };
  using Map = std::map<std::string, Slot>;
  using Entry = Map::iterator;
  struct ByKey {
    bool operator()(const Entry& a, const Entry& b) const { return a->first < b->first; }
  };
  struct ByTime {
    bool operator()(const std::pair<uint64_t, Entry>& a, const std::pair<uint64_t, Entry>& b) const {
      return a.first != b.first ? a.first < b.first : a.second->first < b.second->first;
    }
  };
  void Unset(Entry e);

  Map tasks_;
  std::set<Entry, ByKey> line_;                          // every task not set aside
  std::set<std::pair<uint64_t, Entry>, ByTime> aside_;  // the others, by the time they come back
};

inline bool IsFinishedTask(uint8_t state) { return state == kPublishDone || state == kPublishCancelled; }
