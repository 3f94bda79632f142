// The publish manager: directory list, scans, cancel and listing; the
// start-up loader is in startup_loader.cpp.
#include "server/publish/publish_manager.h"

#include <cstring>
#include <memory>

#include "foundation/log/server_logs.h"
#include "foundation/util/code_pages.h"
#include "foundation/util/dir_search.h"
#include "foundation/text/hex_text.h"
#include "foundation/util/path_ops.h"
#include "foundation/util/wide_text.h"
#include "foundation/util/file_ops.h"
#include "server/db/published_db.h"
#include "server/publish/file_record.h"

namespace {
const char16_t* U16(const std::wstring& s) { return reinterpret_cast<const char16_t*>(s.c_str()); }
std::wstring PathOf(const void* field) { return ToWide(RecordPathText(field)); }

bool EqualNoCase(const wchar_t* a, const wchar_t* b, size_t n) {
  return n == 0 || CompareStringOrdinal(a, static_cast<int>(n), b, static_cast<int>(n), TRUE) == CSTR_EQUAL;
}

// true when dir covers path: equal, or a prefix that ends at a path separator.
bool Covers(const std::wstring& dirPath, const std::wstring& path) {
  const std::wstring dir = DirPathForm(dirPath);  // a row stored with a trailing "\" covers its files too
  if (dir.empty() || path.size() < dir.size() || !EqualNoCase(dir.c_str(), path.c_str(), dir.size())) return false;
  return path.size() == dir.size() || dir.back() == L'\\' || path[dir.size()] == L'\\';
}


// Search pattern of a scan and the directory its entries lie in, in the
// directory's kept form (a root keeps its backslash, or FindDir misses it).
void Pattern(const std::wstring& path, std::wstring* pattern, std::wstring* base) {
  if (path.find(L"\\*") != std::wstring::npos) {
    *pattern = path;
    *base = DirPathForm(path.substr(0, path.rfind(L'\\')));
  } else {
    *base = DirPathForm(path);
    *pattern = DirEntryPath(*base, L"*");
  }
}

bool IsDirectoryPath(const std::wstring& p) { return !p.empty() && IsDirectory(p.c_str()); }

void LogPathTooLong(const char* where, const std::wstring& path) {
  WriteLog(&g_MainLog, 3, "%s - path too long - %s", where, Utf16ToGbk(path).c_str());
}
}  // namespace

CPublishManager& PublishManager() {
  static CPublishManager manager;
  return manager;
}

// A queued file gets a row without a file id (IsQueuedRow): a restart
// finishes what a stop cut short, and a cancel, which deletes the row, stays one.
bool IsFileRecorded(CPublishItem* item) { return QueryFile(item) && !IsQueuedRow(*item); }

CPublishManager::CPublishManager() = default;

CPublishManager::~CPublishManager() {
  // The loader is stopped by UnInit at shutdown; a process that ends without
  // it leaves the handles to the system.
}

bool CPublishManager::FindDir(const std::wstring& path, CPublishDir* dir) const {
  if (path.empty()) return false;
  CLockGuard lock(dirsLock_);
  for (const CPublishDir& d : dirs_) {
    if (Covers(PathOf(d.path), path)) {
      if (dir) *dir = d;
      return true;
    }
  }
  return false;
}

bool CPublishManager::OverlapsPublished(const std::wstring& path) const {
  if (path.empty()) return false;
  CLockGuard lock(dirsLock_);
  for (const CPublishDir& d : dirs_) {
    const std::wstring p = PathOf(d.path);
    if (Covers(p, path) || Covers(path, p)) return true;
  }
  return false;
}

std::vector<CPublishDir> CPublishManager::Dirs() const {
  CLockGuard lock(dirsLock_);
  return dirs_;
}

bool CPublishManager::BuildRecord(const std::wstring& path, const CPublishDir* dir, CPublishItem* item) const {
  if (!FillFileRecord(item, dir, path)) return false;
  item->state = kPublishNone;
  return true;
}

