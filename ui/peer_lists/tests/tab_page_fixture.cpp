// The tab pages' fixture: host window, message-box watcher, list helpers.
#include "ui/peer_lists/tests/tab_page_fixture.h"

#include <cstring>
#include <set>

#include "platform/wtl/list_view.h"
#include "platform/wtl/menu.h"
#include "platform/wtl/module.h"
#include "ui/client/control_client.h"
#include "ui/layout/dialog_layout.h"
#include "ui/client_settings/settings_cache.h"

namespace {

// Boxes the watcher has closed, as (caption, text), in the order it found them. TakeBoxes hands
// them over and empties the list, and TearDown fails the test if any are left.
std::vector<std::pair<std::wstring, std::wstring>> g_boxes;  // caption, text
// Boxes already answered with IDOK. A box stays visible until it handles the posted command, so a
// later tick may find it again; insert().second is false then, and the box is recorded only once.
std::set<HWND> g_closing;  // closed already, going away

// Builds a list reply: a 4-byte count in host byte order, then each record's raw bytes, wrapped as
// a status-200 reply. A negative `promised` writes the real count; any other value is written as
// given. Example: two records with promised -1 give count 2; the same records with promised 5 give
// count 5 and still only two records' bytes.
template <class Record>
std::vector<uint8_t> ListReply(const std::vector<Record>& records, int64_t promised) {
  const uint32_t n = static_cast<uint32_t>(promised < 0 ? static_cast<int64_t>(records.size()) : promised);
  std::vector<uint8_t> payload(4);
  std::memcpy(payload.data(), &n, 4);
  for (const Record& r : records) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(&r);
    payload.insert(payload.end(), bytes, bytes + sizeof r);
  }
  return StatusReply(200, payload);
}

// Called for each top-level window of the test thread, and always returns TRUE so the enumeration
// covers them all.
BOOL CALLBACK CloseBox(HWND window, LPARAM) {
  wchar_t cls[16] = {}, title[64] = {};
  GetClassNameW(window, cls, 16);
  GetWindowTextW(window, title, 64);
  // The program's boxes: captioned with its name, or without a caption.
  const bool ours = wcscmp(title, L"OrchardUI") == 0 || title[0] == L'\0';
  // "#32770" is the dialog class that message boxes use. The 16-unit class buffer is enough to
  // hold it whole.
  if (IsWindowVisible(window) && wcscmp(cls, L"#32770") == 0 && ours && g_closing.insert(window).second) {
    g_boxes.emplace_back(title, MessageBoxText(window));
    // The IDOK is posted, not sent, so the box closes from its own message loop after the
    // enumeration has returned.
    PostMessageW(window, WM_COMMAND, IDOK, 0);
  }
  return TRUE;
}

}  // namespace

std::vector<uint8_t> UserListReply(const std::vector<UserRecord>& records, int64_t promised) {
  return ListReply(records, promised);
}

std::vector<uint8_t> UploadListReply(const std::vector<UploadRecord>& records, int64_t promised) {
  return ListReply(records, promised);
}

// A thread timer, with no window, so any message loop on this thread dispatches it. That includes
// the modal loop of a box opened by the code under test, which is how such a box gets closed and
// recorded instead of blocking the test.
void CALLBACK TabPageTest::WatchBoxes(HWND, UINT, UINT_PTR, DWORD) {
  EnumThreadWindows(GetCurrentThreadId(), CloseBox, 0);
}

// Reset order: the client base first; common controls registered before any page is created; then
// the settings cache, connection state, server info and menu record; menus go to RecordMenu; and
// the box lists are emptied before the watcher starts.
void TabPageTest::SetUp() {
  ClientTest::SetUp();
  INITCOMMONCONTROLSEX controls{sizeof controls, ICC_BAR_CLASSES | ICC_TAB_CLASSES | ICC_LISTVIEW_CLASSES |
                                                     ICC_INTERNET_CLASSES};
  InitCommonControlsEx(&controls);
  DialogLayoutStartup();
  Cache() = SettingsCache();
  SetConnected(false);
  std::memset(&ServerInfo(), 0, sizeof(ServerInfoBlock));
  Menus() = MenuRecord();
  wtl::SetMenuTracker(RecordMenu);
  g_boxes.clear();
  g_closing.clear();
  // Every 30 ms. Pump lets this timer through because its message carries no window.
  watcher_ = SetTimer(nullptr, 0, 30, WatchBoxes);
  // A plain visible STATIC window of 960x680 that hosts the pages; Place fills its client area
  // with the page.
  host_ = CreateWindowExW(0, L"STATIC", L"tab host", WS_OVERLAPPEDWINDOW | WS_VISIBLE | WS_CLIPCHILDREN, 0, 0, 960,
                          680, nullptr, nullptr, wtl::ModuleInstance(), nullptr);
  ASSERT_NE(host_, nullptr);
}

