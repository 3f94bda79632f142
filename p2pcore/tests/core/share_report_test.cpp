// Share reports to the super node and the upload server: batches, SerialIDs,
// retransmission, acknowledgements and reset.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "p2pcore/codec/share_report.h"
#include "p2pcore/codec/texts.h"
#include "p2pcore/library/log.h"
#include "p2pcore/library/options.h"
#include "p2pcore/shares/share_list.h"
#include "p2pcore/tests/core/core_fixture.h"

namespace {

// Stands in for the network side of a report: every body sent to the super node lands in sp and
// every body sent to the upload server in up, in order. up_ok decides what send_to_up reports
// back, and stamps counts calls to stamp_up_tick. The fixed node type 5 and node id are what the
// super-node batch is expected to carry.
struct fake_link : p2p::share_report_link {
  std::vector<std::vector<uint8_t>> sp, up;
  bool up_ok = true;
  int stamps = 0;
  uint8_t node_type() override { return 5; }
  uint64_t node_id() override { return 0x1122334455667788ull; }
  void send_to_sp(const std::vector<uint8_t>& body) override { sp.push_back(body); }
  bool send_to_up(const std::vector<uint8_t>& body) override {
    up.push_back(body);
    return up_ok;
  }
  void stamp_up_tick() override { ++stamps; }
};

// Reads the 4 bytes at offset at in host byte order; the caller keeps at + 4 within the body.
uint32_t u32_at(const std::vector<uint8_t>& b, size_t at) {
  uint32_t v;
  std::memcpy(&v, b.data() + at, 4);
  return v;
}
// Same as u32_at for a 2-byte field; at + 2 must lie within the body.
uint16_t u16_at(const std::vector<uint8_t>& b, size_t at) {
  uint16_t v;
  std::memcpy(&v, b.data() + at, 2);
  return v;
}
// Builds a 7-byte super-node answer: byte 0 is 13 and the SerialID sits in bytes 3 to 6. The tests
// pass a length of 7, or 3 to show that a short answer is ignored.
std::vector<uint8_t> ack(uint32_t serial) {
  std::vector<uint8_t> body = {13, 0, 0, 0, 0, 0, 0};
  std::memcpy(body.data() + 3, &serial, 4);
  return body;
}

// Every test starts from the same list: 70 shares of one 100-byte file under fids fid(0) to
// fid(69), each add returning 0 for a new fid. The reset afterwards puts every share back into
// "not reported". The manager is one shared object, so TearDown clears it for the next test.
class ShareReports : public ::testing::Test {
 protected:
  void SetUp() override {
    m = p2p::get_shareres_manager();
    m->clear();
    path = files.write("one.wmv", core_test::pattern(100));
    for (int i = 0; i < 70; ++i) ASSERT_EQ(m->add_share(path.c_str(), 100, core_test::fid(uint8_t(i)).data(), 0), 0);
    m->reset_shareres_stat();
  }
  void TearDown() override { m->clear(); }
  core_test::scratch files;
  std::string path;
  p2p::shareres_manager* m = nullptr;
};

// A super-node batch has a 17-byte header (2-byte value 28 at 0, node type at 2, SerialID at 11,
// item count at 15) followed by 17-byte items. At most 60 of the 70 go into the first batch, so
// the body is 17 + 17 * 60 = 1037 bytes.
TEST_F(ShareReports, SuperNodeBatches) {
  fake_link link;
  const uint32_t first = m->serial_counter() + 1;
  m->send_shareres_to_sp(link);
  ASSERT_EQ(link.sp.size(), 1u);
  const auto& b = link.sp[0];
  EXPECT_EQ(u16_at(b, 0), 28);
  EXPECT_EQ(b[2], 5);
  EXPECT_EQ(u32_at(b, 11), first);
  EXPECT_EQ(u16_at(b, 15), 60);
  EXPECT_EQ(b.size(), 17u + 17 * 60);
  // The byte right after the first item's 16 fid bytes holds 100.
  EXPECT_EQ(b[17 + 16], 100);
  EXPECT_TRUE(m->waiting());

  m->send_shareres_to_sp(link);  // not acknowledged: the same batch again
  ASSERT_EQ(link.sp.size(), 2u);
  EXPECT_EQ(link.sp[1], link.sp[0]);

  m->server_accept_share(ack(first + 100).data(), 7, link);  // unknown SerialID: only restarts sending
  ASSERT_EQ(link.sp.size(), 3u);
  // The answer ends the wait and starts a new pass, which takes the next SerialID and carries only
  // the shares still in state 0.
  EXPECT_EQ(u32_at(link.sp[2], 11), first + 1);
  EXPECT_EQ(u16_at(link.sp[2], 15), 10);  // the 10 not yet sent

  m->server_accept_share(ack(first).data(), 3, link);  // too short: ignored
  EXPECT_EQ(link.sp.size(), 3u);
  // Acknowledging first + 1 marks the 10 shares; the pass it triggers finds nothing unreported,
  // sends nothing and clears the pending flag.
  m->server_accept_share(ack(first + 1).data(), 7, link);
  // Nothing is left in state 0; the 60 of the first batch stay unacknowledged until a reset.
  EXPECT_EQ(link.sp.size(), 3u);
  EXPECT_FALSE(m->report_pending());

  // A reset returns every share to unreported, so the next batch again holds 60. presend_count
  // counts items put into batches since the reset.
  m->reset_shareres_stat();
  m->send_shareres_to_sp(link);
  ASSERT_EQ(link.sp.size(), 4u);
  EXPECT_EQ(u16_at(link.sp[3], 15), 60);
  EXPECT_EQ(m->presend_count(), 60u);
}

// An upload-server body has a 9-byte header with the item count as a 4-byte value at offset 5,
// then 17-byte items; each row checks how batch_max limits that count.
TEST_F(ShareReports, UploadServerBatchMaximum) {
  struct Row { const char* name; uint16_t batch_max; uint32_t items; };
  const Row rows[] = {
      // A TCP login without any super-node reply still reports its shares.
      {"no maximum from a super node: what the format holds", 0, 70},
      {"capped at 255 by the 8-bit counter", 1000, 70},
      {"the super node's maximum", 10, 10},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    fake_link link;
    m->reset_shareres_stat();
    m->set_batch_max(r.batch_max);
    EXPECT_EQ(m->send_shareres_to_up(false, link), 0);
    ASSERT_EQ(link.up.size(), 1u);
    EXPECT_EQ(u32_at(link.up[0], 5), r.items);
    EXPECT_EQ(link.up[0].size(), 9u + 17 * r.items);
  }
}

// A new upload-server batch starts with byte 0 and a 4-byte value of 1 at offset 1. After a
// successful send the manager waits for an answer, and a non-periodic pass then returns 1 without
// sending.
TEST_F(ShareReports, UploadServerBatches) {
  fake_link link;
  m->set_batch_max(1000);
  EXPECT_EQ(m->send_shareres_to_up(false, link), 0);
  ASSERT_EQ(link.up.size(), 1u);
  EXPECT_EQ(link.up[0][0], 0);
  EXPECT_EQ(u32_at(link.up[0], 1), 1u);
  EXPECT_EQ(u32_at(link.up[0], 5), 70u);
  EXPECT_EQ(link.up[0].size(), 9u + 17 * 70);
  EXPECT_EQ(m->send_shareres_to_up(false, link), 1);  // waiting: only the periodic pass resends
  EXPECT_EQ(link.up.size(), 1u);

  link.up_ok = false;
  // The failed periodic resend is still recorded by the link, yet waiting stays true.
  m->send_shareres_to_up(true, link);  // failed retransmission changes no flag
  EXPECT_EQ(link.up.size(), 2u);
  EXPECT_TRUE(m->waiting());
  link.up_ok = true;
  // The answer acknowledges the batch, and the non-periodic pass that follows finds no share left,
  // so both waiting and pending are cleared.
  m->server_accept_share_up(link);
  EXPECT_FALSE(m->waiting());
  EXPECT_FALSE(m->report_pending());  // the follow-up pass found nothing new
  EXPECT_GE(link.stamps, 3);
}

// When a new batch cannot be sent the manager does not wait, and its shares go back to state 0;
// the next pass resends all 70 and starts waiting.
TEST_F(ShareReports, AFailedNewBatchIsReportedAgain) {
  fake_link link;
  m->set_batch_max(255);
  link.up_ok = false;
  m->send_shareres_to_up(false, link);
  ASSERT_EQ(link.up.size(), 1u);
  EXPECT_FALSE(m->waiting());
  link.up_ok = true;
  m->send_shareres_to_up(false, link);  // the same 70 items, back in "not reported"
  ASSERT_EQ(link.up.size(), 2u);
  EXPECT_EQ(u32_at(link.up[1], 5), 70u);
  EXPECT_TRUE(m->waiting());
}

// A pass that is not a retransmission starts a new batch, even one it finds empty.
TEST_F(ShareReports, EveryPassThatIsNotWaitingUsesASerialId) {
  // The same steps are run once through the super-node path and once through the upload-server
  // path.
  struct Row { const char* name; bool tcp; };
  const Row rows[] = {{"super node", false}, {"upload server", true}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    fake_link link;
    // With the list cleared, the first pass still takes a SerialID and finds nothing, which clears
    // pending, so the second pass takes none. Adding a share sets pending again, and the third
    // pass takes the next SerialID and sends one batch.
    m->clear();
    m->reset_shareres_stat();
    m->set_batch_max(255);
    const uint32_t before = m->serial_counter();
    if (r.tcp) m->send_shareres_to_up(false, link); else m->send_shareres_to_sp(link);
    EXPECT_EQ(m->serial_counter(), before + 1);
    EXPECT_TRUE(link.sp.empty() && link.up.empty());
    if (r.tcp) m->send_shareres_to_up(false, link); else m->send_shareres_to_sp(link);
    EXPECT_EQ(m->serial_counter(), before + 1) << "nothing pending: no pass";
    ASSERT_EQ(m->add_share(path.c_str(), 100, core_test::fid(7).data(), 0), 0);
    if (r.tcp) m->send_shareres_to_up(false, link); else m->send_shareres_to_sp(link);
    EXPECT_EQ(m->serial_counter(), before + 2);
    ASSERT_EQ(r.tcp ? link.up.size() : link.sp.size(), 1u);
    if (!r.tcp) {
      EXPECT_EQ(u32_at(link.sp[0], 11), before + 2);
    }
  }
}

// A report script: one step a row of the script, the batches it sent as
// "<SerialID - first>:<share indices>", share k having fid key_fid(k), so that
// key order is index order.
std::vector<uint8_t> key_fid(int k) {
  // Bytes 0 and 1 hold k big-endian, so for k below 65536 the byte-wise order of the fids, which
  // is how a std::map of vectors sorts them, matches the order of k. The remaining bytes are
  // filler derived from k, and index_of reads k back out of the first two bytes.
  std::vector<uint8_t> f(16);
  f[0] = uint8_t(k >> 8);
  f[1] = uint8_t(k);
  for (int i = 2; i < 16; ++i) f[i] = uint8_t(k * 7 + i);
  return f;
}

int index_of(const uint8_t* fid) { return fid[0] << 8 | fid[1]; }

// Each op is one kind of script step, run by the switch in the test below.
enum op {
  kAdd, kAddReversed, kDelete, kSp, kUp, kUpPeriodic, kAck, kAckCurrent, kAckZero, kAckUp, kReset, kUpFails, kUpWorks
};
struct step {
  op what;
  int a = 0, b = 0;  // kAdd*: shares [a, b); kDelete: share a; kAck: SerialID first + a
};

// "0:0-59" is SerialID first + 0 carrying shares 0 to 59; parts joined by ",".
std::string describe(uint32_t serial_offset, const uint8_t* items, size_t n) {
  // Turns consecutive indices into ranges. For offset 1 and items 0, 1, 2, 5: 0 opens a range, 1
  // and 2 extend it, 5 breaks it so "0-2" is flushed with no comma after ':', and the last flush
  // adds ",5", giving "1:0-2,5". items points at 17-byte entries whose first bytes are the fid.
  std::string out = std::to_string(serial_offset) + ":";
  int from = -1, last = -1;
  auto flush = [&] {
    if (from < 0) return;
    if (out.back() != ':') out += ",";
    out += from == last ? std::to_string(from) : std::to_string(from) + "-" + std::to_string(last);
  };
  for (size_t i = 0; i < n; ++i) {
    const int k = index_of(items + 17 * i);
    if (k != last + 1 || from < 0) {
      flush();
      from = k;
    }
    last = k;
  }
  flush();
  return out;
}

// Each row runs a script against a freshly cleared manager and compares, in order, every batch
// sent. pending_after is what report_pending must show once the script ends.
TEST(ShareReportOrder, BatchesTakeSharesInKeyOrderAndResendTheSame) {
  struct Row {
    const char* name;
    uint16_t batch_max;
    std::vector<step> script;
    std::vector<std::string> batches;
    bool pending_after;
  };
  const Row rows[] = {
      {"added in reverse, reported in key order, 60 a batch, each acknowledged",
       0, {{kAddReversed, 0, 130}, {kSp}, {kAckCurrent}, {kAckCurrent}, {kAckCurrent}},
       {"0:0-59", "1:60-119", "2:120-129"}, false},
      {"unacknowledged: the same batch under the same SerialID",
       0, {{kAdd, 0, 70}, {kSp}, {kSp}, {kSp}}, {"0:0-59", "0:0-59", "0:0-59"}, true},
      {"an answer for another SerialID leaves its batch waiting: the next resend carries it with the new one",
       0, {{kAdd, 0, 70}, {kSp}, {kAck, 5}, {kSp}, {kSp}, {kAck, 1}},
       {"0:0-59", "1:60-69", "1:0-59", "1:0-59"}, false},
      {"shares added before and after the ones sent go out next, in key order",
       0, {{kAdd, 10, 130}, {kSp}, {kAdd, 0, 5}, {kAdd, 200, 205}, {kAckCurrent}, {kAckCurrent}, {kAckCurrent}},
       {"0:10-69", "1:0-4,70-124", "2:125-129,200-204"}, false},
      {"a share deleted while its batch waits is not sent again",
       0, {{kAdd, 0, 70}, {kSp}, {kDelete, 5}, {kSp}, {kAckCurrent}, {kAckCurrent}},
       {"0:0-59", "0:0-4,6-59", "1:60-69"}, false},
      {"a share deleted before its turn is never sent",
       0, {{kAdd, 0, 70}, {kSp}, {kDelete, 65}, {kDelete, 0}, {kAckCurrent}, {kAckCurrent}},
       {"0:0-59", "1:60-64,66-69"}, false},
      {"a reset starts again from the first key under a new SerialID",
       0, {{kAdd, 0, 70}, {kSp}, {kAckCurrent}, {kReset}, {kSp}, {kAckCurrent}},
       {"0:0-59", "1:60-69", "2:0-59", "3:60-69"}, true},
      {"an answer to a batch sent before the reset counts for its shares",
       0, {{kAdd, 0, 70}, {kSp}, {kReset}, {kAck, 0}, {kAckCurrent}},
       {"0:0-59", "1:60-69"}, false},
      {"an answer for SerialID 0 counts for every share never sent",
       0, {{kAdd, 0, 10}, {kAckZero}, {kSp}}, {}, false},
      {"upload server: the batch maximum, a resend only when periodic, the rest after the answer",
       255, {{kAdd, 0, 300}, {kUp}, {kUp}, {kUpPeriodic}, {kAckUp}, {kAckUp}},
       {"0:0-254", "0:0-254", "1:255-299"}, false},
      {"upload server: shares added while a batch waits follow it in key order",
       10, {{kAdd, 5, 20}, {kUp}, {kAdd, 0, 3}, {kAckUp}, {kAckUp}},
       {"0:5-14", "1:0-2,15-19"}, false},
      {"upload server: a new batch that could not be sent is sent again as a new one",
       255, {{kAdd, 0, 70}, {kUpFails}, {kUp}, {kUpWorks}, {kUp}, {kAckUp}},
       {"0:0-69", "1:0-69"}, false},
  };
  core_test::scratch files;
  const std::string path = files.write("one.wmv", core_test::pattern(100));
  p2p::shareres_manager* m = p2p::get_shareres_manager();
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    m->clear();
    m->reset_shareres_stat();
    m->set_batch_max(r.batch_max);
    // The SerialID the first new pass of this row will take; every batch is described relative to
    // it.
    const uint32_t first = m->serial_counter() + 1;
    fake_link link;
    std::vector<std::string> got;
    size_t sp_seen = 0, up_seen = 0;
    // Picks up only the bodies sent since the previous step, so got follows the order in which
    // batches went out.
    auto collect = [&] {
      for (; sp_seen < link.sp.size(); ++sp_seen) {
        const auto& b = link.sp[sp_seen];
        // Super-node bodies carry their own SerialID at offset 11, their count at 15 and their
        // items from offset 17.
        got.push_back(describe(u32_at(b, 11) - first, b.data() + 17, u16_at(b, 15)));
      }
      for (; up_seen < link.up.size(); ++up_seen) {
        const auto& b = link.up[up_seen];
        // The upload server's batches carry no SerialID: the counter as it stood.
        got.push_back(describe(m->serial_counter() - first, b.data() + 9, u32_at(b, 5)));
      }
    };
    for (const step& s : r.script) {
      switch (s.what) {
        case kAdd:
        case kAddReversed:
          for (int k = s.a; k < s.b; ++k) {
            // kAddReversed adds from b - 1 down to a, so the reports must follow key order and not
            // insertion order.
            const int i = s.what == kAdd ? k : s.b - 1 - (k - s.a);
            ASSERT_EQ(m->add_share(path.c_str(), 100, key_fid(i).data(), 0), 0);
          }
          break;
        case kDelete:
          ASSERT_TRUE(m->delete_share_byfid(key_fid(s.a).data(), 0));
          break;
        case kSp: m->send_shareres_to_sp(link); break;
        case kUp: m->send_shareres_to_up(false, link); break;
        case kUpPeriodic: m->send_shareres_to_up(true, link); break;
        // kAck answers a chosen SerialID relative to first, possibly one never used; kAckCurrent
        // answers the latest one taken.
        case kAck: m->server_accept_share(ack(first + uint32_t(s.a)).data(), 7, link); break;
        case kAckCurrent: m->server_accept_share(ack(m->serial_counter()).data(), 7, link); break;
        case kAckZero: m->server_accept_share(ack(0).data(), 7, link); break;
        case kAckUp: m->server_accept_share_up(link); break;
        case kReset: m->reset_shareres_stat(); break;
        case kUpFails: link.up_ok = false; break;
        case kUpWorks: link.up_ok = true; break;
      }
      collect();
    }
    EXPECT_EQ(got, r.batches);
    EXPECT_EQ(m->report_pending(), r.pending_after);
  }
  m->clear();
}

