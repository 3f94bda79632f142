// The share list's fid order and report states: what each batch takes,
// against the walk from the first key that the reports' rules describe,
// and the cases where the cursor and what it keeps aside could drift from it.
#include <gtest/gtest.h>

#include <algorithm>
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

// The first two fid bytes hold k big-endian, so the fid order of these shares is the order of k
// for k up to 65535; the other fourteen bytes only vary with k.
struct share {
  uint8_t fid[16] = {};
  explicit share(int k) {
    fid[0] = uint8_t(k >> 8);
    fid[1] = uint8_t(k);
    for (int i = 2; i < 16; ++i) fid[i] = uint8_t(k * 13 + i);
  }
};
using entry = p2p::share_order<share>::entry;
// Reads k back out of the first two fid bytes written by share's constructor.
int index_of(const uint8_t* fid) { return fid[0] << 8 | fid[1]; }

// Owns every share in a map of unique_ptr, so the item pointers kept by the order stay put while
// the map grows; add checks that a fresh entry points at its share, starts not reported and has
// SerialID 0.
struct fixture {
  std::map<int, std::unique_ptr<share>> shares;
  p2p::share_order<share> order;
  share* add(int k) {
    auto& s = shares[k];
    s = std::make_unique<share>(k);
    entry* e = order.add(s->fid, s.get());
    EXPECT_NE(e, nullptr) << k;
    if (e) {
      EXPECT_EQ(e->item, s.get());
      EXPECT_EQ(e->state, kReportNew);
      EXPECT_EQ(e->serial, 0u);
    }
    return s.get();
  }
  // A temporary share is built only to compute the fid for k; lookup goes by the fid bytes, so it
  // finds the entry added for the fixture's own share.
  entry* at(int k) { return order.find(share(k).fid); }
  // The tick is 1000 + serial, so each taken entry can be checked for the serial and tick of this
  // call and the sent state; the result lists the k of each entry in the order taken.
  std::vector<int> take(bool resend, size_t max, uint32_t serial) {
    std::vector<entry*> got;
    order.take(resend, max, serial, 1000 + serial, got);
    std::vector<int> out;
    for (entry* e : got) {
      EXPECT_EQ(e->serial, serial);
      EXPECT_EQ(e->tick, 1000 + serial);
      EXPECT_EQ(e->state, kReportSent);
      out.push_back(index_of(e->fid));
    }
    return out;
  }
};

// Half-open: span(15, 18) is {15, 16, 17}.
std::vector<int> span(int from, int to) {
  std::vector<int> v;
  for (int k = from; k < to; ++k) v.push_back(k);
  return v;
}
std::vector<int> join(std::vector<int> a, const std::vector<int>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Each row takes a first batch of 5 under SerialID 1, then adds, maybe removes one share, and
// checks the next batch under SerialID 2. For example, before = 10..21 takes 10..14; adding 0 and
// 1 behind that makes the next batch 0, 1, 15, 16, 17, since the walk from the first key reaches
// new shares behind the cursor before the rest.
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
      {"added in reverse: the cursor follows the first", {}, {9, 8, 7, 6, 5, 4, 3, 2, 1, 0}, -1, span(0, 5)},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    fixture f;
    for (int k : r.before) f.add(k);
    // With nothing added before, no first batch is taken, as in the row that adds in reverse.
    if (!r.before.empty()) {
      EXPECT_EQ(f.take(false, 5, 1), span(r.before.front(), r.before.front() + 5));
    }
    for (int k : r.after) f.add(k);
    if (r.removed >= 0) {
      // remove hands back the share's pointer once; a second remove of the same fid finds nothing.
      EXPECT_EQ(f.order.remove(share(r.removed).fid), f.shares[r.removed].get());
      EXPECT_EQ(f.order.remove(share(r.removed).fid), nullptr);
    }
    EXPECT_EQ(f.take(false, 5, 2), r.next);
  }
}

