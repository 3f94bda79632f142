// The statistics roll, the one-minute report figures and the peer-list rule.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "p2pcore/codec/stat_roll.h"
#include "p2pcore/codec/upload_listing.h"

namespace {

// Checks how counters are rolled each second and how peers are chosen for the upload listing.
// stat_roller::roll moves one second's network and upload counters into running, minute and
// last-second figures, and it clears the second passed in. The static roll_table does the same for
// the 256 per-command counts, and command_report and clear_minute work on the minute column. One
// test has the rolls and the counting run on different threads at once. The last test sets the age
// limits at which upload_user_listed drops a peer.
TEST(StatRoll, FillsBlocksAndKeepsPercentagesWithoutReads) {
  p2p::stat_roller r;
  p2p::net_counters second = {};
  second.upload_payload_bytes = 5000;
  second.tcp_send_bytes = 70;
  p2p::upload_counters u = {};
  u.block_requests = 12;
  u.cache_reads = 3;
  u.disk_reads = 1;
  u.cache_bytes = 300;
  u.disk_bytes = 1000;
  u.read_ms = 40;
  r.roll(second, u);
  EXPECT_EQ(second.upload_payload_bytes, 0u);  // cleared for the next second
  EXPECT_EQ(r.totals().uploaded_total, 5000u);
  EXPECT_EQ(r.totals().uploaded_last_second, 5000u);
  EXPECT_EQ(r.totals().tcp_send_second, 70u);
  EXPECT_EQ(r.totals().requests_last_second, 12u);
  // 3 cache reads against 1 disk read gives the 75.
  EXPECT_EQ(r.info().hit_percent, 75);
  // 300 cache bytes against 1000 disk bytes gives the 30.
  EXPECT_EQ(r.info().cache_use_percent, 30);
  EXPECT_EQ(r.info().disk_bytes_last_second, 1000u);
  EXPECT_EQ(r.info().read_ms_last_second, 40u);

  second.upload_payload_bytes = 1000;
  r.roll(second, u);  // no new reads
  EXPECT_EQ(r.totals().uploaded_total, 6000u);
  EXPECT_EQ(r.totals().requests_last_second, 0u);
  EXPECT_EQ(r.info().disk_bytes_last_second, 0u);
  // A second with no reads keeps the previous percentages and does not reset them to 0.
  EXPECT_EQ(r.info().hit_percent, 75);
  // The minute and the running total both hold 5000 + 1000. last_second holds only the latest
  // roll.
  EXPECT_EQ(r.minute().upload_payload_bytes, 6000u);
  EXPECT_EQ(r.running_total().upload_payload_bytes, 6000u);
  EXPECT_EQ(r.last_second().upload_payload_bytes, 1000u);

  p2p::stat_roller fresh;  // both counts 0 from the start: the percentages stay 0
  p2p::net_counters none = {};
  fresh.roll(none, p2p::upload_counters{});
  EXPECT_EQ(fresh.info().hit_percent, 0);
  EXPECT_EQ(fresh.info().cache_use_percent, 0);
}

TEST(StatRoll, CommandReportHoldsOnlyNonZeroCounts) {
  p2p::command_table t = {};
  t.current[5] = 2;
  t.current[200] = 1;
  p2p::stat_roller::roll_table(t);
  t.current[5] = 3;
  p2p::stat_roller::roll_table(t);
  auto report = p2p::command_report(t);
  ASSERT_EQ(report.size(), 2u);
  // The minute sum for command 5 is the 2 from the first roll plus the 3 from the second.
  EXPECT_EQ(report[0], (std::pair<uint32_t, uint64_t>(5, 5)));
  EXPECT_EQ(report[1], (std::pair<uint32_t, uint64_t>(200, 1)));
  EXPECT_EQ(t.total[5], 5u);
  EXPECT_EQ(t.last_second[5], 3u);
  // clear_minute empties the report but leaves the running totals as they are.
  p2p::clear_minute(t);
  EXPECT_TRUE(p2p::command_report(t).empty());
  EXPECT_EQ(t.total[5], 5u);
}

// The scheduler rolls the tables while the upload workers and the socket
// threads count commands: every count lands in exactly one second.
TEST(StatRoll, CountsAddedWhileTablesRollAreAllKept) {
  p2p::command_table t = {};
  constexpr int kThreads = 4;
  constexpr int kChunks = 200;
  constexpr uint32_t kPerChunk = 2000;
  std::atomic<int> rolls{0};
  std::atomic<int> adding{kThreads};
  std::vector<std::thread> adders;
  for (int k = 0; k < kThreads; ++k)
    adders.emplace_back([&, k] {
      // Each chunk waits for a roll after the one before, so the adds and
      // the rolls interleave however fast either side runs.
      for (int c = 0; c < kChunks; ++c) {
        while (rolls.load() < c) std::this_thread::yield();
        // Thread k counts commands k*50 through k*50+3, chosen by i & 3, so each command gets 500
        // counts in each chunk.
        for (uint32_t i = 0; i < kPerChunk; ++i) t.count(uint8_t(k * 50 + (i & 3)));
      }
      --adding;
    });
  std::vector<uint64_t> rolled(256, 0);
  auto roll = [&] {
    p2p::stat_roller::roll_table(t);
    for (int i = 0; i < 256; ++i) rolled[i] += t.last_second[i];
    ++rolls;
  };
  while (adding.load() > 0) roll();
  for (std::thread& a : adders) a.join();
  roll();
  EXPECT_GE(rolls.load(), kChunks);
  for (int i = 0; i < 256; ++i) {
    SCOPED_TRACE(i);
    // Commands 0–3, 50–53, 100–103 and 150–153 each expect 200 chunks × 2000 / 4 = 100000. Every
    // other command expects 0.
    const uint64_t made = (i % 50 < 4 && i / 50 < kThreads) ? uint64_t(kChunks) * kPerChunk / 4 : 0;
    EXPECT_EQ(rolled[i], made) << "sum of the seconds";
    EXPECT_EQ(t.total[i], made) << "running total";
    EXPECT_EQ(t.minute[i], made) << "minute";
  }
}

TEST(UploadListing, ListedPeers) {
  const uint32_t now = 1000000;
  struct Row { const char* name; uint32_t created, first, last; bool listed; };
  // Rows that have no first-data time are listed up to 15 s after creation, and a transferring
  // peer up to 60 s after its last data. A creation time later than now is still listed.
  const Row rows[] = {
      {"new, no data yet", now - 15, 0, now - 15, true},
      {"no data after 16 s", now - 16, 0, now - 16, false},
      {"transferring", now - 500, now - 400, now - 60, true},
      {"idle 61 s", now - 500, now - 400, now - 61, false},
      {"clock moved back", now + 30, 0, now + 30, true},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(p2p::upload_user_listed(now, r.created, r.first, r.last), r.listed);
  }
}

}  // namespace
