// The share list's fid order and report states: what each batch takes,
// against the walk from the first key that the reports' rules describe,
// and the cases where the cursor and what it keeps aside could drift from it.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "p2pcore/codec/share_order.h"

namespace {

using p2p::kReportAcked;
using p2p::kReportNew;
using p2p::kReportSent;
using p2p::report_entry;

struct share {
  uint8_t fid[16] = {};
  report_entry entry;
  explicit share(int k) {
    fid[0] = uint8_t(k >> 8);
    fid[1] = uint8_t(k);
    for (int i = 2; i < 16; ++i) fid[i] = uint8_t(k * 13 + i);
    entry.fid = fid;
  }
};
int index_of(const report_entry* e) { return e->fid[0] << 8 | e->fid[1]; }

// The rules' walk: every pass looks at the shares from the first key.
struct walk {
  std::map<int, report_entry*> entries;
  std::vector<int> take(bool resend, size_t max, uint32_t serial) {
    std::vector<int> out;
    for (auto& [k, e] : entries) {
      if (out.size() >= max) break;
      if (e->state != (resend ? kReportSent : kReportNew)) continue;
      e->state = kReportSent;
      e->serial = serial;
      out.push_back(k);
    }
    return out;
  }
};

struct fixture {
  std::map<int, std::unique_ptr<share>> shares;
  p2p::share_order order;
  share* add(int k) {
    auto& s = shares[k];
    s = std::make_unique<share>(k);
    EXPECT_TRUE(order.add(&s->entry));
    return s.get();
  }
  std::vector<int> take(bool resend, size_t max, uint32_t serial) {
    std::vector<report_entry*> got;
    order.take(resend, max, serial, 1000 + serial, got);
    std::vector<int> out;
    for (report_entry* e : got) {
      EXPECT_EQ(e->serial, serial);
      EXPECT_EQ(e->tick, 1000 + serial);
      EXPECT_EQ(e->state, kReportSent);
      out.push_back(index_of(e));
    }
    return out;
  }
};

std::vector<int> span(int from, int to) {
  std::vector<int> v;
  for (int k = from; k < to; ++k) v.push_back(k);
  return v;
}
std::vector<int> join(std::vector<int> a, const std::vector<int>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(ShareOrder, WhatEachBatchTakes) {
  struct Row {
    const char* name;
    std::vector<int> before;  // added first, then a batch of 5 taken
    std::vector<int> after;   // added after that batch
    int removed;              // -1: none
    std::vector<int> next;    // the next batch of 5
  };
  const Row rows[] = {
      {"the cursor goes on", span(0, 12), {}, -1, span(5, 10)},
      {"added behind the cursor: first", span(10, 22), {0, 1}, -1, join({0, 1}, span(15, 18))},
      {"added behind and ahead", span(10, 22), {3, 30}, -1, join({3}, span(15, 19))},
      {"the share at the cursor removed", span(0, 12), {}, 5, span(6, 11)},
      {"a share added behind and removed again", span(10, 22), {2}, 2, span(15, 20)},
      {"only new shares behind", span(0, 5), {100, 101, 102}, -1, {100, 101, 102}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    fixture f;
    for (int k : r.before) f.add(k);
    EXPECT_EQ(f.take(false, 5, 1), span(r.before.front(), r.before.front() + 5));
    for (int k : r.after) f.add(k);
    if (r.removed >= 0) {
      EXPECT_EQ(f.order.remove(f.shares[r.removed]->fid), &f.shares[r.removed]->entry);
      EXPECT_EQ(f.order.remove(f.shares[r.removed]->fid), nullptr);
    }
    EXPECT_EQ(f.take(false, 5, 2), r.next);
  }
}

TEST(ShareOrder, AnswersResendsAndReset) {
  fixture f;
  for (int k = 0; k < 10; ++k) f.add(k);
  EXPECT_EQ(f.take(false, 4, 1), span(0, 4));
  EXPECT_EQ(f.take(true, 60, 1), span(0, 4)) << "a resend carries the same shares";
  EXPECT_EQ(f.take(false, 4, 2), span(4, 8)) << "batch 1 unanswered";
  EXPECT_EQ(f.take(true, 6, 2), span(0, 6)) << "a resend takes the first awaiting an answer, under its SerialID";
  f.order.acknowledge(1);
  EXPECT_EQ(f.shares[0]->entry.state, kReportSent) << "the resend moved 0 to 3 to SerialID 2";
  f.order.acknowledge(2);
  for (int k = 0; k < 8; ++k) EXPECT_EQ(f.shares[k]->entry.state, kReportAcked) << k;
  EXPECT_EQ(f.take(true, 60, 3), std::vector<int>{});
  f.order.acknowledge(7);
  EXPECT_EQ(f.shares[8]->entry.state, kReportNew) << "no share carries SerialID 7";
  EXPECT_EQ(f.take(false, 60, 4), span(8, 10));

  // Sent, not answered, back to not reported: taken again first.
  std::vector<report_entry*> batch = {&f.shares[8]->entry, &f.shares[9]->entry};
  f.order.untake(batch);
  EXPECT_EQ(f.shares[8]->entry.state, kReportNew);
  f.add(5000);
  EXPECT_EQ(f.take(false, 60, 5), (std::vector<int>{8, 9, 5000}));

  // A reset keeps the SerialIDs: an answer for one counts for its shares.
  f.order.reset();
  f.order.acknowledge(5);
  EXPECT_EQ(f.shares[8]->entry.state, kReportAcked);
  EXPECT_EQ(f.take(false, 60, 6), span(0, 8));
}

TEST(ShareOrder, AnAnswerForSerialIdZeroCountsForEveryShareNeverSent) {
  fixture f;
  for (int k = 0; k < 5; ++k) f.add(k);
  EXPECT_EQ(f.take(false, 2, 1), span(0, 2));
  f.order.acknowledge(0);
  for (int k = 2; k < 5; ++k) EXPECT_EQ(f.shares[k]->entry.state, kReportAcked) << k;
  EXPECT_EQ(f.shares[0]->entry.state, kReportSent);
  EXPECT_EQ(f.take(false, 60, 2), std::vector<int>{});
}

TEST(ShareOrder, FindAddTwiceClear) {
  fixture f;
  share* s = f.add(7);
  EXPECT_EQ(f.order.find(s->fid), &s->entry);
  share twin(7);
  EXPECT_FALSE(f.order.add(&twin.entry));
  EXPECT_EQ(f.order.size(), 1u);
  f.order.clear();
  EXPECT_EQ(f.order.find(s->fid), nullptr);
  EXPECT_EQ(f.order.size(), 0u);
  EXPECT_TRUE(f.order.add(&twin.entry));
  std::vector<report_entry*> got;
  f.order.take(false, 60, 9, 0, got);
  EXPECT_EQ(got, std::vector<report_entry*>{&twin.entry});
}

// Any mix of adds, removals, batches, resends, answers and resets takes what
// the walk from the first key takes.
TEST(ShareOrder, EveryBatchIsTheWalksBatch) {
  for (uint32_t seed : {1u, 2u, 3u, 4u}) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    fixture f;
    walk model;
    std::map<int, std::unique_ptr<share>> model_shares;  // the model's own copies of the report fields
    uint32_t serial = 0;
    for (int n = 0; n < 20000; ++n) {
      const int k = int(random() % 600);
      const unsigned what = random() % 100;
      std::string done;
      if (what < 35) {
        done = "add " + std::to_string(k);
        if (f.shares.count(k) && f.order.find(f.shares[k]->fid)) continue;
        f.add(k);
        model_shares[k] = std::make_unique<share>(k);
        model.entries[k] = &model_shares[k]->entry;
      } else if (what < 45) {
        done = "remove " + std::to_string(k);
        const bool present = model.entries.erase(k) == 1;
        EXPECT_EQ(f.order.remove(share(k).fid) != nullptr, present);
      } else if (what < 75) {
        const bool resend = random() % 3 == 0;
        if (!resend) ++serial;
        const size_t max = 1 + random() % 70;
        done = (resend ? "resend " : "batch ") + std::to_string(max);
        EXPECT_EQ(f.take(resend, max, serial), model.take(resend, max, serial));
      } else if (what < 90) {
        const uint32_t s = what < 80 ? serial : uint32_t(random() % (serial + 2));
        done = "answer " + std::to_string(s);
        f.order.acknowledge(s);
        for (auto& [key, e] : model.entries)
          if (e->serial == s) e->state = kReportAcked;
      } else if (what < 93) {
        done = "reset";
        f.order.reset();
        for (auto& [key, e] : model.entries) e->state = kReportNew;
      } else {
        // The last new batch could not be sent.
        done = "untake";
        std::vector<report_entry*> batch;
        for (auto& [key, e] : model.entries)
          if (e->state == kReportSent && e->serial == serial) {
            e->state = kReportNew;
            batch.push_back(f.order.find(e->fid));
          }
        f.order.untake(batch);
      }
      SCOPED_TRACE(done);
      ASSERT_EQ(f.order.size(), model.entries.size());
      if (n % 97 == 0) {
        for (auto& [key, e] : model.entries) {
          const report_entry* mine = f.order.find(e->fid);
          ASSERT_NE(mine, nullptr);
          ASSERT_EQ(mine->state, e->state) << key;
          ASSERT_EQ(mine->serial, e->serial) << key;
        }
      }
    }
  }
}

}  // namespace
