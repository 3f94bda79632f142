// "ZEDURE.db": the published directories and files in SQLite. Every change
// goes through one connection for the life of the process, shared by the
// control-channel thread, the publish manager's walk thread, the publish
// thread and the watcher (SQLite itself serialises calls on it). Reads
// (QueryFile, ReadDirFiles, LoadDirs, LoadFile) go through connections of
// their own, one per read at a time, so that a long read holds neither the
// changes nor the other reads (the write-ahead log lets readers run beside
// the writer). No transactions: every change is one statement, and every
// value is a bound parameter. A change that fails is
// logged with SQLite's code, or "database not open", and leaves nothing behind.
#pragma once
#include <windows.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "server/db/codec/stored_files.h"
#include "server/publish/codec/publish_records.h"

constexpr wchar_t kDatabaseFileName[] = L"ZEDURE.db";
constexpr wchar_t kDirTableName[] = L"tbDirV2";

// Only the directory table and "_" followed by 32 upper-case hex digits may
// be put into statement text.
bool IsValidTableName(const wchar_t* name);
// "_" + the 32 hex digits of a directory id; empty for a zero id, which names no table.
std::wstring DirTableName(const uint8_t dirId[16]);

// Opens "ZEDURE.db" in the program's directory. 1 when open; a failure is
// logged with SQLite's code. Called before any thread that uses the database starts.
int OpenDatabase();
// The file OpenDatabaseFile opens; paths of 260 units or more are refused.
bool SetDatabasePath(const wchar_t* path);
// Closes an open connection first, then opens the stored path with the
// settings below and gives every file table that lacks one its index on ID.
// 1 when open.
int OpenDatabaseFile();
// The busy wait and the journal and sync settings (write-ahead log, a sync
// at every commit) of the connection for changes. A reader gets the busy wait
// and the sync setting, and reads the file in the mode the writer set.
void ApplyDatabaseSettings();
constexpr int kBusyTimeoutMs = 2000;
void CloseDatabase();
bool IsDatabaseOpen();
// SQLite's (extended) code of the last change that failed on the calling
// thread; negative when its statement did not prepare. Every failed change is
// also logged with it.
int LastDatabaseError();

// One sqlite3_step of the statement; -1 when the text is null or cannot be prepared.
int ExecSql(const wchar_t* statement);
int IsTableExist(const wchar_t* name);
int CreateDirTable();
// Creates a directory's file table and its index on ID.
int CreateFileTable(const wchar_t* name);
// The index on ID of one file table, unless it has it. 1 when it is there.
int CreateFileIndex(const wchar_t* table);
// The index on ID for every file table that lacks it (tables an older build
// made). 1 when every one has it.
int IndexFileTables();

using LoadDirCallback = void (*)(const CPublishDir& dir, void* context);
// Calls back with each stored directory. 1 when the walk ran to its end.
int LoadDirs(LoadDirCallback callback, void* context);
// 1 when the directory's row exists (left unchanged) or was inserted.
int SaveDir(const CPublishDir& dir, const wchar_t* path, int pubAll);
int RemoveDir(const wchar_t* path);
int DropTable(const wchar_t* name);
// Deletes a file's row; 1 also when the directory's table does not exist.
int RemoveFile(const wchar_t* table, const wchar_t* path);
// true when the file's row exists; fills size, times, MaxConn, FID and SID from it.
bool QueryFile(CPublishItem* item);
// Every row of one directory's file table, read in one statement and held by
// ID: a walk over a directory's files looks each one up in memory
// (rows->Find), not with a statement per file. 1 when read (no table: no
// rows); 0 when not open or the read failed, and then rows is empty.
int ReadDirFiles(const uint8_t dirId[16], StoredFiles* rows);
// A directory's rows (ReadDirFiles) read on a thread of its own while the
// caller goes on: under Wine the first search of a large directory takes as
// long as reading its rows, and the two need not wait for each other. Read
// on the caller's thread when no thread can be started.
class DirFilesReader {
 public:
  explicit DirFilesReader(const uint8_t dirId[16]);
  ~DirFilesReader();  // waits for the read
  DirFilesReader(const DirFilesReader&) = delete;
  DirFilesReader& operator=(const DirFilesReader&) = delete;
  // Waits for the read; the rows (none when it failed).
  const StoredFiles& Rows();
  const uint8_t* DirId() const { return dirId_; }

 private:
  static unsigned __stdcall Run(void* self);
  uint8_t dirId_[16];
  StoredFiles rows_;
  HANDLE thread_ = nullptr;
};

// The rows of these files (16-byte IDs) of one directory, each found through
// the index, a few hundred to a statement: for a walk over a few files of a
// large table. 1 when read; 0 as ReadDirFiles.
int ReadFilesById(const uint8_t dirId[16], const std::vector<const uint8_t*>& ids, StoredFiles* rows);
// Deletes the rows of these files (16-byte IDs) of one directory, each found
// through the index, a few hundred to a statement: a directory's cancel
// commits once a statement, not once a file. 1 once every statement is
// committed, also when the directory's table does not exist.
int RemoveFilesById(const uint8_t dirId[16], const std::vector<std::array<uint8_t, 16>>& ids);
// Inserts or updates the file's row. 1 only once the row is committed.
int SaveFile(const CPublishItem& item);
// Inserts the rows of files just queued, all of one directory and none with a
// row yet, a hundred to a statement (one commit each, not one a file). 1 once
// every row is committed.
int SaveQueuedFiles(const std::vector<CPublishItem>& items);

// Shares one stored file again; the P2P core's add-share result (P2P_SHARE_*).
using ShareStoredFile = int (*)(const wchar_t* path, uint64_t size, const uint8_t fid[16], void* context);
// Queues again a file whose row was stored when it was queued (no file id).
using QueueStoredFile = void (*)(const wchar_t* path, void* context);
// Re-shares a directory's stored files that still exist unchanged, and hands
// the rows of queued files that still exist (and are not empty) to queue;
// without queue they are skipped. 1 when the walk ran to its end; 0 when the
// stop event ended it or a step failed.
int LoadFile(const wchar_t* table, HANDLE stopEvent, ShareStoredFile share, void* context,
             QueueStoredFile queue = nullptr);
