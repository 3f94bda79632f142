// The peer list: its columns, loading and cells.
#include "ui/peer_lists/user_dlg.h"

#include "foundation/util/wide_text.h"
#include "ui/client/control_client.h"
#include "ui/peer_lists/codec/peer_rows.h"
#include "ui/peer_lists/list_helpers.h"

namespace {

// The upload list's styles without one-click activation; the assert pins their value.
constexpr DWORD kListStyles = LVS_EX_GRIDLINES | LVS_EX_FULLROWSELECT | LVS_EX_DOUBLEBUFFER;  // 0x10021
static_assert(kListStyles == 0x10021);

const ListColumn kColumns[kUserColumns] = {
    {IDS_COL_PEER_ID, 180},    {IDS_COL_ADDRESS, 80},    {IDS_COL_TRANSPORT, 80},  {IDS_COL_VERSION, 80},
    {IDS_COL_FID, 80},         {IDS_COL_FILE, 80},       {IDS_COL_SEND_SPEED, 80}, {IDS_COL_SENT, 80},
    {IDS_COL_REQUESTS, 80},    {IDS_COL_CACHE_HITS, 80}, {IDS_COL_HIT_RATE, 80},   {IDS_COL_DISK_READS, 80},
    {IDS_COL_CACHE_READS, 80}, {IDS_COL_CACHE_USE, 80},  {IDS_COL_NAT, 80}};

}  // namespace

CUserDlg::CUserDlg()
    : CRecordListPage(IDD_USERDLG, IDC_USER_LIST, kUserCopyColumns, kUserListTimer, FailedRefresh::kBlankRows) {}

BOOL CUserDlg::OnInitDialog() {
  StartList(kListStyles);
  InsertListColumns(list_, kColumns, kUserColumns);
  // Without LVS_SHAREIMAGELISTS the list destroys the images with itself.
  list_.SetImageList(LoadListImages());
  // Loaded once without giving the list its rows: they appear at the first tick.
  LoadRecords();
  StartTimer(kUserListPeriodMs);
  return TRUE;
}

// On success the whole reply replaces received_, with no filtering, unlike the upload page. On
// failure received_ keeps its previous contents.
bool CUserDlg::LoadRecords() {
  std::vector<UserRecord> loaded;
  if (GetUserList(loaded) != 1) return false;
  received_ = std::move(loaded);
  return true;
}

// Empties both the reply copy and the rows shown.
void CUserDlg::ClearRecords() {
  received_.clear();
  records_.clear();
}

// `row` indexes records_, the sorted rows, and is not range-checked here.
std::wstring CUserDlg::CellText(size_t row, int column) const {
  return ToWide(UserCellText(records_[row], column, ansi_));
}

void CUserDlg::SortRecords() {
  // The sort works on a copy, so received_ stays in reply order.
  records_ = received_;
  SortRows(records_, sort_, CompareUserRecords);
}

std::string CUserDlg::RecordPath(size_t row) const { return UserRecordPath(records_[row]); }