AddDirResult CPublishManager::AddDirEx(const std::wstring& given, int pubAll) {
  // Kept in one form, so that its files, its listing and its id agree.
  const std::wstring path = DirPathForm(given);
  if (path.empty()) return AddDirResult::kBadPath;
  CPublishDir dir;
  std::memset(&dir, 0, sizeof dir);
  if (!SetRecordPath(dir.path, U16(path), path.size())) {
    LogPathTooLong("AddDir", path);
    return AddDirResult::kBadPath;
  }
  MakePathRecordId(path, dir.dirId);
  dir.pubAll = pubAll ? 1 : 0;
  {
    // Checked and appended under one lock, so two adds cannot both pass the check.
    CLockGuard lock(dirsLock_);
    for (const CPublishDir& d : dirs_) {
      const std::wstring p = PathOf(d.path);
      if (Covers(p, path) || Covers(path, p)) {
        WriteLog(&g_MainLog, 1, "AddDir - overlaps published %s", Utf16ToGbk(p).c_str());
        return AddDirResult::kOverlaps;
      }
    }
    // Kept only once it is stored, so that what is listed is what a restart loads.
    if (!SaveDir(dir, path.c_str(), dir.pubAll)) {
      WriteLog(&g_MainLog, 3, "AddDir - SaveDir failed - %s", Utf16ToGbk(path).c_str());
      return AddDirResult::kNotStored;
    }
    dirs_.push_back(dir);
  }
  if (dir.pubAll) PublishPath(path, &dir);
  if (ftp_) ftp_->AddShare(path);
  return AddDirResult::kAdded;
}

void CPublishManager::RemoveDir(const std::wstring& given) {
  const std::wstring path = DirPathForm(given);
  if (path.empty()) return;
  CPublishDir dir;
  bool found = false;
  {
    CLockGuard lock(dirsLock_);
    for (const CPublishDir& d : dirs_) {
      const std::wstring p = DirPathForm(PathOf(d.path));
      if (p.size() == path.size() && EqualNoCase(p.c_str(), path.c_str(), p.size())) {
        dir = d;
        found = true;
        break;
      }
    }
  }
  if (!found) return;
  const std::wstring dirPath = PathOf(dir.path);
  if (ftp_) ftp_->RemoveShare(dirPath);
  ::RemoveDir(dirPath.c_str());
  WriteLog(&g_MainLog, 1, "cancel published file %s", Utf16ToGbk(dirPath).c_str());
  auto batch = std::make_shared<QueueBatch>();
  {
    // Out of the list under the store lock, and its tasks cancelled, before
    // the table goes: a walk asked for before stores nothing into it, and a
    // file being published takes its share and row back itself.
    CLockGuard store(storeLock_);
    {
      CLockGuard lock(dirsLock_);
      for (auto it = dirs_.begin(); it != dirs_.end(); ++it) {
        if (std::memcmp(it->dirId, dir.dirId, 16) == 0) {
          dirs_.erase(it);
          break;
        }
      }
    }
    if (queue_) queue_->CancelDir(dir.dirId);
    // The rows read once; the table goes whole, not a statement a file.
    batch->rowsRead = ReadDirFiles(dir.dirId, &batch->stored) != 0;
    if (batch->rowsRead) {
      DropTable(DirTableName(dir.dirId).c_str());
      WriteLog(&g_MainLog, 1, "delete from database");
    }
  }
  batch->removal = true;
  if (batch->rowsRead && batch->stored.Size() == 0) return;
  // The shares of its stored files are withdrawn by a walk over its files;
  // rows that could not be read at once are looked up one by one, and the
  // table goes after them.
  walks_.Queue([this, dirPath, dir, batch] {
    ScanTree(dirPath, kScanCancel, &dir, batch.get());
    CLockGuard store(storeLock_);
    if (!batch->rowsRead && !IsListed(dir.dirId)) {  // not published again meanwhile
      DropTable(DirTableName(dir.dirId).c_str());
      WriteLog(&g_MainLog, 1, "delete from database");
    }
  });
}

