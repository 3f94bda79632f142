// The publish manager's walks over one directory of N files, as OrchardSvc
// runs them, with 99 other (empty) directories published beside it: publishing
// it whole (command 2's work), scanning it again when every file is stored
// unchanged (command 17, and the directory watcher's start with the files it
// found), cancelling it (command 18) and removing it (command 4), each timed
// next to the least that walk must do, measured in the same run on the same
// directory and database: one enumeration of the directory, one read of its
// rows, one delete of as many rows, one drop of a table of as many rows.
//   walks_bench.exe WORKFOLDER DIR [DIR ...]     (each DIR holds N files)
#include <windows.h>
#include <shellapi.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/log/server_logs.h"
#include "foundation/util/path_ops.h"
#include "server/db/published_db.h"
#include "server/publish/publish_manager.h"
#include "server/publish/publish_task.h"
#include "sqlite3.h"

namespace {
double Now() {
  static LARGE_INTEGER freq = [] {
    LARGE_INTEGER f;
    QueryPerformanceFrequency(&f);
    return f;
  }();
  LARGE_INTEGER t;
  QueryPerformanceCounter(&t);
  return double(t.QuadPart) / double(freq.QuadPart);
}

// The P2P core, logged in: a withdrawal is counted.
struct CountingCore : IShareCore {
  size_t deleted = 0;
  bool IsLoggedIn() override { return true; }
  int AddShare(const wchar_t*, uint64_t, const uint8_t*) override { return P2P_SHARE_ADDED; }
  void DeleteShare(const uint8_t*) override { ++deleted; }
};

// Files below dir, as the scan enumerates them; their paths too when asked.
size_t Enumerate(const std::wstring& dir, std::vector<std::wstring>* paths = nullptr) {
  WIN32_FIND_DATAW fd;
  HANDLE h = FindFirstFileW((dir + L"\\*").c_str(), &fd);
  if (h == INVALID_HANDLE_VALUE) return 0;
  size_t n = 0;
  do {
    if (IsDotEntry(fd)) continue;
    if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      n += Enumerate(dir + L"\\" + fd.cFileName, paths);
    } else {
      ++n;
      if (paths) paths->push_back(dir + L"\\" + fd.cFileName);
    }
  } while (FindNextFileW(h, &fd));
  FindClose(h);
  return n;
}

// Statement on a connection of the bench's own, beside the server's.
int Exec(sqlite3* db, const std::string& sql) { return sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr); }

size_t ReadAllRows(sqlite3* db, const std::string& table) {
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db, ("SELECT * FROM " + table).c_str(), -1, &st, nullptr) != SQLITE_OK) return 0;
  size_t n = 0;
  while (sqlite3_step(st) == SQLITE_ROW) {
    sqlite3_column_blob(st, 0);
    sqlite3_column_text16(st, 1);
    sqlite3_column_int64(st, 2);
    sqlite3_column_int64(st, 3);
    sqlite3_column_blob(st, 6);
    ++n;
  }
  sqlite3_finalize(st);
  return n;
}

void Line(const char* what, size_t files, double seconds, const char* note = "") {
  std::printf("%-54s %7zu files %10.3f s %9.2f us/file %s\n", what, files, seconds,
              files ? seconds * 1e6 / double(files) : 0.0, note);
  std::fflush(stdout);
}

