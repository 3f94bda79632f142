// The published-files database. The statement texts, table and column names
// are those an existing "ZEDURE.db" was made with; they must not change.
#include "server/db/published_db.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/log/server_logs.h"
#include "foundation/sync/event_thread.h"
#include "foundation/sync/locks.h"
#include "foundation/util/code_pages.h"
#include "foundation/util/file_ops.h"
#include "foundation/text/hex_text.h"
#include "foundation/util/path_ops.h"
#include "foundation/util/wide_text.h"
#include "server/control/p2p_api.h"
#include "server/db/codec/statement_texts.h"
#include "sqlite3.h"

namespace {
// The connection every change goes through. Opened by the main thread at
// start-up, before the threads that use it start, and read by them; released
// and acquired so that a reader sees the connection whole.
std::atomic<sqlite3*> g_db{nullptr};
std::wstring g_dbPath;
// Each thread's own: the code a thread reads is that of its own last failure.
thread_local int g_lastError = SQLITE_OK;
// What a refusal without a connection reports as its code.
constexpr int kNotOpen = -2;

sqlite3* Db() { return g_db.load(std::memory_order_acquire); }
void ApplySettings(sqlite3* db);
void ApplyReaderSettings(sqlite3* db);

constexpr size_t kQueuedRowsPerStatement = 100;  // 800 parameters: below the 999 of any SQLite

// Connections for reads, one per read at a time: a long read (a listing, the
// loader's walk, an export) holds neither the writer nor another reader, and
// no read runs inside the transaction of a statement another thread left open
// on the same connection (which keeps that snapshot, and keeps its table from
// being dropped). Idle ones are kept for the next read. A close ends the idle
// ones at once and a borrowed one when it comes back.
CLock g_readLock;
std::vector<sqlite3*> g_readIdle;    // under g_readLock
std::wstring g_readPath;             // under g_readLock: empty while closed
unsigned g_readGeneration = 0;       // under g_readLock: counts the closes

void CloseReaders() {
  std::vector<sqlite3*> idle;
  {
    CLockGuard lock(g_readLock);
    idle.swap(g_readIdle);
    g_readPath.clear();
    ++g_readGeneration;
  }
  for (sqlite3* db : idle) sqlite3_close(db);
}

class ReadConnection {
 public:
  ReadConnection() {
    std::wstring path;
    {
      CLockGuard lock(g_readLock);
      generation_ = g_readGeneration;
      if (!g_readIdle.empty()) {
        db_ = g_readIdle.back();
        g_readIdle.pop_back();
        return;
      }
      path = g_readPath;
    }
    if (path.empty()) return;
    const int rc = sqlite3_open16(path.c_str(), &db_);
    if (rc != SQLITE_OK) {
      g_lastError = rc;
      WriteLog(&g_MainLog, 3, "OpenDatabase - reader - SQLite error %d (%s) - %s", rc, sqlite3_errstr(rc),
               Utf16ToGbk(path).c_str());
      sqlite3_close(db_);
      db_ = nullptr;
      return;
    }
    sqlite3_extended_result_codes(db_, 1);
    ApplyReaderSettings(db_);
  }
  ~ReadConnection() {
    if (db_ == nullptr) return;
    {
      CLockGuard lock(g_readLock);
      if (generation_ == g_readGeneration) {
        g_readIdle.push_back(db_);
        return;
      }
    }
    sqlite3_close(db_);
  }
  ReadConnection(const ReadConnection&) = delete;
  ReadConnection& operator=(const ReadConnection&) = delete;
  sqlite3* get() const { return db_; }

