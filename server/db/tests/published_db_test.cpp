// The published-files database on a temporary file: statement texts as stored,
// table names checked, rows saved once or updated in place, and stored files
// re-shared only while unchanged.
#include "server/db/published_db.h"

#include <windows.h>
#include <process.h>

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/log/server_logs.h"
#include "foundation/util/file_ops.h"
#include "foundation/util/wide_text.h"
#include "server/db/codec/statement_texts.h"
#include "sqlite3.h"

namespace {
// Reinterprets the wide string's buffer as UTF-16 units for the record setters; on Windows wchar_t
// is 16 bits, so the units are the same and no copy is made.
const char16_t* U16(const std::wstring& s) { return reinterpret_cast<const char16_t*>(s.c_str()); }
// Each wide unit is cast to one char, so any unit above 0x7F would lose its high bits; used only
// for table names, statement text and test paths built from ASCII.
std::string ToNarrow(const std::wstring& s) { return std::string(s.begin(), s.end()); }  // ASCII only

// Builds a directory record as the code under test expects it: the id comes from the path through
// MakePathRecordId, so DirTableName of the result names the table that SaveFile and
// SaveQueuedFiles write this directory's files into.
CPublishDir DirRecord(const std::wstring& path, uint32_t pubAll) {
  CPublishDir d{};
  MakePathRecordId(path, d.dirId);
  SetRecordPath(d.path, U16(path), path.size());
  d.pubAll = pubAll;
  return d;
}

// Each test runs against a database file of its own in a temporary folder; SetUp points the
// process-wide connection at it, so every free function under test works on that file.
class PublishedDbTest : public testing::Test {
 protected:
  void SetUp() override {
    wchar_t tmp[MAX_PATH];
    GetTempPathW(MAX_PATH, tmp);
    // The process id in the folder name keeps test processes that run side by side from sharing
    // one database file.
    dir_ = std::wstring(tmp) + L"orchard_db_" + std::to_wstring(GetCurrentProcessId());
    CreateDirectoryW(dir_.c_str(), nullptr);
    dbPath_ = dir_ + L"\\" + kDatabaseFileName;
    // A file left by an earlier run is removed, so every test starts with no tables, not even
    // tbDirV2.
    DeleteFileW(dbPath_.c_str());
    ASSERT_TRUE(SetDatabasePath(dbPath_.c_str()));
    ASSERT_EQ(OpenDatabaseFile(), 1);
  }
  // The connection is closed and the main log released before their files are deleted, so nothing
  // still holds them. RemoveDirectoryW only removes an empty folder, which is why every file
  // MakeFile made is tracked in files_ and deleted first.
  void TearDown() override {
    CloseDatabase();
    g_MainLog.Close();
    DeleteFileW((dir_ + L"\\main.log").c_str());
    for (const auto& f : files_) DeleteFileW(f.c_str());
    DeleteFileW(dbPath_.c_str());
    RemoveDirectoryW(dir_.c_str());
  }
  // CREATE_ALWAYS truncates an existing file, so calling again with a name already used rewrites
  // that file at the new size and with a new write time; the LoadFile test uses this to change
  // files after their rows were stored.
  std::wstring MakeFile(const wchar_t* name, size_t size) {
    std::wstring p = dir_ + L"\\" + name;
    HANDLE h = CreateFileW(p.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    std::vector<char> data(size, 'v');
    DWORD w = 0;
    // With size 0 nothing is written, which leaves an empty file on disk.
    if (size) WriteFile(h, data.data(), static_cast<DWORD>(size), &w, nullptr);
    CloseHandle(h);
    // A rewritten name is listed twice; its second delete in TearDown just fails.
    files_.push_back(p);
    return p;
  }
  // A file record as a scan builds it, for a file on disk.
  CPublishItem FileRecord(const CPublishDir& dir, const std::wstring& path) {
    // Value-initialised, so every field the scan does not fill, including fid, sid and padding, is
    // zero and whole-record memcmp comparisons stay meaningful.
    CPublishItem it{};
    std::memcpy(it.dirId, dir.dirId, 16);
    SetRecordPath(it.fileName, U16(path), path.size());
    MakePathRecordId(path, it.id);
    WIN32_FILE_ATTRIBUTE_DATA fa;
    // For a path that does not exist the call fails and fileSize and lastModTime stay 0, as for
    // none.mp4 below.
    if (GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &fa)) {
      // The two 32-bit halves are joined into one 64-bit value; for example a high part of 1 and a
      // low part of 5 give 4294967301.
      it.fileSize = (int64_t{fa.nFileSizeHigh} << 32) | fa.nFileSizeLow;
      it.lastModTime = (int64_t{fa.ftLastWriteTime.dwHighDateTime} << 32) | fa.ftLastWriteTime.dwLowDateTime;
    }
    it.state = kPublishNone;
    return it;
  }
  // Reads one value straight from the file with a connection of its own.
  std::string Sql(const char* query) {
    sqlite3* db = nullptr;
    std::string narrow(dbPath_.begin(), dbPath_.end());
    EXPECT_EQ(sqlite3_open(narrow.c_str(), &db), SQLITE_OK);
    sqlite3_stmt* st = nullptr;
    std::string out;
    if (sqlite3_prepare_v2(db, query, -1, &st, nullptr) == SQLITE_OK) {
      while (sqlite3_step(st) == SQLITE_ROW) {
        if (!out.empty()) out += "|";
        const unsigned char* t = sqlite3_column_text(st, 0);
        out += t ? reinterpret_cast<const char*>(t) : "NULL";
      }
    } else {
      out = "ERROR";
    }
    // sqlite3_finalize accepts a null statement, so the failed-prepare branch needs no check of
    // its own.
    sqlite3_finalize(st);
    sqlite3_close(db);
    return out;
  }

  // How SQLite runs a statement on the file, its steps' texts.
  std::string Plan(const std::wstring& statement) {
    sqlite3* db = nullptr;
    EXPECT_EQ(sqlite3_open16(dbPath_.c_str(), &db), SQLITE_OK);
    sqlite3_stmt* st = nullptr;
    std::string plan;
    // The wide path and statement go to the UTF-16 entry points, unlike Sql, which narrows the
    // path.
    if (sqlite3_prepare16_v2(db, (L"EXPLAIN QUERY PLAN " + statement).c_str(), -1, &st, nullptr) == SQLITE_OK) {
      while (sqlite3_step(st) == SQLITE_ROW) plan += reinterpret_cast<const char*>(sqlite3_column_text(st, 3));
    } else {
      plan = "ERROR";
    }
    sqlite3_finalize(st);
    sqlite3_close(db);
    return plan;
  }

