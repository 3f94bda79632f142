// Collecting the export lines of command 49 and answering it.
#include "server/links/link_export.h"

#include <windows.h>

#include <cstring>
#include <memory>

#include "foundation/log/server_logs.h"
#include "foundation/util/code_pages.h"
#include "foundation/util/dir_search.h"
#include "foundation/util/file_ops.h"
#include "foundation/util/path_ops.h"
#include "foundation/util/wide_text.h"
#include "server/control/control_reply.h"
#include "server/db/published_db.h"
#include "server/links/codec/link_text.h"
#include "server/links/links.h"
#include "server/publish/publish_manager.h"

namespace {
bool IsDir(const std::wstring& p) {
  const DWORD a = GetFileAttributesW(p.c_str());
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

// The rows of the published directories one export meets, each directory's
// read once (a file's row was a statement a file), beside the search of the
// first of its directories the walk enters.
class ExportRows {
 public:
  // Starts reading the directory's rows, unless they are read or being read.
  DirFilesReader& Start(const CPublishDir& dir) {
    for (const std::unique_ptr<DirFilesReader>& r : readers_)
      if (std::memcmp(r->DirId(), dir.dirId, 16) == 0) return *r;
    readers_.push_back(std::make_unique<DirFilesReader>(dir.dirId));
    return *readers_.back();
  }
  const StoredFiles& Of(const CPublishDir& dir) { return Start(dir).Rows(); }

 private:
  std::vector<std::unique_ptr<DirFilesReader>> readers_;
};

// A file of the walk; covering is its published directory when known.
void ExportFile(const std::wstring& path, const CPublishDir* covering, const ExportOptions& options, ExportRows* rows,
                std::vector<std::wstring>* lines) {
  if (path.empty()) return;
  CPublishDir dir;
  if (covering == nullptr) {
    if (!PublishManager().FindDir(path, &dir)) return;
    covering = &dir;
  }
  if (options.linkKind == 0) {
    AddPathLink(path, options, lines);
    return;
  }
  CPublishItem item;
  std::memset(&item, 0, sizeof item);
  if (!SetRecordPath(item.fileName, AsU16(path).data(), path.size())) return;
  std::memcpy(item.dirId, covering->dirId, 16);
  MakePathRecordId(path, item.id);
  const StoredFile* row = rows->Of(*covering).Find(item.id);
  if (row == nullptr || IsQueuedRow(*row)) return;  // a queued file has no link yet
  ApplyStoredFile(*row, &item);
  AddRecordLink(item, options, lines);
}

void ExportDir(const std::wstring& path, const ExportOptions& options, ExportRows* rows,
               std::vector<std::wstring>* lines) {
  // Published directories do not lie in one another: what covers the
  // directory covers every file in it. A file of a directory that none
  // covers is looked up on its own, as a file's own path may be published.
  CPublishDir dir;
  const bool covered = PublishManager().FindDir(path, &dir);
  if (covered && options.linkKind != 0) rows->Start(dir);
  CDirSearch search(DirEntryPath(path, L"*"));  // beside the links made of its entries
  const std::wstring prefix = DirEntryPath(path, L"");  // the directory's path with its "\\"
  std::wstring child;
  for (const WIN32_FIND_DATAW* entry; (entry = search.Next()) != nullptr;) {
    if (IsDotEntry(*entry) || (entry->dwFileAttributes & FILE_ATTRIBUTE_HIDDEN)) continue;
    child.assign(prefix).append(entry->cFileName);  // DirEntryPath, without a string an entry
    if (entry->dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      // Links and junctions are left alone, as the publish scans do.
      if (!(entry->dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) ExportDir(child, options, rows, lines);
    } else if (FileSizeOf(*entry) != 0) {
      ExportFile(child, covered ? &dir : nullptr, options, rows, lines);
    }
  }
}
}  // namespace

void ExportDirLinks(const std::wstring& path, const ExportOptions& options, std::vector<std::wstring>* lines) {
  if (path.empty()) return;
  ExportRows rows;
  if (!IsDir(path)) {
    ExportFile(path, nullptr, options, &rows, lines);
    return;
  }
  ExportDir(path, options, &rows, lines);
}

void ExportFileLinks(const std::wstring& path, const ExportOptions& options, std::vector<std::wstring>* lines) {
  ExportRows rows;
  ExportFile(path, nullptr, options, &rows, lines);
}

void AddPathLink(const std::wstring& path, const ExportOptions& options, std::vector<std::wstring>* lines) {
  if (path.empty() || !IsPublishableFile(path)) return;
  if (!PassesPathFilter(options, AsU16(path))) return;
  lines->push_back(MakeFtpLink(path.c_str()));
}

void AddRecordLink(const CPublishItem& item, const ExportOptions& options, std::vector<std::wstring>* lines) {
  const std::u16string path = RecordPathText(item.fileName);  // once for the filter and the link
  if (!PassesRecordFilter(options, uint64_t(item.pubTime), path)) return;
  lines->push_back(ToWide(MakeVxhdLinkText(uint64_t(item.fileSize), item.fid, path, options.parentNaming)));
}

void OnExportURL(CStreamReader& request, CByteBuffer* reply) {
  uint8_t bytes[sizeof(ExportRequest)];
  request.ReadBytes(bytes, sizeof bytes);
  const ExportOptions options = ParseExportRequest(bytes, sizeof bytes);
  const std::wstring path = ToWide(options.path);
  WriteLog(&g_MainLog, 1, "CMD - ExportURL - %s", Utf16ToGbk(path).c_str());
  if (path.empty() || !PathExists(path.c_str())) {
    Reply(reply, ControlStatus::NotFound);
    return;
  }
  std::vector<std::wstring> wide;
  ExportDirLinks(path, options, &wide);
  if (wide.empty()) {
    Reply(reply, ControlStatus::Ok);
    return;
  }
  std::vector<std::u16string> lines;
  for (const std::wstring& w : wide) lines.emplace_back(AsU16(w));
  const std::u16string text = JoinExportLines(std::move(lines), options.sort);
  ReplyRecords(reply, ControlStatus::Ok, text.data(), text.size());  // u32 c, then the c units
}
