// The share list's shares in fid order, and where the share reports stand
// with each: not reported, in the batch awaiting its answer, acknowledged.
// A batch takes the first shares in fid order that its kind of pass takes,
// and costs what it takes, not what the list holds: the shares not yet
// reported are found from a cursor (with the few added behind it kept
// apart), the ones awaiting an answer in a set of their own, and an answer's
// shares in the list of its SerialID. The fid and the report fields live in
// the order's own node, so that a report, a lookup or a new share's place
// among 100,000 reads no share. Platform-free; the caller locks.
#pragma once
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <set>
#include <unordered_map>
#include <vector>

namespace p2p {

// Report states of a share.
enum : uint32_t { kReportNew = 0, kReportSent = 1, kReportAcked = 2 };

// Where the reports stand with one share of an order of Items.
template <typename Item>
struct report_entry {
  Item* item = nullptr;
  const uint8_t* fid = nullptr;  // the order's key, 16 bytes
  uint32_t serial = 0;           // SerialID of the batch that last carried it
  uint32_t tick = 0;             // when that batch was made
  uint32_t state = kReportNew;
  // The entries carrying the same SerialID (not 0: never sent, or sent under
  // a SerialID that wrapped).
  report_entry* serial_prev = nullptr;
  report_entry* serial_next = nullptr;
};

template <typename Item>
class share_order {
 public:
  using entry = report_entry<Item>;
  using key = std::array<uint8_t, 16>;

  share_order() : cursor_(all_.end()) {}
  share_order(const share_order&) = delete;
  share_order& operator=(const share_order&) = delete;

  // A new share, not reported: null when its fid is in the order already.
  entry* add(const uint8_t* fid, Item* item) {
    const bool cursor_first = cursor_ == all_.begin();
    const auto [it, added] = all_.try_emplace(key_of(fid));
    if (!added) return nullptr;
    entry* e = &it->second;
    e->item = item;
    e->fid = it->first.data();
    // Nothing lies between a new first share and a cursor at the first: the
    // cursor moves back to it for free (so filling a list keeps nothing aside).
    if (before_cursor(e)) {
      if (cursor_first) cursor_ = it;
      else behind_.insert(e);
    }
    return e;
  }
  entry* find(const uint8_t* fid) {
    const auto it = all_.find(key_of(fid));
    return it == all_.end() ? nullptr : &it->second;
  }
  // The share's item, for its owner to free, now out of the order; null when absent.
  Item* remove(const uint8_t* fid) {
    const auto it = all_.find(key_of(fid));
    if (it == all_.end()) return nullptr;
    entry* e = &it->second;
    Item* item = e->item;
    if (cursor_ == it) ++cursor_;
    unmark(e);
    unlink(e);
    all_.erase(it);
    return item;
  }
  // Forgets every share (their owner frees the items).
  void clear() {
    all_.clear();
    behind_.clear();
    sent_.clear();
    by_serial_.clear();
    cursor_ = all_.end();
  }
  size_t size() const { return all_.size(); }
  // The shares in fid order while f(const entry&) answers true.
  template <typename F>
  void for_each(F f) const {
    for (const auto& [fid, e] : all_)
      if (!f(e)) return;
  }
  // The first `max` shares in fid order, gathered by eight walks over eight
  // ranges of fids (by their first byte) taken in turn: a single walk waits
  // for each node of the tree before it knows the next, and among 100,000
  // shares nearly every node is a miss; eight walks wait at once.
  void in_order(size_t max, std::vector<const entry*>& out) const {
    constexpr int kWalks = 8;
    typename decltype(all_)::const_iterator at[kWalks], end[kWalks];
    for (int w = 0; w < kWalks; ++w) {
      key from{};
      from[0] = uint8_t(256 * w / kWalks);
      at[w] = w ? all_.lower_bound(from) : all_.begin();
    }
    for (int w = 0; w < kWalks; ++w) end[w] = w + 1 < kWalks ? at[w + 1] : all_.end();
    std::vector<const entry*> part[kWalks];
    const size_t each = std::min(max, all_.size());
    for (bool more = true; more;) {
      more = false;
      for (int w = 0; w < kWalks; ++w) {
        if (at[w] == end[w] || part[w].size() == each) continue;
        part[w].push_back(&at[w]->second);
        ++at[w];
        more = true;
      }
    }
    const size_t limit = out.size() + each;
    for (const auto& p : part) out.insert(out.end(), p.begin(), p.begin() + std::min(p.size(), limit - out.size()));
  }