 private:
  sqlite3* db_ = nullptr;
  unsigned generation_ = 0;
};

// A prepared statement that is always finalised.
class Statement {
 public:
  // On the connection for changes. Puts the (checked) table name in for %s
  // and prepares; not ok when the name is not one of ours or the text does
  // not prepare.
  Statement(const wchar_t* format, const wchar_t* table) : Statement(Db(), false, format, table) {}
  // On a reader. Its statements are prepared to be prepared again by SQLite
  // when the writer has changed the tables since (a new directory's table or
  // index), rather than fail once.
  Statement(const ReadConnection& reader, const wchar_t* format, const wchar_t* table)
      : Statement(reader.get(), true, format, table) {}
  ~Statement() { sqlite3_finalize(stmt_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  bool ok() const { return stmt_ != nullptr; }
  // Why there is no statement: kNotOpen, SQLite's code of the prepare, or
  // -1 for a table name that is not ours.
  int code() const { return code_; }
  sqlite3_stmt* get() const { return stmt_; }
  int Step() { return stmt_ ? sqlite3_step(stmt_) : -1; }
  // One step; on failure the statement is finalised and its own code comes
  // back (the legacy prepare reports most errors from the step only as
  // SQLITE_ERROR and the real code from the finalise).
  int StepOrCode() {
    if (!stmt_) return code_;
    const int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_DONE || rc == SQLITE_ROW) return rc;
    const int code = sqlite3_finalize(stmt_);
    stmt_ = nullptr;
    return code != SQLITE_OK ? code : rc;
  }

  bool BindBlob(const char* name, const uint8_t* data, int n) {
    int i = sqlite3_bind_parameter_index(stmt_, name);
    return i > 0 && sqlite3_bind_blob(stmt_, i, data, n, SQLITE_TRANSIENT) == SQLITE_OK;
  }
  bool BindText(const char* name, const char16_t* text, size_t units) {
    int i = sqlite3_bind_parameter_index(stmt_, name);
    return i > 0 && sqlite3_bind_text16(stmt_, i, text, static_cast<int>(units * 2), SQLITE_TRANSIENT) == SQLITE_OK;
  }
  bool BindInt(const char* name, int v) {
    int i = sqlite3_bind_parameter_index(stmt_, name);
    return i > 0 && sqlite3_bind_int(stmt_, i, v) == SQLITE_OK;
  }
  bool BindInt64(const char* name, int64_t v) {
    int i = sqlite3_bind_parameter_index(stmt_, name);
    return i > 0 && sqlite3_bind_int64(stmt_, i, v) == SQLITE_OK;
  }

  void Column16(int col, uint8_t out[16]) {
    const void* p = sqlite3_column_blob(stmt_, col);
    ReadStoredId(p, sqlite3_column_bytes(stmt_, col), out);
  }
  std::wstring ColumnText(int col) {
    const wchar_t* p = static_cast<const wchar_t*>(sqlite3_column_text16(stmt_, col));
    int bytes = sqlite3_column_bytes16(stmt_, col);
    return p ? std::wstring(p, static_cast<size_t>(bytes) / 2) : std::wstring();
  }

 private:
  Statement(sqlite3* db, bool reader, const wchar_t* format, const wchar_t* table) {
    if (db == nullptr) {
      code_ = kNotOpen;
      return;
    }
    if (table == nullptr || !IsValidTableName(table)) return;
    const std::wstring text = WithTable(format, table);
    const void* tail = nullptr;
    const int rc = reader ? sqlite3_prepare16_v2(db, text.c_str(), -1, &stmt_, &tail)
                          : sqlite3_prepare16(db, text.c_str(), -1, &stmt_, &tail);
    if (rc != SQLITE_OK) {
      sqlite3_finalize(stmt_);
      stmt_ = nullptr;
      code_ = rc;
    }
  }

  sqlite3_stmt* stmt_ = nullptr;
  int code_ = -1;
};

const char16_t* U16(const wchar_t* p) { return reinterpret_cast<const char16_t*>(p); }

// The end of a statement: SQLITE_DONE is success. Anything else is logged with
// SQLite's own code. SQLite rolls a failed single-statement change back
// itself, but may leave the transaction open after some errors (a full disk
// among them); then it is rolled back here, so that no reader of the shared
// connection ever sees a row that was not stored.
// rc is what StepOrCode gave, after the statement is gone.
bool StepDone(int rc, const char* what, const std::wstring& subject) {
  if (rc == SQLITE_DONE) return true;
  g_lastError = rc;
  if (rc == kNotOpen) {
    WriteLog(&g_MainLog, 3, "%s - database not open - %s", what, Utf16ToGbk(subject).c_str());
    return false;
  }
  WriteLog(&g_MainLog, 3, "%s - SQLite error %d (%s) - %s", what, rc, rc < 0 ? "not prepared" : sqlite3_errstr(rc),
           Utf16ToGbk(subject).c_str());
  sqlite3* db = Db();
  if (db && !sqlite3_get_autocommit(db)) sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
  return false;
}

// A refusal before any statement: logged with its reason like a failed step.
bool NotOpen(const char* what, const std::wstring& subject) {
  if (Db() != nullptr) return false;
  StepDone(kNotOpen, what, subject);
  return true;
}

void IdOfPath(const std::wstring& path, uint8_t id[16]) { MakePathRecordId(path, id); }

bool IsHexUpper(wchar_t c) { return (c >= L'0' && c <= L'9') || (c >= L'A' && c <= L'F'); }

std::wstring TableOf(const CPublishItem& item) { return DirTableName(item.dirId); }
}  // namespace

bool IsValidTableName(const wchar_t* name) {
  if (name == nullptr) return false;
  if (std::wcscmp(name, kDirTableName) == 0) return true;
  if (name[0] != L'_') return false;
  for (int i = 1; i <= 32; ++i)
    if (!IsHexUpper(name[i])) return false;
  return name[33] == 0;
}

std::wstring DirTableName(const uint8_t dirId[16]) {
  const std::string hex = BytesToHex(dirId);  // empty for a zero id
  return hex.empty() ? std::wstring() : L"_" + std::wstring(hex.begin(), hex.end());
}

bool SetDatabasePath(const wchar_t* path) {
  if (path == nullptr || path[0] == 0 || std::wcslen(path) >= MAX_PATH) return false;
  g_dbPath = path;
  return true;
}

int OpenDatabase() {
  const std::wstring path = ModulePathOf(kDatabaseFileName);
  if (!SetDatabasePath(path.c_str())) {
    WriteLog(&g_MainLog, 3, "OpenDatabase - path too long - %s", Utf16ToGbk(path).c_str());
    return 0;
  }
  return OpenDatabaseFile();
}

int OpenDatabaseFile() {
  CloseDatabase();
  if (g_dbPath.empty()) return 0;
  sqlite3* db = nullptr;
  const int rc = sqlite3_open16(g_dbPath.c_str(), &db);
  if (rc != SQLITE_OK) {
    g_lastError = rc;
    WriteLog(&g_MainLog, 3, "OpenDatabase - SQLite error %d (%s) - %s", rc, sqlite3_errstr(rc),
             Utf16ToGbk(g_dbPath).c_str());
    sqlite3_close(db);
    return 0;
  }
  sqlite3_extended_result_codes(db, 1);
  // Set up before it is published: no other thread sees it half done.
  ApplySettings(db);
  g_db.store(db, std::memory_order_release);
  // Tables an older build made have no index on ID yet. A failure (a full
  // disk) leaves the look-ups slow, not wrong; the next open tries again.
  IndexFileTables();
  {
    CLockGuard lock(g_readLock);
    g_readPath = g_dbPath;
  }
  return 1;
}

void ApplyDatabaseSettings() { ApplySettings(Db()); }

namespace {
// What every connection gets.
void ApplyReaderSettings(sqlite3* db) {
  if (db == nullptr) return;
  // An outside reader, or a checkpoint, holds the file only briefly: wait for
  // it rather than fail the change. Kept under the control channel's 3000 ms
  // step deadline, as a command may wait behind a change.
  sqlite3_busy_timeout(db, kBusyTimeoutMs);
  sqlite3_exec(db, "PRAGMA synchronous=FULL", nullptr, nullptr, nullptr);
}

void ApplySettings(sqlite3* db) {
  if (db == nullptr) return;
  ApplyReaderSettings(db);
  // Write-ahead log: a reader never blocks a change nor a change a reader, and
  // a commit is one append, so a kill at any point leaves the last commit
  // whole. FULL syncs at each commit, so that a power cut keeps every row
  // stored before it. When the mode cannot be changed (a full disk at start)
  // the rollback journal stays, also with a sync at every commit. The mode is
  // the file's: the readers take it as the writer left it.
  sqlite3_exec(db, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr);
}
}  // namespace

void CloseDatabase() {
  CloseReaders();
  sqlite3* db = g_db.exchange(nullptr, std::memory_order_acq_rel);
  if (db) sqlite3_close(db);
}

bool IsDatabaseOpen() { return Db() != nullptr; }

int LastDatabaseError() { return g_lastError; }

int ExecSql(const wchar_t* statement) {
  sqlite3* db = Db();
  if (db == nullptr || statement == nullptr) return -1;
  sqlite3_stmt* stmt = nullptr;
  const void* tail = nullptr;
  if (sqlite3_prepare16(db, statement, -1, &stmt, &tail) != SQLITE_OK || stmt == nullptr) {
    sqlite3_finalize(stmt);
    return -1;
  }
  int rc = sqlite3_step(stmt);
  sqlite3_finalize(stmt);
  return rc;
}

namespace {
int TableExists(Statement& s) { return s.ok() && s.Step() == SQLITE_ROW ? 1 : 0; }

bool ReaderTableExists(const ReadConnection& reader, const wchar_t* name) {
  Statement s(reader, kTableTest, name);
  return TableExists(s) == 1;
}
}  // namespace

int IsTableExist(const wchar_t* name) {
  if (name == nullptr || name[0] == 0) return 0;
  Statement s(kTableTest, name);
  return TableExists(s);
}

// A failed prepare counts as failure, not only a step that reports an error.
int CreateDirTable() {
  int rc;
  {
    Statement s(kCreateDirTable, kDirTableName);
    rc = s.StepOrCode();
  }
  return StepDone(rc, "CreateDirTable", kDirTableName) ? 1 : 0;
}

int CreateFileTable(const wchar_t* name) {
  int rc;
  {
    Statement s(kCreateFileTable, name);
    rc = s.StepOrCode();
  }
  if (!StepDone(rc, "CreateFileTable", name ? name : L"")) return 0;
  CreateFileIndex(name);  // without it the table still works, only slower
  return 1;
}

int CreateFileIndex(const wchar_t* table) {
  int rc;
  {
    Statement s(kCreateFileIndex, table);
    rc = s.StepOrCode();
  }
  return StepDone(rc, "CreateFileIndex", table ? table : L"") ? 1 : 0;
}

int IndexFileTables() {
  if (NotOpen("IndexFileTables", kDirTableName)) return 0;
  std::vector<std::wstring> missing;
  {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare16(Db(), kFileTables, -1, &st, nullptr) != SQLITE_OK) {
      const int code = sqlite3_finalize(st);
      return StepDone(code != SQLITE_OK ? code : -1, "IndexFileTables", kDirTableName) ? 1 : 0;
    }
    while (sqlite3_step(st) == SQLITE_ROW) {
      const auto* name = static_cast<const wchar_t*>(sqlite3_column_text16(st, 0));
      if (name && sqlite3_column_int(st, 1) == 0 && IsValidTableName(name)) missing.emplace_back(name);
    }
    sqlite3_finalize(st);
  }
  int all = 1;
  for (const std::wstring& table : missing) {
    if (!CreateFileIndex(table.c_str())) all = 0;
  }
  return all;
}

