// The shared part of the peer and upload pages.
#include "ui/peer_lists/record_list_page.h"

#include "foundation/util/code_pages.h"
#include "foundation/util/desktop_ops.h"
#include "foundation/util/wide_text.h"
#include "ui/peer_lists/codec/peer_rows.h"
#include "ui/peer_lists/list_helpers.h"
#include "ui/res/resource.h"

// The same template id builds the dialog and keys its layout.
CRecordListPage::CRecordListPage(int templateId, int listId, int copyColumns, UINT_PTR timerId,
                                 FailedRefresh onFailure)
    : CModelessDialog(templateId),
      layout_(templateId),
      listId_(listId),
      copyColumns_(copyColumns),
      timerId_(timerId),
      onFailure_(onFailure) {}

// The layout has to be started on the dialog's window before the list can be anchored to all four
// sides.
void CRecordListPage::StartList(DWORD extendedStyles) {
  layout_.Start(hwnd_);
  layout_.Add(listId_, kAnchorAll);
  // The code page is read once here and then used to turn each record's narrow path into a wide
  // folder name.
  ansi_ = AnsiCodePage();
  list_.Attach(Item(listId_));
  list_.SetExtendedStyle(extendedStyles);
}

void CRecordListPage::ShowRecords() {
  // Sorting comes before the row count is set, so any cells the list asks for afterwards already
  // come in sort order.
  SortRecords();
  list_.SetRowCount(RecordCount());
}

void CRecordListPage::RefreshList(bool evenHidden) {
  // Timer ticks take the default, so a hidden page sends no request.
  if (!evenHidden && !IsVisible()) return;
  if (LoadRecords()) {
    ShowRecords();
    OnRecordsShown();
  } else if (onFailure_ == FailedRefresh::kBlankRows) {
    // The row count stays; a row beyond the records shows no text.
    ClearRecords();
    // The row count is unchanged, so the list has to be told to repaint before its rows show
    // blank.
    list_.Invalidate();
  }
}

void CRecordListPage::StartTimer(UINT periodMs) {
  // A second call does nothing once the timer is set; if SetTimer fails it returns 0, so a later
  // call tries again.
  if (timer_ == 0) timer_ = ::SetTimer(hwnd_, timerId_, periodMs, nullptr);
}

bool CRecordListPage::OnTimer(UINT_PTR id) {
  // Ids of other timers return false and are not handled here.
  if (id != timerId_) return false;
  RefreshList();
  return true;
}

bool CRecordListPage::OnSize(UINT /*type*/, int width, int height) {
  layout_.OnSize(width, height);
  return true;
}

bool CRecordListPage::OnNotify(int id, NMHDR* header, LRESULT& result) {
  if (id != listId_) return false;
  switch (header->code) {
    case LVN_GETDISPINFOW: {
      auto* info = reinterpret_cast<NMLVDISPINFOW*>(header);
      const int row = info->item.iItem;
      // A row beyond the records gives nothing.
      std::wstring text;
      // Rows can outnumber the records after a kBlankRows failure, so out-of-range rows get the
      // empty text.
      if (row >= 0 && static_cast<size_t>(row) < RecordCount()) text = CellText(static_cast<size_t>(row), info->item.iSubItem);
      // FillDispInfo is called even for empty text so that the list's buffer is always terminated.
      FillDispInfo(info, text);
      return true;
    }
    case LVN_COLUMNCLICK:
      // The sort records the clicked column, and ShowRecords re-sorts and resets the row count,
      // which also redraws the list.
      sort_.Click(reinterpret_cast<NMLISTVIEW*>(header)->iSubItem);
      ShowRecords();
      return true;
    default:
      result = 0;
      return false;
  }
}

bool CRecordListPage::OnMessage(UINT message, WPARAM /*w*/, LPARAM l, LRESULT& /*result*/) {
  if (message != WM_CONTEXTMENU) return false;
  // The halves are cast to short so that negative screen coordinates keep their sign.
  OnContextMenu(POINT{static_cast<short>(LOWORD(l)), static_cast<short>(HIWORD(l))});
  return true;
}

void CRecordListPage::OnContextMenu(POINT screen) {
  // 0, meaning no menu or no choice, falls through to default.
  switch (TrackCopyOpenMenu(hwnd_, list_, screen)) {
    case ID_LIST_COPY:
      // Only the page's first copyColumns_ columns are copied, for example 3 on the upload page.
      CopyTextToClipboard(hwnd_, SelectedRowsText(list_, copyColumns_));
      break;
    case ID_LIST_OPEN_FOLDER: {
      // NextSelected(-1) gives the first selected row; it is checked against RecordCount because
      // the records may have been cleared.
      const int row = list_.NextSelected(-1);
      if (row >= 0 && static_cast<size_t>(row) < RecordCount()) {
        // The row's narrow path is converted with the page's code page and cut to its folder;
        // OpenFolder quietly ignores anything that is not an existing directory.
        OpenFolder(hwnd_, ToWide(FolderOfAnsiPath(RecordPath(static_cast<size_t>(row)), ansi_)));
      }
      break;
    }
    default:
      break;
  }
}
