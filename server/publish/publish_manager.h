// CPublishManager: the one object that knows which directories are published.
// It adds and removes them, turns paths into queued files, cancels published
// files, lists directories for the user interface and, at start-up, re-shares
// the stored files of the database on its loader thread and queues again the
// files whose rows say they were queued and never published (publishing was
// cut short by a stop or a kill).
#pragma once
#include <windows.h>

#include <array>
#include <atomic>
#include <deque>
#include <string>
#include <vector>

#include "foundation/sync/locks.h"
#include "foundation/sync/worker_thread.h"
#include "server/db/codec/stored_files.h"
#include "server/publish/codec/file_record_list.h"
#include "server/publish/codec/publish_records.h"
#include "server/publish/publish_hooks.h"
#include "server/publish/walk_queue.h"

class CDirSearch;

enum ScanAction { kScanPublish = 1, kScanCancel = 3 };

// Why AddDir refused a directory.
enum class AddDirResult { kAdded, kBadPath, kOverlaps, kNotStored };

class CPublishManager {
 public:
  CPublishManager();
  ~CPublishManager();
  CPublishManager(const CPublishManager&) = delete;
  CPublishManager& operator=(const CPublishManager&) = delete;

  void SetQueue(IPublishQueue* queue) { queue_ = queue; }
  void SetShareCore(IShareCore* core) { core_ = core; }
  void SetFtpShares(IFtpShares* ftp) { ftp_ = ftp; }
  // Called by the loader thread when it has worked through its queue (it starts the directory watcher).
  void SetLoaderDone(void (*done)()) { loaderDone_ = done; }

  // The published directory that covers path on whole path components, first
  // in list order; a copy, as the list may change under the caller.
  bool FindDir(const std::wstring& path, CPublishDir* dir) const;
  // true when path is published, lies in a published directory, or holds one.
  bool OverlapsPublished(const std::wstring& path) const;
  // Stores and lists the directory; with pubAll its files are published on
  // the walk thread (the caller does not wait for the walk).
  AddDirResult AddDirEx(const std::wstring& path, int pubAll);
  int AddDir(const std::wstring& path, int pubAll) { return AddDirEx(path, pubAll) == AddDirResult::kAdded; }
  // Removes the directory whose path is exactly this one: at once it is
  // taken out of the list, its queued files are cancelled and its rows read
  // and dropped with its table; then a walk over its files withdraws the
  // stored ones from the P2P core.
  void RemoveDir(const std::wstring& path);
  // The covering directory is found (or a directory outside every published
  // one added) at once; then a directory's files are published on the walk
  // thread, and one file at once unless walks asked for before wait.
  void PublishPath(const std::wstring& path, const CPublishDir* dir);
  // As PublishPath: a directory's files cancelled on the walk thread, one file at once.
  void CancelFile(const std::wstring& path, const CPublishDir* dir);
  // Appends the records of path's entries to list (a reply's, as a rule).
  int ListDir(const std::wstring& path, FileRecordList* list, bool unpublishedOnly);
  // The walk itself, on the calling thread.
  void ScanDir(const std::wstring& path, int action, const CPublishDir* dir);
  // Publishes files of published directories found by a scan of the caller's
  // (the watcher's) as ScanDir would, on the walk thread.
  void PublishFiles(const std::vector<std::wstring>& paths);
  // True once no walk waits or runs, within ms.
  bool WaitWalks(DWORD ms) { return walks_.WaitIdle(ms); }
  std::vector<CPublishDir> Dirs() const;

  // The start-up load (startup_loader.cpp): the stored directories listed
  // and queued for the loader thread.
  int LoadFromDatabase();
  void QueueLoad(const CPublishDir& dir);
  size_t LoadQueueSize() const;
  // Starts the loader when directories wait for it; false when none do.
  bool StartLoader();
  // Waits (bounded) for the loader to end; true when it has.
  bool WaitLoader(DWORD ms);
  // From the start of the stop sequence on nothing more is queued to the
  // publish task and the loader ends at its next file. The walks asked for
  // before go on for kWalkGraceMs, storing the rows of the files they find
  // (which the next start publishes) without queueing them; then a walk
  // ends at its next entry and the walks not begun are dropped.
  void BeginStop();
  bool Stopping() const { return stopping_.load(); }
  // BeginStop, then the walk thread (kWalkStopWaitMs, then kStopLaterWaitMs
  // more) and the loader (5000 ms), each logged and left running when it
  // does not end, the publish task, and the directory list is emptied.
  void UnInit();
  static constexpr DWORD kWalkGraceMs = 2000;
  static constexpr DWORD kWalkStopWaitMs = 3000;
  static constexpr DWORD kStopLaterWaitMs = 5000;

