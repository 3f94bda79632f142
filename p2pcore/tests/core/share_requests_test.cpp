// Block and verify requests through the share list and its block cache:
// refusals, shortened reads, reads longer than a cache block, the
// pause-upload rule, the speed limit, and the file handle that a read in
// flight keeps alive while its share is paused or deleted.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <ctime>

#include "foundation/sync/worker_thread.h"
#include "p2pcore/shares/share_list.h"
#include "p2pcore/tests/core/core_fixture.h"
#include "p2pcore/util/async_reads.h"

namespace {

using p2p::get_high_priority_file_manager;
using p2p::get_shareres_manager;
using p2p::shared_file;

struct read_result {
  std::atomic<bool> done{false};
  uint32_t requested = 0, bytes_read = 0, error = 0;
  std::vector<uint8_t> data;
  long open_files_inside = -1;
};

void on_read(const uint8_t* data, uint32_t requested, uint32_t bytes_read, uint32_t error, int, uintptr_t user1,
             uintptr_t) {
  read_result* r = reinterpret_cast<read_result*>(user1);
  r->requested = requested;
  r->bytes_read = bytes_read;
  r->error = error;
  if (error == 0) r->data.assign(data, data + requested);
  r->open_files_inside = shared_file::open_count();
  r->done = true;
}

class ShareRequests : public ::testing::Test {
 protected:
  void SetUp() override {
    content = core_test::pattern(5000);
    path = files.write("movie.wmv", content);
    m = get_shareres_manager();
    m->pause_upload = 0;
    m->set_upload_speed_limit(0);
    ASSERT_EQ(m->add_share(path.c_str(), content.size(), f.data(), 0), 0);
  }
  void TearDown() override {
    m->delete_share_byfid(f.data(), 0);
    m->set_upload_speed_limit(0x40000000);
    m->pause_upload = 0;
  }
  // Non-zero when started: the length when the cache served it at once.
  int upload(uint64_t offset, uint32_t length, read_result& r) {
    return m->req_upload_data(f.data(), 77, offset, length, on_read, reinterpret_cast<uintptr_t>(&r), 0);
  }
  core_test::scratch files;
  std::vector<uint8_t> content;
  std::string path;
  std::vector<uint8_t> f = core_test::fid(3);
  p2p::shareres_manager* m = nullptr;
};

TEST_F(ShareRequests, ReadsAndRefusals) {
  struct Row { const char* name; uint64_t offset; uint32_t length; bool started; uint32_t delivered; };
  const Row rows[] = {
      {"first block", 0, 1024, true, 1024},
      {"inner block", 2048, 1024, true, 1024},
      {"runs past the end: shortened", 4096, 1024, true, 904},
      {"offset at the size", 5000, 1024, false, 0},
      {"offset beyond the size", 1ull << 40, 1024, false, 0},
      {"length that would wrap", 4999, 0xFFFFFFFF, true, 1},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    read_result res;
    const int started = upload(r.offset, r.length, res);
    EXPECT_EQ(started != 0, r.started);
    if (!r.started) continue;
    core_test::wait_alertable(res.done);
    ASSERT_TRUE(res.done);
    EXPECT_EQ(res.error, 0u);
    EXPECT_EQ(res.requested, r.delivered);
    EXPECT_GE(res.bytes_read, r.delivered);
    EXPECT_TRUE(std::equal(res.data.begin(), res.data.end(), content.begin() + long(r.offset)));
  }
  read_result unknown;
  EXPECT_EQ(m->req_upload_data(core_test::fid(200).data(), 1, 0, 10, on_read, reinterpret_cast<uintptr_t>(&unknown), 0),
            0);
  share_file_info row;
  ASSERT_EQ(m->copy_share_filelist(&row, 1), 1);
  EXPECT_EQ(uint32_t(row.requests), 4u);
  EXPECT_EQ(uint64_t(row.uploaded), 1024u + 1024 + 904 + 1);
}

TEST_F(ShareRequests, ReadsLongerThanACacheBlock) {
  // A 600 KiB file: a read longer than a cache block is read whole into a
  // buffer of its own; no read is longer than the file.
  const std::vector<uint8_t> big = core_test::pattern(600 << 10);
  const std::vector<uint8_t> id = core_test::fid(21);
  ASSERT_EQ(m->add_share(files.write("big.wmv", big).c_str(), big.size(), id.data(), 0), 0);
  const uint32_t block = m->cache_block_size();
  struct Row { const char* name; uint64_t offset; uint32_t length; uint32_t delivered; };
  const Row rows[] = {
      {"one cache block", 0, block, block},
      {"a cache block across a boundary", 1000, block, block},
      {"one byte more", 0, block + 1, block + 1},
      {"a verify range of 300,000 bytes", 4096, 300000, 300000},
      {"what a 32-bit length field allows: cut at the end of the file", 0, 0xFFFFFFFFu, 600 << 10},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    read_result res;
    EXPECT_NE(m->req_upload_data(id.data(), 1, r.offset, r.length, on_read, reinterpret_cast<uintptr_t>(&res), 0), 0);
    read_result verify;
    EXPECT_NE(m->req_verify_data(id.data(), 1, r.offset, r.length, on_read, reinterpret_cast<uintptr_t>(&verify), 0),
              0);
    core_test::wait_alertable(res.done);
    core_test::wait_alertable(verify.done);
    ASSERT_TRUE(res.done && verify.done);
    EXPECT_EQ(res.error, 0u);
    EXPECT_EQ(res.requested, r.delivered);
    EXPECT_EQ(res.data.size(), r.delivered);
    EXPECT_TRUE(std::equal(res.data.begin(), res.data.end(), big.begin() + long(r.offset)));
    EXPECT_EQ(verify.data, res.data);
  }
  m->delete_share_byfid(id.data(), 0);

  // A UDP run of 16 blocks where the cache blocks are 4 KiB.
  p2p::share_hash_manager* bucket = m->bucket_for(id.data());
  const uint64_t capacity = bucket->cache()->capacity();
  bucket->configure_cache(1 << 20, 4096);
  ASSERT_EQ(m->add_share(files.write("big.wmv", big).c_str(), big.size(), id.data(), 0), 0);
  read_result run;
  EXPECT_NE(m->req_upload_data(id.data(), 1, 32 * 1024, 16 * 1024, on_read, reinterpret_cast<uintptr_t>(&run), 0), 0);
  core_test::wait_alertable(run.done);
  ASSERT_TRUE(run.done);
  EXPECT_EQ(run.error, 0u);
  EXPECT_TRUE(run.data.size() == 16 * 1024 && std::equal(run.data.begin(), run.data.end(), big.begin() + 32 * 1024));
  m->delete_share_byfid(id.data(), 0);
  bucket->configure_cache(capacity, block);
}

// The cache rebuilt (the settings read again) while a read is in flight:
// the read completes into the old cache, which lives until then. Its buffer,
// longer than a block, is one of its own and goes back to the system when freed.
TEST_F(ShareRequests, ACacheRebuiltUnderAReadLivesUntilItCompletes) {
  const std::vector<uint8_t> big = core_test::pattern(3 << 20);
  const std::vector<uint8_t> id = core_test::fid(23);
  ASSERT_EQ(m->add_share(files.write("rebuilt.wmv", big).c_str(), big.size(), id.data(), 0), 0);
  p2p::share_hash_manager* bucket = m->bucket_for(id.data());
  const uint64_t capacity = bucket->cache()->capacity();
  const uint32_t block = bucket->cache()->block_size();
  struct Case { const char* name; bool verify; };
  for (Case c : {Case{"a verify", true}, Case{"a block read", false}}) {
    SCOPED_TRACE(c.name);
    read_result r;
    const uint32_t length = 2 << 20;
    const uintptr_t user = reinterpret_cast<uintptr_t>(&r);
    // Started on this thread: it completes only in this thread's alertable wait below.
    ASSERT_EQ(c.verify ? m->req_verify_data(id.data(), 1, 4096, length, on_read, user, 0)
                       : m->req_upload_data(id.data(), 1, 4096, length, on_read, user, 0),
              1);
    bucket->configure_cache(capacity / 2, block * 2);
    core_test::wait_alertable(r.done);
    ASSERT_TRUE(r.done);
    EXPECT_EQ(r.error, 0u);
    EXPECT_EQ(r.requested, length);
    EXPECT_TRUE(r.data.size() == length && std::equal(r.data.begin(), r.data.end(), big.begin() + 4096));
    bucket->configure_cache(capacity, block);
  }
  m->delete_share_byfid(id.data(), 0);
}

TEST_F(ShareRequests, PauseUploadServesOnlyRecentlyRequestedFiles) {
  m->pause_upload = 1;
  read_result r1, r2, v;
  EXPECT_EQ(upload(0, 100, r1), 0);
  EXPECT_EQ(get_high_priority_file_manager()->note_request(f.data(), 8), 1);
  EXPECT_EQ(upload(0, 100, r2), 1);
  core_test::wait_alertable(r2.done);
  EXPECT_TRUE(r2.done);
  EXPECT_EQ(m->req_verify_data(f.data(), 77, 0, 100, on_read, reinterpret_cast<uintptr_t>(&v), 0), 0);
  // Another file is now refused by kind 16 while the list holds this one.
  EXPECT_EQ(get_high_priority_file_manager()->note_request(core_test::fid(9).data(), 16), 0);
  EXPECT_EQ(get_high_priority_file_manager()->note_request(f.data(), 16), 1);
  get_high_priority_file_manager()->clear(0);
}

TEST_F(ShareRequests, SpeedLimitRefusesWholeRequests) {
  m->set_upload_speed_limit(1500);
  read_result a, b;
  EXPECT_EQ(upload(0, 1000, a), 1);
  EXPECT_EQ(upload(1000, 1000, b), 0);  // would pass 1500 in this second: dropped, never cut
  core_test::wait_alertable(a.done);
  EXPECT_TRUE(a.done);
}

TEST_F(ShareRequests, ReadInFlightKeepsItsHandle) {
  const long before = shared_file::open_count();
  struct Case { const char* name; bool remove; };
  // The delete first: it drops the share's cached block, so the pause that
  // follows, on the share added again, has its read go to the disk too.
  for (Case c : {Case{"delete", true}, Case{"pause", false}}) {
    SCOPED_TRACE(c.name);
    if (!c.remove) {
      ASSERT_EQ(m->add_share(path.c_str(), content.size(), f.data(), 0), 0);
    }
    read_result r;
    ASSERT_EQ(upload(0, 4096, r), 1);  // from disk
    EXPECT_EQ(shared_file::open_count(), before + 1);
    // The share lets go of its handle at once; the read still holds it.
    const bool let_go = c.remove ? m->delete_share_byfid(f.data(), 0) : m->pause_share_byfid(f.data(), 1);
    EXPECT_TRUE(let_go);
    EXPECT_EQ(shared_file::open_count(), before + 1);
    core_test::wait_alertable(r.done);
    ASSERT_TRUE(r.done);
    EXPECT_EQ(r.open_files_inside, before + 1);  // valid while the completion runs
    EXPECT_TRUE(r.error == 0 || r.error == ERROR_OPERATION_ABORTED) << r.error;
    if (r.error == 0) {
      EXPECT_TRUE(std::equal(r.data.begin(), r.data.end(), content.begin()));
    }
    EXPECT_EQ(shared_file::open_count(), before);  // closed by the last holder
    read_result refused;
    EXPECT_EQ(upload(0, 10, refused), 0);  // paused or gone
  }
  // Resumed after a pause, the next request opens the file again.
  EXPECT_TRUE(m->pause_share_byfid(f.data(), 0));
  read_result again;
  EXPECT_NE(upload(0, 10, again), 0);
  EXPECT_EQ(shared_file::open_count(), before + 1);
  core_test::wait_alertable(again.done);
  EXPECT_EQ(again.error, 0u);
}

// A paused share keeps its cached blocks, which serve it once resumed; a
// deleted one loses them, so a share added again under the same id reads its
// file (which may have changed meanwhile).
TEST_F(ShareRequests, CachedBlocksOutlastAPauseNotADelete) {
  struct Case { const char* name; bool remove; int second_read; };
  for (Case c : {Case{"pause", false, 1024}, Case{"delete", true, 1}}) {
    SCOPED_TRACE(c.name);
    read_result first;
    const int started = upload(0, 1024, first);
    ASSERT_NE(started, 0);
    if (started == 1) core_test::wait_alertable(first.done);
    ASSERT_TRUE(first.done);
    ASSERT_EQ(first.error, 0u);
    read_result cached;
    ASSERT_EQ(upload(0, 1024, cached), 1024) << "the block is cached";
    if (c.remove) {
      ASSERT_TRUE(m->delete_share_byfid(f.data(), 0));
      ASSERT_EQ(m->add_share(path.c_str(), content.size(), f.data(), 0), 0);
    } else {
      ASSERT_TRUE(m->pause_share_byfid(f.data(), 1));
      ASSERT_TRUE(m->pause_share_byfid(f.data(), 0));
    }
    read_result second;
    EXPECT_EQ(upload(0, 1024, second), c.second_read) << "1: from disk, 1024: from the cache";
    core_test::wait_alertable(second.done);
    ASSERT_TRUE(second.done);
    EXPECT_EQ(second.error, 0u);
    EXPECT_TRUE(std::equal(second.data.begin(), second.data.end(), content.begin()));
  }
}

TEST_F(ShareRequests, QueryCountsOnlyFirstLookups) {
  char path_out[255];
  uint64_t size = 0;
  int first = 0, later = 1;
  EXPECT_TRUE(m->query_share_counted(f.data(), path_out, &size, &first));
  EXPECT_TRUE(m->query_share_counted(f.data(), path_out, &size, &later));
  EXPECT_FALSE(m->query_share_counted(f.data(), nullptr, &size, &first));
  EXPECT_FALSE(m->query_share_counted(core_test::fid(200).data(), path_out, &size, &first));
  EXPECT_EQ(std::string(path_out), path);
  EXPECT_EQ(size, content.size());
  share_file_info row;
  ASSERT_EQ(m->copy_share_filelist(&row, 1), 1);
  EXPECT_EQ(uint32_t(row.handshakes), 1u);
}

// A list row, byte for byte: the share's fid, its path zero-filled to the
// field's end, its size and what was served of it.
TEST_F(ShareRequests, ListRowHoldsTheShareAndWhatItServed) {
  read_result block, verify;
  ASSERT_NE(upload(100, 1000, block), 0);
  core_test::wait_alertable(block.done);
  ASSERT_NE(m->req_verify_data(f.data(), 77, 0, 64, on_read, reinterpret_cast<uintptr_t>(&verify), 0), 0);
  core_test::wait_alertable(verify.done);
  char path_out[255];
  uint64_t size = 0;
  const int first = 0;
  ASSERT_TRUE(m->query_share_counted(f.data(), path_out, &size, &first));
  ASSERT_TRUE(m->query_share_counted(f.data(), path_out, &size, &first));

  share_file_info want;
  std::memset(&want, 0, sizeof want);
  std::memcpy(want.fid, f.data(), 16);
  std::strncpy(want.path, path.c_str(), sizeof want.path - 1);
  want.size = content.size();
  want.handshakes = 2;
  want.requests = 2;    // the block and the verify
  want.uploaded = 1000;  // the block alone
  share_file_info got[2];
  std::memset(got, 0xCC, sizeof got);
  ASSERT_EQ(m->copy_share_filelist(got, 2), 1);
  EXPECT_LE(uint32_t(got[0].rate), 1000u);
  want.rate = got[0].rate;  // how much of it counts depends on the second it ran in
  const uint8_t* a = reinterpret_cast<const uint8_t*>(&want);
  const uint8_t* b = reinterpret_cast<const uint8_t*>(&got[0]);
  for (size_t i = 0; i < sizeof want; ++i) ASSERT_EQ(int(b[i]), int(a[i])) << "byte " << i;
  EXPECT_EQ(reinterpret_cast<const uint8_t*>(&got[1])[0], 0xCC);
}

}  // namespace