int LoadDirs(LoadDirCallback callback, void* context) {
  if (NotOpen("LoadDirs", kDirTableName)) return 0;
  ReadConnection reader;
  if (!ReaderTableExists(reader, kDirTableName)) return 0;
  Statement s(reader, kReadAll, kDirTableName);
  if (!s.ok()) return StepDone(s.code(), "LoadDirs", kDirTableName) ? 1 : 0;
  int rc;
  while ((rc = s.StepOrCode()) == SQLITE_ROW) {
    CPublishDir dir;
    std::memset(&dir, 0, sizeof dir);
    s.Column16(0, dir.dirId);
    const std::wstring path = s.ColumnText(1);
    if (!SetRecordPath(dir.path, U16(path.c_str()), path.size())) {
      WriteLog(&g_MainLog, 3, "LoadDirs - path too long - %s", Utf16ToGbk(path).c_str());
      continue;
    }
    dir.pubAll = static_cast<uint32_t>(sqlite3_column_int(s.get(), 2));
    if (callback) callback(dir, context);
  }
  return StepDone(rc, "LoadDirs", kDirTableName) ? 1 : 0;
}

int SaveDir(const CPublishDir& dir, const wchar_t* path, int pubAll) {
  if (path == nullptr || path[0] == 0) return 0;
  if (NotOpen("SaveDir", path)) return 0;
  const size_t units = std::wcslen(path);
  if (units >= kRecordPathUnits || IsZeroId(dir.dirId)) return 0;
  if (!IsTableExist(kDirTableName) && !CreateDirTable()) return 0;
  {
    Statement look(kDirLookup, kDirTableName);
    if (!look.ok()) return StepDone(look.code(), "SaveDir", path) ? 1 : 0;
    if (!look.BindBlob(":ID", dir.dirId, 16)) return StepDone(-1, "SaveDir", path) ? 1 : 0;
    const int rc = look.StepOrCode();
    if (rc == SQLITE_ROW) return 1;  // published before: the first row and its flag stay
    if (rc != SQLITE_DONE) return StepDone(rc, "SaveDir", path) ? 1 : 0;
  }
  int rc = -1;
  {
    Statement ins(kDirInsert, kDirTableName);
    if (ins.ok() && ins.BindBlob(":ID", dir.dirId, 16) && ins.BindText(":NAME", U16(path), units) &&
        ins.BindInt(":PUBALL", pubAll))
      rc = ins.StepOrCode();
  }
  return StepDone(rc, "SaveDir", path) ? 1 : 0;
}