bool CPublishManager::IsListed(const uint8_t dirId[16]) const {
  CLockGuard lock(dirsLock_);
  for (const CPublishDir& d : dirs_)
    if (std::memcmp(d.dirId, dirId, 16) == 0) return true;
  return false;
}

void CPublishManager::PublishPath(const std::wstring& path, const CPublishDir* dir) {
  if (path.empty()) return;
  // A path that is not there would otherwise become a directory of its own below.
  if (GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES) {
    WriteLog(&g_MainLog, 1, "PublishPath - No exist - %s", Utf16ToGbk(path).c_str());
    return;
  }
  CPublishDir covering;
  if (dir == nullptr) {
    if (!FindDir(path, &covering)) {
      // A directory outside every published one becomes one; a file cannot:
      // it would be listed, shared and stored as a directory.
      if (IsDirectoryPath(path))
        AddDir(path, 1);
      else
        WriteLog(&g_MainLog, 1, "PublishPath - not in a published directory - %s", Utf16ToGbk(path).c_str());
      return;
    }
    dir = &covering;
  }
  const CPublishDir d = *dir;
  if (IsDirectoryPath(path)) {
    walks_.Queue([this, path, d] {
      if (IsListed(d.dirId)) ScanDir(path, kScanPublish, &d);
    });
    return;
  }
  walks_.RunOrQueue([this, path, d] {
    CLockGuard store(storeLock_);
    if (IsListed(d.dirId)) QueueFile(path, &d);
  });
}

bool CPublishManager::NeedsPublish(const CPublishItem& item, bool stored, bool queuedRow, int64_t size,
                                   int64_t written) const {
  if (stored && !queuedRow && size == item.fileSize && written == item.lastModTime) return false;  // unchanged
  return item.fileSize > 0 && queue_ != nullptr;
}

void CPublishManager::QueueFile(const std::wstring& path, const CPublishDir* dir) {
  CPublishItem item;
  if (dir == nullptr) return;
  if (!BuildRecord(path, dir, &item)) {
    LogPathTooLong("PublishPath", path);
    return;
  }
  CPublishItem row = item;
  const bool stored = QueryFile(&row);
  if (!NeedsPublish(item, stored, IsQueuedRow(row), row.fileSize, row.lastModTime)) return;
  // The queue lives in memory: the row is what a restart finishes the publish from.
  if (!stored && !SaveFile(item))
    WriteLog(&g_MainLog, 3, "PublishPath - queued file not stored - %s", Utf16ToGbk(path).c_str());
  if (!Stopping()) queue_->AddTask(*dir, path);
}

bool CPublishManager::LookUp(const QueueBatch& batch, const CPublishItem& item, CPublishItem* row) const {
  *row = item;
  if (!batch.rowsRead) return QueryFile(row);
  const StoredFile* stored = batch.stored.Find(item.id);
  if (stored != nullptr) ApplyStoredFile(*stored, row);
  return stored != nullptr;
}

void CPublishManager::QueueFound(const CPublishItem& item, const std::wstring& path, const CPublishDir* dir,
                                 QueueBatch* batch) {
  CPublishItem row;
  const bool stored = LookUp(*batch, item, &row);
  if (!NeedsPublish(item, stored, IsQueuedRow(row), row.fileSize, row.lastModTime)) return;
  if (!stored) batch->rows.push_back(item);
  batch->paths.push_back(path);
  // Stored and queued as the walk goes: a stop keeps what was found, and
  // publishing starts before the walk ends.
  if (batch->paths.size() >= kFilesPerFlush) FlushQueued(dir, batch);
}

void CPublishManager::FlushQueued(const CPublishDir* dir, QueueBatch* batch) {
  CLockGuard store(storeLock_);
  if (IsListed(dir->dirId)) {
    if (!batch->rows.empty() && !SaveQueuedFiles(batch->rows))
      WriteLog(&g_MainLog, 3, "PublishPath - %u queued files not stored", unsigned(batch->rows.size()));
    // Once the server stops nothing more is queued; the rows let the next start publish these.
    if (!Stopping())
      for (const std::wstring& p : batch->paths) queue_->AddTask(*dir, p);
  }
  batch->rows.clear();
  batch->paths.clear();
}