void TabPageTest::TearDown() {
  if (host_ != nullptr) DestroyWindow(host_);
  // Runs the messages that destroying the host queues while the watcher timer still exists.
  Pump();
  KillTimer(nullptr, watcher_);
  // Every box the test caused must have been taken with TakeBoxes or TakeMessages.
  EXPECT_TRUE(g_boxes.empty()) << "message boxes nobody looked at: " << g_boxes.size();
  wtl::SetMenuTracker(nullptr);
  DialogLayoutShutdown();
  ClientTest::TearDown();
}

// Creates the page as a child of the host and sizes it to the host's client area. It then kills
// the listed timers on the page's window, so the page's periodic work runs only when the test
// drives it, and pumps the queue.
void TabPageTest::Place(wtl::CModelessDialog& page, std::initializer_list<UINT_PTR> timers) {
  ASSERT_NE(page.Create(host_), nullptr);
  RECT client{};
  GetClientRect(host_, &client);
  page.Move(0, 0, client.right, client.bottom);
  page.Show(SW_SHOW);
  for (UINT_PTR timer : timers) KillTimer(page.Handle(), timer);
  Pump();
}

void TabPageTest::Pump() {
  MSG m;
  while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
    // Timer messages aimed at a window are dropped; thread timers such as the watcher arrive with
    // a null hwnd and are dispatched.
    if (m.message == WM_TIMER && m.hwnd != nullptr) continue;  // the pages' ticks are driven by the tests
    TranslateMessage(&m);
    DispatchMessageW(&m);
  }
}

std::vector<std::wstring> TabPageTest::TakeMessages() {
  std::vector<std::wstring> texts;
  for (const auto& box : TakeBoxes()) texts.push_back(box.second);
  return texts;
}

// The swap leaves g_boxes empty, so later boxes start a fresh list.
std::vector<std::pair<std::wstring, std::wstring>> TabPageTest::TakeBoxes() {
  std::vector<std::pair<std::wstring, std::wstring>> taken;
  taken.swap(g_boxes);
  return taken;
}

// Reads every cell, rows outer and columns inner, each time it is called.
std::vector<std::vector<std::wstring>> TabPageTest::Cells(HWND list) {
  wtl::CListView view(list);
  std::vector<std::vector<std::wstring>> rows;
  for (int row = 0; row < view.RowCount(); ++row) {
    std::vector<std::wstring> cells;
    for (int column = 0; column < view.ColumnCount(); ++column) cells.push_back(view.CellText(row, column));
    rows.push_back(cells);
  }
  return rows;
}

std::vector<std::wstring> TabPageTest::Column(HWND list, int column) {
  std::vector<std::wstring> cells;
  // at() throws when a row has fewer columns than `column`.
  for (const auto& row : Cells(list)) cells.push_back(row.at(static_cast<size_t>(column)));
  return cells;
}

// Each entry is "text/width", for example "Name/180". Header text longer than 63 units is cut off.
std::vector<std::wstring> TabPageTest::Headers(HWND list) {
  std::vector<std::wstring> headers;
  wtl::CListView view(list);
  for (int i = 0; i < view.ColumnCount(); ++i) {
    wchar_t text[64] = {};
    LVCOLUMNW column{};
    column.mask = LVCF_TEXT | LVCF_WIDTH;
    column.pszText = text;
    column.cchTextMax = 64;
    SendMessageW(list, LVM_GETCOLUMNW, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&column));
    headers.push_back(std::wstring(text) + L"/" + std::to_wstring(column.cx));
  }
  return headers;
}

void TabPageTest::SelectRows(HWND list, const std::vector<int>& rows) {
  wtl::CListView view(list);
  // Row -1 applies to every row, so any earlier selection is cleared first.
  view.SetRowState(-1, 0, LVIS_SELECTED);
  for (int row : rows) view.SetRowState(row, LVIS_SELECTED, LVIS_SELECTED);
}

// Sends the parent the LVN_COLUMNCLICK notification that a header click would produce, with iItem
// -1 and the control id as wParam.
void TabPageTest::ClickColumn(HWND list, int column) {
  NMLISTVIEW click{};
  click.hdr.hwndFrom = list;
  click.hdr.idFrom = static_cast<UINT_PTR>(GetDlgCtrlID(list));
  click.hdr.code = LVN_COLUMNCLICK;
  click.iItem = -1;
  click.iSubItem = column;
  SendMessageW(GetParent(list), WM_NOTIFY, click.hdr.idFrom, reinterpret_cast<LPARAM>(&click));
}

void TabPageTest::RightClick(HWND list, POINT screen) {
  SendMessageW(GetParent(list), WM_CONTEXTMENU, reinterpret_cast<WPARAM>(list), MAKELPARAM(screen.x, screen.y));
}

// The centre of the window's rectangle in screen coordinates, suitable as RightClick's point.
POINT TabPageTest::Inside(HWND window) {
  RECT r{};
  GetWindowRect(window, &r);
  return {(r.left + r.right) / 2, (r.top + r.bottom) / 2};
}
