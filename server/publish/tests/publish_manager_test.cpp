// The publish manager on a temporary tree and database, with doubles for the
// publish queue, the P2P core and the FTP share list.
#include "server/publish/publish_manager.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "foundation/util/path_ops.h"
#include "foundation/util/wide_text.h"
#include "server/db/published_db.h"
#include "sqlite3.h"

namespace {
// Reinterprets a wide string's units as char16_t. On Windows both are 16-bit units, so the record
// path setters take the text unchanged.
const char16_t* U16(const std::wstring& s) { return reinterpret_cast<const char16_t*>(s.c_str()); }
// The stored path of a record, widened unit by unit so it can be compared with the wide paths the
// tests build.
std::wstring PathOf(const CPublishItem& it) {
  const std::u16string path = RecordPathText(it.fileName);
  return std::wstring(path.begin(), path.end());
}
// A directory record's path is read in place, RecordPathLength units long, with no conversion.
std::wstring PathOf(const CPublishDir& d) {
  return std::wstring(reinterpret_cast<const wchar_t*>(d.path), RecordPathLength(d.path));
}
// Builds the expected hex of a fid filled with one byte: Repeat("AB", 16) gives the 32 digits of a
// fid set to 0xAB. A count of zero or less gives an empty string.
std::string Repeat(const char* s, int n) {
  std::string out;
  while (n-- > 0) out += s;
  return out;
}
// Returns 32 upper-case hex digits. The terminator sprintf writes after the last pair lands in
// b[32].
std::string Hex(const uint8_t id[16]) {
  char b[33];
  for (int i = 0; i < 16; ++i) sprintf(b + 2 * i, "%02X", id[i]);
  return b;
}

// Stands in for the publish task. It records each call and keeps "add" and "cancel" events in call
// order, so tests can check ordering across walks. FindTask is answered from the queued map.
struct FakeQueue : IPublishQueue {
  std::vector<std::wstring> added;
  std::vector<std::wstring> addedWithoutRow;  // queued before its row was stored
  std::vector<std::string> cancelled;
  std::vector<std::string> events;  // "add <id>" and "cancel <id>", in order
  std::map<std::string, CPublishItem> queued;
  bool stopped = false;
  HANDLE gate = nullptr;     // when set, the first cancel waits for it
  HANDLE holding = nullptr;  // set once that cancel waits
  void AddTask(const CPublishDir& dir, const std::wstring& path) override {
    added.push_back(path);
    uint8_t id[16];
    // The same record id the manager uses for the file, so events can be matched against ids the
    // tests compute.
    MakePathRecordId(path, id);
    events.push_back("add " + Hex(id));
    // Looks up the file's row in its directory's table at the moment the file is queued. A miss
    // means the manager queued the file before storing its row.
    CPublishItem row{};
    std::memcpy(row.dirId, dir.dirId, 16);
    MakePathRecordId(path, row.id);
    if (!QueryFile(&row)) addedWithoutRow.push_back(path);
  }
  void CancelDir(const uint8_t dirId[16]) override { events.push_back("cancel dir " + Hex(dirId)); }
  void CancelTask(const std::string& id) override {
    // Only the first cancel blocks, because the gate is cleared before the wait. Signalling
    // holding tells the test the thread is now parked. The 60-second wait bounds a test that never
    // opens the gate.
    if (gate != nullptr) {
      HANDLE g = gate;
      gate = nullptr;
      SetEvent(holding);
      WaitForSingleObject(g, 60000);
    }
    cancelled.push_back(id);
    events.push_back("cancel " + id);
  }
  // Lets a listing see a task's in-queue state. A record a test put in queued is returned as it
  // stands.
  bool FindTask(const std::string& id, CPublishItem* item) override {
    auto it = queued.find(id);
    if (it == queued.end()) return false;
    *item = it->second;
    return true;
  }
  void Stop() override { stopped = true; }
};

// The P2P core double. loggedIn decides whether withdrawals should happen. AddShare records the
// path and returns 0; DeleteShare records the fid as hex.
struct FakeCore : IShareCore {
  bool loggedIn = true;
  std::vector<std::wstring> shared;
  std::vector<std::string> deleted;
  bool IsLoggedIn() override { return loggedIn; }
  int AddShare(const wchar_t* path, uint64_t, const uint8_t*) override {
    shared.push_back(path);
    return 0;
  }
  void DeleteShare(const uint8_t fid[16]) override { deleted.push_back(Hex(fid)); }
};

struct FakeFtp : IFtpShares {
  std::vector<std::wstring> added, removed;
  void AddShare(const std::wstring& d) override { added.push_back(d); }
  void RemoveShare(const std::wstring& d) override { removed.push_back(d); }
};

// Counts loader completions. It is a global so the callback lambda needs no capture, and it is
// reset in SetUp.
int g_loaderDone = 0;

class PublishManagerTest : public testing::Test {
 protected:
  // The tree is named after the process id and cleared first, so leftovers from an earlier run are
  // gone. The database file lives inside the tree, so removing the tree removes it too.
  void SetUp() override {
    wchar_t tmp[MAX_PATH];
    GetTempPathW(MAX_PATH, tmp);
    root_ = std::wstring(tmp) + L"orchard_pm_" + std::to_wstring(GetCurrentProcessId());
    RemoveDirectoryTree(root_.c_str());
    CreateDirectoryW(root_.c_str(), nullptr);
    db_ = root_ + L"\\ZEDURE.db";
    ASSERT_TRUE(SetDatabasePath(db_.c_str()));
    ASSERT_EQ(OpenDatabaseFile(), 1);
    Wire(pm_);
    g_loaderDone = 0;
  }
  void TearDown() override {
    // UnInit runs before the database closes and the tree is removed, so none of the manager's
    // threads is still working on them.
    pm_.UnInit();
    CloseDatabase();
    RemoveDirectoryTree(root_.c_str());
  }
  // Restart tests wire a second manager to the same doubles, so the calls from both managers land
  // in one record.
  void Wire(CPublishManager& m) {
    m.SetQueue(&queue_);
    m.SetShareCore(&core_);
    m.SetFtpShares(&ftp_);
    m.SetLoaderDone([] { ++g_loaderDone; });
  }
  std::wstring Dir(const std::wstring& rel) {
    std::wstring p = root_ + L"\\" + rel;
    CreateDirectoryW(p.c_str(), nullptr);
    return p;
  }
  // CREATE_ALWAYS truncates an existing file, so calling this again on a path rewrites the file
  // with a new size and write time. Attributes are applied after the data is written.
  std::wstring File(const std::wstring& rel, size_t size, DWORD attrs = 0) {
    std::wstring p = root_ + L"\\" + rel;
    HANDLE h = CreateFileW(p.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    std::string data(size, 'm');
    DWORD w = 0;
    if (size) WriteFile(h, data.data(), static_cast<DWORD>(size), &w, nullptr);
    CloseHandle(h);
    if (attrs) SetFileAttributesW(p.c_str(), attrs);
    return p;
  }
  // The tree most tests work on.
  std::wstring MakeTree() {
    // A publish-all scan queues only a.mp4, c.rmvb and d.RM from this tree. The text file, the
    // empty file, the hidden file and the .rmv file are not queued, and d.RM shows the extension
    // match ignores case.
    const std::wstring v = Dir(L"Video");
    Dir(L"Video\\sub");
    Dir(L"Video\\sub\\deeper");
    Dir(L"Video\\emptydir");
    File(L"Video\\a.mp4", 100);
    File(L"Video\\notes.txt", 100);
    File(L"Video\\zero.mkv", 0);
    File(L"Video\\hidden.avi", 100, FILE_ATTRIBUTE_HIDDEN);
    File(L"Video\\almost.rmv", 100);
    File(L"Video\\sub\\c.rmvb", 100);
    File(L"Video\\sub\\deeper\\d.RM", 100);
    return v;
  }
  // Stores a file's row as the publish task does once it is published.
  void StoreAsPublished(const std::wstring& path, const CPublishDir& dir, uint8_t fidByte) {
    // The row takes the file's present size and last-write time, so a scan finds it unchanged and
    // skips it. The fid is fidByte repeated, so a withdrawal of this file shows up as Repeat of
    // that byte's hex.
    CPublishItem it{};
    std::memcpy(it.dirId, dir.dirId, 16);
    SetRecordPath(it.fileName, U16(path), path.size());
    MakePathRecordId(path, it.id);
    WIN32_FILE_ATTRIBUTE_DATA fa;
    ASSERT_TRUE(GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &fa));
    // The two 32-bit halves are joined into one 64-bit value, high half first.
    it.fileSize = (int64_t{fa.nFileSizeHigh} << 32) | fa.nFileSizeLow;
    it.lastModTime = (int64_t{fa.ftLastWriteTime.dwHighDateTime} << 32) | fa.ftLastWriteTime.dwLowDateTime;
    std::memset(it.fid, fidByte, 16);
    it.state = kPublishDone;
    ASSERT_EQ(SaveFile(it), 1);
  }
  // The records a listing lays in its list, as a vector.
  static int List(CPublishManager& m, const std::wstring& path, std::vector<CPublishItem>* out, bool unpublishedOnly) {
    // The list owns its buffer here, so its records are copied out before it goes out of scope.
    FileRecordList list;
    const int listed = m.ListDir(path, &list, unpublishedOnly);
    for (size_t i = 0; i < list.size(); ++i) out->push_back(list[i]);
    return listed;
  }
  // What the walk thread was asked to do is done.
  static void Walked(CPublishManager& m) { ASSERT_TRUE(m.WaitWalks(30000)) << "a walk did not end"; }
  // Uses EXPECT rather than ASSERT: a directory that is not found records a failure and a zeroed
  // record is returned.
  CPublishDir Published(const std::wstring& path) {
    CPublishDir d{};
    EXPECT_TRUE(pm_.FindDir(path, &d));
    return d;
  }
  static std::set<std::wstring> Names(const std::vector<std::wstring>& paths) {
    std::set<std::wstring> s;
    // rfind gives npos for a path with no backslash, and npos + 1 wraps to 0, so the whole string
    // is kept. Being a set, repeated names collapse; tests that care about duplicates also check
    // the vector's size.
    for (const auto& p : paths) s.insert(p.substr(p.rfind(L'\\') + 1));
    return s;
  }