void CPublishManager::ScanDir(const std::wstring& path, int action, const CPublishDir* dir) {
  QueueBatch batch;
  // The directory's rows in one statement; each file found is looked up
  // among them (one by one when they could not be read).
  if (dir != nullptr) batch.rowsRead = ReadDirFiles(dir->dirId, &batch.stored) != 0;
  ScanTree(path, action, dir, &batch);
  // Also after a stop cut the scan short: the rows stored let a restart finish these.
  if (!batch.paths.empty()) FlushQueued(dir, &batch);
  if (!batch.removed.empty()) FlushRemoved(dir, &batch);
}

void CPublishManager::PublishFiles(const std::vector<std::wstring>& paths) {
  if (!paths.empty()) walks_.Queue([this, paths] { PublishFilesNow(paths); });
}

void CPublishManager::PublishFilesNow(const std::vector<std::wstring>& paths) {
  QueueBatch batch;
  CPublishDir dir;
  std::wstring dirPath;  // of dir; empty before the first file
  for (const std::wstring& path : paths) {
    if (walks_.PastGrace()) break;
    // Directories do not overlap: one that covers the last file and this one
    // is the one FindDir gives, without a look at every other directory.
    if (dirPath.empty() || !Covers(dirPath, path)) {
      CPublishDir covering;
      if (!FindDir(path, &covering)) continue;
      if (!batch.paths.empty()) FlushQueued(&dir, &batch);
      dir = covering;
      dirPath = PathOf(dir.path);
      batch.rowsRead = ReadDirFiles(dir.dirId, &batch.stored) != 0;
    }
    CPublishItem item;
    if (!BuildRecord(path, &dir, &item)) {
      LogPathTooLong("PublishPath", path);
      continue;
    }
    QueueFound(item, path, &dir, &batch);
  }
  if (!batch.paths.empty()) FlushQueued(&dir, &batch);
}

void CPublishManager::ScanTree(const std::wstring& path, int action, const CPublishDir* dir, QueueBatch* batch) {
  if (path.empty()) return;
  std::wstring pattern, base;
  Pattern(path, &pattern, &base);
  WIN32_FIND_DATAW fd;
  if (walks_.PastGrace()) return;
  HANDLE h = FindFirstFileW(pattern.c_str(), &fd);
  if (h == INVALID_HANDLE_VALUE) return;
  do {
    if (walks_.PastGrace()) break;  // a stop does not wait for a large directory
    if (IsDotEntry(fd) || (fd.dwFileAttributes & FILE_ATTRIBUTE_HIDDEN)) continue;
    const std::wstring full = DirEntryPath(base, fd.cFileName);
    // Junctions and links may lead out of the published tree or round in a circle.
    if (fd.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
      WriteLog(&g_MainLog, 1, "ScanDir - skip reparse point - %s", Utf16ToGbk(full).c_str());
      continue;
    }
    if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      ScanTree(full, action, dir, batch);
      continue;
    }
    if (FileSizeOf(fd) == 0 || !IsPublishableFile(full)) continue;
    if (full.size() >= kRecordPathUnits) {
      LogPathTooLong("ScanDir", full);
      continue;
    }
    // The entry gives the size and time: no look at the file itself.
    CPublishItem item;
    FillEntryRecord(&item, dir, full, fd);
    item.state = kPublishNone;
    if (action == kScanPublish && dir != nullptr)
      QueueFound(item, full, dir, batch);
    else if (action == kScanCancel)
      CancelFound(item, full, dir, batch);
  } while (FindNextFileW(h, &fd));
  FindClose(h);
}

