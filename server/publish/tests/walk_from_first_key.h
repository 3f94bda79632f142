// The publish task's queue as a walk of a plain map from its first key every
// time: the order CTaskLine keeps, and what taking a task cost before it kept
// the files set aside apart. The task line's test checks it against this, and
// its benchmark measures it beside it.
#pragma once
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

#include "server/publish/codec/task_line.h"

class WalkFromFirstKey {
 public:
  struct Task {
    uint8_t state = kPublishWaiting;
    bool setAside = false;
    uint64_t until = 0;
  };
  void Add(const std::string& key) { tasks_.try_emplace(key); }
  Task* Find(const std::string& key) {
    auto it = tasks_.find(key);
    return it == tasks_.end() ? nullptr : &it->second;
  }
  // The first task in key order not finished nor set aside until later;
  // finished ones met on the way are dropped.
  Task* Next(uint64_t now, std::string* key) {
    for (auto it = tasks_.begin(); it != tasks_.end();) {
      Task& t = it->second;
      if (IsFinishedTask(t.state)) {
        it = tasks_.erase(it);
        continue;
      }
      if (t.setAside && now < t.until) {
        ++it;
        continue;
      }
      t.setAside = false;
      *key = it->first;
      return &t;
    }
    return nullptr;
  }
  void SetAside(const std::string& key, uint64_t until) {
    if (Task* t = Find(key)) {
      t->setAside = true;
      t->until = until;
    }
  }
  void BackInLine(const std::string& key) {
    if (Task* t = Find(key)) t->setAside = false;
  }
  void SetState(const std::string& key, uint8_t state) {
    if (Task* t = Find(key)) t->state = state;
  }
  size_t Size() const { return tasks_.size(); }

 private:
  std::map<std::string, Task> tasks_;
};