int RemoveDir(const wchar_t* path) {
  if (path == nullptr || NotOpen("RemoveDir", path) || !IsTableExist(kDirTableName)) return 0;
  uint8_t id[16];
  IdOfPath(path, id);
  int rc = -1;
  {
    Statement s(kDirDelete, kDirTableName);
    if (s.ok() && s.BindBlob(":ID", id, 16)) rc = s.StepOrCode();
  }
  return StepDone(rc, "RemoveDir", path) ? 1 : 0;
}

int DropTable(const wchar_t* name) {
  if (!IsValidTableName(name) || NotOpen("DropTable", name) || !IsTableExist(name)) return 0;
  int rc;
  {
    Statement s(kDrop, name);
    rc = s.StepOrCode();
  }
  return StepDone(rc, "DropTable", name) ? 1 : 0;
}

int RemoveFile(const wchar_t* table, const wchar_t* path) {
  if (path == nullptr || !IsValidTableName(table) || NotOpen("RemoveFile", path)) return 0;
  if (!IsTableExist(table)) return 1;
  uint8_t id[16];
  IdOfPath(path, id);
  int rc = -1;
  {
    Statement s(kFileDelete, table);
    if (s.ok() && s.BindBlob(":ID", id, 16)) rc = s.StepOrCode();
  }
  return StepDone(rc, "RemoveFile", path) ? 1 : 0;
}