void RunDirectory(const std::wstring& work, const std::wstring& dir) {
  const std::wstring dbPath = work + L"\\walks.db";
  for (const wchar_t* suffix : {L"", L"-wal", L"-shm"}) DeleteFileW((dbPath + suffix).c_str());
  SetDatabasePath(dbPath.c_str());
  if (!OpenDatabaseFile()) {
    std::printf("cannot open %ls\n", dbPath.c_str());
    return;
  }
  CountingCore core;
  CPublishTask* task = CPublishTask::GetInstance();  // queued to, never started
  CPublishManager pm;
  pm.SetQueue(task);
  pm.SetShareCore(&core);
  for (int i = 0; i < 99; ++i) {
    const std::wstring other = work + L"\\other" + std::to_wstring(i);
    CreateDirectoryW(other.c_str(), nullptr);
    pm.AddDirEx(other, 0);
  }

  double t0 = Now();
  const size_t files = Enumerate(dir);
  const double enumerate = Now() - t0;
  std::printf("\n%ls\n", dir.c_str());
  Line("reference: enumerate the directory", files, enumerate);

  // Publish it whole, as command 2 does: every file new, a queued row each.
  // Command 2 answers once the directory is added; the walk goes on.
  t0 = Now();
  pm.AddDirEx(dir, 1);
  const double answered = Now() - t0;
  pm.WaitWalks(INFINITE);
  Line("publish all: until command 2 answers", files, answered);
  Line("publish all: until every file is queued", task->TaskCount(), Now() - t0);

  CPublishDir d{};
  pm.FindDir(dir, &d);
  const std::wstring table = DirTableName(d.dirId);
  const std::string tableA(table.begin(), table.end());
  // Every row published and unchanged: a file id of its own each.
  ExecSql((L"UPDATE " + table + L" SET FID=randomblob(16), SID=randomblob(16), PubTime=1").c_str());
  CPublishTask::FreeInstance();
  task = CPublishTask::GetInstance();
  pm.SetQueue(task);

  sqlite3* ref = nullptr;
  std::string dbUtf8(dbPath.size() * 3 + 1, '\0');
  dbUtf8.resize(size_t(WideCharToMultiByte(CP_UTF8, 0, dbPath.c_str(), -1, dbUtf8.data(), int(dbUtf8.size()), nullptr, nullptr)) - 1);
  sqlite3_open(dbUtf8.c_str(), &ref);
  t0 = Now();
  size_t enumerated = Enumerate(dir);
  const size_t rows = ReadAllRows(ref, tableA);
  Line("reference: enumerate + read every row once", rows == enumerated ? rows : 0, Now() - t0);

  t0 = Now();
  pm.PublishPath(dir, nullptr);
  pm.WaitWalks(INFINITE);
  const double unchanged = Now() - t0;
  Line("scan of the unchanged directory", files, unchanged, task->TaskCount() ? "(files queued!)" : "");

  // The directory watcher's start: the files it found, published as a scan would.
  std::vector<std::wstring> found;
  Enumerate(dir, &found);
  t0 = Now();
  pm.PublishFiles(found);
  pm.WaitWalks(INFINITE);
  Line("watcher's publish of the files it found", found.size(), Now() - t0,
       task->TaskCount() ? "(files queued!)" : "");

  // Cancelling it (command 18 on the directory): each file's task cancelled,
  // its share withdrawn and its row deleted, next to one enumeration, one
  // read of its rows and one delete of every row of a copy of them.
  Exec(ref, "CREATE TABLE saved_rows AS SELECT * FROM " + tableA);
  Exec(ref, "CREATE TABLE copy_of_rows AS SELECT * FROM " + tableA);
  t0 = Now();
  enumerated = Enumerate(dir);
  ReadAllRows(ref, tableA);
  Exec(ref, "DELETE FROM copy_of_rows");
  Line("reference: enumerate + read every row + delete a copy", enumerated, Now() - t0);
  Exec(ref, "DROP TABLE copy_of_rows");
  core.deleted = 0;
  t0 = Now();
  pm.CancelFile(dir, nullptr);
  const double cancelAnswered = Now() - t0;
  pm.WaitWalks(INFINITE);
  const double cancelled = Now() - t0;
  Line("cancel the directory: until command 18 answers", files, cancelAnswered);
  const size_t left = ReadAllRows(ref, tableA);
  Line("cancel the directory: until every row is deleted", core.deleted, cancelled,
       left ? ("(" + std::to_string(left) + " rows left!)").c_str() : "");
  Exec(ref, "INSERT INTO " + tableA + " SELECT * FROM saved_rows");
  Exec(ref, "DROP TABLE saved_rows");
  core.deleted = 0;

  // Removing it: one read of its rows and a drop, next to the manager's removal.
  Exec(ref, "CREATE TABLE copy_of_rows AS SELECT * FROM " + tableA);
  t0 = Now();
  ReadAllRows(ref, tableA);
  Exec(ref, "DROP TABLE copy_of_rows");
  Line("reference: read every row + drop a copy", rows, Now() - t0);
  sqlite3_close(ref);

  // Command 4 answers once the directory's tasks are cancelled and its table
  // dropped; the shares are withdrawn by a walk after it.
  t0 = Now();
  pm.RemoveDir(dir);
  const double removed = Now() - t0;
  pm.WaitWalks(INFINITE);
  Line("remove the directory: until command 4 answers", files, removed);
  Line("remove the directory: until every share is withdrawn", core.deleted, Now() - t0);

  pm.UnInit();
  CPublishTask::FreeInstance();
  CloseDatabase();
  for (const wchar_t* suffix : {L"", L"-wal", L"-shm"}) DeleteFileW((dbPath + suffix).c_str());
}
}  // namespace

int main() {
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  if (argv == nullptr || argc < 3) {
    std::fprintf(stderr, "usage: walks_bench.exe WORKFOLDER DIR [DIR ...]\n");
    return 2;
  }
  const std::wstring work = argv[1];
  g_MainLog.Open((work + L"\\walks.Log").c_str(), 1, false);
  for (int i = 2; i < argc; ++i) RunDirectory(work, argv[i]);
  g_MainLog.Close();
  return 0;
}