  // Every share not reported.
  void reset() {
    for (auto& [fid, e] : all_) e.state = kReportNew;
    behind_.clear();
    sent_.clear();
    cursor_ = all_.begin();
  }
  // The batch of a pass: a resend takes the first `max` shares awaiting an
  // answer, a new batch the first `max` not reported (which then await one);
  // each taken share gets the SerialID and tick.
  void take(bool resend, size_t max, uint32_t serial, uint32_t tick, std::vector<entry*>& out) {
    if (resend) {
      for (auto it = sent_.begin(); it != sent_.end() && out.size() < max; ++it) {
        stamp(*it, serial, tick);
        out.push_back(*it);
      }
      return;
    }
    auto send = [&](entry* e) {
      e->state = kReportSent;
      sent_.insert(e);
      stamp(e, serial, tick);
      out.push_back(e);
    };
    // Everything behind the cursor comes before everything at it.
    while (out.size() < max && !behind_.empty()) {
      entry* e = *behind_.begin();
      behind_.erase(behind_.begin());
      send(e);
    }
    while (out.size() < max && cursor_ != all_.end()) {
      entry* e = &(cursor_++)->second;
      if (e->state == kReportNew) send(e);
    }
  }
  // Back to not reported (a new batch that could not be sent).
  void untake(const std::vector<entry*>& batch) {
    for (entry* e : batch) {
      if (e->state != kReportSent) continue;
      sent_.erase(e);
      e->state = kReportNew;
      if (before_cursor(e)) behind_.insert(e);
    }
  }
  // Every share whose SerialID is this one, whatever its state, is
  // acknowledged: the shares of that batch, or for 0 every share never sent
  // (a walk of them all; no batch is sent under 0 until the counter wraps).
  void acknowledge(uint32_t serial) {
    if (serial == 0) {
      for (auto& [fid, e] : all_) {
        if (e.serial != 0) continue;
        unmark(&e);
        e.state = kReportAcked;
      }
      return;
    }
    const auto group = by_serial_.find(serial);
    if (group == by_serial_.end()) return;
    for (entry* e = group->second; e; e = e->serial_next) {
      unmark(e);
      e->state = kReportAcked;
    }
  }

 private:
  struct by_fid {
    bool operator()(const entry* a, const entry* b) const { return less(a->fid, b->fid); }
  };
  static bool less(const uint8_t* a, const uint8_t* b) { return std::memcmp(a, b, 16) < 0; }
  static key key_of(const uint8_t* fid) {
    key k;
    std::memcpy(k.data(), fid, 16);
    return k;
  }
  bool before_cursor(const entry* e) const {
    return cursor_ == all_.end() || less(e->fid, cursor_->first.data());
  }
  void unmark(entry* e) {
    if (e->state == kReportNew) behind_.erase(e);
    else if (e->state == kReportSent) sent_.erase(e);
  }
  void stamp(entry* e, uint32_t serial, uint32_t tick) {
    if (e->serial != serial) {
      unlink(e);
      e->serial = serial;
      link(e);
    }
    e->tick = tick;
  }
  void link(entry* e) {
    if (e->serial == 0) return;
    entry*& head = by_serial_[e->serial];
    e->serial_prev = nullptr;
    e->serial_next = head;
    if (head) head->serial_prev = e;
    head = e;
  }
  void unlink(entry* e) {
    if (e->serial == 0) return;
    if (e->serial_prev) {
      e->serial_prev->serial_next = e->serial_next;
    } else {
      const auto group = by_serial_.find(e->serial);
      if (e->serial_next) group->second = e->serial_next;
      else by_serial_.erase(group);
    }
    if (e->serial_next) e->serial_next->serial_prev = e->serial_prev;
    e->serial_prev = e->serial_next = nullptr;
  }

  std::map<key, entry> all_;
  // Every share not reported lies at or after the cursor, or before it in
  // behind_; behind_ holds nothing else.
  typename std::map<key, entry>::iterator cursor_;
  std::set<entry*, by_fid> behind_;
  std::set<entry*, by_fid> sent_;  // the shares awaiting an answer
  std::unordered_map<uint32_t, entry*> by_serial_;
};

}  // namespace p2p
