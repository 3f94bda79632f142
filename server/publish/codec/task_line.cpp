// The publish task's queue: tasks in key order, those set aside by the time
// they come back.
#include "server/publish/codec/task_line.h"

#include <cstring>

// The pointer stays valid until Next drops the task or Clear runs, since map nodes do not move.
QueuedTask* CTaskLine::Find(const std::string& key) {
  auto it = tasks_.find(key);
  return it == tasks_.end() ? nullptr : &it->second.task;
}

QueuedTask* CTaskLine::Add(const std::string& key, const QueuedTask& task) {
  // A duplicate key leaves the queued slot and its place untouched.
  auto [it, added] = tasks_.try_emplace(key);
  if (!added) return nullptr;
  it->second.task = task;
  line_.insert(it);
  return &it->second.task;
}

QueuedTask* CTaskLine::Next(uint64_t now, std::string* key) {
  // Due tasks rejoin the line before it is read; until equal to now counts as due.
  while (!aside_.empty() && aside_.begin()->first <= now) {
    const Entry e = aside_.begin()->second;
    aside_.erase(aside_.begin());
    e->second.setAside = false;
    line_.insert(e);
  }
  while (!line_.empty()) {
    const Entry e = *line_.begin();
    if (IsFinishedTask(e->second.task.item.state)) {
      // Erased from line_ before tasks_, because line_ holds an iterator into tasks_.
      line_.erase(line_.begin());
      tasks_.erase(e);
      continue;
    }
    if (key) *key = e->first;
    return &e->second.task;
  }
  return nullptr;
}

void CTaskLine::Unset(Entry e) {
  if (!e->second.setAside) return;
  // Removed by the same (until, key) pair it was inserted with, as ByTime orders by both.
  aside_.erase({e->second.until, e});
  e->second.setAside = false;
  line_.insert(e);
}

void CTaskLine::SetAside(const std::string& key, uint64_t until) {
  auto it = tasks_.find(key);
  if (it == tasks_.end() || IsFinishedTask(it->second.task.item.state)) return;
  Slot& s = it->second;
  // Setting aside again replaces the earlier time instead of adding a second entry.
  if (s.setAside)
    aside_.erase({s.until, it});
  else
    line_.erase(it);
  s.setAside = true;
  s.until = until;
  aside_.insert({until, it});
}

void CTaskLine::BackInLine(const std::string& key) {
  auto it = tasks_.find(key);
  if (it != tasks_.end()) Unset(it);
}

void CTaskLine::Cancel(const std::string& key) {
  auto it = tasks_.find(key);
  if (it == tasks_.end()) return;
  it->second.task.item.state = kPublishCancelled;
  // A cancelled task set aside goes back in line, so the next walk that meets it drops it.
  Unset(it);
}

size_t CTaskLine::CancelDirectory(const uint8_t dirId[16]) {
  size_t n = 0;
  for (auto it = tasks_.begin(); it != tasks_.end(); ++it) {
    if (std::memcmp(it->second.task.item.dirId, dirId, 16) != 0) continue;
    it->second.task.item.state = kPublishCancelled;
    // Unset only moves the iterator between the sets and leaves tasks_ as it is, so the loop goes
    // on; tasks already finished are counted too.
    Unset(it);
    ++n;
  }
  return n;
}

bool CTaskLine::IsSetAside(const std::string& key) const {
  auto it = tasks_.find(key);
  return it != tasks_.end() && it->second.setAside;
}

void CTaskLine::Clear() {
  // The sets go first, as they hold iterators into tasks_.
  line_.clear();
  aside_.clear();
  tasks_.clear();
}