// The reports as their rules read: every pass walks the shares from the first
// key. The share list must send what this sends, whatever it keeps to find it.
struct walk_model {
  // An item's state is 0 for not reported, 1 for in a batch and 2 for acknowledged; serial is the
  // last SerialID it was sent under, and 0 for a share never sent.
  struct item { uint32_t serial = 0, state = 0; };
  std::map<std::vector<uint8_t>, item> items;
  uint32_t serial = 0, presend = 0;
  bool waiting = false, pending = false, up_ok = true;
  size_t up_max = 255;
  std::vector<std::vector<uint8_t>> sp, up;

  // Walks the map from the first key and takes up to max items in state 1 when resending, or in
  // state 0 otherwise, re-stamping each with the current serial. A resend can therefore gather
  // shares from older unanswered batches under the newest SerialID, as in the "1:0-59" resends of
  // the script above.
  std::vector<std::vector<uint8_t>> take(bool was_waiting, size_t max) {
    std::vector<std::vector<uint8_t>> fids;
    for (auto& [fid, it] : items) {
      if (fids.size() >= max) break;
      if (it.state != (was_waiting ? 1u : 0u)) continue;
      it.state = 1;
      it.serial = serial;
      fids.push_back(fid);
    }
    return fids;
  }
  static std::vector<const uint8_t*> pointers(const std::vector<std::vector<uint8_t>>& fids) {
    std::vector<const uint8_t*> out;
    for (const auto& f : fids) out.push_back(f.data());
    return out;
  }
  void add(const std::vector<uint8_t>& fid) {
    // Only a fid not yet held sets pending; adding a duplicate leaves the model unchanged.
    if (items.emplace(fid, item{}).second) pending = true;
  }
  // A pass runs only when waiting or pending. A new pass takes a SerialID even if it finds
  // nothing, and an empty pass clears whichever flag it ran under; otherwise it sends the batch
  // and starts waiting.
  void sp_pass() {
    if (!waiting && !pending) return;
    const bool was = waiting;
    if (!was) ++serial;
    auto fids = take(was, 60);
    presend += uint32_t(fids.size());
    if (fids.empty()) {
      (was ? waiting : pending) = false;
      return;
    }
    sp.push_back(p2p::sp_share_batch(5, 0x1122334455667788ull, serial, pointers(fids)));
    waiting = true;
  }
  // Marks every item last sent under s as acknowledged, whatever its state. A reset keeps the
  // serials, so an answer for a pre-reset batch still counts. Unsent items keep serial 0, so an
  // answer for 0 covers them all.
  void acknowledge(uint32_t s) {
    for (auto& [fid, it] : items)
      if (it.serial == s) it.state = 2;
  }
  // Any answer, known SerialID or not, ends the wait and runs a pass for the remaining shares.
  void sp_ack(uint32_t s) {
    acknowledge(s);
    waiting = false;
    pending = true;
    sp_pass();
  }
  // Runs only when pending, and while waiting only if periodic. If the send fails the model does
  // not start waiting; for a new batch its items return to state 0, while a failed resend leaves
  // them in state 1.
  void up_pass(bool periodic) {
    const bool was = waiting;
    if (!pending || (was && !periodic)) return;
    if (!was) ++serial;
    auto fids = take(was, up_max);
    if (fids.empty()) {
      waiting = pending = false;
      return;
    }
    up.push_back(p2p::up_share_batch(1, pointers(fids)));
    if (up_ok) waiting = true;
    else if (!was)
      for (const auto& f : fids) items[f].state = 0;
  }
  // An upload-server answer has no SerialID, so it acknowledges whatever was sent under the
  // current serial, then runs a non-periodic pass.
  void up_ack() {
    acknowledge(serial);
    waiting = false;
    up_pass(false);
  }
  // Only state, flags and presend are reset; each item keeps its serial.
  void reset() {
    for (auto& [fid, it] : items) it.state = 0;
    pending = true;
    waiting = false;
    presend = 0;
  }
};