  // dir_ is the per-process temporary folder, dbPath_ the database file inside it.
  std::wstring dir_, dbPath_;
  std::vector<std::wstring> files_;
};

// Collects every directory LoadDirs calls back with; the context must point at a Loaded.
struct Loaded {
  std::vector<CPublishDir> dirs;
  static void Add(const CPublishDir& d, void* ctx) { static_cast<Loaded*>(ctx)->dirs.push_back(d); }
};

// Records the paths handed to the share and queue callbacks of LoadFile, in call order; Add
// returns 0 for every share.
struct Shared {
  std::vector<std::wstring> paths, queued;
  static int Add(const wchar_t* path, uint64_t, const uint8_t*, void* ctx) {
    static_cast<Shared*>(ctx)->paths.push_back(path);
    return 0;
  }
  static void Queue(const wchar_t* path, void* ctx) { static_cast<Shared*>(ctx)->queued.push_back(path); }
};
}  // namespace

TEST(PublishedDbNames, OnlyOurTableNamesAreAccepted) {
  struct Row { const char* name; const wchar_t* table; bool ok; };
  static const Row rows[] = {
      {"directory table", L"tbDirV2", true},
      {"file table", L"_0123456789ABCDEF0123456789ABCDEF", true},
      {"lower-case digits", L"_0123456789abcdef0123456789ABCDEF", false},
      {"31 digits", L"_0123456789ABCDEF0123456789ABCDE", false},
      {"33 digits", L"_0123456789ABCDEF0123456789ABCDEF0", false},
      {"zero id's name", L"_", false},
      {"no underscore", L"0123456789ABCDEF0123456789ABCDEF0", false},
      {"quote", L"tbDirV2' OR '1'='1", false},
      {"statement", L"tbDirV2; DROP TABLE tbDirV2", false},
      {"empty", L"", false},
      {"null", nullptr, false},
  };
  // SCOPED_TRACE puts each row's name into any failure message, so a failing case can be told
  // apart in the table-driven loop.
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(IsValidTableName(r.table), r.ok);
  }
  // A zero id gives an empty name, which IsValidTableName then refuses, so a record without its
  // directory id cannot reach a statement.
  const uint8_t zero[16] = {};
  EXPECT_EQ(DirTableName(zero), L"");
  // Each byte becomes two upper-case hex digits in order: 0x0A gives "0A", 0xBC gives "BC", the
  // thirteen zero bytes give twenty-six zeros and 0xFF gives "FF", 32 digits after the underscore.
  const uint8_t id[16] = {0x0A, 0xBC, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF};
  EXPECT_EQ(DirTableName(id), L"_0ABC00000000000000000000000000FF");
}

// Saving one file makes the directory's file table, so both CREATE statements have run. SQLite
// keeps the statement text in sqlite_master exactly as prepared, tabs included, so any change to
// the stored statement texts fails here.
TEST_F(PublishedDbTest, TablesAreCreatedWithTheirExactStatements) {
  const std::wstring vdir = L"C:\\Video";
  CPublishDir d = DirRecord(vdir, 0);
  ASSERT_EQ(SaveDir(d, vdir.c_str(), 0), 1);
  CPublishItem it = FileRecord(d, MakeFile(L"a.mp4", 10));
  ASSERT_EQ(SaveFile(it), 1);
  EXPECT_EQ(Sql("SELECT sql FROM sqlite_master WHERE name='tbDirV2'"),
            "CREATE TABLE tbDirV2(\t\t\t\t\t DIRID blob PRIMARY KEY,\t\t\t\t\t FileName vargraphic(260),"
            "\t\t\t\t\t PubALL INT4)");
  const std::wstring table = DirTableName(d.dirId);
  const std::string q = "SELECT sql FROM sqlite_master WHERE name='" + std::string(table.begin(), table.end()) + "'";
  EXPECT_EQ(Sql(q.c_str()),
            "CREATE TABLE " + std::string(table.begin(), table.end()) +
                "(\t\t\t\t\t ID blob,\t\t\t\t\t FileName vargraphic(260),\t\t\t\t\t FileSize INT8,\t\t\t\t\t "
                "LastModTime INT8,\t\t\t\t\t PubTime INT8,\t\t\t\t\t MaxConn INT4,\t\t\t\t\t FID blob,\t\t\t\t\t SID blob)");
}

TEST_F(PublishedDbTest, SaveDirKeepsTheFirstRow) {
  // The apostrophe would break a statement that spliced the value into its text; with bound
  // parameters it is stored as it stands.
  const std::wstring p = L"C:\\Media\\it's here";
  ASSERT_EQ(SaveDir(DirRecord(p, 1), p.c_str(), 1), 1);
  // The second save of the same directory reports success but leaves the first row, so PubALL
  // stays 1.
  EXPECT_EQ(SaveDir(DirRecord(p, 0), p.c_str(), 0), 1);
  EXPECT_EQ(Sql("SELECT FileName || ',' || PubALL FROM tbDirV2"), "C:\\Media\\it's here,1");
  Loaded loaded;
  ASSERT_EQ(LoadDirs(&Loaded::Add, &loaded), 1);
  ASSERT_EQ(loaded.dirs.size(), 1u);
  const CPublishDir first = DirRecord(p, 1);
  // Compared as raw bytes: LoadDirs must rebuild every field, id and path included, exactly as
  // DirRecord made it for the first save.
  EXPECT_EQ(std::memcmp(&loaded.dirs[0], &first, sizeof(CPublishDir)), 0);
}

