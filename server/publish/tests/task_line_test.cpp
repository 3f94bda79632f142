// The publish task's queue order: the rules as a table, then long runs of
// random queueing, taking, failing, cancelling and publishing checked step by
// step against the walk from the first key the queue is meant to equal.
#include "server/publish/codec/task_line.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "server/publish/tests/walk_from_first_key.h"

namespace {

QueuedTask Waiting() {
  QueuedTask t{};
  t.item.state = kPublishWaiting;
  return t;
}

std::string Take(CTaskLine& line, uint64_t now) {
  std::string key;
  return line.Next(now, &key) ? key : "";
}

// One step of a scenario: what is done, and for "take" the key expected.
struct Step {
  enum Op { kAdd, kTake, kSetAside, kBackInLine, kCancel, kPublish } op;
  const char* key;
  uint64_t time;  // now for kTake, the time it comes back for kSetAside
  const char* expect = nullptr;  // kTake: the key taken ("" none)
  size_t size = size_t(-1);      // kTake: tasks left queued after it (unchecked when -1)
};

struct Scenario {
  const char* name;
  std::vector<Step> steps;
};

void Play(const Scenario& s) {
  SCOPED_TRACE(s.name);
  CTaskLine line;
  int n = 0;
  for (const Step& st : s.steps) {
    SCOPED_TRACE(testing::Message() << "step " << ++n);
    switch (st.op) {
      case Step::kAdd:
        line.Add(st.key, Waiting());
        break;
      case Step::kTake:
        EXPECT_EQ(Take(line, st.time), st.expect);
        if (st.size != size_t(-1)) {
          EXPECT_EQ(line.Size(), st.size);
        }
        break;
      case Step::kSetAside:
        line.SetAside(st.key, st.time);
        break;
      case Step::kBackInLine:
        line.BackInLine(st.key);
        break;
      case Step::kCancel:
        line.Cancel(st.key);
        break;
      case Step::kPublish:
        line.Find(st.key)->item.state = kPublishDone;
        break;
    }
  }
}

}  // namespace

TEST(TaskLine, OrderRules) {
  using S = Step;
  const Scenario scenarios[] = {
      {"key order, not the order queued",
       {{S::kAdd, "C", 0}, {S::kAdd, "A", 0}, {S::kAdd, "B", 0},
        {S::kTake, "", 0, "A", 3}, {S::kPublish, "A", 0},
        {S::kTake, "", 0, "B", 2}, {S::kPublish, "B", 0},
        {S::kTake, "", 0, "C", 1}, {S::kPublish, "C", 0},
        {S::kTake, "", 0, "", 0}}},
      {"a task not finished is taken again, and the ones after it wait",
       {{S::kAdd, "A", 0}, {S::kAdd, "B", 0}, {S::kTake, "", 0, "A"}, {S::kTake, "", 100, "A", 2}}},
      {"a task set aside lets the later keys go until its time comes",
       {{S::kAdd, "A", 0}, {S::kAdd, "B", 0}, {S::kAdd, "C", 0},
        {S::kTake, "", 0, "A"}, {S::kSetAside, "A", 1000},
        {S::kTake, "", 10, "B"}, {S::kPublish, "B", 0},
        {S::kTake, "", 999, "C", 2},
        {S::kTake, "", 1000, "A", 2}}},
      {"tasks whose time has come are taken by key, not by their time",
       {{S::kAdd, "A", 0}, {S::kAdd, "B", 0}, {S::kAdd, "C", 0},
        {S::kSetAside, "B", 50}, {S::kSetAside, "A", 300}, {S::kSetAside, "C", 10},
        {S::kTake, "", 5, ""}, {S::kTake, "", 60, "B"}, {S::kPublish, "B", 0},
        {S::kTake, "", 60, "C"}, {S::kPublish, "C", 0},
        {S::kTake, "", 299, "", 1}, {S::kTake, "", 400, "A", 1}}},
      {"finished tasks are dropped only when a walk meets them",
       {{S::kAdd, "A", 0}, {S::kAdd, "B", 0}, {S::kAdd, "C", 0},
        {S::kCancel, "C", 0}, {S::kTake, "", 0, "A", 3},
        {S::kCancel, "A", 0}, {S::kTake, "", 0, "B", 2},
        {S::kPublish, "B", 0}, {S::kTake, "", 0, "", 0}}},
      {"a task cancelled while set aside is dropped when met, before its time",
       {{S::kAdd, "A", 0}, {S::kAdd, "B", 0},
        {S::kSetAside, "A", 5000}, {S::kCancel, "A", 0},
        {S::kTake, "", 0, "B", 1}}},
      {"a cancelled task is not set aside: the walk still drops it",
       {{S::kAdd, "A", 0}, {S::kAdd, "B", 0}, {S::kTake, "", 0, "A"},
        {S::kCancel, "A", 0}, {S::kSetAside, "A", 5000},
        {S::kTake, "", 0, "B", 1}}},
      {"queued again while set aside: back in line at once",
       {{S::kAdd, "A", 0}, {S::kAdd, "B", 0}, {S::kSetAside, "A", 5000},
        {S::kTake, "", 0, "B"}, {S::kBackInLine, "A", 0},
        {S::kTake, "", 0, "A", 2}}},
      {"set aside again: the later time holds",
       {{S::kAdd, "A", 0}, {S::kSetAside, "A", 100}, {S::kSetAside, "A", 900},
        {S::kTake, "", 100, ""}, {S::kTake, "", 900, "A"}}},
      {"a key queued twice is one task",
       {{S::kAdd, "A", 0}, {S::kAdd, "A", 0}, {S::kTake, "", 0, "A", 1}}},
  };
  for (const Scenario& s : scenarios) Play(s);
}