// A lookup, not a change: without a connection the file is simply not found
// (the refusals of the changes already say that the database is not open).
bool QueryFile(CPublishItem* item) {
  if (item == nullptr || Db() == nullptr) return false;
  const std::wstring table = TableOf(*item);
  if (table.empty()) return false;
  ReadConnection reader;
  if (!ReaderTableExists(reader, table.c_str())) return false;
  Statement s(reader, kFileQuery, table.c_str());
  if (!s.ok() || !s.BindBlob(":ID", item->id, 16) || s.Step() != SQLITE_ROW) return false;
  item->fileSize = sqlite3_column_int64(s.get(), 2);
  item->lastModTime = sqlite3_column_int64(s.get(), 3);
  item->pubTime = sqlite3_column_int64(s.get(), 4);
  item->maxConn = sqlite3_column_int(s.get(), 5);
  s.Column16(6, item->fid);
  s.Column16(7, item->sid);
  return true;
}

namespace {
// Adds the rows a statement gives (its columns where the table's are); the
// step result that ended it.
int AddStoredRows(Statement& s, StoredFiles* rows) {
  int rc;
  while ((rc = s.StepOrCode()) == SQLITE_ROW) {
    StoredFile row;
    s.Column16(0, row.id);
    row.fileSize = sqlite3_column_int64(s.get(), 2);
    row.lastModTime = sqlite3_column_int64(s.get(), 3);
    row.pubTime = sqlite3_column_int64(s.get(), 4);
    row.maxConn = sqlite3_column_int(s.get(), 5);
    s.Column16(6, row.fid);
    s.Column16(7, row.sid);
    rows->Add(row);
  }
  return rc;
}
}  // namespace