// 259 units is the longest path SaveDir accepts and 260 the first refused; an empty or null path
// and a zero directory id are refused too, so only the first row is stored.
TEST_F(PublishedDbTest, SaveDirRefusals) {
  const std::wstring ok(259, L'd');
  const std::wstring tooLong(260, L'd');
  CPublishDir zero = DirRecord(L"C:\\x", 0);
  std::memset(zero.dirId, 0, 16);
  struct Row { const char* name; CPublishDir dir; const wchar_t* path; int result; };
  const Row rows[] = {
      {"259 units", DirRecord(ok, 0), ok.c_str(), 1},
      {"260 units", DirRecord(ok, 0), tooLong.c_str(), 0},
      {"empty path", DirRecord(L"", 0), L"", 0},
      {"null path", DirRecord(L"", 0), nullptr, 0},
      {"zero directory id", zero, L"C:\\x", 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(SaveDir(r.dir, r.path, 0), r.result);
  }
  EXPECT_EQ(Sql("SELECT count(*) FROM tbDirV2"), "1");
  // With no connection SaveDir refuses; TearDown then calls CloseDatabase again on the closed
  // connection.
  CloseDatabase();
  EXPECT_EQ(SaveDir(DirRecord(L"C:\\y", 0), L"C:\\y", 0), 0);
}

// Without a connection every change is refused, and the main log says why;
// so does an open that fails, with SQLite's code.
TEST_F(PublishedDbTest, RefusalsNameTheirReason) {
  const std::wstring logPath = dir_ + L"\\main.log";
  // The log goes to the test folder so its lines can be searched afterwards; TearDown deletes it.
  g_MainLog.Open(logPath.c_str(), 1, false);
  const CPublishDir d = DirRecord(dir_, 0);
  const CPublishItem it = FileRecord(d, MakeFile(L"clip.avi", 10));
  const std::wstring table = DirTableName(d.dirId);
  CloseDatabase();
  struct Row {
    const char* line;
    int result;
  };
  // Every call in the initialiser runs now, in order, while the connection is closed; the results
  // are checked only once the log has been read back.
  const Row rows[] = {
      {"SaveDir - database not open - ", SaveDir(d, dir_.c_str(), 0)},
      {"RemoveDir - database not open - ", RemoveDir(dir_.c_str())},
      {"DropTable - database not open - ", DropTable(table.c_str())},
      {"RemoveFile - database not open - ", RemoveFile(table.c_str(), dir_.c_str())},
      {"SaveFile - database not open - ", SaveFile(it)},
      {"LoadDirs - database not open - ", LoadDirs(&Loaded::Add, nullptr)},
      {"LoadFile - database not open - ", LoadFile(table.c_str(), nullptr, &Shared::Add, nullptr)},
      {"CreateDirTable - database not open - ", CreateDirTable()},
      {"CreateFileTable - database not open - ", CreateFileTable(table.c_str())},
  };
  // A folder where the file should be cannot be opened.
  const std::wstring folder = dir_ + L"\\folder.db";
  // A folder with the database file's name exists, so OpenDatabaseFile has to fail with SQLite's
  // open error.
  CreateDirectoryW(folder.c_str(), nullptr);
  ASSERT_TRUE(SetDatabasePath(folder.c_str()));
  const int opened = OpenDatabaseFile();
  RemoveDirectoryW(folder.c_str());
  // The log is closed before it is read, so every line written is in the file.
  g_MainLog.Close();
  const std::string log = ReadWholeFile(logPath.c_str());
  for (const Row& r : rows) {
    SCOPED_TRACE(r.line);
    EXPECT_EQ(r.result, 0);
    EXPECT_NE(log.find(r.line), std::string::npos) << log;
  }
  EXPECT_EQ(opened, 0);
  // Read on the same thread right after the failed open: LastDatabaseError carries the open's
  // code, SQLITE_CANTOPEN, which is 14.
  EXPECT_EQ(LastDatabaseError(), SQLITE_CANTOPEN);
  EXPECT_NE(log.find("OpenDatabase - SQLite error 14 (unable to open database file) - "), std::string::npos) << log;
  // Points the stored path back at the test's own file after the failed open.
  ASSERT_TRUE(SetDatabasePath(dbPath_.c_str()));
}

TEST_F(PublishedDbTest, RemoveDirAndDrop) {
  // Before any SaveDir there is no tbDirV2, so the delete cannot run and reports 0.
  EXPECT_EQ(RemoveDir(L"C:\\a"), 0);  // no table yet
  for (const wchar_t* p : {L"C:\\a", L"C:\\b"}) ASSERT_EQ(SaveDir(DirRecord(p, 0), p, 0), 1);
  EXPECT_EQ(RemoveDir(L"C:\\a"), 1);
  EXPECT_EQ(Sql("SELECT FileName FROM tbDirV2"), "C:\\b");
  CPublishDir b = DirRecord(L"C:\\b", 0);
  // Saving a file of directory b makes b's file table, which DropTable then removes.
  ASSERT_EQ(SaveFile(FileRecord(b, MakeFile(L"b.mkv", 3))), 1);
  const std::wstring table = DirTableName(b.dirId);
  EXPECT_EQ(IsTableExist(table.c_str()), 1);
  EXPECT_EQ(DropTable(table.c_str()), 1);
  EXPECT_EQ(IsTableExist(table.c_str()), 0);
  // A second drop of the same table fails, as the table is gone.
  EXPECT_EQ(DropTable(table.c_str()), 0);
  // Names that are not the directory table or an underscore followed by 32 hex digits are refused
  // before any statement is built: the drop does nothing and the lookup reports no table.
  EXPECT_EQ(DropTable(L"tbDirV2; --"), 0);
  EXPECT_EQ(IsTableExist(L"tbDirV2' OR '1'='1"), 0);
  EXPECT_EQ(IsTableExist(L"tbDirV2"), 1);
}

TEST_F(PublishedDbTest, SaveFileInsertsThenUpdatesInPlace) {
  const std::wstring logPath = dir_ + L"\\main.log";
  g_MainLog.Open(logPath.c_str(), 1, false);
  CPublishDir d = DirRecord(L"C:\\v", 0);
  const std::wstring path = MakeFile(L"film.rmvb", 100);
  CPublishItem it = FileRecord(d, path);
  // No file table exists yet, so the lookup finds nothing rather than failing.
  EXPECT_FALSE(QueryFile(&it));  // no table yet
  it.pubTime = 1234;
  it.maxConn = 7;
  std::memset(it.fid, 0xF1, 16);
  std::memset(it.sid, 0x51, 16);
  ASSERT_EQ(SaveFile(it), 1);
  it.fileSize = 999;
  it.pubTime = 5678;
  // The second save of the same ID updates the row in place: the count stays 1 and the row holds
  // the second size and publish time with the first MaxConn and FID.
  ASSERT_EQ(SaveFile(it), 1);
  const std::wstring table = DirTableName(d.dirId);
  const std::string t(table.begin(), table.end());
  EXPECT_EQ(Sql(("SELECT count(*) FROM " + t).c_str()), "1");
  EXPECT_EQ(Sql(("SELECT FileSize || ',' || PubTime || ',' || MaxConn || ',' || hex(FID) FROM " + t).c_str()),
            "999,5678,7,F1F1F1F1F1F1F1F1F1F1F1F1F1F1F1F1");
  // A fresh record from disk still has the file's real size and zero ids; QueryFile must replace
  // each from the row.
  CPublishItem q = FileRecord(d, path);
  ASSERT_TRUE(QueryFile(&q));
  EXPECT_EQ(q.fileSize, 999);
  EXPECT_EQ(q.pubTime, 5678);
  EXPECT_EQ(q.maxConn, 7);
  EXPECT_EQ(q.lastModTime, it.lastModTime);
  EXPECT_EQ(0, std::memcmp(q.fid, it.fid, 16));
  EXPECT_EQ(0, std::memcmp(q.sid, it.sid, 16));
  CPublishItem other = FileRecord(d, dir_ + L"\\none.mp4");
  EXPECT_FALSE(QueryFile(&other));
  // A record without its directory id names no table and is refused.
  CPublishItem orphan = it;
  std::memset(orphan.dirId, 0, 16);
  EXPECT_EQ(SaveFile(orphan), 0);
  EXPECT_FALSE(QueryFile(&orphan));
  // Each save, the update too, logs the connection's last inserted row id.
  g_MainLog.Close();
  const std::string log = ReadWholeFile(logPath.c_str());
  size_t lastRows = 0;
  // Each search starts one past the last hit, so every occurrence is counted once; the update logs
  // row id 1 again because an UPDATE leaves the connection's last inserted row id as it was.
  for (size_t at = log.find("] SaveFile - LastRow 1"); at != std::string::npos;
       at = log.find("] SaveFile - LastRow 1", at + 1))
    ++lastRows;
  EXPECT_EQ(lastRows, 2u) << log;
  EXPECT_EQ(log.find("SaveFile - Updated"), std::string::npos) << log;
}

TEST_F(PublishedDbTest, EveryCommitIsSynced) {
  // Write-ahead log with a sync at each commit (synchronous FULL is 2): a
  // power cut keeps every row stored before it.
  EXPECT_EQ(ExecSql(L"SELECT 1 FROM pragma_journal_mode WHERE journal_mode='wal'"), SQLITE_ROW);
  EXPECT_EQ(ExecSql(L"SELECT 1 FROM pragma_synchronous WHERE synchronous=2"), SQLITE_ROW);
}

TEST_F(PublishedDbTest, EachThreadReadsTheCodeOfItsOwnFailure) {
  CPublishDir d = DirRecord(dir_, 1);
  ASSERT_EQ(SaveDir(d, dir_.c_str(), 1), 1);
  // No page more: a new directory's file table cannot be made (SQLITE_FULL).
  ASSERT_EQ(ExecSql(L"PRAGMA max_page_count=1"), SQLITE_ROW);
  const CPublishItem full = FileRecord(DirRecord(dir_ + L"\\other", 1), MakeFile(L"full.avi", 5));
  ASSERT_EQ(SaveFile(full), 0);
  const int mine = LastDatabaseError();
  // Extended result codes keep the primary code in their low byte, so masking with 0xFF compares
  // against SQLITE_FULL whatever extended code is reported.
  EXPECT_EQ(mine & 0xFF, SQLITE_FULL);
  // Another thread fails otherwise meanwhile: the connection is closed.
  struct Other {
    int result = -1;
    int code = 0;
    static unsigned __stdcall Run(void* p) {
      Other* o = static_cast<Other*>(p);
      // Closing the shared connection from the other thread makes its next change fail before any
      // statement is prepared; TearDown's later close then finds it closed.
      CloseDatabase();
      o->result = RemoveDir(L"C:\\gone");
      o->code = LastDatabaseError();
      return 0;
    }
  } other;
  // _beginthreadex returns 0 when no thread can be started, hence the comparison with nullptr; the
  // 30-second wait keeps a hung thread from stalling the run.
  HANDLE t = reinterpret_cast<HANDLE>(_beginthreadex(nullptr, 0, &Other::Run, &other, 0, nullptr));
  ASSERT_NE(t, nullptr);
  ASSERT_EQ(WaitForSingleObject(t, 30000), WAIT_OBJECT_0);
  CloseHandle(t);
  EXPECT_EQ(other.result, 0);
  // -2 is the code a change reports when the database is not open.
  EXPECT_EQ(other.code, -2) << "not open";
  // The code is kept per thread: the other thread's failure left this thread's SQLITE_FULL
  // untouched.
  EXPECT_EQ(LastDatabaseError(), mine) << "this thread's code, not the other's";
}

TEST_F(PublishedDbTest, RemoveFile) {
  CPublishDir d = DirRecord(L"C:\\r", 0);
  const std::wstring table = DirTableName(d.dirId);
  // The directory has no table yet, and RemoveFile still reports 1: there is no row to remove.
  EXPECT_EQ(RemoveFile(table.c_str(), L"C:\\r\\x.mp4"), 1);  // table missing counts as done
  const std::wstring path = MakeFile(L"x.mp4", 5);
  CPublishItem it = FileRecord(d, path);
  ASSERT_EQ(SaveFile(it), 1);
  EXPECT_EQ(RemoveFile(table.c_str(), path.c_str()), 1);
  EXPECT_FALSE(QueryFile(&it));
  // "_" is the name of a zero id and is refused, so the delete reports 0.
  EXPECT_EQ(RemoveFile(L"_", path.c_str()), 0);
}

TEST_F(PublishedDbTest, SaveQueuedFilesStoresRowsWithoutIdsManyAStatement) {
  CPublishDir d = DirRecord(dir_, 0);
  std::vector<CPublishItem> items;
  // 250 files at a hundred rows a statement take three statements, of 100, 100 and 50 rows.
  for (int i = 0; i < 250; ++i) {
    const std::wstring name = L"q" + std::to_wstring(i) + L".avi";
    items.push_back(FileRecord(d, MakeFile(name.c_str(), 5 + i)));
  }
  // An empty list stores nothing and still reports success.
  EXPECT_EQ(SaveQueuedFiles({}), 1);
  ASSERT_EQ(SaveQueuedFiles(items), 1);  // the first creates the table
  const std::wstring t = DirTableName(d.dirId);
  const std::string table(t.begin(), t.end());
  EXPECT_EQ(Sql(("SELECT count(*) FROM " + table).c_str()), "250");
  // Rows of queued files carry no file or search id: both columns hold 16 zero bytes.
  EXPECT_EQ(Sql(("SELECT count(*) FROM " + table + " WHERE FID=zeroblob(16) AND SID=zeroblob(16)").c_str()), "250");
  // The first and last row of each statement's batch are looked up: 0 and 99 from the first, 100
  // from the second, 249 from the third.
  for (size_t i : {size_t(0), size_t(99), size_t(100), size_t(249)}) {
    // The record is rebuilt from the stored path, so its ID is derived again from that path as a
    // scan would derive it.
    CPublishItem it = FileRecord(d, ToWide(RecordPathText(items[i].fileName)));
    ASSERT_TRUE(QueryFile(&it)) << i;
    EXPECT_EQ(it.fileSize, int64_t(5 + i));
    EXPECT_TRUE(IsQueuedRow(it));
  }
  // Rows of two directories in one call are refused whole.
  CPublishItem other = items[0];
  // Flipping one bit of the directory id puts the two items in different directories; the whole
  // call is refused and no row of it is stored.
  other.dirId[0] ^= 1;
  EXPECT_EQ(SaveQueuedFiles({items[1], other}), 0);
  EXPECT_EQ(Sql(("SELECT count(*) FROM " + table).c_str()), "250");
  CloseDatabase();
  // Without a connection the queued rows are refused.
  EXPECT_EQ(SaveQueuedFiles(items), 0);
}

TEST_F(PublishedDbTest, LoadFileSharesOnlyUnchangedFiles) {
  CPublishDir d = DirRecord(dir_, 0);
  const std::wstring same = MakeFile(L"same.mp4", 50);
  const std::wstring grown = MakeFile(L"grown.mp4", 50);
  const std::wstring touched = MakeFile(L"touched.mp4", 50);
  const std::wstring gone = MakeFile(L"gone.mp4", 50);
  // These four rows get a non-zero file id, so LoadFile treats them as published files to be
  // shared again.
  for (const auto& p : {same, grown, touched, gone}) {
    CPublishItem it = FileRecord(d, p);
    std::memset(it.fid, 0x5A, 16);  // published: its ids are stored
    ASSERT_EQ(SaveFile(it), 1);
  }
  // Rows of queued files have no file id: they are queued again as the files
  // are now, never shared with a zero id, and not when gone or empty.
  const std::wstring waiting = MakeFile(L"waiting.avi", 70);
  const std::wstring waitingGrown = MakeFile(L"waiting_grown.avi", 70);
  const std::wstring waitingGone = MakeFile(L"waiting_gone.avi", 70);
  const std::wstring waitingEmptied = MakeFile(L"waiting_emptied.avi", 70);
  for (const auto& p : {waiting, waitingGrown, waitingGone, waitingEmptied}) ASSERT_EQ(SaveFile(FileRecord(d, p)), 1);
  // Rewritten at 90 bytes: a queued row is queued again as long as its file exists and is not
  // empty, whatever its size now.
  MakeFile(L"waiting_grown.avi", 90);
  MakeFile(L"waiting_emptied.avi", 0);
  DeleteFileW(waitingGone.c_str());
  // Rewritten at 60 bytes, so its stored size of 50 no longer matches and it is not shared.
  MakeFile(L"grown.mp4", 60);
  {
    HANDLE h = CreateFileW(touched.c_str(), FILE_WRITE_ATTRIBUTES, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    // Any write time other than the stored one; the size stays 50, so only the time tells the file
    // changed.
    FILETIME ft = {12345, 30000000};
    SetFileTime(h, nullptr, nullptr, &ft);
    CloseHandle(h);
  }
  DeleteFileW(gone.c_str());
  const std::wstring table = DirTableName(d.dirId);
  Shared shared;
  // Only the file unchanged in both size and write time is shared; of the queued rows the
  // unchanged and the grown one are queued again, in the order their rows were saved, while the
  // deleted and the emptied one are not.
  EXPECT_EQ(LoadFile(table.c_str(), nullptr, &Shared::Add, &shared, &Shared::Queue), 1);
  EXPECT_EQ(shared.paths, std::vector<std::wstring>{same});
  EXPECT_EQ(shared.queued, (std::vector<std::wstring>{waiting, waitingGrown}));
  Shared withoutQueue;
  // Without a queue callback the queued rows are skipped, and sharing is the same.
  EXPECT_EQ(LoadFile(table.c_str(), nullptr, &Shared::Add, &withoutQueue), 1);
  EXPECT_EQ(withoutQueue.paths, std::vector<std::wstring>{same});
  // The changed file's row keeps its old values.
  CPublishItem g = FileRecord(d, grown);
  ASSERT_TRUE(QueryFile(&g));
  EXPECT_EQ(g.fileSize, 50);

  // A manual-reset event created already signalled stays signalled at every check, so the walk
  // stops before sharing anything and reports 0.
  HANDLE stop = CreateEventW(nullptr, TRUE, TRUE, nullptr);
  Shared none;
  EXPECT_EQ(LoadFile(table.c_str(), stop, &Shared::Add, &none), 0);
  EXPECT_TRUE(none.paths.empty());
  CloseHandle(stop);
  // A valid name whose table does not exist: unlike RemoveFile, LoadFile reports this as a
  // failure.
  EXPECT_EQ(LoadFile(L"_00000000000000000000000000000001", nullptr, &Shared::Add, &none), 0);
}

TEST_F(PublishedDbTest, ExecSqlAndLoadDirsWithoutTable) {
  // A null text and one that does not prepare both give -1; a statement that yields a row gives
  // SQLITE_ROW from its single step.
  EXPECT_EQ(ExecSql(nullptr), -1);
  EXPECT_EQ(ExecSql(L"this is not sql"), -1);
  EXPECT_EQ(ExecSql(L"SELECT 1"), SQLITE_ROW);
  Loaded loaded;
  // OpenDatabaseFile does not make tbDirV2, so listing directories on a new file fails.
  EXPECT_EQ(LoadDirs(&Loaded::Add, &loaded), 0);
  // A name failing IsValidTableName makes no table.
  EXPECT_EQ(CreateFileTable(L"bad name"), 0);
}

namespace {
// Another program's connection that holds the database: a read transaction,
// or the write lock. It lets go after holdMs, or, with holdMs 0, once told to:
// a hold meant to outlast the wait must not end first on a loaded machine,
// where SQLite's busy wait (a sum of asked-for sleeps) runs longer than asked.
struct Holder {
  std::string path;
  bool write = false;
  DWORD holdMs = 0;
  // Both events are manual-reset and start unsignalled, created with the Holder itself.
  HANDLE held = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HANDLE release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HANDLE thread = nullptr;
  bool holding = false;  // the transaction began and its read ran

  // The other connection opens the file by its narrowed path. A plain BEGIN takes no lock until
  // the first read, while BEGIN IMMEDIATE takes the write lock at once; the count then starts the
  // read transaction in both cases.
  static unsigned __stdcall Run(void* p) {
    Holder* h = static_cast<Holder*>(p);
    sqlite3* db = nullptr;
    sqlite3_open(h->path.c_str(), &db);
    const bool began = sqlite3_exec(db, h->write ? "BEGIN IMMEDIATE" : "BEGIN", nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, "SELECT count(*) FROM tbDirV2", -1, &st, nullptr);
    h->holding = began && sqlite3_step(st) == SQLITE_ROW;  // the read transaction starts here
    // held is set even when the transaction did not begin, so Start never waits out its timeout;
    // holding tells it whether the hold really started.
    SetEvent(h->held);
    // With a hold time the transaction ends after that time or on release, whichever comes first;
    // with 0 it lasts until release, at most 60 seconds.
    WaitForSingleObject(h->release, h->holdMs ? h->holdMs : 60000);
    // The statement is finalised before COMMIT so the read transaction can end with it.
    sqlite3_finalize(st);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    return 0;
  }
  // True only when the thread signalled within 30 seconds and its transaction really began.
  bool Start() {
    thread = reinterpret_cast<HANDLE>(_beginthreadex(nullptr, 0, &Run, this, 0, nullptr));
    return WaitForSingleObject(held, 30000) == WAIT_OBJECT_0 && holding;
  }
  // Signalling release ends any hold still running, so a holder set with holdMs 0 lets go here,
  // after the change has already given up.
  ~Holder() {
    SetEvent(release);
    if (thread) {
      WaitForSingleObject(thread, 30000);
      CloseHandle(thread);
    }
    CloseHandle(held);
    CloseHandle(release);
  }
};

}  // namespace

TEST_F(PublishedDbTest, ChangesWaitForOtherConnectionsAndAFailedOneIsNeverSeen) {
  const std::wstring logPath = dir_ + L"\\main.log";
  g_MainLog.Open(logPath.c_str(), 1, false);
  CPublishDir d = DirRecord(dir_, 1);
  ASSERT_EQ(SaveDir(d, dir_.c_str(), 1), 1);
  ASSERT_EQ(SaveFile(FileRecord(d, MakeFile(L"first.avi", 10))), 1);  // the file table exists
  struct Row {
    const char* name;
    const wchar_t* journal;
    bool write;
    DWORD holdMs;  // 0: until the change has given up
    bool saved;
  } rows[] = {
      {"write-ahead log, reader for 1.5 s", L"PRAGMA journal_mode=WAL", false, 1500, true},
      {"write-ahead log, writer for 1 s", L"PRAGMA journal_mode=WAL", true, 1000, true},
      {"write-ahead log, writer longer than the wait", L"PRAGMA journal_mode=WAL", true, 0, false},
      {"rollback journal, reader for 1.5 s", L"PRAGMA journal_mode=DELETE", false, 1500, true},
      // The commit is refused while the reader stays: the insert must not
      // linger in a transaction left open on the shared connection.
      {"rollback journal, reader longer than the wait", L"PRAGMA journal_mode=DELETE", false, 0, false},
      {"rollback journal, writer longer than the wait", L"PRAGMA journal_mode=DELETE", true, 0, false},
  };
  int n = 0;
  // The connection starts in the write-ahead log, as OpenDatabaseFile sets it; journal tracks the
  // mode in force so the reopen happens only when a row asks for another.
  const wchar_t* journal = L"PRAGMA journal_mode=WAL";
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    if (std::wcscmp(journal, r.journal) != 0) {
      // Only a connection alone with the file may leave the write-ahead log:
      // the readers of the rows before are closed with a reopen.
      CloseDatabase();
      ASSERT_EQ(OpenDatabaseFile(), 1);
      journal = r.journal;
    }
    ASSERT_EQ(ExecSql(r.journal), SQLITE_ROW);
    ASSERT_EQ(ExecSql((std::wstring(L"SELECT 1 FROM pragma_journal_mode WHERE journal_mode='") +
                       (std::wcsstr(r.journal, L"WAL") ? L"wal" : L"delete") + L"'").c_str()),
              SQLITE_ROW);
    CPublishItem it = FileRecord(d, MakeFile((L"f" + std::to_wstring(n++) + L".avi").c_str(), 20));
    {
      Holder holder;
      holder.path = std::string(dbPath_.begin(), dbPath_.end());
      holder.write = r.write;
      holder.holdMs = r.holdMs;
      ASSERT_TRUE(holder.Start()) << "the other connection holds the database";
      // GetTickCount is compared by unsigned subtraction, which stays right across its wrap; the
      // 100 ms slack covers the timer's coarse resolution.
      const DWORD start = GetTickCount();
      EXPECT_EQ(SaveFile(it), r.saved ? 1 : 0);
      CPublishItem seen = it;
      // Read through a connection of its own while the other still holds the file: in both journal
      // modes readers get in, so the row is seen exactly when the save succeeded.
      EXPECT_EQ(QueryFile(&seen), r.saved);
      if (!r.saved) {
        EXPECT_GE(GetTickCount() - start, DWORD(kBusyTimeoutMs) - 100);
        EXPECT_EQ(LastDatabaseError() & 0xFF, SQLITE_BUSY);
      }
    }
    // Once the other connection has let go the refused row is still absent, so no open transaction
    // was left on the shared connection to commit it later.
    CPublishItem seen = it;
    EXPECT_EQ(QueryFile(&seen), r.saved) << "the failed row came back";
    if (!r.saved) {
      // The refusal left the connection usable: the same record is stored on the next try.
      ASSERT_EQ(SaveFile(it), 1);  // the next attempt stores it
      EXPECT_TRUE(QueryFile(&seen));
    }
  }
  g_MainLog.Close();
  const std::string log = ReadWholeFile(logPath.c_str());
  // SQLite's code 5 is SQLITE_BUSY; the log line names it with SQLite's own text.
  EXPECT_NE(log.find("SaveFile - SQLite error 5 (database is locked) - "), std::string::npos) << log;
  EXPECT_EQ(Sql("PRAGMA integrity_check"), "ok");
}

TEST_F(PublishedDbTest, AFullDatabaseRefusesTheChangeAndKeepsWhatIsStored) {
  const std::wstring logPath = dir_ + L"\\main.log";
  g_MainLog.Open(logPath.c_str(), 1, false);
  CPublishDir d = DirRecord(dir_, 1);
  ASSERT_EQ(SaveDir(d, dir_.c_str(), 1), 1);
  std::vector<CPublishItem> stored;
  // Three rows stored before the cap, to check that a later refusal loses none of them.
  for (int i = 0; i < 3; ++i) {
    stored.push_back(FileRecord(d, MakeFile((L"kept" + std::to_wstring(i) + L".avi").c_str(), 10 + i)));
    ASSERT_EQ(SaveFile(stored.back()), 1);
  }
  // No page more: the file may not grow, as on a full disk.
  ASSERT_EQ(ExecSql(L"PRAGMA max_page_count=1"), SQLITE_ROW);
  CPublishDir other = DirRecord(dir_ + L"\\other", 1);
  int inserts = 3;
  struct Row {
    const char* name;
    CPublishItem item;
  } rows[] = {
      {"a file of a directory without its table", FileRecord(other, MakeFile(L"new-table.avi", 5))},
      {"files of a directory whose table is full", FileRecord(d, MakeFile(L"full.avi", 5))},
  };
  for (Row& r : rows) {
    SCOPED_TRACE(r.name);
    // The table's page takes some rows before it is full.
    int saved = 0;
    // Each successful save is followed by a new path and ID, so every pass inserts a new row; the
    // loop stops at the first refusal. For the directory without a table the first save already
    // fails, while the existing table's page takes some rows first.
    for (int i = 0; i < 200 && SaveFile(r.item); ++i, ++saved) {
      const std::wstring p = dir_ + L"\\more" + std::to_wstring(i) + L"-" + std::to_wstring(saved) + L".avi";
      SetRecordPath(r.item.fileName, U16(p), p.size());
      MakePathRecordId(p, r.item.id);
    }
    // Fewer than 200 saves shows the refusal came from the full page, not from the loop's bound.
    ASSERT_LT(saved, 200);
    inserts += saved;
    EXPECT_EQ(LastDatabaseError() & 0xFF, SQLITE_FULL);
    CPublishItem seen = r.item;
    // The refused record was never stored, not even in part.
    EXPECT_FALSE(QueryFile(&seen));
  }
  for (CPublishItem it : stored) EXPECT_TRUE(QueryFile(&it));
  // Lifting the cap lets the file grow again, and the refused record is stored on its next save.
  ASSERT_EQ(ExecSql(L"PRAGMA max_page_count=1000000"), SQLITE_ROW);
  EXPECT_EQ(SaveFile(rows[1].item), 1);  // room again: stored
  ++inserts;
  g_MainLog.Close();
  const std::string log = ReadWholeFile(logPath.c_str());
  EXPECT_NE(log.find("SaveFile - SQLite error 13 (database or disk is full) - "), std::string::npos) << log;
  // A row id is logged for each insert that was stored, and for nothing else.
  size_t lastRows = 0;
  // A row id is logged only for an insert that was stored, so the count must equal the three first
  // saves, the ones before the page filled and the final one.
  for (size_t at = log.find("SaveFile - LastRow"); at != std::string::npos; at = log.find("SaveFile - LastRow", at + 1))
    ++lastRows;
  EXPECT_EQ(lastRows, size_t(inserts));
  EXPECT_EQ(Sql("PRAGMA integrity_check"), "ok");
}

// A database an older build made: its file tables have no index on ID. The
// open gives each one its index and leaves every row as it was.
TEST_F(PublishedDbTest, OpenIndexesTheFileTablesAnOlderBuildMade) {
  CloseDatabase();
  DeleteFileW(dbPath_.c_str());
  struct Table {
    const char* name;
    int rows;
  } tables[] = {{"a directory with files", 40}, {"a directory with one file", 1}, {"a table left empty", 0}};
  std::vector<std::wstring> names;
  {
    // As the older build wrote it: its own statements, UTF-16 text, one
    // connection, no index.
    sqlite3* db = nullptr;
    // The file is written through its own connection before the shared one opens it, as an older
    // build would have left it: the stored statement texts, with no index.
    ASSERT_EQ(sqlite3_open16(dbPath_.c_str(), &db), SQLITE_OK);
    auto exec = [db](const std::wstring& text) {
      sqlite3_stmt* st = nullptr;
      EXPECT_EQ(sqlite3_prepare16_v2(db, text.c_str(), -1, &st, nullptr), SQLITE_OK) << ToNarrow(text);
      EXPECT_EQ(sqlite3_step(st), SQLITE_DONE) << ToNarrow(text);
      sqlite3_finalize(st);
    };
    exec(WithTable(kCreateDirTable, kDirTableName));
    int t = 0;
    for (const Table& table : tables) {
      const std::wstring dir = dir_ + L"\\old" + std::to_wstring(t++);
      const CPublishDir d = DirRecord(dir, 1);
      names.push_back(DirTableName(d.dirId));
      exec(WithTable(kCreateFileTable, names.back()));
      for (int i = 0; i < table.rows; ++i) {
        const std::wstring path = dir + L"\\clip" + std::to_wstring(i) + L".avi";
        uint8_t id[16];
        MakePathRecordId(path, id);
        std::wstring values;
        // Each byte becomes two hex digits, high nibble first: 0xA7 gives "A7"; the 32 digits form
        // the ID's blob literal.
        for (uint8_t b : id) values += L"0123456789ABCDEF"[b >> 4], values += L"0123456789ABCDEF"[b & 15];
        // The row holds the ID, the path, a size of 100 plus i, write time 5, publish time 6,
        // MaxConn 0, and file and search ids filled with 0xF1 and 0x51.
        exec(L"INSERT INTO " + names.back() + L" VALUES(x'" + values + L"','" + path + L"'," + std::to_wstring(100 + i) +
             L",5,6,0,x'F1F1F1F1F1F1F1F1F1F1F1F1F1F1F1F1',x'51515151515151515151515151515151')");
      }
    }
    sqlite3_close(db);
  }
  // The open finds the three file tables without an index and gives each one its index, the empty
  // table too.
  ASSERT_EQ(OpenDatabaseFile(), 1);
  for (size_t t = 0; t < names.size(); ++t) {
    SCOPED_TRACE(tables[t].name);
    const std::string table(names[t].begin(), names[t].end());
    EXPECT_EQ(Sql(("SELECT name FROM sqlite_master WHERE type='index' AND tbl_name='" + table + "'").c_str()),
              table + "_ID");
    // The file lookup statement now searches through the index on ID rather than scanning the
    // table.
    EXPECT_EQ(Plan(WithTable(kFileQuery, names[t])), "SEARCH " + table + " USING INDEX " + table + "_ID (ID=?)");
    EXPECT_EQ(Sql(("SELECT count(*) FROM " + table).c_str()), std::to_string(tables[t].rows));
    // Every row as it was stored, found by its ID.
    uint8_t dirId[16];
    MakePathRecordId(dir_ + L"\\old" + std::to_wstring(t), dirId);
    StoredFiles rows;
    // Every old row is also read in one statement and found by ID in memory, with the same size as
    // the lookup returns.
    ASSERT_EQ(ReadDirFiles(dirId, &rows), 1);
    EXPECT_EQ(rows.Size(), size_t(tables[t].rows));
    for (int i = 0; i < tables[t].rows; ++i) {
      CPublishItem it{};
      std::memcpy(it.dirId, dirId, 16);
      MakePathRecordId(dir_ + L"\\old" + std::to_wstring(t) + L"\\clip" + std::to_wstring(i) + L".avi", it.id);
      ASSERT_TRUE(QueryFile(&it)) << i;
      EXPECT_EQ(it.fileSize, 100 + i);
      EXPECT_EQ(it.fid[0], 0xF1);
      const StoredFile* row = rows.Find(it.id);
      ASSERT_NE(row, nullptr) << i;
      EXPECT_EQ(row->fileSize, 100 + i);
    }
  }
  EXPECT_EQ(Sql("PRAGMA integrity_check"), "ok");
  // Opened again: nothing more to make.
  ASSERT_EQ(OpenDatabaseFile(), 1);
  // In LIKE an underscore matches any single character, so it is escaped to match only index names
  // that begin with one: the three file tables' indexes.
  EXPECT_EQ(Sql("SELECT count(*) FROM sqlite_master WHERE type='index' AND name LIKE '\\_%' ESCAPE '\\'"), "3");
  // A table made now has its index from the start.
  const CPublishDir fresh = DirRecord(dir_ + L"\\fresh", 0);
  ASSERT_EQ(SaveFile(FileRecord(fresh, MakeFile(L"fresh.avi", 4))), 1);
  const std::wstring freshTable = DirTableName(fresh.dirId);
  EXPECT_EQ(Sql(("SELECT count(*) FROM sqlite_master WHERE type='index' AND name='" + ToNarrow(freshTable) + "_ID'").c_str()),
            "1");
}

TEST_F(PublishedDbTest, ReadingRowsTogetherFindsEachAsTheLookupDoes) {
  const CPublishDir d = DirRecord(dir_, 1);
  StoredFiles rows;
  // No file table yet still counts as a successful read, with no rows.
  EXPECT_EQ(ReadDirFiles(d.dirId, &rows), 1) << "no table: nothing stored yet";
  EXPECT_EQ(rows.Size(), 0u);
  std::vector<CPublishItem> saved;
  for (int i = 0; i < 30; ++i) {
    CPublishItem it = FileRecord(d, MakeFile((L"r" + std::to_wstring(i) + L".mkv").c_str(), 10 + i));
    it.pubTime = 1000 + i;
    it.maxConn = i;
    // Rows with i a multiple of 3 keep a zero file id, as a queued row does; the rest get a
    // non-zero one.
    if (i % 3) std::memset(it.fid, 0xA0 + i, 16);  // every third a queued row
    std::memset(it.sid, 0x50 + i, 16);
    ASSERT_EQ(SaveFile(it), 1);
    saved.push_back(it);
  }
  ASSERT_EQ(ReadDirFiles(d.dirId, &rows), 1);
  EXPECT_EQ(rows.Size(), saved.size());
  for (const CPublishItem& it : saved) {
    const StoredFile* row = rows.Find(it.id);
    ASSERT_NE(row, nullptr);
    CPublishItem fromRow = it, fromQuery = it;
    // Both copies start with a file id no row holds, so a field that is not filled from the row
    // shows in the comparison.
    std::memset(fromRow.fid, 0xEE, 16);
    std::memset(fromQuery.fid, 0xEE, 16);
    ApplyStoredFile(*row, &fromRow);
    ASSERT_TRUE(QueryFile(&fromQuery));
    // The row read with the whole table and the single lookup fill the record identically, and
    // both give back what was saved.
    EXPECT_EQ(std::memcmp(&fromRow, &fromQuery, sizeof(CPublishItem)), 0);
    EXPECT_EQ(std::memcmp(&fromRow, &it, sizeof(CPublishItem)), 0);
  }
  // Some of them by ID, among IDs never stored, over more than one statement.
  std::vector<std::array<uint8_t, 16>> asked(1200);
  for (size_t i = 0; i < asked.size(); ++i) {
    MakePathRecordId(L"C:\\none\\" + std::to_wstring(i), asked[i].data());
    // i = 97k + 5 for k = 0 to 12 carries saved[k]'s ID, so 13 of the 1200 IDs were stored: 5,
    // 102, and so on up to 1169; the next one, 1266, lies beyond 1200.
    if (i % 97 == 5 && i / 97 < saved.size()) std::memcpy(asked[i].data(), saved[i / 97].id, 16);
  }
  std::vector<const uint8_t*> ids;
  for (const auto& id : asked) ids.push_back(id.data());
  StoredFiles some;
  ASSERT_EQ(ReadFilesById(d.dirId, ids, &some), 1);
  EXPECT_EQ(some.Size(), 13u);  // i = 5, 102, ..., 1169
  for (size_t k = 0; k < saved.size(); ++k) {
    const StoredFile* row = some.Find(saved[k].id);
    EXPECT_EQ(row != nullptr, k < 13) << k;
    if (row == nullptr) continue;
    CPublishItem byId = saved[k], byTable = saved[k];  // packed: compared whole
    ApplyStoredFile(*row, &byId);
    ApplyStoredFile(*rows.Find(saved[k].id), &byTable);
    EXPECT_EQ(std::memcmp(&byId, &byTable, sizeof(CPublishItem)), 0) << k;
  }
  // An empty ID list succeeds and leaves the result empty, though it held 13 rows before: the
  // output is cleared first.
  EXPECT_EQ(ReadFilesById(d.dirId, {}, &some), 1);
  EXPECT_EQ(some.Size(), 0u);
  uint8_t zero[16] = {};
  // A zero directory id names no table and the read fails.
  EXPECT_EQ(ReadDirFiles(zero, &rows), 0);
  CloseDatabase();
  // Without a connection the read fails and leaves no rows.
  EXPECT_EQ(ReadDirFiles(d.dirId, &rows), 0);
  EXPECT_EQ(rows.Size(), 0u);
  EXPECT_EQ(ReadFilesById(d.dirId, ids, &some), 0);
}

// The loader's walk shares each stored file, which may take the P2P core a
// while; a directory removed meanwhile (command 4) drops its table then, not
// never: a statement still open on the table would refuse the drop and leave
// the rows of a directory no longer published.
TEST_F(PublishedDbTest, ADirectoryRemovedDuringTheLoadersWalkLosesItsTable) {
  const CPublishDir d = DirRecord(dir_, 1);
  for (const wchar_t* name : {L"a.avi", L"b.avi", L"c.avi"}) {
    CPublishItem it = FileRecord(d, MakeFile(name, 30));
    std::memset(it.fid, 0x5A, 16);
    ASSERT_EQ(SaveFile(it), 1);
  }
  struct Walk {
    std::wstring table;
    std::vector<int> dropped;
    static int Share(const wchar_t*, uint64_t, const uint8_t*, void* ctx) {
      Walk* w = static_cast<Walk*>(ctx);
      // Only the first share drops the table, so dropped holds exactly one result: the drop
      // succeeds while the walk is still going, and the later shares of the walk do nothing.
      if (w->dropped.empty()) w->dropped.push_back(DropTable(w->table.c_str()));
      return 0;
    }
  } walk{DirTableName(d.dirId), {}};
  LoadFile(walk.table.c_str(), nullptr, &Walk::Share, &walk);
  EXPECT_EQ(walk.dropped, std::vector<int>{1});
  EXPECT_EQ(IsTableExist(walk.table.c_str()), 0);
  // A table dropped in the middle of the walk leaves the file consistent.
  EXPECT_EQ(Sql("PRAGMA integrity_check"), "ok");
}