// Batch 1 takes 0..3; a resend under 1 takes them again. Batch 2 takes 4..7, and the resend under
// 2 takes the first six still sent, 0..5, moving 0..3 to SerialID 2.
TEST(ShareOrder, AnswersResendsAndReset) {
  fixture f;
  for (int k = 0; k < 10; ++k) f.add(k);
  EXPECT_EQ(f.take(false, 4, 1), span(0, 4));
  EXPECT_EQ(f.take(true, 60, 1), span(0, 4)) << "a resend carries the same shares";
  EXPECT_EQ(f.take(false, 4, 2), span(4, 8)) << "batch 1 unanswered";
  EXPECT_EQ(f.take(true, 6, 2), span(0, 6)) << "a resend takes the first awaiting an answer, under its SerialID";
  f.order.acknowledge(1);
  EXPECT_EQ(f.at(0)->state, kReportSent) << "the resend moved 0 to 3 to SerialID 2";
  // SerialID 2 now covers 0..5 from the resend and 6, 7 from batch 2, so all eight become
  // acknowledged and a resend finds none.
  f.order.acknowledge(2);
  for (int k = 0; k < 8; ++k) EXPECT_EQ(f.at(k)->state, kReportAcked) << k;
  EXPECT_EQ(f.take(true, 60, 3), std::vector<int>{});
  f.order.acknowledge(7);
  EXPECT_EQ(f.at(8)->state, kReportNew) << "no share carries SerialID 7";
  EXPECT_EQ(f.take(false, 60, 4), span(8, 10));

  // Sent, not answered, back to not reported: taken again first.
  f.order.untake({f.at(8), f.at(9)});
  EXPECT_EQ(f.at(8)->state, kReportNew);
  f.add(5000);
  EXPECT_EQ(f.take(false, 60, 5), (std::vector<int>{8, 9, 5000}));

  // A reset keeps the SerialIDs: an answer for one counts for its shares.
  f.order.reset();
  f.order.acknowledge(5);
  EXPECT_EQ(f.at(8)->state, kReportAcked);
  EXPECT_EQ(f.take(false, 60, 6), span(0, 8));
}

// A share that was added but never taken still carries SerialID 0, so an answer for 0 acknowledges
// 2..4 while 0 and 1, under SerialID 1, stay sent.
TEST(ShareOrder, AnAnswerForSerialIdZeroCountsForEveryShareNeverSent) {
  fixture f;
  for (int k = 0; k < 5; ++k) f.add(k);
  EXPECT_EQ(f.take(false, 2, 1), span(0, 2));
  f.order.acknowledge(0);
  for (int k = 2; k < 5; ++k) EXPECT_EQ(f.at(k)->state, kReportAcked) << k;
  EXPECT_EQ(f.at(0)->state, kReportSent);
  EXPECT_EQ(f.take(false, 60, 2), std::vector<int>{});
}

// A second add with a fid already present returns nullptr and leaves the size at 1; after clear
// the same fid can be added again and is the only entry for_each visits.
TEST(ShareOrder, FindAddTwiceClear) {
  fixture f;
  share* s = f.add(7);
  EXPECT_EQ(f.order.find(s->fid)->item, s);
  share twin(7);
  EXPECT_EQ(f.order.add(twin.fid, &twin), nullptr);
  EXPECT_EQ(f.order.size(), 1u);
  f.order.clear();
  EXPECT_EQ(f.order.find(s->fid), nullptr);
  EXPECT_EQ(f.order.size(), 0u);
  EXPECT_NE(f.order.add(twin.fid, &twin), nullptr);
  std::vector<entry*> got;
  f.order.take(false, 60, 9, 0, got);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0]->item, &twin);
  std::vector<share*> listed;
  f.order.for_each([&](const entry& e) {
    listed.push_back(e.item);
    return true;
  });
  EXPECT_EQ(listed, std::vector<share*>{&twin});
}

// The export's order, gathered by walks over ranges of fids, is the fid
// order whether the fids spread over every range, crowd into one, or sit on
// the ranges' edges, and stops at its maximum.
TEST(ShareOrder, InOrderIsTheFidOrder) {
  // 7919 is odd, so k * 7919 mod 65536 gives 3000 distinct fids spread over all keys; edges sits
  // at each multiple of 0x2000 and one key either side, skipping -1.
  std::vector<int> spread, edges, last;
  for (int k = 0; k < 3000; ++k) spread.push_back(k * 7919 % 65536);
  for (int w = 0; w < 8; ++w)
    for (int k : {w * 0x2000 - 1, w * 0x2000, w * 0x2000 + 1})
      if (k >= 0) edges.push_back(k);
  for (int k = 0; k < 100; ++k) last.push_back(0xFF00 + k);
  std::vector<int> one_range;
  for (int k = 0; k < 200; ++k) one_range.push_back(k);
  struct Row {
    const char* name;
    const std::vector<int>& keys;
  };
  const std::vector<int> none;
  for (const Row& row : {Row{"spread", spread}, Row{"one range", one_range}, Row{"edges", edges},
                         Row{"last range", last}, Row{"empty", none}}) {
    fixture f;
    for (int k : row.keys) f.add(k);
    std::vector<const share*> walked;
    f.order.for_each([&](const entry& e) {
      walked.push_back(e.item);
      return true;
    });
    // for_each's order is the reference: in_order must give its first min(max, size) entries,
    // including a max of exactly the size and one past it, and nothing for the empty set.
    for (size_t max : {size_t(1), size_t(5), walked.size(), walked.size() + 10}) {
      SCOPED_TRACE(std::string(row.name) + ", at most " + std::to_string(max));
      std::vector<const entry*> got;
      f.order.in_order(max, got);
      std::vector<const share*> items;
      for (const entry* e : got) items.push_back(e->item);
      EXPECT_EQ(items, std::vector<const share*>(walked.begin(), walked.begin() + std::min(max, walked.size())));
    }
  }
}