int ReadDirFiles(const uint8_t dirId[16], StoredFiles* rows) {
  if (rows == nullptr) return 0;
  rows->Clear();
  const std::wstring table = DirTableName(dirId);
  if (table.empty() || NotOpen("ReadDirFiles", table)) return 0;
  ReadConnection reader;
  if (reader.get() == nullptr) return 0;
  if (!ReaderTableExists(reader, table.c_str())) {
    rows->Seal();
    return 1;  // nothing stored yet
  }
  Statement s(reader, kReadAll, table.c_str());
  if (!s.ok()) return StepDone(s.code(), "ReadDirFiles", table) ? 1 : 0;
  const int rc = AddStoredRows(s, rows);
  rows->Seal();
  if (rc == SQLITE_DONE) return 1;
  rows->Clear();
  return StepDone(rc, "ReadDirFiles", table) ? 1 : 0;
}

DirFilesReader::DirFilesReader(const uint8_t dirId[16]) {
  std::memcpy(dirId_, dirId, 16);
  thread_ = ThreadStart(&DirFilesReader::Run, this);
  if (thread_ == nullptr) ReadDirFiles(dirId_, &rows_);
}

DirFilesReader::~DirFilesReader() { Rows(); }

const StoredFiles& DirFilesReader::Rows() {
  if (thread_ != nullptr) {
    ThreadWait(thread_, INFINITE);  // a read ends: it waits for the file at most the busy wait
    ThreadClose(&thread_);
  }
  return rows_;
}

unsigned __stdcall DirFilesReader::Run(void* self) {
  auto* reader = static_cast<DirFilesReader*>(self);
  ReadDirFiles(reader->dirId_, &reader->rows_);
  return 0;
}

int ReadFilesById(const uint8_t dirId[16], const std::vector<const uint8_t*>& ids, StoredFiles* rows) {
  if (rows == nullptr) return 0;
  rows->Clear();
  const std::wstring table = DirTableName(dirId);
  if (table.empty() || NotOpen("ReadFilesById", table)) return 0;
  ReadConnection reader;
  if (reader.get() == nullptr) return 0;
  if (ids.empty() || !ReaderTableExists(reader, table.c_str())) {
    rows->Seal();
    return 1;
  }
  // One snapshot for all the statements.
  if (sqlite3_exec(reader.get(), "BEGIN", nullptr, nullptr, nullptr) != SQLITE_OK) return 0;
  int rc = SQLITE_DONE;
  for (size_t at = 0; at < ids.size() && rc == SQLITE_DONE; at += kIdsPerStatement) {
    const size_t n = std::min(kIdsPerStatement, ids.size() - at);
    std::wstring text = kFilesById;
    for (size_t i = 0; i < n; ++i) text += i ? L",?" : L"?";
    text += L")";
    Statement s(reader, text.c_str(), table.c_str());
    bool bound = s.ok();
    for (size_t i = 0; i < n && bound; ++i)
      bound = sqlite3_bind_blob(s.get(), int(i + 1), ids[at + i], 16, SQLITE_STATIC) == SQLITE_OK;
    rc = bound ? AddStoredRows(s, rows) : (s.ok() ? -1 : s.code());
  }
  sqlite3_exec(reader.get(), "COMMIT", nullptr, nullptr, nullptr);
  rows->Seal();
  if (rc == SQLITE_DONE) return 1;
  rows->Clear();
  return StepDone(rc, "ReadFilesById", table) ? 1 : 0;
}

int RemoveFilesById(const uint8_t dirId[16], const std::vector<std::array<uint8_t, 16>>& ids) {
  const std::wstring table = DirTableName(dirId);
  if (table.empty() || NotOpen("RemoveFilesById", table)) return 0;
  for (size_t at = 0; at < ids.size(); at += kIdsPerStatement) {
    const size_t n = std::min(kIdsPerStatement, ids.size() - at);
    std::wstring text = kFilesDeleteById;
    for (size_t i = 0; i < n; ++i) text += i ? L",?" : L"?";
    text += L")";
    int rc = -1;
    // Run again once when another connection changed the tables since the
    // last statement: the legacy prepare reports that rather than prepare
    // again, and here it would leave a few hundred rows, not one.
    for (int attempt = 0; attempt < 2; ++attempt) {
      Statement s(text.c_str(), table.c_str());
      bool bound = s.ok();
      for (size_t i = 0; i < n && bound; ++i)
        bound = sqlite3_bind_blob(s.get(), int(i + 1), ids[at + i].data(), 16, SQLITE_STATIC) == SQLITE_OK;
      rc = bound ? s.StepOrCode() : (s.ok() ? -1 : s.code());
      if (rc != SQLITE_SCHEMA) break;
    }
    if (rc != SQLITE_DONE && !IsTableExist(table.c_str())) return 1;  // no table: no rows
    if (!StepDone(rc, "RemoveFilesById", table)) return 0;
  }
  return 1;
}