void CPublishManager::CancelFile(const std::wstring& path, const CPublishDir* dir) {
  if (path.empty()) return;
  CPublishDir covering;
  if (dir == nullptr && FindDir(path, &covering)) dir = &covering;
  const bool listed = dir != nullptr;
  const CPublishDir d = listed ? *dir : CPublishDir{};
  if (IsDirectoryPath(path)) {
    WriteLog(&g_MainLog, 1, "cancel published file %s", Utf16ToGbk(path).c_str());
    walks_.Queue([this, path, d, listed] {
      if (!listed || IsListed(d.dirId)) ScanDir(path, kScanCancel, listed ? &d : nullptr);
    });
    return;
  }
  walks_.RunOrQueue([this, path, d, listed] {
    CLockGuard store(storeLock_);
    CancelOne(path, listed && IsListed(d.dirId) ? &d : nullptr);
  });
}

void CPublishManager::CancelOne(const std::wstring& path, const CPublishDir* dir) {
  WriteLog(&g_MainLog, 1, "cancel published file %s", Utf16ToGbk(path).c_str());
  CPublishItem item;
  if (!BuildRecord(path, dir, &item)) {
    LogPathTooLong("CancelFile", path);
    return;
  }
  if (queue_) queue_->CancelTask(BytesToHex(item.id));
  if (dir == nullptr || !QueryFile(&item)) return;
  Withdraw(IsQueuedRow(item), item.fid);
  WriteLog(&g_MainLog, 1, "delete from database");
  RemoveFile(DirTableName(dir->dirId).c_str(), path.c_str());
}

void CPublishManager::CancelFound(const CPublishItem& item, const std::wstring& path, const CPublishDir* dir,
                                  QueueBatch* batch) {
  WriteLog(&g_MainLog, 1, "cancel published file %s", Utf16ToGbk(path).c_str());
  // A removal cancelled the directory's tasks already, and drops its table whole.
  if (queue_ && !batch->removal) queue_->CancelTask(BytesToHex(item.id));
  CPublishItem row;
  if (dir == nullptr || !LookUp(*batch, item, &row)) return;
  Withdraw(IsQueuedRow(row), row.fid);
  if (batch->removal) return;
  // Deleted a few hundred to a statement: a commit a file cost 3.7 ms under Wine.
  batch->removed.emplace_back();
  std::memcpy(batch->removed.back().data(), item.id, 16);
  if (batch->removed.size() >= kFilesPerFlush) FlushRemoved(dir, batch);
}

void CPublishManager::FlushRemoved(const CPublishDir* dir, QueueBatch* batch) {
  CLockGuard store(storeLock_);
  // A removal meanwhile dropped the rows with the table.
  if (IsListed(dir->dirId)) {
    WriteLog(&g_MainLog, 1, "delete from database");
    RemoveFilesById(dir->dirId, batch->removed);
  }
  batch->removed.clear();
}

void CPublishManager::Withdraw(bool queuedRow, const uint8_t fid[16]) {
  if (queuedRow || core_ == nullptr || !core_->IsLoggedIn()) return;  // a queued file has no share yet
  WriteLog(&g_MainLog, 1, "delete from p2p");
  core_->DeleteShare(fid);
}

int CPublishManager::ListDir(const std::wstring& path, FileRecordList* list, bool unpublishedOnly) {
  if (path.empty() || list == nullptr) return 0;
  std::wstring pattern, base;
  Pattern(path, &pattern, &base);
  CPublishDir dir;
  if (!FindDir(base, &dir)) return 0;
  // The files of the published directory itself, or of its whole tree, are
  // most of its table: it is read whole, in one statement, beside the search.
  // The few files of one of its sub-directories are looked up by ID once
  // found, not by reading every row of the tree.
  const std::wstring dirPath = DirPathForm(PathOf(dir.path));
  const bool whole =
      unpublishedOnly || (dirPath.size() == base.size() && EqualNoCase(dirPath.c_str(), base.c_str(), base.size()));
  std::unique_ptr<DirFilesReader> reader;
  if (whole) reader = std::make_unique<DirFilesReader>(dir.dirId);  // beside the search
  const size_t first = list->size();
  CDirSearch search(pattern);  // beside the records made of its entries
  if (!search.Opened()) return 0;
  // Room for a record a row, taken once rather than grown by copies.
  if (whole) list->reserve(first + reader->Rows().Size() + 16);
  ListEntries(search, base, dir, list, unpublishedOnly);
  StoredFiles some;
  if (!whole) {
    std::vector<const uint8_t*> ids;
    for (size_t i = first; i < list->size(); ++i)
      if (!((*list)[i].attributes & FILE_ATTRIBUTE_DIRECTORY)) ids.push_back((*list)[i].id);
    ReadFilesById(dir.dirId, ids, &some);
  }
  // No rows (none stored, or the database not open) lists every file as not published.
  SetListedStates(list, first, whole ? reader->Rows() : some, unpublishedOnly);
  return 1;
}