 private:
  static unsigned __stdcall LoaderThread(void* self);
  void LoaderLoop(HANDLE stop);
  bool TakeQueued(CPublishDir* dir);
  // Waits 5000 ms for the loader; one that does not end is logged and left running.
  void StopLoader();
  // A walk's files: the directory's rows, read once when it starts and looked
  // up in memory; the files it queues, stored and handed to the publish task
  // kFilesPerFlush at a time (rows a hundred to a statement, each before its
  // task, which could otherwise be published first); and the rows a cancel
  // deletes, kFilesPerFlush at a time (a few hundred to a statement).
  struct QueueBatch {
    StoredFiles stored;
    std::vector<CPublishItem> rows;   // of files without a row
    std::vector<std::wstring> paths;  // every file to queue
    std::vector<std::array<uint8_t, 16>> removed;  // IDs of the rows a cancel deletes
    bool rowsRead = true;             // false: stored is empty, rows are looked up one by one
    bool removal = false;             // a removal's walk: tasks cancelled already, the table dropped whole
  };
  // The file's row, from the walk's rows or (when they could not be read) the database.
  bool LookUp(const QueueBatch& batch, const CPublishItem& item, CPublishItem* row) const;
  static constexpr size_t kFilesPerFlush = 1000;
  void ScanTree(const std::wstring& path, int action, const CPublishDir* dir, QueueBatch* batch);
  // A file that is not stored, is queued, or changed since its row, is to be
  // published (unless it is empty).
  bool NeedsPublish(const CPublishItem& item, bool stored, bool queuedRow, int64_t size, int64_t written) const;
  // One file, its row looked up and, when it has none, stored before it is queued.
  void QueueFile(const std::wstring& path, const CPublishDir* dir);
  // A file a walk found, looked up among its rows.
  void QueueFound(const CPublishItem& item, const std::wstring& path, const CPublishDir* dir, QueueBatch* batch);
  // Stores the batch's rows and queues its files, unless the directory was
  // removed meanwhile.
  void FlushQueued(const CPublishDir* dir, QueueBatch* batch);
  // One file's cancel: its task, its share and its row.
  void CancelOne(const std::wstring& path, const CPublishDir* dir);
  // The same for a file a walk found, with its row among the walk's; the row
  // is deleted with the batch's others.
  void CancelFound(const CPublishItem& item, const std::wstring& path, const CPublishDir* dir, QueueBatch* batch);
  // Deletes the rows of the files the batch cancelled, unless the directory was removed meanwhile.
  void FlushRemoved(const CPublishDir* dir, QueueBatch* batch);
  // The file's share taken back from the P2P core while it is logged in.
  void Withdraw(bool queuedRow, const uint8_t fid[16]);
  void PublishFilesNow(const std::vector<std::wstring>& paths);
  // The directory is still published (a walk asked for before its removal
  // finds it gone).
  bool IsListed(const uint8_t dirId[16]) const;
  // File record for a path with its attributes from the file system.
  bool BuildRecord(const std::wstring& path, const CPublishDir* dir, CPublishItem* item) const;
  // The records of the entries a search finds in base, a directory of dir,
  // in the order found; files as their entries give them, until SetListedStates.
  void ListEntries(CDirSearch& search, const std::wstring& base, const CPublishDir& dir,
                   FileRecordList* list, bool unpublishedOnly);
  // Each file listed from first on as its row (published), its queued task
  // or its entry gives it; with unpublishedOnly the published ones go.
  void SetListedStates(FileRecordList* list, size_t first, const StoredFiles& rows, bool unpublishedOnly);

  mutable CLock dirsLock_;
  std::vector<CPublishDir> dirs_;
  // Held while a walk stores rows and queues files, and while a removal takes
  // its directory out: rows are never stored into a table being dropped.
  CLock storeLock_;
  CWalkQueue walks_;
  mutable CLock loadLock_;
  std::deque<CPublishDir> loadQueue_;
  CWorkerThread loader_;
  std::atomic<bool> stopping_{false};

  IPublishQueue* queue_ = nullptr;
  IShareCore* core_ = nullptr;
  IFtpShares* ftp_ = nullptr;
  void (*loaderDone_)() = nullptr;
};

// The server's publish manager.
CPublishManager& PublishManager();

// true when the file's row exists in the database and is of a published file
// (filling the record from it).
bool IsFileRecorded(CPublishItem* item);