int SaveFile(const CPublishItem& item) {
  const size_t units = RecordPathLength(item.fileName);
  const std::wstring path(reinterpret_cast<const wchar_t*>(item.fileName), units);
  if (NotOpen("SaveFile", path)) return 0;
  const std::wstring table = TableOf(item);
  if (table.empty()) return 0;
  if (!IsTableExist(table.c_str()) && !CreateFileTable(table.c_str())) return 0;
  bool exists;
  {
    Statement look(kFileLookup, table.c_str());
    if (!look.ok() || !look.BindBlob(":ID", item.id, 16)) return StepDone(-1, "SaveFile", path) ? 1 : 0;
    const int rc = look.StepOrCode();
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) return StepDone(rc, "SaveFile", path) ? 1 : 0;
    exists = rc == SQLITE_ROW;
  }
  int rc = -1;
  {
    Statement s(exists ? kFileUpdate : kFileInsert, table.c_str());
    if (s.ok() && s.BindBlob(":ID", item.id, 16) && s.BindText(":NAME", item.fileName, units) &&
        s.BindInt64(":SIZE", item.fileSize) && s.BindInt64(":LMT", item.lastModTime) &&
        s.BindInt64(":PUBT", item.pubTime) && s.BindInt(":MC", item.maxConn) && s.BindBlob(":FID", item.fid, 16) &&
        s.BindBlob(":SID", item.sid, 16))
      rc = s.StepOrCode();
  }
  if (!StepDone(rc, "SaveFile", path)) return 0;
  WriteLog(&g_MainLog, 1, "SaveFile - LastRow %lld", static_cast<long long>(sqlite3_last_insert_rowid(Db())));
  return 1;
}

int SaveQueuedFiles(const std::vector<CPublishItem>& items) {
  if (items.empty()) return 1;
  auto pathOf = [](const CPublishItem& it) { return ToWide(RecordPathText(it.fileName)); };
  if (NotOpen("SaveQueuedFiles", pathOf(items[0]))) return 0;
  const std::wstring table = TableOf(items[0]);
  if (table.empty()) return 0;
  for (const CPublishItem& it : items)
    if (std::memcmp(it.dirId, items[0].dirId, 16) != 0) return StepDone(-1, "SaveQueuedFiles", pathOf(it)) ? 1 : 0;
  if (!IsTableExist(table.c_str()) && !CreateFileTable(table.c_str())) return 0;
  for (size_t at = 0; at < items.size(); at += kQueuedRowsPerStatement) {
    const size_t n = std::min(kQueuedRowsPerStatement, items.size() - at);
    std::wstring text = kQueuedInsert;
    for (size_t i = 0; i < n; ++i) text += i ? L",(?,?,?,?,?,?,?,?)" : L"(?,?,?,?,?,?,?,?)";
    int rc = -1;
    {
      Statement s(text.c_str(), table.c_str());
      bool bound = s.ok();
      for (size_t i = 0; i < n && bound; ++i) {
        const CPublishItem& it = items[at + i];
        sqlite3_stmt* st = s.get();
        const int k = int(i) * 8;
        const int units = int(RecordPathLength(it.fileName));
        bound = sqlite3_bind_blob(st, k + 1, it.id, 16, SQLITE_TRANSIENT) == SQLITE_OK &&
                sqlite3_bind_text16(st, k + 2, it.fileName, units * 2, SQLITE_TRANSIENT) == SQLITE_OK &&
                sqlite3_bind_int64(st, k + 3, it.fileSize) == SQLITE_OK &&
                sqlite3_bind_int64(st, k + 4, it.lastModTime) == SQLITE_OK &&
                sqlite3_bind_int64(st, k + 5, it.pubTime) == SQLITE_OK &&
                sqlite3_bind_int(st, k + 6, it.maxConn) == SQLITE_OK &&
                sqlite3_bind_blob(st, k + 7, it.fid, 16, SQLITE_TRANSIENT) == SQLITE_OK &&
                sqlite3_bind_blob(st, k + 8, it.sid, 16, SQLITE_TRANSIENT) == SQLITE_OK;
      }
      rc = bound ? s.StepOrCode() : (s.ok() ? -1 : s.code());
    }
    if (!StepDone(rc, "SaveQueuedFiles", pathOf(items[at]))) return 0;
  }
  return 1;
}