// The rules' walk: every pass looks at the shares from the first key.
struct walk {
  struct fields { uint32_t serial = 0, state = kReportNew; };
  std::map<int, fields> shares;
  std::vector<int> take(bool resend, size_t max, uint32_t serial) {
    std::vector<int> out;
    for (auto& [k, e] : shares) {
      if (out.size() >= max) break;
      // A new batch takes not-reported shares and a resend takes sent ones; either way they end
      // sent under the given SerialID.
      if (e.state != (resend ? kReportSent : kReportNew)) continue;
      e.state = kReportSent;
      e.serial = serial;
      out.push_back(k);
    }
    return out;
  }
};

// Any mix of adds, removals, batches, resends, answers and resets takes what
// the walk from the first key takes, and leaves each share where the walk does.
TEST(ShareOrder, EveryBatchIsTheWalksBatch) {
  // Ops by roll of 100: 35% add, 10% remove, 30% batch or resend, 15% answer, 3% reset, 7% untake;
  // the fixture and the model get the same step.
  for (uint32_t seed : {1u, 2u, 3u, 4u}) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    fixture f;
    walk model;
    uint32_t serial = 0;
    for (int n = 0; n < 20000; ++n) {
      const int k = int(random() % 600);
      const unsigned what = random() % 100;
      std::string done;
      if (what < 35) {
        done = "add " + std::to_string(k);
        // The fixture's map would replace a share that the order still points to, so an add of a
        // present key is skipped.
        if (model.shares.count(k)) continue;
        f.add(k);
        model.shares[k] = {};
      } else if (what < 45) {
        done = "remove " + std::to_string(k);
        const bool present = model.shares.erase(k) == 1;
        EXPECT_EQ(f.order.remove(share(k).fid) != nullptr, present);
      } else if (what < 75) {
        const bool resend = random() % 3 == 0;
        // A resend reuses the current SerialID, so resent shares join the last batch's answer.
        if (!resend) ++serial;
        const size_t max = 1 + random() % 70;
        done = (resend ? "resend " : "batch ") + std::to_string(max);
        EXPECT_EQ(f.take(resend, max, serial), model.take(resend, max, serial));
      } else if (what < 90) {
        // Half the answers name the current SerialID; the rest pick any of 0 to serial + 1, so
        // shares never sent (0) and a SerialID never used are covered.
        const uint32_t s = what < 80 ? serial : uint32_t(random() % (serial + 2));
        done = "answer " + std::to_string(s);
        f.order.acknowledge(s);
        for (auto& [key, e] : model.shares)
          if (e.serial == s) e.state = kReportAcked;
      } else if (what < 93) {
        done = "reset";
        f.order.reset();
        for (auto& [key, e] : model.shares) e.state = kReportNew;
      } else {
        // The last new batch could not be sent.
        done = "untake";
        std::vector<entry*> batch;
        for (auto& [key, e] : model.shares)
          if (e.state == kReportSent && e.serial == serial) {
            e.state = kReportNew;
            batch.push_back(f.at(key));
          }
        f.order.untake(batch);
      }
      SCOPED_TRACE(done);
      ASSERT_EQ(f.order.size(), model.shares.size());
      // Size is compared after every step, but state and SerialID of each share only every 97th
      // step, starting at the first.
      if (n % 97 == 0) {
        for (auto& [key, e] : model.shares) {
          const entry* mine = f.at(key);
          ASSERT_NE(mine, nullptr);
          ASSERT_EQ(mine->state, e.state) << key;
          ASSERT_EQ(mine->serial, e.serial) << key;
        }
      }
    }
  }
}

}  // namespace