namespace {

TEST_F(ShareRequests, TheShareListIsLockedBeforeABucketNeverAfter) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  p2p::share_hash_manager* b = m->bucket_for(f.data());
  // In order, and re-entered while a bucket is held: as the insert's hand-over does.
  m->lock();
  b->lock();
  m->lock();
  m->unlock();
  b->unlock();
  m->unlock();
  EXPECT_DEATH(
      {
        b->lock();
        m->lock();
      },
      "ORCHARD_ASSERT failed: held_by_this_thread\\(\\)");
  // A bucket's table is touched only under its lock.
  EXPECT_DEATH(b->find_share(f.data()), "ORCHARD_ASSERT failed");
}

TEST_F(ShareRequests, RecordedTimeIsKeptAndOldHandlesCloseAtTheReportPass) {
  // A share from a share-list file keeps the time its record carries.
  const std::vector<uint8_t> other = core_test::fid(40);
  p2p::share_hash_manager* b = m->bucket_for(other.data());
  const uint64_t recorded = 0x01D2000000000000ull;
  // In the locks' order: the insert hands the item to the share list under its lock.
  m->lock();
  b->lock();
  EXPECT_EQ(b->insert_share(&recorded, path.c_str(), content.size(), other.data(), 0, 5, 0), 0);
  p2p::share_item* item = b->find_share(other.data());
  b->unlock();
  m->unlock();
  ASSERT_NE(item, nullptr);
  EXPECT_EQ(uint64_t(item->head.last_write), recorded);

  // A handle nobody asked for in 7200 s closes on the next report pass.
  read_result r;
  ASSERT_EQ(upload(0, 10, r), 1);
  core_test::wait_alertable(r.done);
  const long open = shared_file::open_count();
  p2p::share_hash_manager* mine = m->bucket_for(f.data());
  mine->lock();
  p2p::share_item* shared = mine->find_share(f.data());
  ASSERT_NE(shared, nullptr);
  ASSERT_NE(shared->file, nullptr);
  shared->head.last_access = uint32_t(time(nullptr)) - 7201;
  mine->unlock();
  struct quiet_link : p2p::share_report_link {
    uint8_t node_type() override { return 5; }
    uint64_t node_id() override { return 1; }
    void send_to_sp(const std::vector<uint8_t>&) override {}
    bool send_to_up(const std::vector<uint8_t>&) override { return true; }
    void stamp_up_tick() override {}
  } link;
  m->reset_shareres_stat();
  m->send_shareres_to_sp(link);
  EXPECT_EQ(shared_file::open_count(), open - 1);
  read_result again;
  EXPECT_NE(upload(0, 10, again), 0);  // served, from the cache or the file
  EXPECT_EQ(shared_file::open_count(), open);  // the request opened the file again
  core_test::wait_alertable(again.done);
  EXPECT_EQ(again.error, 0u);
  m->delete_share_byfid(other.data(), 0);
}