namespace {
// A stored file as the loader needs it: the paths lie in one block, so that
// reading a large table takes two growing blocks, not a string a row.
struct LoadRow {
  size_t pathAt;
  size_t pathUnits;
  int64_t fileSize;
  int64_t lastModTime;
  uint8_t fid[16];
};
}  // namespace

int LoadFile(const wchar_t* table, HANDLE stopEvent, ShareStoredFile share, void* context, QueueStoredFile queue) {
  if (!IsValidTableName(table) || NotOpen("LoadFile", table)) return 0;
  auto stopped = [stopEvent] {
    return stopEvent != nullptr && stopEvent != INVALID_HANDLE_VALUE &&
           WaitForSingleObject(stopEvent, 0) == WAIT_OBJECT_0;
  };
  // The rows are read first, in one statement, and the files looked at and
  // shared after it has ended: a statement left open over the walk would keep
  // the table from being dropped (a directory removed meanwhile), and with a
  // rollback journal hold every commit of the writer, for as long as the P2P
  // core takes to share them all.
  std::vector<LoadRow> rows;
  std::wstring paths;
  {
    ReadConnection reader;
    if (!ReaderTableExists(reader, table)) return 0;
    Statement s(reader, kReadAll, table);
    if (!s.ok()) return StepDone(s.code(), "LoadFile", table) ? 1 : 0;
    int rc;
    while ((rc = s.StepOrCode()) == SQLITE_ROW) {
      LoadRow row;
      const auto* text = static_cast<const wchar_t*>(sqlite3_column_text16(s.get(), 1));
      row.pathUnits = text ? size_t(sqlite3_column_bytes16(s.get(), 1)) / 2 : 0;
      row.pathAt = paths.size();
      paths.append(text ? text : L"", row.pathUnits);
      row.fileSize = sqlite3_column_int64(s.get(), 2);
      row.lastModTime = sqlite3_column_int64(s.get(), 3);
      s.Column16(6, row.fid);
      rows.push_back(row);
    }
    if (rc != SQLITE_DONE) return StepDone(rc, "LoadFile", table) ? 1 : 0;
  }
  // The stop is looked at every so many files: under Wine each look is a
  // call to the server, dearer than a file's own check.
  constexpr size_t kStopEvery = 64;
  for (size_t i = 0; i < rows.size(); ++i) {
    if (i % kStopEvery == 0 && stopped()) return 0;
    const LoadRow& row = rows[i];
    const std::wstring path = paths.substr(row.pathAt, row.pathUnits);
    uint64_t fileSize = 0;
    FILETIME written{};
    if (path.empty() || !GetFileInfo(path.c_str(), &fileSize, &written)) continue;
    const int64_t size = static_cast<int64_t>(fileSize);
    const int64_t lmt = static_cast<int64_t>(FileTimeValue(written));
    if (IsZeroId(row.fid)) {
      // Queued and never published: published as the file is now.
      if (queue && size > 0) {
        WriteLog(&g_MainLog, 1, "LoadFile - file queued - %s", Utf16ToGbk(path).c_str());
        queue(path.c_str(), context);
      }
      continue;
    }
    if (row.fileSize != size || row.lastModTime != lmt) {
      WriteLog(&g_MainLog, 1, "LoadFile - file changed - %s", Utf16ToGbk(path).c_str());
      continue;
    }
    const int added = share ? share(path.c_str(), static_cast<uint64_t>(size), row.fid, context) : -1;
    if (IsShared(added)) WriteLog(&g_MainLog, 1, "LoadFile - file add - %s", Utf16ToGbk(path).c_str());
  }
  return stopped() ? 0 : 1;
}