  std::wstring root_, db_;
  FakeQueue queue_;
  FakeCore core_;
  FakeFtp ftp_;
  CPublishManager pm_;
};
}  // namespace

TEST_F(PublishManagerTest, CoverageIsOnWholePathComponents) {
  const std::wstring v = root_ + L"\\Video";
  ASSERT_EQ(pm_.AddDirEx(v, 0), AddDirResult::kAdded);
  std::wstring lower = v;
  std::transform(lower.begin(), lower.end(), lower.begin(), ::towlower);
  struct Row { const char* name; std::wstring path; bool covered; };
  // Matching goes by whole path components and ignores case. "Videos2" shares the text prefix but
  // is not inside Video, and "Vid" is only a shorter prefix.
  const Row rows[] = {
      {"the directory", v, true},
      {"a file in it", v + L"\\a.mp4", true},
      {"other letter case", lower + L"\\A.MP4", true},
      {"sibling with a longer name", v + L"s2", false},
      {"sibling file with a longer name", v + L"s2\\a.mp4", false},
      {"shorter prefix", root_ + L"\\Vid", false},
      {"parent", root_, false},
      {"empty", L"", false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    CPublishDir d{};
    EXPECT_EQ(pm_.FindDir(r.path, &d), r.covered);
    if (r.covered) {
      EXPECT_EQ(PathOf(d), v);
    }
  }
}

TEST_F(PublishManagerTest, AddDirRefusesOverlapsAndTooLongPaths) {
  const std::wstring v = root_ + L"\\Video";
  ASSERT_EQ(pm_.AddDirEx(v, 0), AddDirResult::kAdded);
  struct Row { const char* name; std::wstring path; AddDirResult result; };
  // "C:\\" plus 257 units makes 260 units, which is refused as too long. The sibling "Video2" is
  // accepted because it is neither inside Video nor contains it.
  const Row rows[] = {
      {"again", v, AddDirResult::kOverlaps},
      {"a sub-directory", v + L"\\sub", AddDirResult::kOverlaps},
      {"its parent", root_, AddDirResult::kOverlaps},
      {"a sibling with a longer name", v + L"2", AddDirResult::kAdded},
      {"260 units", L"C:\\" + std::wstring(257, L'x'), AddDirResult::kBadPath},
      {"empty", L"", AddDirResult::kBadPath},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(pm_.AddDirEx(r.path, 0), r.result);
  }
  EXPECT_EQ(pm_.Dirs().size(), 2u);
  // Only the two accepted directories reached the FTP share list, in the order they were added.
  EXPECT_EQ(ftp_.added, (std::vector<std::wstring>{v, v + L"2"}));
  EXPECT_TRUE(pm_.OverlapsPublished(root_));
  EXPECT_FALSE(pm_.OverlapsPublished(root_ + L"\\Other"));
}

TEST_F(PublishManagerTest, AParentOfAPublishedDirectoryWouldStoreItsFilesTwice) {
  // Why a parent of a published directory is refused: were it published
  // beside the child (here as a restart would load both rows), its scan
  // would queue the child's stored files again under the parent's table, so
  // each would have two rows and two shares, and removing either directory
  // would withdraw files the other still publishes.
  const std::wstring v = MakeTree();
  ASSERT_EQ(pm_.AddDir(v, 0), 1);
  StoreAsPublished(v + L"\\a.mp4", Published(v), 0xAB);
  // The parent is refused before any scan, so no file is queued.
  EXPECT_EQ(pm_.AddDirEx(root_, 1), AddDirResult::kOverlaps);
  EXPECT_TRUE(queue_.added.empty());

  CPublishDir parent;
  std::memset(&parent, 0, sizeof parent);
  // The parent's row is written straight to the database, bypassing AddDirEx's overlap check, to
  // set up the state a restart would load.
  ASSERT_TRUE(SetRecordPath(parent.path, U16(root_), root_.size()));
  MakePathRecordId(root_, parent.dirId);
  ASSERT_TRUE(SaveDir(parent, root_.c_str(), 1));
  CPublishManager both;
  Wire(both);
  ASSERT_EQ(both.LoadFromDatabase(), 1);
  ASSERT_EQ(both.Dirs().size(), 2u);
  both.PublishPath(root_, nullptr);
  Walked(both);
  // a.mp4's row sits in the child's table, so the parent's scan does not see the file as stored
  // and queues it again.
  EXPECT_EQ(Names(queue_.added).count(L"a.mp4"), 1u) << "the stored file is queued again, for a second row";
  both.UnInit();
}

TEST_F(PublishManagerTest, DirectoryNotStoredIsNotKept) {
  // With the database closed the directory's row cannot be saved. AddDirEx refuses the directory,
  // and neither the in-memory list nor the FTP shares gain it.
  CloseDatabase();
  EXPECT_EQ(pm_.AddDirEx(root_ + L"\\Video", 0), AddDirResult::kNotStored);
  EXPECT_TRUE(pm_.Dirs().empty());
  EXPECT_TRUE(ftp_.added.empty());
}

TEST_F(PublishManagerTest, PublishAllQueuesOnlyPublishableVisibleFiles) {
  const std::wstring v = MakeTree();
  ASSERT_EQ(pm_.AddDir(v, 1), 1);
  Walked(pm_);
  EXPECT_EQ(Names(queue_.added), (std::set<std::wstring>{L"a.mp4", L"c.rmvb", L"d.RM"}));
}

TEST_F(PublishManagerTest, ScanDoesNotFollowReparsePoints) {
  const std::wstring v = MakeTree();
  const std::wstring outside = Dir(L"Outside");
  File(L"Outside\\far.mp4", 100);
  const std::wstring link = v + L"\\link";
  // Creating a directory link needs a privilege the runner may lack. In that case the test is
  // skipped instead of failing.
  if (!CreateSymbolicLinkW(link.c_str(), outside.c_str(), SYMBOLIC_LINK_FLAG_DIRECTORY) ||
      !(GetFileAttributesW(link.c_str()) & FILE_ATTRIBUTE_REPARSE_POINT))
    GTEST_SKIP() << "no directory links on this system";
  ASSERT_EQ(pm_.AddDir(v, 1), 1);
  Walked(pm_);
  EXPECT_EQ(Names(queue_.added).count(L"far.mp4"), 0u);
}

TEST_F(PublishManagerTest, UnchangedStoredFilesAreSkipped) {
  const std::wstring v = MakeTree();
  ASSERT_EQ(pm_.AddDir(v, 0), 1);
  const CPublishDir d = Published(v);
  StoreAsPublished(v + L"\\a.mp4", d, 0xAA);
  // PublishPath on a published directory rescans it. a.mp4's stored row matches its size and time,
  // so only the other two files are queued.
  pm_.PublishPath(v, nullptr);
  Walked(pm_);
  EXPECT_EQ(Names(queue_.added), (std::set<std::wstring>{L"c.rmvb", L"d.RM"}));
  // A new last-write time makes it publish again.
  HANDLE h = CreateFileW((v + L"\\a.mp4").c_str(), FILE_WRITE_ATTRIBUTES, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  // Any time other than the stored one will do; only the difference matters.
  FILETIME ft = {1, 30000000};
  SetFileTime(h, nullptr, nullptr, &ft);
  CloseHandle(h);
  queue_.added.clear();
  pm_.PublishPath(v + L"\\a.mp4", nullptr);
  Walked(pm_);
  EXPECT_EQ(Names(queue_.added), (std::set<std::wstring>{L"a.mp4"}));
}

TEST_F(PublishManagerTest, PublishingOutsideEveryDirectoryAddsIt) {
  const std::wstring v = MakeTree();
  pm_.PublishPath(root_ + L"\\missing", nullptr);  // not there: no directory is made of it
  EXPECT_TRUE(pm_.Dirs().empty());
  pm_.PublishPath(v + L"\\a.mp4", nullptr);  // a file: refused, not made a directory
  EXPECT_TRUE(pm_.Dirs().empty());
  EXPECT_TRUE(queue_.added.empty());
  // A directory outside every published one is added as publish-all (pubAll of 1) and scanned at
  // once.
  pm_.PublishPath(v + L"\\sub", nullptr);
  Walked(pm_);
  ASSERT_EQ(pm_.Dirs().size(), 1u);
  EXPECT_EQ(PathOf(pm_.Dirs()[0]), v + L"\\sub");
  EXPECT_EQ(pm_.Dirs()[0].pubAll, 1u);
  EXPECT_EQ(Names(queue_.added), (std::set<std::wstring>{L"c.rmvb", L"d.RM"}));
}

TEST_F(PublishManagerTest, CancelWithdrawsSharesOnlyWhileLoggedIn) {
  const std::wstring v = MakeTree();
  ASSERT_EQ(pm_.AddDir(v, 0), 1);
  const CPublishDir d = Published(v);
  const std::wstring table = DirTableName(d.dirId);
  struct Row { const char* name; bool loggedIn; size_t deletes; };
  static const Row rows[] = {{"logged in", true, 1}, {"not logged in", false, 0}};
  // The same file is stored again each round, so every round starts from a published row.
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    core_.deleted.clear();
    queue_.cancelled.clear();
    core_.loggedIn = r.loggedIn;
    const std::wstring a = v + L"\\a.mp4";
    StoreAsPublished(a, d, 0xAB);
    pm_.CancelFile(a, nullptr);
    Walked(pm_);
    EXPECT_EQ(core_.deleted.size(), r.deletes);
    if (r.deletes) {
      EXPECT_EQ(core_.deleted[0], Repeat("AB", 16));
    }
    CPublishItem q{};
    std::memcpy(q.dirId, d.dirId, 16);
    MakePathRecordId(a, q.id);
    // The row is deleted whether or not the share was withdrawn.
    EXPECT_FALSE(QueryFile(&q));
    uint8_t id[16];
    MakePathRecordId(a, id);
    EXPECT_EQ(queue_.cancelled, std::vector<std::string>{Hex(id)});
  }
}

// Commits in the database's write-ahead log since it was last emptied: the
// frames of its current round that end a transaction.
size_t WalCommits(const std::wstring& db) {
  // Reads the whole write-ahead log with full sharing, so SQLite keeps its own handle. A missing
  // file counts as no commits.
  HANDLE h = CreateFileW((db + L"-wal").c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return 0;
  std::vector<uint8_t> wal(GetFileSize(h, nullptr));
  DWORD got = 0;
  ReadFile(h, wal.data(), DWORD(wal.size()), &got, nullptr);
  CloseHandle(h);
  wal.resize(got);
  const auto be32 = [&](size_t at) {
    return uint32_t(wal[at]) << 24 | uint32_t(wal[at + 1]) << 16 | uint32_t(wal[at + 2]) << 8 | wal[at + 3];
  };
  // The 32-byte log header must be present; be32 is only called after this check.
  if (wal.size() < 32) return 0;
  // Each frame is a 24-byte header followed by one page, whose size is the header's big-endian
  // word at offset 8. With 4096-byte pages, frames are 4120 bytes long and the first starts at 32.
  const size_t frame = 24 + be32(8);
  size_t commits = 0;
  for (size_t at = 32; at + frame <= wal.size(); at += frame) {
    // A frame belongs to the current round only when its two salt words match the header's words
    // at 16 and 20. The first mismatch ends the count.
    if (be32(at + 8) != be32(16) || be32(at + 12) != be32(20)) break;  // a frame of an earlier round
    // A non-zero database size in the frame header marks the frame that commits a transaction.
    if (be32(at + 4) != 0) ++commits;
  }
  return commits;
}

// A directory's cancel withdraws and cancels each file, and deletes the rows
// a few hundred to a statement: a commit (and its sync) a file took 3.7 ms a
// file under Wine, six minutes at 100,000 files.
TEST_F(PublishManagerTest, CancellingADirectoryDeletesItsRowsAFewHundredToACommit) {
  const std::wstring v = Dir(L"Many");
  Dir(L"Many\\big");
  const std::wstring kept = File(L"Many\\kept.avi", 10);
  ASSERT_EQ(pm_.AddDir(v, 0), 1);
  const CPublishDir d = Published(v);
  // Gives 1201 rows, so one commit per row would give 1201 commits against the three allowed.
  constexpr int kFiles = 1201;
  std::vector<CPublishItem> rows;
  for (int i = 0; i < kFiles; ++i) {
    wchar_t name[32];
    swprintf(name, 32, L"Many\\big\\clip%04d.avi", i);
    const std::wstring path = File(name, 10);
    CPublishItem it{};
    std::memcpy(it.dirId, d.dirId, 16);
    SetRecordPath(it.fileName, U16(path), path.size());
    MakePathRecordId(path, it.id);
    it.fileSize = 10;
    // The fids vary across rows, taking 200 different byte values.
    std::memset(it.fid, 0x10 + i % 200, 16);
    rows.push_back(it);
  }
  // All rows are stored by a single call, as the queued files would be.
  ASSERT_EQ(SaveQueuedFiles(rows), 1);
  StoreAsPublished(kept, d, 0x77);
  {
    // A separate connection checkpoints and truncates the log, so any commits counted afterwards
    // come from the cancel alone.
    sqlite3* own = nullptr;
    ASSERT_EQ(sqlite3_open16(db_.c_str(), &own), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(own, "PRAGMA wal_checkpoint(TRUNCATE)", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(own);
  }
  ASSERT_EQ(WalCommits(db_), 0u);

  // Cancelling a sub-directory of the published one reaches each file under it and leaves
  // kept.avi, which lies outside it, untouched.
  pm_.CancelFile(v + L"\\big", nullptr);
  Walked(pm_);
  // Every row carries a fid and the core is logged in, so each file's share is withdrawn.
  EXPECT_EQ(core_.deleted.size(), size_t(kFiles));
  EXPECT_EQ(queue_.cancelled.size(), size_t(kFiles));
  StoredFiles left;
  ASSERT_EQ(ReadDirFiles(d.dirId, &left), 1);
  EXPECT_EQ(left.Size(), 1u) << "the rows of the cancelled files stay, or the other file's went";
  CPublishItem q{};
  std::memcpy(q.dirId, d.dirId, 16);
  MakePathRecordId(kept, q.id);
  EXPECT_TRUE(QueryFile(&q));
  EXPECT_LE(WalCommits(db_), 3u) << "a commit a file";
}

TEST_F(PublishManagerTest, RemoveDirMatchesExactlyAndClearsItsRows) {
  const std::wstring v = MakeTree();
  const std::wstring v2 = Dir(L"Video2");
  File(L"Video2\\e.flv", 10);
  ASSERT_EQ(pm_.AddDir(v, 0), 1);
  ASSERT_EQ(pm_.AddDir(v2, 0), 1);
  const CPublishDir d2 = Published(v2);
  StoreAsPublished(v2 + L"\\e.flv", d2, 0xEE);
  // Neither a path inside a published directory nor a shorter prefix matches one exactly, so
  // nothing is removed.
  pm_.RemoveDir(v + L"\\sub");  // inside, not the directory itself
  pm_.RemoveDir(root_ + L"\\Vid");
  EXPECT_EQ(pm_.Dirs().size(), 2u);
  std::wstring upper = v2;
  std::transform(upper.begin(), upper.end(), upper.begin(), ::towupper);
  // The upper-case form still matches, because the match ignores case.
  pm_.RemoveDir(upper);
  ASSERT_EQ(pm_.Dirs().size(), 1u);
  EXPECT_EQ(PathOf(pm_.Dirs()[0]), v);
  EXPECT_EQ(ftp_.removed, std::vector<std::wstring>{v2});
  // An IsTableExist result of 0 shows the directory's table was dropped.
  EXPECT_EQ(IsTableExist(DirTableName(d2.dirId).c_str()), 0);
  // The withdrawal runs as a walk, so it is waited for before the shares are checked.
  Walked(pm_);
  EXPECT_EQ(core_.deleted, std::vector<std::string>{Repeat("EE", 16)});
}

// Removing a directory: every queued file of it cancelled, the shares of its
// published files withdrawn only while the P2P core is logged in (queued
// files have none), and its rows gone with its table in any case.
TEST_F(PublishManagerTest, RemoveDirCancelsWithdrawsAndDropsItsRows) {
  struct Row { const char* name; bool loggedIn; std::set<std::string> deleted; };
  const Row rows[] = {
      {"logged in", true, {Repeat("A1", 16), Repeat("C1", 16)}},
      {"not logged in", false, {}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // Each round builds the tree and adds the directory anew, since the previous round removed it.
    const std::wstring v = MakeTree();
    File(L"Video\\queued.avi", 50);
    ASSERT_EQ(pm_.AddDir(v, 0), 1);
    const CPublishDir d = Published(v);
    StoreAsPublished(v + L"\\a.mp4", d, 0xA1);
    StoreAsPublished(v + L"\\sub\\c.rmvb", d, 0xC1);
    // queued.avi has only a queued row without ids, so removing it withdraws nothing.
    pm_.PublishPath(v + L"\\queued.avi", nullptr);  // queued: a row without ids
    Walked(pm_);
    core_.loggedIn = r.loggedIn;
    core_.deleted.clear();
    queue_.events.clear();
    pm_.RemoveDir(v);
    Walked(pm_);
    EXPECT_EQ(std::set<std::string>(core_.deleted.begin(), core_.deleted.end()), r.deleted);
    EXPECT_EQ(core_.deleted.size(), r.deleted.size());
    // The queue is told once for the whole directory, not file by file.
    EXPECT_EQ(queue_.events, std::vector<std::string>{"cancel dir " + Hex(d.dirId)});
    EXPECT_EQ(IsTableExist(DirTableName(d.dirId).c_str()), 0);
    EXPECT_TRUE(pm_.Dirs().empty());
  }
}

TEST_F(PublishManagerTest, ListDir) {
  const std::wstring v = MakeTree();
  ASSERT_EQ(pm_.AddDir(v, 0), 1);
  const CPublishDir d = Published(v);
  StoreAsPublished(v + L"\\sub\\c.rmvb", d, 0xCC);
  CPublishItem queued{};
  const std::wstring a = v + L"\\a.mp4";
  SetRecordPath(queued.fileName, U16(a), a.size());
  MakePathRecordId(a, queued.id);
  // A running task known only to the queue; no database row is stored for it.
  queued.state = kPublishRunning;
  queue_.queued[Hex(queued.id)] = queued;

  std::vector<CPublishItem> all;
  ASSERT_EQ(List(pm_, v, &all, false), 1);
  std::map<std::wstring, CPublishItem> byName;
  for (const auto& it : all) byName[PathOf(it).substr(v.size() + 1)] = it;
  std::set<std::wstring> names;
  for (const auto& kv : byName) names.insert(kv.first);
  // Lists direct children only, including directories. The hidden file is listed although a scan
  // would not queue it, while notes.txt, the empty file and the .rmv file are left out.
  EXPECT_EQ(names, (std::set<std::wstring>{L"a.mp4", L"hidden.avi", L"sub", L"emptydir"}));
  // The state comes from the queue double, since no row holds it.
  EXPECT_EQ(byName[L"a.mp4"].state, kPublishRunning);
  EXPECT_EQ(byName[L"hidden.avi"].state, kPublishNone);
  EXPECT_TRUE(byName[L"sub"].attributes & FILE_ATTRIBUTE_DIRECTORY);
  // hidden.avi has no row, yet it still carries the dirId of the published directory it lies in.
  EXPECT_EQ(0, std::memcmp(byName[L"hidden.avi"].dirId, d.dirId, 16));

  std::vector<CPublishItem> sub;
  ASSERT_EQ(List(pm_, v + L"\\sub", &sub, false), 1);
  ASSERT_EQ(sub.size(), 2u);  // c.rmvb published, and deeper
  for (const auto& it : sub) {
    if (PathOf(it).find(L"c.rmvb") != std::wstring::npos) {
      EXPECT_EQ(it.state, kPublishDone);
    }
  }

  std::vector<CPublishItem> unpublished;
  // The unpublished listing descends into sub-directories (d.RM is two levels down) and leaves out
  // directories and c.rmvb, whose row is published. a.mp4 stays, because only the queue knows
  // about it.
  ASSERT_EQ(List(pm_, v, &unpublished, true), 1);
  std::set<std::wstring> un;
  for (const auto& it : unpublished) un.insert(PathOf(it).substr(PathOf(it).rfind(L'\\') + 1));
  EXPECT_EQ(un, (std::set<std::wstring>{L"a.mp4", L"hidden.avi", L"d.RM"}));

  std::vector<CPublishItem> none;
  // The root holds a published directory but is not inside one, so it cannot be listed; a missing
  // path cannot be listed either.
  EXPECT_EQ(List(pm_, root_, &none, false), 0);  // holds a published directory but is not in one
  EXPECT_EQ(List(pm_, v + L"\\missing", &none, false), 0);
}

TEST_F(PublishManagerTest, LoadFromDatabaseAndReshare) {
  const std::wstring v = MakeTree();
  const std::wstring gone = Dir(L"Gone");
  ASSERT_EQ(pm_.AddDir(v, 0), 1);
  ASSERT_EQ(pm_.AddDir(gone, 0), 1);
  StoreAsPublished(v + L"\\a.mp4", Published(v), 0xA1);
  StoreAsPublished(v + L"\\sub\\c.rmvb", Published(v), 0xC1);
  // Rewritten at 200 bytes after its row was stored, so the stored size no longer matches.
  File(L"Video\\sub\\c.rmvb", 200);  // changed since: not shared again
  // Gone's row stays in the database, and the restarted manager must skip the directory.
  RemoveDirectoryW(gone.c_str());

  CPublishManager restarted;
  Wire(restarted);
  // StartLoader refuses while nothing is queued for it.
  EXPECT_FALSE(restarted.StartLoader());  // nothing queued yet
  ASSERT_EQ(restarted.LoadFromDatabase(), 1);
  ASSERT_EQ(restarted.Dirs().size(), 1u);  // the missing directory is skipped, its row kept
  EXPECT_EQ(PathOf(restarted.Dirs()[0]), v);
  // One queued load: only the directory still on disk.
  EXPECT_EQ(restarted.LoadQueueSize(), 1u);
  ASSERT_TRUE(restarted.StartLoader());
  ASSERT_TRUE(restarted.WaitLoader(10000));
  // Only a.mp4 is shared again, since c.rmvb has changed.
  EXPECT_EQ(core_.shared, std::vector<std::wstring>{v + L"\\a.mp4"});
  // The done callback fires once, when the loader finds its queue empty.
  EXPECT_EQ(g_loaderDone, 1);
  EXPECT_EQ(restarted.LoadQueueSize(), 0u);
  restarted.UnInit();
  // UnInit also stops the publish queue it was given.
  EXPECT_TRUE(queue_.stopped);
}

TEST_F(PublishManagerTest, LoaderQueuesAgainOnlyWhatWasQueuedAndNeverPublished) {
  const std::wstring v = MakeTree();
  const std::wstring one = Dir(L"OneByOne");
  File(L"OneByOne\\x.avi", 100);
  File(L"OneByOne\\y.avi", 100);
  // gone.mp4 is queued by the publish-all scan and deleted before the restart.
  File(L"Video\\gone.mp4", 100);
  ASSERT_EQ(pm_.AddDir(v, 1), 1);  // queues a.mp4, c.rmvb, d.RM and gone.mp4
  Walked(pm_);
  ASSERT_EQ(pm_.AddDir(one, 0), 1);
  pm_.PublishPath(one + L"\\x.avi", nullptr);  // one file of a directory that is not publish-all
  Walked(pm_);
  // Overwrites a.mp4's queued row with the published one.
  StoreAsPublished(v + L"\\a.mp4", Published(v), 0xA3);  // its publish finished
  core_.deleted.clear();
  pm_.CancelFile(v + L"\\sub\\c.rmvb", nullptr);  // cancelled while queued
  Walked(pm_);
  EXPECT_TRUE(core_.deleted.empty()) << "a queued file has no share to withdraw";
  DeleteFileW((v + L"\\gone.mp4").c_str());
  // x.avi's size changes while its row is still queued; the loader queues it again anyway.
  File(L"OneByOne\\x.avi", 150);  // changed while the server was off: published as it is now
  File(L"Video\\new.avi", 100);   // put in while the server was off: nobody asked for it
  queue_.added.clear();

  CPublishManager restarted;
  Wire(restarted);
  ASSERT_EQ(restarted.LoadFromDatabase(), 1);
  // Listed as waiting until the loader queues it again; the cancelled and the new file as not published.
  std::vector<CPublishItem> listed;
  ASSERT_EQ(List(restarted, v, &listed, true), 1);
  std::map<std::wstring, uint8_t> states;
  for (const CPublishItem& it : listed) states[PathOf(it)] = it.state;
  // gone.mp4 is absent because the file is gone, and c.rmvb's row was deleted by its cancel. d.RM
  // still has its queued row and so shows as waiting until the loader runs.
  EXPECT_EQ(states, (std::map<std::wstring, uint8_t>{{v + L"\\hidden.avi", kPublishNone},
                                                     {v + L"\\new.avi", kPublishNone},
                                                     {v + L"\\sub\\c.rmvb", kPublishNone},
                                                     {v + L"\\sub\\deeper\\d.RM", kPublishWaiting}}));
  ASSERT_TRUE(restarted.StartLoader());
  ASSERT_TRUE(restarted.WaitLoader(10000));
  EXPECT_EQ(core_.shared, std::vector<std::wstring>{v + L"\\a.mp4"});
  std::set<std::wstring> again(queue_.added.begin(), queue_.added.end());
  // Exactly the two existing files with queued rows are queued again. The size check rules out a
  // file being queued twice.
  EXPECT_EQ(again, (std::set<std::wstring>{v + L"\\sub\\deeper\\d.RM", one + L"\\x.avi"}));
  EXPECT_EQ(queue_.added.size(), again.size());
  restarted.UnInit();
}

TEST_F(PublishManagerTest, AScanStoresEveryQueuedFilesRowBeforeQueueingIt) {
  const std::wstring big = Dir(L"Big");
  Dir(L"Big\\sub");
  std::set<std::wstring> files;
  for (int i = 0; i < 250; ++i) {
    // Odd numbers go under sub. Sizes of 10 + i keep every file non-empty and so publishable.
    const std::wstring rel = std::wstring(i % 2 ? L"Big\\sub\\f" : L"Big\\f") + std::to_wstring(i) + L".avi";
    files.insert(File(rel, 10 + i));
  }
  ASSERT_EQ(pm_.AddDir(big, 1), 1);
  Walked(pm_);
  EXPECT_EQ(std::set<std::wstring>(queue_.added.begin(), queue_.added.end()), files);
  EXPECT_EQ(queue_.added.size(), files.size());
  // FakeQueue looked up each file's row at the moment of its AddTask.
  EXPECT_TRUE(queue_.addedWithoutRow.empty()) << queue_.addedWithoutRow.size() << " queued before their rows";
  std::map<std::wstring, int> rows;
  struct Rows {
    static void Count(const wchar_t* path, void* n) { ++(*static_cast<std::map<std::wstring, int>*>(n))[path]; }
  };
  // With no stop event and no share callback, Count is called for each queued row, giving a count
  // per path.
  EXPECT_EQ(LoadFile(DirTableName(Published(big).dirId).c_str(), nullptr, nullptr, &rows, &Rows::Count), 1);
  EXPECT_EQ(rows.size(), files.size());
  for (const auto& kv : rows) EXPECT_EQ(kv.second, 1) << "two rows for one file";
}

TEST_F(PublishManagerTest, QueuedFilesAreStoredWithoutIds) {
  const std::wstring v = MakeTree();
  ASSERT_EQ(pm_.AddDir(v, 1), 1);
  Walked(pm_);
  const CPublishDir d = Published(v);
  for (const wchar_t* rel : {L"\\a.mp4", L"\\sub\\c.rmvb", L"\\sub\\deeper\\d.RM"}) {
    SCOPED_TRACE(testing::Message() << rel);
    CPublishItem row{};
    std::memcpy(row.dirId, d.dirId, 16);
    MakePathRecordId(v + rel, row.id);
    ASSERT_TRUE(QueryFile(&row));
    EXPECT_TRUE(IsQueuedRow(row));
    EXPECT_EQ(row.fileSize, 100);
    EXPECT_FALSE(IsFileRecorded(&row)) << "not published yet";
  }
  // Queued again (a watcher's change, a second command): still one row.
  pm_.PublishPath(v + L"\\a.mp4", nullptr);
  Walked(pm_);
  struct Rows {
    static void Count(const wchar_t* path, void* n) { ++(*static_cast<std::map<std::wstring, int>*>(n))[path]; }
  };
  std::map<std::wstring, int> rows;
  EXPECT_EQ(LoadFile(DirTableName(d.dirId).c_str(), nullptr, nullptr, &rows, &Rows::Count), 1);
  EXPECT_EQ(rows, (std::map<std::wstring, int>{{v + L"\\a.mp4", 1}, {v + L"\\sub\\c.rmvb", 1},
                                               {v + L"\\sub\\deeper\\d.RM", 1}}));
  CPublishItem row{};
  std::memcpy(row.dirId, d.dirId, 16);
  MakePathRecordId(v + L"\\a.mp4", row.id);
  // Storing the published form updates the same row, which now counts as recorded.
  StoreAsPublished(v + L"\\a.mp4", d, 0xA4);
  EXPECT_TRUE(IsFileRecorded(&row));
}

// Walks asked for while another one runs are carried out after it, in the
// order asked for; a removal on the caller's thread meanwhile is not undone
// by a walk asked for before it.
TEST_F(PublishManagerTest, WalksKeepTheOrderTheyWereAskedIn) {
  const std::wstring first = Dir(L"First");
  File(L"First\\f.avi", 10);
  const std::wstring v = MakeTree();
  const std::wstring gone = Dir(L"Gone");
  File(L"Gone\\g.avi", 10);
  ASSERT_EQ(pm_.AddDir(v, 0), 1);
  ASSERT_EQ(pm_.AddDir(gone, 0), 1);
  ASSERT_EQ(pm_.AddDir(first, 0), 1);
  // Manual-reset events, so a signal is still seen by a waiter that arrives late.
  HANDLE gate = CreateEventW(nullptr, TRUE, FALSE, nullptr), holding = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  queue_.holding = holding;
  queue_.gate = gate;
  // Cancelling the whole First directory runs as a walk, and its first CancelTask blocks on the
  // gate.
  pm_.CancelFile(first, nullptr);  // its walk holds the walk thread
  // Once holding is signalled, the walk thread is parked inside CancelTask.
  ASSERT_EQ(WaitForSingleObject(holding, 30000), WAIT_OBJECT_0);

  const std::wstring a = v + L"\\a.mp4";
  pm_.PublishPath(v, nullptr);   // waits for the first walk
  pm_.CancelFile(a, nullptr);    // one file: after the walk that queues it, not before
  pm_.PublishPath(gone, nullptr);
  // RemoveDir runs at once on the calling thread, while gone's walk is still waiting behind the
  // held one.
  pm_.RemoveDir(gone);           // at once, on this thread
  // Video and First remain, before any of the held walks has run.
  EXPECT_EQ(pm_.Dirs().size(), 2u);
  // Opens the gate; the three waiting walks then run in the order they were asked for.
  SetEvent(gate);
  Walked(pm_);
  CloseHandle(gate);
  CloseHandle(holding);

  uint8_t id[16];
  MakePathRecordId(a, id);
  const auto at = [&](const std::string& e) { return std::find(queue_.events.begin(), queue_.events.end(), e); };
  ASSERT_NE(at("add " + Hex(id)), queue_.events.end());
  ASSERT_NE(at("cancel " + Hex(id)), queue_.events.end());
  EXPECT_LT(at("add " + Hex(id)), at("cancel " + Hex(id))) << "the cancel came before the walk that queued the file";
  EXPECT_EQ(Names(queue_.added), (std::set<std::wstring>{L"a.mp4", L"c.rmvb", L"d.RM"}));
  CPublishDir removed{};
  MakePathRecordId(gone, removed.dirId);
  // gone's walk was asked for before the removal, but it must not store rows for the removed
  // directory again.
  EXPECT_EQ(IsTableExist(DirTableName(removed.dirId).c_str()), 0) << "a walk stored rows of a removed directory";
}

TEST_F(PublishManagerTest, LoaderQueueHoldsCopies) {
  const std::wstring v = MakeTree();
  ASSERT_EQ(pm_.AddDir(v, 0), 1);
  StoreAsPublished(v + L"\\a.mp4", Published(v), 0xA2);
  // The loader queue takes its own copy of the record.
  pm_.QueueLoad(Published(v));
  pm_.RemoveDir(v);  // frees the listed record and drops the table
  ASSERT_TRUE(pm_.StartLoader());
  ASSERT_TRUE(pm_.WaitLoader(10000));
  // The table is gone, so the loader shares nothing, yet it still reports its end once.
  EXPECT_TRUE(core_.shared.empty());
  EXPECT_EQ(g_loaderDone, 1);
}