// Every report pass that walks the shares looks at every open handle, not
// only at the shares its batch carries: here the share with the handle was
// acknowledged long ago and another one is what the pass reports, or the
// pass is a resend, or it finds nothing to send.
TEST_F(ShareRequests, IdleHandlesCloseAtEveryReportPass) {
  struct counting_link : p2p::share_report_link {
    int sent = 0;
    uint8_t node_type() override { return 5; }
    uint64_t node_id() override { return 1; }
    void send_to_sp(const std::vector<uint8_t>&) override { ++sent; }
    bool send_to_up(const std::vector<uint8_t>&) override { return ++sent, true; }
    void stamp_up_tick() override {}
  };
  enum pass_kind { kOtherShareNew, kResend, kNothingToSend, kUploadServer };
  struct Row { const char* name; pass_kind pass; uint32_t idle_s; bool closed; };
  const Row rows[] = {
      {"idle 7201 s, the pass reports another share", kOtherShareNew, 7201, true},
      {"idle 7200 s, the pass reports another share", kOtherShareNew, 7200, false},
      {"idle 7201 s, a resend of another share's batch", kResend, 7201, true},
      {"idle 7201 s, a pass that finds nothing to send", kNothingToSend, 7201, true},
      {"idle 10 s, a pass that finds nothing to send", kNothingToSend, 10, false},
      {"idle 7201 s, the upload server's pass", kUploadServer, 7201, true},
  };
  core_test::scratch more;
  const std::string other_path = more.write("other.wmv", core_test::pattern(10));
  const std::vector<uint8_t> other = core_test::fid(90);
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    counting_link link;
    m->set_batch_max(255);
    // Our share reported and acknowledged; its file opened by a request.
    m->reset_shareres_stat();
    m->send_shareres_to_sp(link);
    m->server_accept_share(std::vector<uint8_t>{13, 0, 0, uint8_t(m->serial_counter()),
                                                uint8_t(m->serial_counter() >> 8),
                                                uint8_t(m->serial_counter() >> 16),
                                                uint8_t(m->serial_counter() >> 24)}
                               .data(),
                           7, link);
    ASSERT_FALSE(m->report_pending());
    read_result res;
    ASSERT_NE(upload(0, 10, res), 0);
    core_test::wait_alertable(res.done);
    const long open = shared_file::open_count();
    ASSERT_EQ(m->add_share(other_path.c_str(), 10, other.data(), 0), 0);
    if (r.pass == kResend || r.pass == kNothingToSend) {
      m->send_shareres_to_sp(link);  // the other share's batch, left unanswered
      ASSERT_TRUE(m->waiting());
    }
    p2p::share_hash_manager* b = m->bucket_for(f.data());
    b->lock();
    p2p::share_item* item = b->find_share(f.data());
    item->head.last_access = uint32_t(time(nullptr)) - r.idle_s;
    b->unlock();
    const int sent_before = link.sent;
    if (r.pass == kUploadServer) {
      m->send_shareres_to_up(false, link);
    } else if (r.pass == kNothingToSend) {
      // An answer for no batch: the pass that follows resends nothing and finds nothing new.
      m->server_accept_share(std::vector<uint8_t>{13, 0, 0, 0xEE, 0xEE, 0xEE, 0xEE}.data(), 7, link);
      EXPECT_FALSE(m->report_pending());
    } else {
      m->send_shareres_to_sp(link);
    }
    EXPECT_EQ(link.sent - sent_before, r.pass == kNothingToSend ? 0 : 1);
    EXPECT_EQ(shared_file::open_count(), r.closed ? open - 1 : open);
    b->lock();
    EXPECT_EQ(item->file == nullptr, r.closed);
    b->unlock();
    m->delete_share_byfid(other.data(), 0);
    m->pause_share_byfid(f.data(), 1);  // closes the handle for the next row
    m->pause_share_byfid(f.data(), 0);
  }
}