void CPublishManager::ListEntries(CDirSearch& search, const std::wstring& base, const CPublishDir& dir,
                                  FileRecordList* list, bool unpublishedOnly) {
  const std::wstring prefix = DirEntryPath(base, L"");  // the directory's path with its "\\"
  std::wstring full;
  for (const WIN32_FIND_DATAW* fd; (fd = search.Next()) != nullptr;) {
    if (Stopping()) break;
    if (IsDotEntry(*fd)) continue;
    full.assign(prefix).append(fd->cFileName);  // DirEntryPath, without a string an entry
    if (full.size() >= kRecordPathUnits) {
      LogPathTooLong("ListDir", full);
      continue;
    }
    CPublishItem item;
    if (fd->dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      if (unpublishedOnly) {
        if (fd->dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) continue;
        // Its files are of the same published directory, found among the same rows.
        std::wstring subPattern, subBase;
        Pattern(full, &subPattern, &subBase);
        CDirSearch sub(subPattern);
        if (sub.Opened()) ListEntries(sub, subBase, dir, list, true);
        continue;
      }
      FillEntryRecord(&item, &dir, full, *fd);
      item.state = kPublishNone;
      list->push_back(item);
      continue;
    }
    if (FileSizeOf(*fd) == 0 || !IsPublishableFile(full)) continue;
    FillEntryRecord(&item, &dir, full, *fd);
    item.state = kPublishNone;
    list->push_back(item);
  }
}

void CPublishManager::SetListedStates(FileRecordList* list, size_t first, const StoredFiles& rows,
                                      bool unpublishedOnly) {
  size_t kept = first;
  for (size_t i = first; i < list->size(); ++i) {
    CPublishItem& item = (*list)[i];
    if (!(item.attributes & FILE_ATTRIBUTE_DIRECTORY)) {  // a file, as its entry gave it
      const StoredFile* row = rows.Find(item.id);
      if (row != nullptr && !IsQueuedRow(*row)) {
        if (unpublishedOnly) continue;
        ApplyStoredFile(*row, &item);
        item.state = kPublishDone;
      } else if (queue_ && queue_->FindTask(BytesToHex(item.id), &item)) {
        // the publish task's own record, in its state
      } else if (row != nullptr) {
        item.state = kPublishWaiting;  // queued before a restart, queued again at the P2P login
      }
    }
    if (kept != i) (*list)[kept] = item;
    ++kept;
  }
  list->resize(kept);
}

void CPublishManager::BeginStop() {
  stopping_ = true;
  walks_.BeginStop(kWalkGraceMs);
  loader_.RequestStop();
}

void CPublishManager::UnInit() {
  WriteLog(&g_MainLog, 1, "UnInit - Database");
  BeginStop();
  // A walk ends at its next file; only a stuck system call keeps it longer.
  walks_.Stop(kWalkGraceMs, kWalkStopWaitMs, kStopLaterWaitMs,
              MainLogStopLines("UnInit - waiting for the walk thread to end",
                               "UnInit - the walk thread did not end in time; it is left running"));
  StopLoader();
  if (queue_) queue_->Stop();
  CLockGuard lock(dirsLock_);
  dirs_.clear();
}
