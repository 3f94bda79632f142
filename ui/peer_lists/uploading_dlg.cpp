// The upload list: its columns, the files being sent and their count.
#include "ui/peer_lists/uploading_dlg.h"

#include "foundation/util/wide_text.h"
#include "ui/app/res_string.h"
#include "ui/client/control_client.h"
#include "ui/peer_lists/codec/peer_rows.h"
#include "ui/peer_lists/list_helpers.h"

namespace {

constexpr DWORD kListStyles =
    LVS_EX_GRIDLINES | LVS_EX_FULLROWSELECT | LVS_EX_ONECLICKACTIVATE | LVS_EX_DOUBLEBUFFER;  // 0x10061
// Pins the combined value of the four extended styles.
static_assert(kListStyles == 0x10061);

const ListColumn kColumns[kUploadColumns] = {{IDS_COL_FID, 80},            {IDS_COL_NAME, 180},
                                             {IDS_COL_SIZE, 80},           {IDS_COL_HANDSHAKES, 80},
                                             {IDS_COL_BLOCK_REQUESTS, 80}, {IDS_COL_UPLOADED, 80},
                                             {IDS_COL_UPLOAD_SPEED, 80}};

}  // namespace

CUploadingDlg::CUploadingDlg()
    : CRecordListPage(IDD_UPLOADINGDLG, IDC_UPLOAD_LIST, kUploadCopyColumns, kUploadListTimer,
                      FailedRefresh::kKeepRows) {}

// The count label is anchored to stretch with the dialog. Removing LVS_SINGLESEL allows several
// rows to be selected. RefreshList(true) fills the rows at once, before the first timer tick.
BOOL CUploadingDlg::OnInitDialog() {
  StartList(kListStyles);
  layout_.Add(IDC_UPLOAD_COUNT, kAnchorLeft | kAnchorRight);
  list_.ModifyStyle(LVS_SINGLESEL, 0);
  ShowCount();
  InsertListColumns(list_, kColumns, kUploadColumns);
  RefreshList(true);
  StartTimer(kUploadListPeriodMs);
  return TRUE;
}

// A reply other than 1 returns false and leaves received_ untouched. On success received_ holds
// only the records IsUploading accepts, in reply order; the shown rows are rebuilt later by
// SortRecords.
bool CUploadingDlg::LoadRecords() {
  std::vector<UploadRecord> loaded;
  if (GetUploadingList(loaded) != 1) return false;  // the rows stay as they were
  received_.clear();
  for (const UploadRecord& record : loaded) {
    if (IsUploading(record)) received_.push_back(record);
  }
  return true;
}

void CUploadingDlg::ClearRecords() {
  received_.clear();
  records_.clear();
}

void CUploadingDlg::ShowCount() {
  // Shows the resource text, a colon and the number of rows shown, for example "...:3".
  SetItemText(IDC_UPLOAD_COUNT, LoadResString(IDS_UPLOADING_FILES) + L":" + std::to_wstring(records_.size()));
}

std::wstring CUploadingDlg::CellText(size_t row, int column) const {
  return ToWide(UploadCellText(records_[row], column, ansi_));
}

void CUploadingDlg::SortRecords() {
  // Sorting a copy keeps received_ in reply order for the next sort.
  records_ = received_;
  SortRows(records_, sort_, CompareUploadRecords);
}

std::string CUploadingDlg::RecordPath(size_t row) const { return UploadRecordPath(records_[row]); }
