// What the file list does for the user: details and links of a file, moving
// between directories, publishing, cancelling, exporting, copying and its
// context menu.
#include <shlwapi.h>

#include "foundation/util/desktop_ops.h"
#include "foundation/util/wide_text.h"
#include "platform/wtl/menu.h"
#include "ui/app/res_string.h"
#include "ui/client/codec/control_codec.h"
#include "ui/client/control_client.h"
#include "ui/peer_lists/list_helpers.h"
#include "ui/publishing_tab/export_links.h"
#include "ui/publishing_tab/file_status_dlg.h"
#include "ui/client_settings/settings_cache.h"

// The path box is always filled from the row's record. Directories and files that are not yet
// published get empty FTP link, P2P link and FID boxes. A row with no record changes nothing, so
// the boxes keep the previous row's details.
void CFileStatusDlg::ShowDetails(int row) {
  const CPublishItem* shown = RowRecord(row);
  if (shown == nullptr) return;
  const CPublishItem& record = *shown;
  std::wstring path = ToWide(RecordPath(record));
  SetItemText(IDC_FILES_PATH, path);
  if (IsDirectoryRecord(record) || !IsPublished(record)) {
    for (int id : {IDC_FILES_FTP_LINK, IDC_FILES_P2P_LINK, IDC_FILES_FID}) SetItemText(id, L"");
    return;
  }
  SetItemText(IDC_FILES_FTP_LINK, BuildFtpLink(path));
  SetItemText(IDC_FILES_P2P_LINK, ToWide(FileP2pLink(record)));
  SetItemText(IDC_FILES_FID, ToWide(FidText(record)));
}

// Writes back to the shared settings cache: a password with an empty user turns the cached user
// into "anonymous" for this and every later link. An empty password leaves the user as it is. Each
// shared directory pair is packed to kPathUnits before FileFtpLink matches the path against the
// shares.
std::wstring CFileStatusDlg::BuildFtpLink(const std::wstring& path) const {
  SettingsCache& cache = Cache();
  if (!cache.ftpPassword.empty() && cache.ftpUser.empty()) cache.ftpUser = L"anonymous";
  FtpLinkSettings settings;
  settings.user = std::u16string(AsU16(cache.ftpUser));
  settings.password = std::u16string(AsU16(cache.ftpPassword));
  settings.host = std::u16string(AsU16(cache.ftpHost));
  settings.port = cache.ftpPort;
  for (const FtpShareDirEntry& entry : cache.ftpDirs) {
    settings.shares.push_back({PackedText(entry.first, kPathUnits), PackedText(entry.second, kPathUnits), entry.isHome});
  }
  return ToWide(FileFtpLink(AsU16(path), settings));
}

// Stops at the directory given to ShowDirectory, compared without case, and does nothing in the
// unpublished view, where shownPath_ is empty. PathRemoveFileSpecW drops the last component, so
// "D:\Video\New" becomes "D:\Video". The list moves there only if that path is an existing
// directory.
void CFileStatusDlg::GoUp() {
  if (shownPath_.empty() || lstrcmpiW(shownPath_.c_str(), topDir_.c_str()) == 0) return;
  wchar_t parent[MAX_PATH] = {};
  lstrcpynW(parent, shownPath_.c_str(), MAX_PATH);
  PathRemoveFileSpecW(parent);
  if (PathIsDirectoryW(parent)) RefreshPath(parent, true);
}

// On a double click, only rows naming an existing directory open it. File rows do nothing.
void CFileStatusDlg::OpenRow(int row) {
  if (shownPath_.empty()) return;  // the unpublished view lists no one directory
  std::wstring path = RowPath(row);
  if (PathIsDirectoryW(path.c_str())) RefreshPath(path, true);
}

void CFileStatusDlg::PublishAllListed() {
  // One request per file, each file once, in the list's order.
  for (size_t row = 0; row < rows_.Rows(); ++row) {
    // rows_.Record maps a list position to an index in records_, so requests follow the sorted
    // list order and not the server's order.
    const CPublishItem& record = records_[rows_.Record(row)];
    if (record.state < kPublishDone) PublishFile(ToWide(RecordPath(record)));
  }
}

// With several rows selected in the directory view, each selected record below kPublishDone is
// requested and its row is deselected.
void CFileStatusDlg::PublishSelected() {
  std::vector<int> selected = list_.SelectedRows();
  if (mode_ == kViewUnpublished || selected.empty()) {
    // "Publish all files" requests every listed file below state 8 whatever the selection.
    for (int row : selected) list_.Select(row, false);
    PublishAllListed();
    return;
  }
  for (int row : selected) {
    const CPublishItem* record = RowRecord(row);
    if (record != nullptr && record->state < kPublishDone) PublishFile(ToWide(RecordPath(*record)));
    list_.Select(row, false);
  }
}