TEST(TaskLine, CancelDirectoryCancelsItsTasksWhereverTheyWait) {
  CTaskLine line;
  const char* keys[] = {"A", "B", "C", "D"};
  const uint8_t dirOf[] = {1, 2, 1, 1};
  for (int i = 0; i < 4; ++i) {
    QueuedTask t = Waiting();
    std::memset(t.item.dirId, dirOf[i], 16);
    line.Add(keys[i], t);
  }
  line.SetAside("C", 5000);
  uint8_t dir[16];
  std::memset(dir, 1, 16);
  EXPECT_EQ(line.CancelDirectory(dir), 3u);
  EXPECT_EQ(line.Find("D")->item.state, kPublishCancelled);
  EXPECT_EQ(Take(line, 0), "B");
  line.Find("B")->item.state = kPublishDone;
  EXPECT_EQ(Take(line, 0), "");
  EXPECT_EQ(line.Size(), 0u) << "a task set aside was not dropped with its directory";
}

// Every step of long random runs: the same task taken and the same number
// queued as the walk from the first key.
TEST(TaskLine, SameAsTheWalkFromTheFirstKey) {
  for (uint32_t seed : {1u, 2u, 3u, 40u, 500u}) {
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    std::mt19937 rng(seed);
    CTaskLine line;
    WalkFromFirstKey walk;
    uint64_t now = 0;
    std::string taken;  // the task the publish thread works on
    auto randomKey = [&] {
      char k[8];
      std::snprintf(k, sizeof k, "%03u", unsigned(rng() % 300));
      return std::string(k);
    };
    for (int step = 0; step < 40000; ++step) {
      const unsigned op = rng() % 100;
      if (op < 30) {  // a scan queues a file: new, or queued again (back in line)
        const std::string k = randomKey();
        QueuedTask* t = line.Find(k);
        if (!t) {
          line.Add(k, Waiting());
          walk.Add(k);
        } else if (rng() % 2) {
          t->item.state = kPublishWaiting;
          line.BackInLine(k);
          walk.SetState(k, kPublishWaiting);
          walk.BackInLine(k);
        }
      } else if (op < 36) {  // a cancel
        const std::string k = randomKey();
        line.Cancel(k);
        walk.SetState(k, kPublishCancelled);
      } else if (op < 40) {
        now += rng() % 400;
      } else {  // the publish thread's turn
        std::string key;
        QueuedTask* t = line.Next(now, &key);
        std::string walked;
        const std::string expected = walk.Next(now, &walked) ? walked : "";
        ASSERT_EQ(t ? key : "", expected) << "step " << step;
        ASSERT_EQ(line.Size(), walk.Size()) << "step " << step;
        if (!t) continue;
        switch (rng() % 5) {
          case 0:  // published
            t->item.state = kPublishDone;
            walk.SetState(key, kPublishDone);
            break;
          case 1:
          case 2: {  // failed: set aside a while
            const uint64_t until = now + 1 + rng() % 2000;
            line.SetAside(key, until);
            walk.SetAside(key, until);
            break;
          }
          case 3: {  // cancelled while it ran, then its failure sets it aside
            const uint64_t until = now + 1 + rng() % 2000;
            line.Cancel(key);
            walk.SetState(key, kPublishCancelled);
            line.SetAside(key, until);
            walk.SetAside(key, until);
            break;
          }
          default:  // left as it is: taken again next time
            break;
        }
      }
    }
  }
}
