// The share list's shares in fid order, and where the share reports stand
// with each: not reported, in the batch awaiting its answer, acknowledged.
// A batch takes the first shares in fid order that its kind of pass takes,
// and costs what it takes, not what the list holds: the shares not yet
// reported are found from a cursor (with the few added behind it kept
// apart), the ones awaiting an answer in a set of their own, and an answer's
// shares in the list of its SerialID. The fids are held in the order's own
// nodes, so that finding a place among 100,000 reads no share.
// Platform-free; the caller locks.
#pragma once
#include <cstddef>
#include <cstdint>
#include <array>
#include <cstring>
#include <map>
#include <set>
#include <unordered_map>
#include <vector>

namespace p2p {

// Report states of a share.
enum : uint32_t { kReportNew = 0, kReportSent = 1, kReportAcked = 2 };

// One share as the reports see it; the share list's items are these. The
// fields below the line belong to share_order.
struct report_entry {
  const uint8_t* fid = nullptr;  // 16 bytes that outlive the entry's time in the order
  uint32_t serial = 0;           // SerialID of the batch that last carried it
  uint32_t tick = 0;             // when that batch was made
  uint32_t state = kReportNew;
  // ---
  report_entry* serial_prev = nullptr;  // the entries carrying the same SerialID (not 0:
  report_entry* serial_next = nullptr;  // never sent, or sent under a SerialID that wrapped)
};

class share_order {
 public:
  using key = std::array<uint8_t, 16>;
  using entries = std::map<key, report_entry*>;

  share_order() : cursor_(all_.end()) {}
  share_order(const share_order&) = delete;
  share_order& operator=(const share_order&) = delete;

  // False when a share with its fid is in the order already. Its report
  // fields are taken as they are (a new share: 0, 0, not reported).
  bool add(report_entry* e);
  report_entry* find(const uint8_t* fid) const;
  // The entry taken out of the order, for its owner to free; null when absent.
  report_entry* remove(const uint8_t* fid);
  // Forgets every entry (their owner frees them).
  void clear();
  size_t size() const { return all_.size(); }
  // The entries in fid order while f(report_entry*) answers true.
  template <typename F>
  void for_each(F f) const {
    for (const auto& [fid, e] : all_)
      if (!f(e)) return;
  }

  // Every share not reported.
  void reset();
  // The batch of a pass: a resend takes the first `max` shares awaiting an
  // answer, a new batch the first `max` not reported (which then await one);
  // each taken share gets the SerialID and tick.
  void take(bool resend, size_t max, uint32_t serial, uint32_t tick, std::vector<report_entry*>& out);
  // Back to not reported (a new batch that could not be sent).
  void untake(const std::vector<report_entry*>& batch);
  // Every share whose SerialID is this one, whatever its state, is
  // acknowledged: the shares of that batch, or for 0 every share never sent
  // (a walk of them all; no batch is sent under 0 until the counter wraps).
  void acknowledge(uint32_t serial);

 private:
  struct by_fid {
    bool operator()(const report_entry* a, const report_entry* b) const { return less(a->fid, b->fid); }
    static bool less(const uint8_t* a, const uint8_t* b) { return std::memcmp(a, b, 16) < 0; }
  };
  bool before_cursor(const report_entry* e) const;
  void mark_new(report_entry* e);
  void unmark(report_entry* e);
  void stamp(report_entry* e, uint32_t serial, uint32_t tick);
  void link(report_entry* e);
  void unlink(report_entry* e);

  static key key_of(const uint8_t* fid) {
    key k;
    std::memcpy(k.data(), fid, 16);
    return k;
  }

  entries all_;
  // Every share not reported lies at or after the cursor, or before it in
  // behind_; behind_ holds nothing else.
  entries::iterator cursor_;
  std::set<report_entry*, by_fid> behind_;
  std::set<report_entry*, by_fid> sent_;  // the shares awaiting an answer
  std::unordered_map<uint32_t, report_entry*> by_serial_;
};

}  // namespace p2p
