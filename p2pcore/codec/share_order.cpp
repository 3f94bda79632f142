// The share list's fid order and its report states.
#include "p2pcore/codec/share_order.h"

namespace p2p {

// Returns true for an entry that the cursor's walk will not reach, which is every entry when the
// cursor is at the end.
bool share_order::before_cursor(const report_entry* e) const {
  return cursor_ == all_.end() || by_fid::less(e->fid, cursor_->first.data());
}

bool share_order::add(report_entry* e) {
  // This is read before inserting, because a smaller fid becomes the new begin.
  const bool cursor_first = cursor_ == all_.begin();
  const auto [it, added] = all_.emplace(key_of(e->fid), e);
  // A duplicate fid changes nothing and the caller gets false.
  if (!added) return false;
  // The links are cleared before link(), which files the entry under the SerialID it already
  // carries. The entry's state is kept: a Sent entry joins sent_, and an Acked one joins no set.
  e->serial_prev = e->serial_next = nullptr;
  link(e);
  if (e->state == kReportSent) {
    sent_.insert(e);
  } else if (e->state == kReportNew && before_cursor(e)) {
    // Nothing lies between a new first share and a cursor at the first: the
    // cursor moves back to it for free (so filling a list kept nothing aside).
    if (cursor_first) cursor_ = it;
    else behind_.insert(e);
  }
  return true;
}

report_entry* share_order::find(const uint8_t* fid) const {
  const auto it = all_.find(key_of(fid));
  return it == all_.end() ? nullptr : it->second;
}

report_entry* share_order::remove(const uint8_t* fid) {
  const auto it = all_.find(key_of(fid));
  if (it == all_.end()) return nullptr;
  report_entry* e = it->second;
  // Moving the cursor past the node keeps it valid after the erase.
  if (cursor_ == it) ++cursor_;
  unmark(e);
  unlink(e);
  all_.erase(it);
  return e;
}

void share_order::clear() {
  all_.clear();
  behind_.clear();
  sent_.clear();
  by_serial_.clear();
  // The old cursor pointed into the cleared map. The entries themselves are not deleted here.
  cursor_ = all_.end();
}

void share_order::reset() {
  for (auto& [fid, e] : all_) e->state = kReportNew;
  behind_.clear();
  sent_.clear();
  // SerialIDs and their groups are kept; starting the cursor at the first entry lets the walk
  // visit every entry.
  cursor_ = all_.begin();
}

// out is not cleared, so max bounds its total size. For example, with 3 entries already in out and
// max 10, at most 7 are taken.
void share_order::take(bool resend, size_t max, uint32_t serial, uint32_t tick, std::vector<report_entry*>& out) {
  if (resend) {
    // A resend keeps the entries' state, but stamping them moves each one to the new SerialID's
    // group.
    for (auto it = sent_.begin(); it != sent_.end() && out.size() < max; ++it) {
      stamp(*it, serial, tick);
      out.push_back(*it);
    }
    return;
  }
  auto send = [&](report_entry* e) {
    e->state = kReportSent;
    sent_.insert(e);
    stamp(e, serial, tick);
    out.push_back(e);
  };
  // Everything behind the cursor comes before everything at it.
  while (out.size() < max && !behind_.empty()) {
    report_entry* e = *behind_.begin();
    behind_.erase(behind_.begin());
    send(e);
  }
  while (out.size() < max && cursor_ != all_.end()) {
    report_entry* e = (cursor_++)->second;
    // Entries that are Sent or Acked are passed over, but the cursor still moves past them.
    if (e->state == kReportNew) send(e);
  }
}

void share_order::untake(const std::vector<report_entry*>& batch) {
  for (report_entry* e : batch) {
    // An entry acknowledged since it was taken stays acknowledged.
    if (e->state != kReportSent) continue;
    sent_.erase(e);
    mark_new(e);
  }
}

void share_order::acknowledge(uint32_t serial) {
  if (serial == 0) {
    // No batch carries 0 (until the counter wraps): the shares never sent do.
    for (auto& [fid, e] : all_) {
      // This branch walks every entry, so its cost grows with the list rather than with a batch.
      if (e->serial != 0) continue;
      unmark(e);
      e->state = kReportAcked;
    }
    return;
  }
  const auto group = by_serial_.find(serial);
  if (group == by_serial_.end()) return;
  for (report_entry* e = group->second; e; e = e->serial_next) {
    // unmark reads the old state, so it has to run before the state is overwritten.
    unmark(e);
    e->state = kReportAcked;
  }
}

void share_order::mark_new(report_entry* e) {
  e->state = kReportNew;
  // An entry at or after the cursor needs no set, because the walk will reach it.
  if (before_cursor(e)) behind_.insert(e);
}

void share_order::unmark(report_entry* e) {
  // An Acked entry lies in neither set.
  if (e->state == kReportNew) behind_.erase(e);
  else if (e->state == kReportSent) sent_.erase(e);
}

void share_order::stamp(report_entry* e, uint32_t serial, uint32_t tick) {
  // The entry is relinked only when its SerialID changes, so each entry sits in exactly one group.
  if (e->serial != serial) {
    unlink(e);
    e->serial = serial;
    link(e);
  }
  e->tick = tick;
}

void share_order::link(report_entry* e) {
  // Entries with SerialID 0 belong to no group.
  if (e->serial == 0) return;
  report_entry*& head = by_serial_[e->serial];
  e->serial_prev = nullptr;
  e->serial_next = head;
  if (head) head->serial_prev = e;
  head = e;
}

void share_order::unlink(report_entry* e) {
  if (e->serial == 0) return;
  if (e->serial_prev) {
    e->serial_prev->serial_next = e->serial_next;
  } else {
    const auto group = by_serial_.find(e->serial);
    // When the head is the group's last entry, the group is erased, so by_serial_ holds no empty
    // lists.
    if (e->serial_next) group->second = e->serial_next;
    else by_serial_.erase(group);
  }
  if (e->serial_next) e->serial_next->serial_prev = e->serial_prev;
  e->serial_prev = e->serial_next = nullptr;
}

}  // namespace p2p