// A row past the last load's records is ignored. Redrawing only this row makes the list ask for
// its cell texts again, including the state.
void CFileStatusDlg::CancelItem(int row) {
  if (RowRecord(row) == nullptr) return;
  CancelPublishFile(RowPath(row));
  list_.RedrawRows(row, row);
}

// With no selection, every row in the list is cancelled. Otherwise each selected row is cancelled
// and then deselected.
void CFileStatusDlg::OnCancelPublish() {
  std::vector<int> selected = list_.SelectedRows();
  if (selected.empty()) {
    int rows = list_.RowCount();
    for (int row = 0; row < rows; ++row) CancelItem(row);
    return;
  }
  for (int row : selected) {
    CancelItem(row);
    list_.Select(row, false);
  }
}

// Closing the export dialog without a choice sends nothing and leaves the selection as it is.
void CFileStatusDlg::ExportSelectedLinks() {
  ExportChoice choice;
  if (!RunExportDialog(::GetActiveWindow(), choice)) return;
  std::vector<int> selected = list_.SelectedRows();
  std::wstring text;
  // With no selection the export covers the shown directory. Otherwise there is one request per
  // selected row, and the replies are joined in selection order. The second argument of
  // ShowLinksInNotepad is true unless "export only" was chosen.
  if (selected.empty()) {
    text = RequestExportLinks(shownPath_, choice);
  } else {
    for (int row : selected) {
      if (const CPublishItem* record = RowRecord(row)) text += RequestExportLinks(ToWide(RecordPath(*record)), choice);
      list_.Select(row, false);
    }
  }
  ShowLinksInNotepad(text, choice.exportOnly == 0);
}

// Reads at most 1024 characters from the edit box. An empty box leaves the clipboard untouched.
void CFileStatusDlg::CopyEditText(int editId) {
  std::wstring text = ItemText(editId, 1024);
  if (!text.empty()) CopyTextToClipboard(hwnd_, text);
}

void CFileStatusDlg::OnContextMenu(POINT screen) {
  RECT listRect{};
  ::GetWindowRect(list_.Handle(), &listRect);
  // Shows the menu only when the list is visible, the click point lies inside the list's window
  // rectangle and at least one row is selected.
  if (!list_.IsVisible() || !::PtInRect(&listRect, screen) || list_.SelectedCount() < 1) return;
  wtl::CPopupMenu menu;
  menu.Append(ID_FILES_PUBLISH, LoadResString(IDS_PUBLISH_FILES));
  // The unpublished view offers only the publish entry. Cancel, export and open folder belong to
  // the directory view.
  if (mode_ != kViewUnpublished) {
    menu.AppendSeparator();
    menu.Append(ID_FILES_CANCEL, LoadResString(IDS_CANCEL_PUBLISH));
    menu.AppendSeparator();
    menu.Append(ID_FILES_EXPORT, LoadResString(IDS_EXPORT_LINK_ADDRESSES));
    menu.AppendSeparator();
    menu.Append(ID_FILES_OPEN_FOLDER, LoadResString(IDS_OPEN_FOLDER));
  }
  // Any other return value from Track, including dismissing the menu, runs nothing.
  switch (menu.Track(hwnd_, screen)) {
    case ID_FILES_PUBLISH:
      PublishSelected();
      break;
    case ID_FILES_CANCEL:
      OnCancelPublish();
      break;
    case ID_FILES_EXPORT:
      ExportSelectedLinks();
      break;
    case ID_FILES_OPEN_FOLDER:
      OpenFolder(hwnd_, shownPath_);
      break;
    default:
      break;
  }
}

bool CFileStatusDlg::OnCommand(int id, int code, HWND /*control*/) {
  // Only button clicks are handled. Other notifications go back to the default handling.
  if (code != BN_CLICKED) return false;
  switch (id) {
    case IDC_FILES_UP:
      GoUp();
      return true;
    case IDC_FILES_PUBLISH:
      PublishSelected();
      return true;
    case IDC_FILES_CANCEL:
      OnCancelPublish();
      return true;
    case IDC_FILES_EXPORT:
      ExportSelectedLinks();
      return true;
    case IDC_FILES_REFRESH:
      // Refresh reloads the same path, because changeTest is false, and only in the directory
      // view. In the unpublished view the button is consumed without a reload.
      if (mode_ == kViewDirectory) RefreshPath(shownPath_, false);
      return true;
    case IDC_FILES_FTP_COPY:
      CopyEditText(IDC_FILES_FTP_LINK);
      return true;
    case IDC_FILES_P2P_COPY:
      CopyEditText(IDC_FILES_P2P_LINK);
      return true;
    default:
      return false;
  }
}