// Runs 3000 random steps over 400 random fids for each seeded row and checks after every step that
// the manager's bodies, counters and flags match the model exactly. The first row's batch_max of 0
// leaves the upload server at the 255 cap, which is why up_max is 255.
TEST(ShareReportOrder, EveryPassSendsWhatTheWalkFromTheFirstKeySends) {
  core_test::scratch files;
  const std::string path = files.write("one.wmv", core_test::pattern(100));
  p2p::shareres_manager* m = p2p::get_shareres_manager();
  struct Row { const char* name; uint16_t batch_max; size_t up_max; uint32_t seed; };
  const Row rows[] = {{"super node and upload server, 255 a batch", 0, 255, 1},
                      {"upload server at 7 a batch", 7, 7, 2},
                      {"upload server at 100 a batch", 100, 100, 3}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    m->clear();
    m->reset_shareres_stat();
    m->set_batch_max(r.batch_max);
    walk_model model;
    // The model starts from the manager's current SerialID and pending flag, since the counter
    // carries on across clears.
    model.serial = m->serial_counter();
    model.pending = m->report_pending();
    model.up_max = r.up_max;
    fake_link link;
    std::mt19937 random(r.seed);
    std::vector<std::vector<uint8_t>> pool;
    for (int k = 0; k < 400; ++k) {
      std::vector<uint8_t> f(16);
      for (auto& b : f) b = uint8_t(random());
      pool.push_back(f);
    }
    for (int n = 0; n < 3000; ++n) {
      const auto& fid = pool[random() % pool.size()];
      const unsigned what = random() % 100;
      std::string done;
      if (what < 40) {
        done = "add";
        const int result = m->add_share(path.c_str(), 100, fid.data(), 0);
        // add_share returns 1 for a fid already in the list and 0 for a new one.
        ASSERT_EQ(result, model.items.count(fid) ? 1 : 0);
        model.add(fid);
      } else if (what < 48) {
        done = "delete";
        // delete_share_byfid returns true only when the fid was present, matching a successful
        // erase in the model.
        EXPECT_EQ(m->delete_share_byfid(fid.data(), 0), model.items.erase(fid) == 1);
      } else if (what < 60) {
        done = "super-node pass";
        m->send_shareres_to_sp(link);
        model.sp_pass();
      } else if (what < 70) {
        // The current batch, an older one, a later one, or one never sent.
        const uint32_t choices[] = {model.serial, model.serial - 1, model.serial - 3, model.serial + 1, 0};
        // Computed in unsigned arithmetic, so while the serial is small, serial - 1 and serial - 3
        // can wrap around to SerialIDs never taken.
        const uint32_t s = choices[random() % 5];
        done = "super-node answer " + std::to_string(s);
        m->server_accept_share(ack(s).data(), 7, link);
        model.sp_ack(s);
      } else if (what < 82) {
        const bool periodic = random() % 2;
        done = periodic ? "periodic upload-server pass" : "upload-server pass";
        m->send_shareres_to_up(periodic, link);
        model.up_pass(periodic);
      } else if (what < 90) {
        done = "upload-server answer";
        m->server_accept_share_up(link);
        model.up_ack();
      } else if (what < 93) {
        done = "reset";
        m->reset_shareres_stat();
        model.reset();
      } else {
        // Flips the link and the model together so their send results stay the same.
        link.up_ok = model.up_ok = !model.up_ok;
        done = link.up_ok ? "sends work" : "sends fail";
      }
      SCOPED_TRACE("step " + std::to_string(n) + ": " + done);
      ASSERT_EQ(link.sp, model.sp);
      ASSERT_EQ(link.up, model.up);
      ASSERT_EQ(m->serial_counter(), model.serial);
      ASSERT_EQ(m->waiting(), model.waiting);
      ASSERT_EQ(m->report_pending(), model.pending);
      ASSERT_EQ(m->presend_count(), model.presend);
      ASSERT_EQ(m->share_count(), int(model.items.size()));
    }
    // Makes sure the random mix really exercised both report paths.
    EXPECT_GT(link.sp.size(), 100u);
    EXPECT_GT(link.up.size(), 100u);
  }
  m->clear();
}

