// The publish task on a temporary tree and database, with doubles for the
// P2P core's share list and the lookup and report clients: key order, files
// set aside after failures, re-queued changes, cancel during sharing, the
// stored-record path, the report attempts and stopping during requests.
#include "server/publish/publish_task.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "foundation/log/server_logs.h"
#include "foundation/text/hex_text.h"
#include "foundation/util/path_ops.h"
#include "foundation/util/wide_text.h"
#include "server/db/published_db.h"
#include "server/hash/hash_serial.h"
#include "sqlite3.h"

namespace {

// Reads the whole file as bytes. A file that cannot be opened yields an empty string, so counts
// taken on it come out as zero rather than failing.
std::string ReadAll(const std::wstring& path) {
  std::ifstream in(path.c_str(), std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}
// The next search starts one past the last match, so overlapping matches count: "aaa" holds "aa"
// twice.
size_t CountOf(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}
// Keeps only the low byte of each wide character, so the result matches log text only for plain
// ASCII paths like the ones these tests create.
std::string Narrow(const std::wstring& w) { return std::string(w.begin(), w.end()); }
// The task's key for a path: the 16-byte id MakePathRecordId derives, as hex. Tests pass it to
// FindTask and CancelTask.
std::string KeyOf(const std::wstring& path) {
  uint8_t id[16];
  MakePathRecordId(path, id);
  return HexText(id, 16);
}
// Polls every 20 ms and gives up once more than `ms` has passed (10 s by default). The unsigned
// DWORD subtraction stays correct across a GetTickCount wrap.
bool WaitFor(const std::function<bool()>& done, DWORD ms = 10000) {
  const DWORD start = GetTickCount();
  while (!done()) {
    if (GetTickCount() - start > ms) return false;
    Sleep(20);
  }
  return true;
}

// Stands in for the P2P core. It records every share and delete, lets a test choose AddShare's
// result per path, and runs a hook at the start of each share.
struct FakeCore : IShareCore {
  std::mutex lock;
  std::vector<std::wstring> shared;
  std::vector<std::string> deleted;
  // A test maps a path to a non-zero code here to have its share refused; "share refused" uses 4.
  std::map<std::wstring, int> results;  // path -> add-share result (default 0)
  std::function<void(const std::wstring&)> onShare;
  bool IsLoggedIn() override { return true; }
  int AddShare(const wchar_t* path, uint64_t, const uint8_t*) override {
    // The hook runs before taking `lock`, so a hook that reads this fake, or calls into the task,
    // does not self-deadlock on the non-recursive mutex.
    if (onShare) onShare(path);
    std::lock_guard<std::mutex> g(lock);
    shared.push_back(path);
    auto it = results.find(path);
    return it == results.end() ? 0 : it->second;
  }
  void DeleteShare(const uint8_t fid[16]) override {
    std::lock_guard<std::mutex> g(lock);
    deleted.push_back(HexText(fid, 16));
  }
  // Unlocked: it is called only from SetUp, before the task is handed this core and started.
  void Reset() {
    shared.clear();
    deleted.clear();
    results.clear();
    onShare = nullptr;
  }
  // Counts duplicates. A file shared on two attempts, or republished once, gives 2.
  size_t SharedCount(const std::wstring& path) {
    std::lock_guard<std::mutex> g(lock);
    size_t n = 0;
    for (auto& p : shared) n += p == path;
    return n;
  }
};

// Answers with both ids, or blocks until cancelled.
struct FakeLookup : ILookupClient {
  // When false, Query returns kHttpNoConnection and leaves the reply empty, as if the service had
  // no ids.
  bool answer = true;
  bool block = false;
  // Atomic because the test thread reads these while the task's threads call Query.
  std::atomic<int> queries{0}, cancelled{0};
  void Reset() {
    answer = true;
    block = false;
    queries = cancelled = 0;
  }
  // With `block` set, Query waits up to 20 s on the task's cancel event. A signalled cancel counts
  // and returns -1234; a timed-out wait falls through to the normal answer. The ids are 40 'C' and
  // 40 'Q' characters.
  int Query(const std::string&, HANDLE cancel, DWORD, LookupReply* reply) override {
    ++queries;
    if (block && WaitForSingleObject(cancel, 20000) == WAIT_OBJECT_0) {
      ++cancelled;
      return -1234;
    }
    if (!answer) return kHttpNoConnection;
    reply->cid = std::string(40, 'C');
    reply->qid = std::string(40, 'Q');
    return 0;
  }
};

// Stands in for the report client. It counts attempts per file id and can succeed, fail with a set
// code, wait for the cancel event, or hang on an event of its own.
struct FakeReport : IReportClient {
  std::mutex lock;
  // One entry per file id. A file tried three times gives 3 under its id, and sends.size() is the
  // number of distinct files reported.
  std::map<std::string, int> sends;  // fid -> attempts
  int error = 0;
  bool block = false;
  std::atomic<int> cancelled{0};
  std::atomic<bool> returned{false};
  // Also clears `stuck` and `returned`, so a row or test that hung the client does not leak into
  // the next SetUp.
  void Reset() {
    sends.clear();
    error = 0;
    block = false;
    cancelled = 0;
    stuck = nullptr;
    returned = false;
  }
  HANDLE stuck = nullptr;  // when set: waits for it, deaf to the cancel event
  // The attempt is counted under the lock before any waiting, so Attempts() already sees a call
  // that is still hanging or blocked.
  bool Send(const ReportRequest& r, HANDLE cancel, DWORD, int, DWORD, int* e) override {
    {
      std::lock_guard<std::mutex> g(lock);
      ++sends[r.fidHex];
    }
    // This path ignores `cancel`. It returns only when `stuck` is set, or after 60 s, then fails
    // with -9 and raises `returned` for the test to observe.
    if (stuck) {
      WaitForSingleObject(stuck, 60000);
      *e = -9;
      returned = true;
      return false;
    }
    // As in FakeLookup: a signalled cancel gives -1234; a 20 s timeout falls through to the
    // configured error.
    if (block && WaitForSingleObject(cancel, 20000) == WAIT_OBJECT_0) {
      ++cancelled;
      *e = -1234;
      return false;
    }
    *e = error;
    // Success only when `error` is 0; any other code is both written to *e and reported as
    // failure.
    return error == 0;
  }
  // Sums over all files. For example, six files each tried three times give 18.
  int Attempts() {
    std::lock_guard<std::mutex> g(lock);
    int n = 0;
    for (auto& [k, v] : sends) n += v;
    return n;
  }
};

// The database's file layer with a gate: once armed, every write waits until
// the gate opens, as a write does behind a database another program holds.
class WriteGate {
 public:
  // A single gate for the process. SQLite's callbacks carry no object (pAppData is null), so the
  // static callbacks reach this state through Get().
  static WriteGate& Get() {
    static WriteGate gate;
    return gate;
  }
  // Becomes the default file layer; connections opened after this use it.
  void Install() {
    // The current default layer; every operation the gate does not intercept is forwarded to it.
    real_ = sqlite3_vfs_find(nullptr);
    // Starts from a copy of the real layer and then overrides the name, the file size and each
    // method.
    vfs_ = *real_;
    // Declares version 2, so SQLite ignores the system-call hooks copied from the real layer,
    // which only version 3 adds.
    vfs_.iVersion = 2;
    // Each file object holds a File header followed by the real layer's own file object; Open puts
    // the real one right after the header.
    vfs_.szOsFile = int(sizeof(File)) + real_->szOsFile;
    vfs_.zName = "orchard_write_gate";
    vfs_.pAppData = nullptr;
    // Only opening is intercepted at the layer level, so that files get the gated methods. Every
    // other layer call below is forwarded unchanged to Real().
    vfs_.xOpen = &Open;
    vfs_.xDelete = [](sqlite3_vfs*, const char* n, int d) { return Real()->xDelete(Real(), n, d); };
    vfs_.xAccess = [](sqlite3_vfs*, const char* n, int f, int* o) { return Real()->xAccess(Real(), n, f, o); };
    vfs_.xFullPathname = [](sqlite3_vfs*, const char* n, int c, char* o) {
      return Real()->xFullPathname(Real(), n, c, o);
    };
    vfs_.xDlOpen = [](sqlite3_vfs*, const char* n) { return Real()->xDlOpen(Real(), n); };
    vfs_.xDlError = [](sqlite3_vfs*, int n, char* m) { Real()->xDlError(Real(), n, m); };
    vfs_.xDlSym = [](sqlite3_vfs*, void* h, const char* n) { return Real()->xDlSym(Real(), h, n); };
    vfs_.xDlClose = [](sqlite3_vfs*, void* h) { Real()->xDlClose(Real(), h); };
    vfs_.xRandomness = [](sqlite3_vfs*, int n, char* o) { return Real()->xRandomness(Real(), n, o); };
    vfs_.xSleep = [](sqlite3_vfs*, int us) { return Real()->xSleep(Real(), us); };
    vfs_.xCurrentTime = [](sqlite3_vfs*, double* t) { return Real()->xCurrentTime(Real(), t); };
    vfs_.xGetLastError = [](sqlite3_vfs*, int n, char* m) { return Real()->xGetLastError(Real(), n, m); };
    vfs_.xCurrentTimeInt64 = [](sqlite3_vfs*, sqlite3_int64* t) { return Real()->xCurrentTimeInt64(Real(), t); };
    // Registered as the default, which is why the test closes the database before Install and
    // reopens it afterwards.
    sqlite3_vfs_register(&vfs_, 1);
  }
  // Restores the real layer as the default. It is called after CloseDatabase, so no open
  // connection still points at vfs_.
  void Uninstall() {
    sqlite3_vfs_unregister(&vfs_);
    sqlite3_vfs_register(real_, 1);
  }
  // From now on, every write through a gated file blocks until Open().
  void Arm() {
    std::lock_guard<std::mutex> g(lock_);
    armed_ = true;
  }
  // Disarms and wakes all waiting writers, which then carry on with their real writes.
  void Open() {
    std::lock_guard<std::mutex> g(lock_);
    armed_ = false;
    changed_.notify_all();
  }
  // A write waits at the gate.
  bool WaitHeld(DWORD ms) {
    std::unique_lock<std::mutex> g(lock_);
    return changed_.wait_for(g, std::chrono::milliseconds(ms), [this] { return held_ > 0; });
  }

 private:
  // `base` must come first, so the sqlite3_file pointer SQLite hands back is also a File pointer.
  // `real` points into the same allocation, just past this header.
  struct File {
    sqlite3_file base;
    sqlite3_file* real;
  };
  static sqlite3_vfs* Real() { return Get().real_; }
  static sqlite3_file* R(sqlite3_file* f) { return reinterpret_cast<File*>(f)->real; }
  // The real layer opens into the bytes after the header. pMethods is set only if the real open
  // set its own, so a failed open leaves SQLite no methods to call on it.
  static int Open(sqlite3_vfs*, const char* name, sqlite3_file* f, int flags, int* out) {
    File* file = reinterpret_cast<File*>(f);
    file->real = reinterpret_cast<sqlite3_file*>(file + 1);
    const int rc = Real()->xOpen(Real(), name, file->real, flags, out);
    file->base.pMethods = file->real->pMethods ? &kMethods : nullptr;
    return rc;
  }
  // Applies to every write on a gated file, journals included. held_ counts waiting writers for
  // WaitHeld.
  static int Write(sqlite3_file* f, const void* data, int n, sqlite3_int64 at) {
    WriteGate& gate = Get();
    {
      std::unique_lock<std::mutex> g(gate.lock_);
      if (gate.armed_) {
        ++gate.held_;
        gate.changed_.notify_all();
        gate.changed_.wait(g, [&gate] { return !gate.armed_; });
        --gate.held_;
      }
    }
    // Forwarded after the gate's lock is released, so a slow real write never blocks Arm, Open or
    // WaitHeld.
    return R(f)->pMethods->xWrite(R(f), data, n, at);
  }
  static const sqlite3_io_methods kMethods;

  sqlite3_vfs* real_ = nullptr;
  sqlite3_vfs vfs_{};
  std::mutex lock_;
  std::condition_variable changed_;
  bool armed_ = false;
  int held_ = 0;
};

// A version 3 method table. Each entry forwards to the real file's methods, and the write goes
// through the gate.
const sqlite3_io_methods WriteGate::kMethods = {
    3,
    [](sqlite3_file* f) { return R(f)->pMethods->xClose(R(f)); },
    [](sqlite3_file* f, void* d, int n, sqlite3_int64 at) { return R(f)->pMethods->xRead(R(f), d, n, at); },
    &WriteGate::Write,
    [](sqlite3_file* f, sqlite3_int64 size) { return R(f)->pMethods->xTruncate(R(f), size); },
    [](sqlite3_file* f, int flags) { return R(f)->pMethods->xSync(R(f), flags); },
    [](sqlite3_file* f, sqlite3_int64* size) { return R(f)->pMethods->xFileSize(R(f), size); },
    [](sqlite3_file* f, int l) { return R(f)->pMethods->xLock(R(f), l); },
    [](sqlite3_file* f, int l) { return R(f)->pMethods->xUnlock(R(f), l); },
    [](sqlite3_file* f, int* out) { return R(f)->pMethods->xCheckReservedLock(R(f), out); },
    [](sqlite3_file* f, int op, void* arg) { return R(f)->pMethods->xFileControl(R(f), op, arg); },
    [](sqlite3_file* f) { return R(f)->pMethods->xSectorSize(R(f)); },
    [](sqlite3_file* f) { return R(f)->pMethods->xDeviceCharacteristics(R(f)); },
    [](sqlite3_file* f, int page, int size, int extend, void volatile** out) {
      return R(f)->pMethods->xShmMap(R(f), page, size, extend, out);
    },
    [](sqlite3_file* f, int at, int n, int flags) { return R(f)->pMethods->xShmLock(R(f), at, n, flags); },
    [](sqlite3_file* f) { R(f)->pMethods->xShmBarrier(R(f)); },
    [](sqlite3_file* f, int del) { return R(f)->pMethods->xShmUnmap(R(f), del); },
    [](sqlite3_file* f, sqlite3_int64 at, int n, void** out) {
      // Memory-mapped fetch exists only in version 3 tables. Without it, a null mapping is
      // reported and SQLite reads through xRead instead.
      return R(f)->pMethods->iVersion >= 3 ? R(f)->pMethods->xFetch(R(f), at, n, out) : (*out = nullptr, SQLITE_OK);
    },
    [](sqlite3_file* f, sqlite3_int64 at, void* p) {
      return R(f)->pMethods->iVersion >= 3 ? R(f)->pMethods->xUnfetch(R(f), at, p) : SQLITE_OK;
    },
};

// Each test gets a fresh temporary tree, database, logs and task singleton wired to the three
// fakes. Tests that loop over rows call TearDown and SetUp to start each row clean.
class PublishTaskTest : public testing::Test {
 protected:
  void SetUp() override {
    wchar_t tmp[MAX_PATH];
    GetTempPathW(MAX_PATH, tmp);
    // Named by process id, and any leftover tree from an earlier run of that id is removed first.
    root_ = std::wstring(tmp) + L"orchard_task_" + std::to_wstring(GetCurrentProcessId());
    RemoveDirectoryTree(root_.c_str());
    CreateDirectoryW(root_.c_str(), nullptr);
    media_ = root_ + L"\\Media";
    CreateDirectoryW(media_.c_str(), nullptr);
    ASSERT_TRUE(SetDatabasePath((root_ + L"\\ZEDURE.db").c_str()));
    ASSERT_EQ(OpenDatabaseFile(), 1);
    CHashSerial::GetInstance()->SetDataDir(root_);
    g_MainLog.Open((root_ + L"\\main.log").c_str(), 1, true);
    g_LinkLog.Open((root_ + L"\\PublishList.Log").c_str(), kLinkLogLevel, true);
    // Tests read the report statistics back from tally.txt, the file this variable names.
    SetEnvironmentVariableW(L"TALLYHUB_REPORT_FILE", (root_ + L"\\tally.txt").c_str());
    // Zeroed first, so the path copied next (2 bytes per wchar_t on Windows) stays
    // null-terminated.
    std::memset(&dir_, 0, sizeof dir_);
    MakePathRecordId(media_, dir_.dirId);
    std::memcpy(dir_.path, media_.c_str(), media_.size() * 2);
    // The fakes outlive each SetUp inside row loops, so they are cleared before the task gets
    // them.
    core_.Reset();
    lookup_.Reset();
    report_.Reset();
    task_ = CPublishTask::GetInstance();
    task_->SetShareCore(&core_);
    task_->SetLookupClient(&lookup_);
    task_->SetReportClient(&report_);
    task_->SetReportLogPath(root_ + L"\\p2s_speedup.dat");
    // The retry wait base in ms. FailingFileIsSetAsideAndOthersGoOn relies on waits of 400, 800,
    // 1600 ms and so on.
    task_->SetRetryBase(400);
  }
  // Releases the task and hash singletons before closing the logs and the database, then clears
  // the variable and removes the tree.
  void TearDown() override {
    CPublishTask::FreeInstance();
    CHashSerial::FreeInstance();
    g_MainLog.Close();
    g_LinkLog.Close();
    CloseDatabase();
    SetEnvironmentVariableW(L"TALLYHUB_REPORT_FILE", nullptr);
    RemoveDirectoryTree(root_.c_str());
  }
  // Creates or overwrites a file under Media. The byte at each 4096 boundary is set to its block
  // index, so blocks differ: size 9000 puts 0, 1 and 2 at offsets 0, 4096 and 8192. Calling it
  // again with the same name rewrites the file, which tests use to change a queued file. Size 0
  // leaves the file empty.
  std::wstring File(const std::wstring& name, size_t size, char fill = 'm') {
    const std::wstring p = media_ + L"\\" + name;
    HANDLE h = CreateFileW(p.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    std::string data(size, fill);
    for (size_t i = 0; i < size; i += 4096) data[i] = char(i / 4096);
    DWORD w = 0;
    if (size) WriteFile(h, data.data(), DWORD(size), &w, nullptr);
    CloseHandle(h);
    return p;
  }
  // Looks up the stored row by directory id, full path and path id. `out` receives the item even
  // when nothing is found.
  bool Stored(const std::wstring& path, CPublishItem* out = nullptr) {
    CPublishItem item;
    std::memset(&item, 0, sizeof item);
    std::memcpy(item.dirId, dir_.dirId, 16);
    std::memcpy(item.fileName, path.c_str(), path.size() * 2);
    MakePathRecordId(path, item.id);
    const bool found = QueryFile(&item);
    if (out) *out = item;
    return found;
  }
  // 0 when the path is not in the queue.
  uint8_t StateOf(const std::wstring& path) {
    CPublishItem item;
    return task_->FindTask(KeyOf(path), &item) ? item.state : 0;
  }
  std::string MainLog() { return ReadAll(root_ + L"\\main.log"); }

  std::wstring root_, media_;
  CPublishDir dir_;
  CPublishTask* task_ = nullptr;
  FakeCore core_;
  FakeLookup lookup_;
  FakeReport report_;
};

// Three files, one queued twice. Each is shared once, in key order, and gets one link line, one
// statistics entry and one stored row.
TEST_F(PublishTaskTest, PublishesInKeyOrderWithLinksStatisticsAndRows) {
  std::vector<std::wstring> files = {File(L"a.avi", 5000), File(L"b,c.mkv", 70000), File(L"d.wmv", 300000)};
  for (auto& f : files) task_->AddTask(dir_, f);
  // A second AddTask for the same path leaves three tasks, and ADDTask is logged only once for it.
  task_->AddTask(dir_, files[0]);  // queued twice: one task
  EXPECT_EQ(task_->TaskCount(), 3u);
  EXPECT_EQ(StateOf(files[1]), kPublishWaiting);
  task_->Start();
  ASSERT_TRUE(WaitFor([&] { return Stored(files[0]) && Stored(files[1]) && Stored(files[2]); }));
  task_->Stop();

  std::vector<std::wstring> byKey = files;
  // The order the core saw must be the order of the hex keys, not the order of queueing.
  std::sort(byKey.begin(), byKey.end(), [](auto& a, auto& b) { return KeyOf(a) < KeyOf(b); });
  EXPECT_EQ(core_.shared, byKey);
  const std::string log = MainLog();
  EXPECT_EQ(CountOf(log, "PUBTASK - ADDTask " + Narrow(files[0])), 1u);
  EXPECT_EQ(CountOf(log, "PUBTASK - AddShare - "), 3u);

  const std::string links = ReadAll(root_ + L"\\PublishList.Log");
  const std::string tally = ReadAll(root_ + L"\\tally.txt");
  for (auto& f : files) {
    SCOPED_TRACE(Narrow(f));
    CPublishItem row;
    ASSERT_TRUE(Stored(f, &row));
    EXPECT_EQ(row.pubTime != 0, true);
    const std::string fid = HexText(row.fid, 16);
    const std::string name = Narrow(f.substr(f.rfind(L'\\') + 1));
    const std::string vxhd = "vxhd://" + std::to_string(row.fileSize) + "|" + fid + "|" + name;
    EXPECT_EQ(CountOf(links, "," + Narrow(media_) + "," + vxhd), 1u) << links;
    // Checked inside the loop, but the count covers all files: one ftp link line per file, three
    // in all.
    EXPECT_EQ(CountOf(links, "," + Narrow(media_) + ",ftp://"), 3u);
    EXPECT_EQ(CountOf(tally, "1539=md5:" + fid), 1u) << tally;
    EXPECT_EQ(CountOf(tally, "1538=u64:" + std::to_string(row.fileSize)), 1u);
  }
  EXPECT_EQ(CountOf(tally, "report product=OD_MAPS"), 3u);
  EXPECT_EQ(CountOf(tally, "kind=01"), 3u);
}

// One file fails in each of four ways while four good files are queued behind it. The good ones
// must still be stored, and the bad one retried with a growing wait and never stored.
TEST_F(PublishTaskTest, FailingFileIsSetAsideAndOthersGoOn) {
  struct Row {
    const char* name;
    const char* logged;  // the line of each attempt
    uint8_t stateAfter;
  } rows[] = {
      {"missing", "文件不存在", kPublishWaiting},
      {"grown", "大小变化", kPublishWaiting},
      {"unreadable: still publishing while retried", "Calclate file hash fail!", kPublishRunning},
      {"share refused", "PUBTASK - AddShare - ", kPublishNone},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // Each row starts from a fresh tree, database and task.
    TearDown();
    SetUp();
    const std::wstring bad = File(L"bad.avi", 8000);
    std::vector<std::wstring> good;
    for (int i = 0; i < 4; ++i) good.push_back(File(L"good" + std::to_wstring(i) + L".avi", 3000 + i));
    task_->AddTask(dir_, bad);
    for (auto& g : good) task_->AddTask(dir_, g);
    HANDLE lock = INVALID_HANDLE_VALUE;
    // The failure is caused after queueing. The file is deleted, rewritten from 8000 to 9000
    // bytes, opened with no sharing so reads fail, or has its share refused with code 4.
    if (std::string(r.name) == "missing") DeleteFileW(bad.c_str());
    if (std::string(r.name) == "grown") File(L"bad.avi", 9000);
    if (std::string(r.name).rfind("unreadable", 0) == 0)
      lock = CreateFileW(bad.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (std::string(r.name) == "share refused") core_.results[bad] = 4;
    task_->Start();
    EXPECT_TRUE(WaitFor([&] {
      for (auto& g : good)
        if (!Stored(g)) return false;
      return true;
    }, 60000));
    // Retried: the second attempt's failure comes, however slow the machine.
    const std::string failed =
        std::string(r.name) == "share refused" ? "PUBTASK - AddShare - " + Narrow(bad) + ":4" : r.logged;
    EXPECT_TRUE(WaitFor([&] { return CountOf(MainLog(), failed) >= 2; }, 60000)) << "no second attempt";
    EXPECT_TRUE(WaitFor([&] { return StateOf(bad) == r.stateAfter; })) << int(StateOf(bad));
    // Retried with a growing wait (400 ms, then 800, 1600...), not every
    // 100 ms: retries every 100 ms pass 6 attempts within this window, while
    // the growing wait puts a seventh 24.8 s after the second at the earliest.
    const std::string attempt = "Do Publish Task - " + Narrow(bad);
    // The failure line has already been seen twice, so more than six attempts within 2 s means the
    // waits are not growing.
    EXPECT_FALSE(WaitFor([&] { return CountOf(MainLog(), attempt) > 6; }, 2000)) << "retried without a growing wait";
    task_->Stop();
    // Closed only after Stop, so the file stays unreadable for every attempt.
    if (lock != INVALID_HANDLE_VALUE) CloseHandle(lock);
    // Each attempt logged once.
    const size_t attempts = CountOf(MainLog(), attempt);
    EXPECT_GE(attempts, 2u);
    EXPECT_LE(attempts, 6u);
    if (std::string(r.name) != "share refused") {
      // For the other rows, the failure line appears exactly as often as the attempt line. For the
      // refused row, the good files' AddShare lines would inflate the count.
      EXPECT_EQ(CountOf(MainLog(), r.logged), attempts);
    }
    EXPECT_FALSE(Stored(bad));
  }
}

// While the database cannot grow, each save fails. The share is taken back, and no link, report or
// published state follows. Once there is room, each file is stored and reported once.
TEST_F(PublishTaskTest, AFileIsPublishedOnlyOnceItsRowIsStored) {
  // The database may not grow, as on a full disk: the directory's table cannot be made.
  ASSERT_EQ(ExecSql(L"PRAGMA max_page_count=1"), SQLITE_ROW);
  const std::vector<std::wstring> files = {File(L"s1.avi", 3000), File(L"s2.avi", 5000)};
  for (auto& f : files) task_->AddTask(dir_, f);
  task_->Start();
  // Four shares across both files means at least some files have been tried more than once.
  ASSERT_TRUE(WaitFor([&] { return core_.SharedCount(files[0]) + core_.SharedCount(files[1]) >= 4; }));
  for (auto& f : files) {
    SCOPED_TRACE(Narrow(f));
    EXPECT_FALSE(Stored(f));
    // Set aside as not published; its next attempt may have begun meanwhile.
    const uint8_t state = StateOf(f);
    EXPECT_TRUE(state == kPublishNone || state == kPublishRunning) << "listed as published without its row: "
                                                                    << int(state);
    EXPECT_EQ(CountOf(MainLog(), "PUBTASK - AddReport - " + Narrow(f)), 0u);
  }
  // Error 13 is SQLite's "database or disk is full" code, raised by the page limit.
  EXPECT_GE(CountOf(MainLog(), "PUBTASK - SaveFile failed, SQLite error 13, retried later - "), 2u);
  // Each share is taken back after its failed save; the attempt under way
  // may hold one for a moment.
  EXPECT_TRUE(WaitFor([&] {
    std::lock_guard<std::mutex> g(core_.lock);
    return core_.deleted.size() == core_.shared.size();
  })) << "a share outlived its failed save";
  EXPECT_EQ(ReadAll(root_ + L"\\PublishList.Log").find("vxhd://"), std::string::npos);
  EXPECT_EQ(report_.Attempts(), 0);

  // Room again: each file is stored, linked and reported once.
  ASSERT_EQ(ExecSql(L"PRAGMA max_page_count=1000000"), SQLITE_ROW);
  // Exactly two report attempts: one per file, none left over from the failed saves.
  ASSERT_TRUE(WaitFor([&] { return Stored(files[0]) && Stored(files[1]) && report_.Attempts() == 2; }, 20000));
  task_->Stop();
  const std::string links = ReadAll(root_ + L"\\PublishList.Log");
  for (auto& f : files) {
    SCOPED_TRACE(Narrow(f));
    const std::string name = Narrow(f.substr(f.rfind(L'\\') + 1));
    // One name after '|' and one after '/' per file shows that the failed attempts left no link
    // lines.
    EXPECT_EQ(CountOf(links, "|" + name), 1u) << links;
    EXPECT_EQ(CountOf(links, "/" + name), 1u) << links;
  }
  std::lock_guard<std::mutex> g(core_.lock);
  // After the retries, each file holds exactly one live share.
  EXPECT_EQ(core_.shared.size() - core_.deleted.size(), files.size());
}

// Re-queueing a queued file updates its size. Re-queueing a published file that has changed
// publishes it again with new ids.
TEST_F(PublishTaskTest, RequeuedChangedFileGetsItsNewSize) {
  const std::wstring f = File(L"grow.avi", 4000);
  task_->AddTask(dir_, f);
  File(L"grow.avi", 6000, 'x');
  task_->AddTask(dir_, f);
  CPublishItem queued;
  ASSERT_TRUE(task_->FindTask(KeyOf(f), &queued));
  // Queued at 4000 bytes, rewritten to 6000, then queued again: the task now carries 6000.
  EXPECT_EQ(queued.fileSize, 6000);
  task_->Start();
  CPublishItem row;
  ASSERT_TRUE(WaitFor([&] { return Stored(f, &row); }));
  EXPECT_EQ(row.fileSize, 6000);
  const std::string firstFid = HexText(row.fid, 16);

  // Published, then changed and queued again: published anew with new ids.
  File(L"grow.avi", 7000, 'y');
  task_->AddTask(dir_, f);
  ASSERT_TRUE(WaitFor([&] { return Stored(f, &row) && row.fileSize == 7000; }));
  EXPECT_NE(HexText(row.fid, 16), firstFid);
  // One share for the 6000-byte publish and one for the 7000-byte republish.
  EXPECT_EQ(core_.SharedCount(f), 2u);
}

TEST_F(PublishTaskTest, CancelWhileSharingRemovesTheShare) {
  const std::wstring f = File(L"c.avi", 5000);
  // Cancels from inside AddShare, so the cancel lands while the share is being made.
  core_.onShare = [&](const std::wstring&) { task_->CancelTask(KeyOf(f)); };
  task_->AddTask(dir_, f);
  task_->Start();
  ASSERT_TRUE(WaitFor([&] { return core_.SharedCount(f) == 1; }));
  ASSERT_TRUE(WaitFor([&] { return task_->TaskCount() == 0; }));
  task_->Stop();
  EXPECT_FALSE(Stored(f));
  // The share made before the cancel is taken back, and neither a row nor a report follows.
  EXPECT_EQ(core_.deleted.size(), 1u);
  EXPECT_EQ(report_.Attempts(), 0);
}

// Uses the write gate to hold the row's write, then checks that the queue can be listed and the
// file cancelled while that write is still waiting.
TEST_F(PublishTaskTest, AHeldDatabaseWriteStallsNeitherTheQueueNorACancel) {
  // The row's write waits as behind a database another program holds; the
  // queue is read, and the file cancelled, meanwhile. The cancel wins: once
  // the write has gone through, neither the row nor the share stays.
  CloseDatabase();
  WriteGate& gate = WriteGate::Get();
  gate.Install();
  ASSERT_EQ(OpenDatabaseFile(), 1);
  const std::wstring f = File(L"held.avi", 5000);
  // Armed on share, so the first write after sharing, the row's, blocks.
  core_.onShare = [&](const std::wstring&) { gate.Arm(); };
  task_->AddTask(dir_, f);
  task_->Start();
  ASSERT_TRUE(gate.WaitHeld(30000)) << "the row's write never came";

  std::atomic<bool> answered{false};
  size_t count = 0;
  uint8_t state = 0;
  std::thread commands([&] {
    count = task_->TaskCount();  // the window's tick
    state = StateOf(f);          // command 35's listing
    task_->CancelTask(KeyOf(f));  // command 18
    answered = true;
  });
  // The gate is opened whether or not the commands answered in time, so the held write and the
  // thread can finish and be joined.
  const bool inTime = WaitFor([&] { return answered.load(); }, 30000);
  gate.Open();
  commands.join();
  EXPECT_TRUE(inTime) << "the queue waited for the database write";
  // The file is still queued and still running while its row's write is held.
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(state, kPublishRunning);

  ASSERT_TRUE(WaitFor([&] { return task_->TaskCount() == 0; }));
  task_->Stop();
  EXPECT_FALSE(Stored(f)) << "a cancelled file kept its row";
  {
    std::lock_guard<std::mutex> g(core_.lock);
    EXPECT_EQ(core_.deleted.size(), 1u) << "a cancelled file kept its share";
  }
  EXPECT_EQ(report_.Attempts(), 0);
  EXPECT_EQ(ReadAll(root_ + L"\\PublishList.Log").find("held.avi"), std::string::npos);
  // Closed before Uninstall, so no connection still uses the gated layer when the real layer
  // becomes the default again.
  CloseDatabase();
  gate.Uninstall();
}

// A 68,169,785-byte file (65 MiB plus 12,345) is published once without lookup ids. It is then
// cancelled and re-queued twice, with and without lookup ids.
TEST_F(PublishTaskTest, StoredRecordAndLookupSkipHashing) {
  const std::wstring f = File(L"big.avi", 65u << 20 | 12345);
  lookup_.answer = false;
  task_->AddTask(dir_, f);
  task_->Start();
  CPublishItem first;
  ASSERT_TRUE(WaitFor([&] { return Stored(f, &first); }, 60000));
  ASSERT_TRUE(WaitFor([&] { return task_->TaskCount() == 0; }));
  const std::string tally = ReadAll(root_ + L"\\tally.txt");
  // The first publish adds one statistics report.
  EXPECT_EQ(CountOf(tally, "report "), 1u);

  struct Row {
    const char* name;
    bool answer;
    size_t statistics;  // reports added by this publish
  } rows[] = {{"lookup without ids: hashed again, stored ids kept", false, 1}, {"lookup with both ids", true, 0}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    lookup_.answer = r.answer;
    const int queries = lookup_.queries;
    const size_t before = CountOf(ReadAll(root_ + L"\\tally.txt"), "report ");
    const size_t shares = core_.SharedCount(f);
    // Cancelled first, so the next AddTask publishes the file again rather than being ignored as a
    // duplicate.
    task_->CancelTask(KeyOf(f));
    ASSERT_TRUE(WaitFor([&] { return task_->TaskCount() == 0; }));
    task_->AddTask(dir_, f);
    ASSERT_TRUE(WaitFor([&] { return core_.SharedCount(f) == shares + 1 && task_->TaskCount() == 0; }, 60000));
    // Each re-publish asks the lookup service exactly once.
    EXPECT_EQ(lookup_.queries, queries + 1);
    EXPECT_EQ(CountOf(ReadAll(root_ + L"\\tally.txt"), "report "), before + r.statistics);
    CPublishItem again;
    ASSERT_TRUE(Stored(f, &again));
    // Both rows keep the first publish's fid and sid, even though the lookup answers with other
    // ids.
    EXPECT_EQ(std::memcmp(again.fid, first.fid, 16), 0);
    EXPECT_EQ(std::memcmp(again.sid, first.sid, 16), 0);
  }
}

// Each row sets one report outcome. Six files must each be reported once on success and three
// times on failure, with one log line per attempt.
TEST_F(PublishTaskTest, ReportsAreTriedUpToThreeTimesAndNoneIsLost) {
  struct Row {
    const char* name;
    int error;
    int attemptsEach;
    const char* logged;
  } rows[] = {{"accepted", 0, 1, " Report ok "},
              {"unreachable: tried three times", -2, 3, " Report Error -2 "},
              {"unreadable reply: tried three times", -5, 3, " Report Error -5 "},
              {"refused by the server: tried three times", -700, 3, " Report Error -700 "},
              {"refused by the server, other status: tried three times", -101, 3, " Report Error -101 "}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    TearDown();
    SetUp();
    // Creates the report log empty, so the counts below cover only this row.
    CloseHandle(CreateFileW((root_ + L"\\p2s_speedup.dat").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
    report_.error = r.error;
    // Started before anything is queued, so files arrive while the task runs.
    task_->Start();
    std::vector<std::wstring> files;
    // Queued one by one, so the report thread often ends between them.
    for (int i = 0; i < 6; ++i) {
      files.push_back(File(L"r" + std::to_wstring(i) + L".avi", 2000 + i));
      task_->AddTask(dir_, files.back());
      // Alternates 0 and 150 ms between files.
      Sleep(i % 2 ? 150 : 0);
    }
    // For example, the -2 row waits for 6 × 3 = 18 attempts.
    ASSERT_TRUE(WaitFor([&] { return report_.Attempts() == 6 * r.attemptsEach; }));
    // A pause after the expected count, so any extra attempt shows up before the exact checks
    // below.
    Sleep(200);
    task_->Stop();
    EXPECT_EQ(report_.Attempts(), 6 * r.attemptsEach);
    // Six distinct file ids, so no file's report was dropped or merged with another's.
    EXPECT_EQ(report_.sends.size(), 6u);
    const std::string log = ReadAll(root_ + L"\\p2s_speedup.dat");
    EXPECT_EQ(CountOf(log, r.logged), size_t(6 * r.attemptsEach)) << log;
    EXPECT_EQ(CountOf(log, ", FullHash:"), size_t(6 * r.attemptsEach)) << log;
    EXPECT_EQ(CountOf(log, "Report URL: "), size_t(6 * r.attemptsEach));
  }
}

// Stop must cancel a blocked report or lookup within 3 s, and afterwards must refuse new tasks.
TEST_F(PublishTaskTest, StopCancelsRequestsInFlight) {
  struct Row {
    const char* name;
    bool blockLookup, blockReport;
  } rows[] = {{"report in flight", false, true}, {"lookup in flight", true, false}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    TearDown();
    SetUp();
    report_.block = r.blockReport;
    lookup_.block = r.blockLookup;
    // The lookup row uses a file over 65 MiB; the report row a 3000-byte file.
    const std::wstring f = File(L"s.avi", r.blockLookup ? (65u << 20) + 7 : 3000);
    task_->AddTask(dir_, f);
    task_->Start();
    if (r.blockLookup) {
      // A first publish stores the hash record, so the second one asks the lookup service.
      lookup_.block = false;
      lookup_.answer = false;
      ASSERT_TRUE(WaitFor([&] { return Stored(f) && task_->TaskCount() == 0; }, 60000));
      lookup_.block = true;
      const int queries = lookup_.queries;
      task_->CancelTask(KeyOf(f));
      task_->AddTask(dir_, f);
      ASSERT_TRUE(WaitFor([&] { return lookup_.queries > queries; }));
    } else {
      // The single report attempt is now blocked waiting for the cancel event.
      ASSERT_TRUE(WaitFor([&] { return report_.Attempts() == 1; }));
    }
    const DWORD start = GetTickCount();
    task_->Stop();
    EXPECT_LT(GetTickCount() - start, 3000u);
    // Exactly one request saw its cancel event signalled.
    EXPECT_EQ(report_.cancelled + lookup_.cancelled, 1);
    // Nothing is queued once stopped.
    task_->AddTask(dir_, File(L"late.avi", 100));
    // A null out-pointer: only whether the task is queued is checked.
    EXPECT_FALSE(task_->FindTask(KeyOf(media_ + L"\\late.avi"), nullptr));
  }
}

// A report call that ignores cancellation keeps running. Stop must still return within a bounded
// time.
TEST_F(PublishTaskTest, StopWaitIsBoundedAndAStuckThreadKeepsWhatItUses) {
  // A report stuck in a call that ignores the stop: the stop still ends, and
  // the task object stays for the thread instead of being freed under it.
  HANDLE release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  report_.stuck = release;
  task_->AddTask(dir_, File(L"stuck.avi", 4000));
  task_->Start();
  ASSERT_TRUE(WaitFor([&] { return report_.Attempts() == 1; }));
  const DWORD start = GetTickCount();
  task_->Stop();
  const DWORD took = GetTickCount() - start;
  // Stop waits through both bounds before giving up on the stuck thread: not more than 200 ms
  // early, nor 3 s late.
  EXPECT_GE(took, 5000u + CPublishTask::kStopLaterWaitMs - 200);
  EXPECT_LT(took, 5000u + CPublishTask::kStopLaterWaitMs + 3000);
  // The left-running line appears only once.
  EXPECT_EQ(CountOf(MainLog(), "PUBTASK - a thread did not end in time; it is left running"), 1u);
  // Frees the instance while the thread is still inside Send.
  CPublishTask::FreeInstance();
  // Released, the thread finishes its report on the object that was kept.
  SetEvent(release);
  ASSERT_TRUE(WaitFor([&] { return report_.returned.load(); }));
  // Gives the released thread time to finish its work after Send returns, before the event is
  // closed and the test ends.
  Sleep(300);
  CloseHandle(release);
  // TearDown calls FreeInstance again, so it needs a live instance.
  task_ = CPublishTask::GetInstance();  // a fresh one for TearDown
}

}  // namespace