TEST_F(ShareRequests, DeleteWithFlagRemovesTheFile) {
  EXPECT_TRUE(m->delete_share_byfid(f.data(), 1));
  EXPECT_EQ(GetFileAttributesA(path.c_str()), INVALID_FILE_ATTRIBUTES);
  EXPECT_FALSE(m->delete_share_byfid(f.data(), 1));
}

}  // namespace

namespace {

// Upload users announced on a worker while the session's row is reset on this thread.
unsigned __stdcall announce_until_stopped(void* p) {
  auto* a = static_cast<std::pair<CWorkerThread*, p2p::transfer_tally*>*>(p);
  for (unsigned i = 0; !a->first->StopRequested(0); ++i) a->second->add_try(i % 2 == 0);
  return 0;
}

}  // namespace

// A reset of the session's row beside announcements counts every one of them
// after it: no announcement's count writes back a row from before the reset.
TEST(TransferTally, ResetsBesideAnnouncementsLoseNothing) {
  p2p::transfer_tally tally;
  CWorkerThread announcer;
  std::pair<CWorkerThread*, p2p::transfer_tally*> args(&announcer, &tally);
  ASSERT_TRUE(announcer.Start(announce_until_stopped, &args));
  // The resets run while the announcer does: from its first count on.
  for (int i = 0; i < 100000 && tally.snapshot().history.pub.tries == 0; ++i) Sleep(1);
  int stale = 0;
  for (int i = 0; i < 200000; ++i) {
    const p2p::transfer_stats before = tally.snapshot();
    tally.reset_session();
    const p2p::transfer_stats after = tally.snapshot();
    // Since the reset the session row holds at most what history gained since `before`.
    const int gained = after.history.pub.tries - before.history.pub.tries;
    if (after.session.pub.tries > gained) ++stale;
  }
  ASSERT_TRUE(announcer.Stop(10000));
  EXPECT_EQ(stale, 0);
  const p2p::transfer_stats end = tally.snapshot();
  EXPECT_LE(end.session.pub.tries, end.history.pub.tries);
  EXPECT_GT(end.history.pub.tries, 0);
}