// The lines a report writes, a share a line, at the log levels that write them.
TEST(ShareReportOrder, EachShareOfABatchIsALogLine) {
  core_test::scratch files;
  const std::string path = files.write("one.wmv", core_test::pattern(100));
  p2p::options_set_app_dir(std::wstring(files.dir.begin(), files.dir.end()).c_str());
  p2p::log_set_base_name("reports");
  p2p::shareres_manager* m = p2p::get_shareres_manager();
  m->clear();
  for (int k = 0; k < 3; ++k) ASSERT_EQ(m->add_share(path.c_str(), 100, key_fid(k).data(), 0), 0);
  m->reset_shareres_stat();
  // With a batch maximum of 2, the upload-server batch carries 2 shares, while the super-node
  // batch carries all 3 because its own limit is 60.
  m->set_batch_max(2);
  const int threshold = p2p::log_threshold();
  fake_link link;
  struct Row { int threshold; bool written; };
  // Thresholds 2 and 9 must write every expected line and 10 none of them; the level of these
  // lines is therefore between 9 and 10.
  for (Row r : {Row{2, true}, Row{9, true}, Row{10, false}}) {
    SCOPED_TRACE(r.threshold);
    p2p::log_set_threshold(r.threshold);
    p2p::log_open(5, 1);
    m->reset_shareres_stat();
    m->send_shareres_to_sp(link);
    // The first send logs "retrans 0" and this resend logs "retrans 1".
    m->send_shareres_to_sp(link);  // the resend
    m->reset_shareres_stat();
    m->send_shareres_to_up(false, link);
    p2p::log_close();
    // The log is written under the app directory set above, in log\reports.log.
    const std::string text = core_test::read_file(files.dir + "log\\reports.log");
    const std::string hex0 = p2p::hash_hex(key_fid(0).data());
    const std::vector<std::string> lines = {
        "]shareres_manager::send_shareres_to_sp, addshare item: hash=[" + hex0 + "],filename=[" + path +
            "],filesize=[100],serialid=[",
        "],sharecount=[3]",
        "]shareres_manager::send_shareres_to_sp: send_share 3 items, SerialID ",
        ", retrans 0",
        ", retrans 1",
        "]TCP::ServerManager send_shareres_to_up, addshare item: hash=[" + hex0 + "],filename=[" + path +
            "],filesize=[100],serialid=[",
        "]TCP::ServerManager to send addfile number=[2]",
    };
    for (const std::string& line : lines) EXPECT_EQ(text.find(line) != std::string::npos, r.written) << line;
  }
  // Restores the threshold the process had, since it is shared by later tests.
  p2p::log_set_threshold(threshold);
  m->clear();
}

// A files limit of 10 does not stop a new share from being added: 70 + 1 gives 71. The limit is
// raised again afterwards so later tests are not held to 10.
TEST_F(ShareReports, TheLimitAppliesToLoadingNotToAdding) {
  m->set_files_limit(10);
  EXPECT_EQ(m->add_share(path.c_str(), 100, core_test::fid(250).data(), 0), 0);
  EXPECT_EQ(m->share_count(), 71);
  m->set_files_limit(100000);
}

}  // namespace
