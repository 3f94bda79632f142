// The file list in process against the scripted channel: the cells of every
// column through LVN_GETDISPINFO, sorting by column clicks, the reload timer,
// publishing and cancelling by selection, the details and links of a file,
// moving between directories, and the context menu.
#include <shlwapi.h>

#include "foundation/util/desktop_ops.h"
#include "foundation/util/path_ops.h"
#include "ui/publishing_tab/tests/pages_fixture.h"
#include "ui/client_settings/settings_cache.h"

namespace {

// The directory most tests show; ShowFiles turns it into the tree label "[D]New".
const std::wstring kDir = L"D:\\Video\\New";

// Packs the given calendar fields into FILETIME ticks (100 ns units) with no time-zone shift;
// SystemTimeToFileTime ignores the day-of-week field left at 0.
int64_t LocalTicks(WORD year, WORD month, WORD day, WORD hour, WORD minute, WORD second, WORD millis) {
  SYSTEMTIME st{year, month, 0, day, hour, minute, second, millis};
  FILETIME ft{};
  SystemTimeToFileTime(&st, &ft);
  return static_cast<int64_t>((uint64_t{ft.dwHighDateTime} << 32) | ft.dwLowDateTime);
}

// A last-write time (UTC) that local time shows as the given moment.
int64_t UtcTicksShownAs(WORD year, WORD month, WORD day, WORD hour, WORD minute, WORD second, WORD millis) {
  // The fields are read as a local file time and turned into UTC. A list that shows last-write
  // times in local time then prints exactly the fields passed in.
  auto local = static_cast<uint64_t>(LocalTicks(year, month, day, hour, minute, second, millis));
  FILETIME in{static_cast<DWORD>(local), static_cast<DWORD>(local >> 32)}, out{};
  LocalFileTimeToFileTime(&in, &out);
  return static_cast<int64_t>((uint64_t{out.dwHighDateTime} << 32) | out.dwLowDateTime);
}

class FileListTest : public PageTest {
 protected:
  // Queues the directory listing for page creation, then the file listing for the tree selection,
  // so the list holds `files` once this returns.
  void ShowFiles(const std::vector<CPublishItem>& files, const std::wstring& dir = kDir) {
    std::vector<CPublishDir> dirs = {DirRecord(dir)};
    CreatePage(&dirs);
    // Builds the tree label from the drive letter and the last path component, e.g. D:\Video\New
    // gives "[D]New".
    ShowDirectory(L"[" + dir.substr(0, 1) + L"]" + dir.substr(dir.find_last_of(L'\\') + 1), files);
    // Drops the requests made while setting up, so each test sees only its own.
    Fake().requests.clear();
  }
  void Notify(UINT code, int row) {
    NMITEMACTIVATE click{};
    // NMHDR is {hwndFrom, idFrom, code}, so the notification looks as if the list control itself
    // sent it.
    click.hdr = {List(), IDC_FILES_LIST, code};
    click.iItem = row;
    SendMessageW(Files().Handle(), WM_NOTIFY, IDC_FILES_LIST, reinterpret_cast<LPARAM>(&click));
  }
  void RightClick(POINT screen) {
    // WM_CONTEXTMENU carries the clicked window in wParam and screen coordinates in lParam.
    SendMessageW(Files().Handle(), WM_CONTEXTMENU, reinterpret_cast<WPARAM>(List()), MAKELPARAM(screen.x, screen.y));
  }
  // The centre of the list in screen coordinates, the form RightClick expects.
  POINT InsideList() {
    RECT r{};
    GetWindowRect(List(), &r);
    return {(r.left + r.right) / 2, (r.top + r.bottom) / 2};
  }
  // One path per request, in the order the requests were sent.
  std::vector<std::wstring> SentPaths() {
    std::vector<std::wstring> paths;
    for (const auto& r : Fake().requests) paths.push_back(PathOf(r));
    return paths;
  }
};

// Names are chosen so that the default order (path descending) is e, d, c, b, a.
std::vector<CPublishItem> FiveFiles() {
  // Sizes tie for a and c (300), and states tie for a and d (8). The sorting tests rely on these
  // ties.
  return {FileRecord(kDir + L"\\a.avi", 300, 8), FileRecord(kDir + L"\\b.avi", 100, 2),
          FileRecord(kDir + L"\\c.avi", 300, 6), FileRecord(kDir + L"\\d.avi", 50, 8),
          FileRecord(kDir + L"\\e.avi", 200, 1)};
}

TEST_F(FileListTest, CellsOfEveryColumn) {
  // Stored as UTC so the list shows 08:09:10.011 local. The publish time is passed as plain ticks,
  // and the expected cell shows those same fields.
  const int64_t modified = UtcTicksShownAs(2024, 3, 5, 8, 9, 10, 11);
  const int64_t published = LocalTicks(2024, 3, 6, 12, 0, 0, 500);
  ShowFiles({FileRecord(kDir + L"\\\u7b2c01\u96c6.avi", 1536000, 8, modified, published),
             FileRecord(kDir + L"\\sub", 0, 1, modified, 0, FILE_ATTRIBUTE_DIRECTORY),
             FileRecord(kDir + L"\\f.mkv", 999, 6, modified, published), FileRecord(kDir + L"\\e.rm", 2048, 7, modified),
             FileRecord(kDir + L"\\d.wmv", 5, 2, modified), FileRecord(kDir + L"\\c.mp4", 5, 5, modified),
             FileRecord(kDir + L"\\b.flv", 5, 1, modified)});
  const std::wstring when = L"2024-03-05 08:09:10:011";  // the last-write time in local time
  // Sizes are scaled by 1024, e.g. 1536000 / 1048576 = 1.4648 gives "1.46 MB", 2048 gives "2.00
  // KB", and 999 stays "999 B". The rows come in path-descending order.
  const std::vector<std::vector<std::wstring>> expected = {
      {L"\u7b2c01\u96c6.avi", L"1.46 MB", when, L"已经发布", L"2024-03-06 12:00:00:500"},
      {L"sub", L"", L"", L"", L""},                  // a directory shows no size and no times
      {L"f.mkv", L"999 B", when, L"等待发布", L""},    // no publish time below state 8
      {L"e.rm", L"2.00 KB", when, L"正在发布", L""},
      {L"d.wmv", L"5 B", when, L"发布后，变化", L""},
      {L"c.mp4", L"5 B", when, L"未发布", L""},
      {L"b.flv", L"5 B", when, L"", L""},            // state 1 shows no state text
  };
  auto cells = Cells();
  ASSERT_EQ(cells.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(cells[i], expected[i]);
  }
  // The row images by state.
  for (auto [row, image] : {std::pair{0, kImagePublished}, {1, kImageDirectory}, {4, kImageChanged}, {6, kImageFile}}) {
    SCOPED_TRACE(row);
    LVITEMW item{};
    item.mask = LVIF_IMAGE;
    item.iItem = row;
    // Only LVIF_IMAGE is requested, so only iImage is filled.
    SendMessageW(List(), LVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&item));
    EXPECT_EQ(item.iImage, image);
  }
}

TEST_F(FileListTest, ColumnClicksSortAndFlip) {
  ShowFiles(FiveFiles());
  struct Row {
    const char* name;
    // Each click acts on the order and direction the previous rows left. That is why "another
    // column keeps the direction": column 1 starts ascending after column 0 was flipped.
    int click;  // -1: none
    std::vector<std::wstring> names;
  } rows[] = {
      {"at first column 0 descending", -1, {L"e.avi", L"d.avi", L"c.avi", L"b.avi", L"a.avi"}},
      {"first click on column 0: ascending", 0, {L"a.avi", L"b.avi", L"c.avi", L"d.avi", L"e.avi"}},
      {"another column keeps the direction", 1, {L"d.avi", L"b.avi", L"e.avi", L"a.avi", L"c.avi"}},
      {"again on it reverses; ties keep the server's order", 1, {L"a.avi", L"c.avi", L"e.avi", L"b.avi", L"d.avi"}},
      {"by state descending", 3, {L"a.avi", L"d.avi", L"c.avi", L"b.avi", L"e.avi"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // With sizes ascending, d 50, b 100, e 200, a 300, c 300; flipped, a and c stay in reply order
    // rather than swapping. With states descending, a 8, d 8, c 6, b 2, e 1.
    if (row.click >= 0) ClickColumn(row.click);
    EXPECT_EQ(Column(0), row.names);
  }
  // Every reload sorts again by the column and direction last chosen.
  Fake().script = {{0, FileListReply(FiveFiles())}};
  TickFiles();
  EXPECT_EQ(Column(0), rows[4].names);
}

TEST_F(FileListTest, EqualKeysKeepTheServersOrderAfterAClick) {
  // A click sorts the listing the server sent, not the rows as they stood:
  // rows with equal keys are in the reply's order, and the next reload,
  // which sorts that reply again, moves none of them.
  ShowFiles(FiveFiles());  // rows: e d c b a; sizes a 300, c 300; states a 8, d 8
  struct Row {
    const char* name;
    int click;
    std::vector<std::wstring> names;
  } rows[] = {
      {"by state, descending: a before d", 3, {L"a.avi", L"d.avi", L"c.avi", L"b.avi", L"e.avi"}},
      {"back to the names", 0, {L"e.avi", L"d.avi", L"c.avi", L"b.avi", L"a.avi"}},
      {"by size, descending: a before c", 1, {L"a.avi", L"c.avi", L"e.avi", L"b.avi", L"d.avi"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // From the default descending order, a click on a new column keeps descending. So column 3
    // then column 0 then column 1 give the three orders listed.
    ClickColumn(row.click);
    EXPECT_EQ(Column(0), row.names);
    // The reload brings the five files in their original order. Rows must not move, which shows
    // that equal keys follow the reply and not the previous screen.
    Fake().script = {{0, FileListReply(FiveFiles())}};
    TickFiles();
    EXPECT_EQ(Column(0), row.names) << "after a reload";
  }
}

TEST_F(FileListTest, TimerReloadsOnlyWhileVisible) {
  ShowFiles(FiveFiles());
  struct Row {
    const char* name;
    int pageShow, hostShow;
    // The channel result and the reply bytes the fake hands back for this tick; the reply is empty
    // where no load is expected.
    FakeExchange reply;
    size_t requests;
    int rows;
    const wchar_t* firstCell;
  } rows[] = {
      {"visible: reloads the shown directory", SW_SHOW, SW_SHOW, {0, FileListReply({FileRecord(kDir + L"\\x.avi", 1, 1)})}, 1, 1, L"x.avi"},
      {"another tab shown", SW_HIDE, SW_SHOW, {}, 0, 1, L"x.avi"},
      {"the window hidden to the tray", SW_SHOW, SW_HIDE, {}, 0, 1, L"x.avi"},
      {"a reply without a status keeps the rows", SW_SHOW, SW_SHOW, {0, {}}, 1, 1, L""},
      {"a failed channel empties the list", SW_SHOW, SW_SHOW, {2, {}}, 1, 0, nullptr},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Fake().requests.clear();
    Fake().script = {row.reply};
    // The host and the page are shown or hidden before the tick, and the tick decides from that
    // whether to send a load.
    ShowWindow(host_, row.hostShow);
    page_->Show(row.pageShow);
    TickFiles();
    // ASSERT stops the row here, so the code and path checks below only read a request that
    // exists.
    ASSERT_EQ(Fake().requests.size(), row.requests);
    if (row.requests == 1) {
      // The test expects request code 34, carrying the shown directory's path.
      EXPECT_EQ(CodeOf(Fake().requests[0]), 34);
      EXPECT_EQ(PathOf(Fake().requests[0]), kDir);
    }
    // Everything is shown again, so the row count is read from a visible list and the next row
    // starts visible.
    ShowWindow(host_, SW_SHOW);
    page_->Show(SW_SHOW);
    EXPECT_EQ(wtl::CListView(List()).RowCount(), row.rows);
    if (row.firstCell != nullptr) {
      EXPECT_EQ(wtl::CListView(List()).CellText(0, 0), row.firstCell);
    }
  }
}

TEST_F(FileListTest, PublishAndCancelBySelection) {
  ShowFiles(FiveFiles());  // rows: e(1) d(8) c(6) b(2) a(8)
  struct Row {
    const char* name;
    int button;
    std::vector<int> selected;
    std::vector<std::wstring> names;  // of the requests, in order
  } rows[] = {
      {"publish with nothing selected: every file below 8", IDC_FILES_PUBLISH, {}, {L"e.avi", L"c.avi", L"b.avi"}},
      {"publish the selected files below 8", IDC_FILES_PUBLISH, {1, 2}, {L"c.avi"}},
      {"cancel the selected rows", IDC_FILES_CANCEL, {0, 4}, {L"e.avi", L"a.avi"}},
      {"cancel with nothing selected: every row", IDC_FILES_CANCEL, {}, {L"e.avi", L"d.avi", L"c.avi", L"b.avi", L"a.avi"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Fake().requests.clear();
    // An empty list clears the selection, which makes the button act on every row.
    SelectRows(row.selected);
    Click(Files().Handle(), row.button);
    std::vector<std::wstring> expected;
    // Requests carry full paths in row order, so the names are prefixed with the directory.
    for (const auto& name : row.names) expected.push_back(kDir + L"\\" + name);
    EXPECT_EQ(SentPaths(), expected);
    for (int code : SentCodes()) {
      // The test expects code 17 for every publish request and 18 for every cancel request.
      EXPECT_EQ(code, row.button == IDC_FILES_PUBLISH ? 17 : 18);
    }
    EXPECT_EQ(wtl::CListView(List()).SelectedCount(), 0);  // each handled row is deselected
  }
}

TEST_F(FileListTest, PublishAllFilesRequestsEachFileOnce) {
  std::vector<CPublishDir> dirs = {DirRecord(kDir)};
  CreatePage(&dirs);
  std::vector<CPublishItem> many;
  // Every third file (i = 0, 3, …, 399) is at state 8, which leaves 266 at state 1. The four-digit
  // numbers 1000 to 1399 keep string order the same as numeric order.
  for (int i = 0; i < 400; ++i) many.push_back(FileRecord(kDir + L"\\f" + std::to_wstring(1000 + i) + L".avi", i, i % 3 == 0 ? 8 : 1));
  Fake().script = {{0, FileListReply(many)}};
  // Selecting the unpublished root loads the queued listing into that view.
  SelectTreeItem(Tree().UnpublishedRoot());
  // Three rows are selected, yet every file below 8 is requested once. The selection does not
  // narrow publishing in this view.
  SelectRows({0, 1, 2});
  Fake().requests.clear();
  Click(Files().Handle(), IDC_FILES_PUBLISH);
  std::vector<std::wstring> paths = SentPaths();
  std::vector<std::wstring> expected;
  for (int i = 399; i >= 0; --i) {  // the list's order: path descending
    if (i % 3 != 0) expected.push_back(kDir + L"\\f" + std::to_wstring(1000 + i) + L".avi");
  }
  EXPECT_EQ(paths.size(), 266u);  // not one pass per listed row
  EXPECT_EQ(paths, expected);
}

TEST_F(FileListTest, DetailsAndLinksOfAFile) {
  SettingsCache& cache = Cache();
  // The FTP link is built from these cached settings and from the share table below.
  cache.ftpHost = L"ftp.example";
  cache.ftpPort = 2121;
  cache.ftpUser = L"bob";
  FtpShareDirEntry share{};
  const std::u16string local = u"D:\\Video", remote = u"C:\\ftp\\5D41402A";
  // `share` is zero-initialised, so the copied text stays terminated.
  std::copy(local.begin(), local.end(), share.first);
  std::copy(remote.begin(), remote.end(), share.second);
  // D:\Video maps to the share whose last component is 5D41402A, so D:\Video\New\b.avi becomes
  // 5D41402A/New/b.avi in the link.
  cache.ftpDirs = {share};
  ShowFiles({FileRecord(kDir + L"\\b.avi", 1000000, 8), FileRecord(kDir + L"\\a.avi", 7, 6)});
  // FileRecord sets fid byte i to 0x11 * i (0x00, 0x11, …, 0xFF), which prints as this hex text.
  const std::wstring fid = L"00112233445566778899AABBCCDDEEFF";
  struct Row {
    const char* name;
    UINT code;
    int row;
    std::wstring path, ftp, p2p, id;
  } rows[] = {
      {"a published file", NM_CLICK, 0, kDir + L"\\b.avi", L"ftp://bob@ftp.example:2121/5D41402A/New/b.avi",
       L"vxhd://1000000|" + fid + L"|b.avi", fid},
      {"a file not yet published has no links", NM_CLICK, 1, kDir + L"\\a.avi", L"", L"", L""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // In path-descending order b.avi is row 0 and a.avi is row 1. A click shows the details of the
    // clicked row.
    Notify(row.code, row.row);
    EXPECT_EQ(Files().ItemText(IDC_FILES_PATH), row.path);
    EXPECT_EQ(Files().ItemText(IDC_FILES_FTP_LINK, 1024), row.ftp);
    EXPECT_EQ(Files().ItemText(IDC_FILES_P2P_LINK, 1024), row.p2p);
    EXPECT_EQ(Files().ItemText(IDC_FILES_FID), row.id);
  }

  // A single selected row shows its details too; copy puts a link on the clipboard.
  SelectRows({0});
  EXPECT_EQ(Files().ItemText(IDC_FILES_FID), fid);
  // Seeds the clipboard so each copy must visibly replace its text.
  CopyTextToClipboard(nullptr, L"before");
  Click(Files().Handle(), IDC_FILES_P2P_COPY);
  EXPECT_EQ(ClipboardText(), L"vxhd://1000000|" + fid + L"|b.avi");
  Click(Files().Handle(), IDC_FILES_FTP_COPY);
  EXPECT_EQ(ClipboardText(), L"ftp://bob@ftp.example:2121/5D41402A/New/b.avi");

  // A password without a user name gives the anonymous account; no port from the server is port 21.
  cache.ftpUser.clear();
  cache.ftpPassword = L"pw";
  cache.ftpPort = 0;
  // Clicking again rebuilds the link from the changed cache. The click also writes "anonymous"
  // back into the cached user name.
  Notify(NM_CLICK, 0);
  EXPECT_EQ(Files().ItemText(IDC_FILES_FTP_LINK, 1024), L"ftp://anonymous:pw@ftp.example/5D41402A/New/b.avi");
  EXPECT_EQ(cache.ftpUser, L"anonymous");
}

TEST_F(FileListTest, UpAndDoubleClickStayUnderTheTopDirectory) {
  wchar_t temp[MAX_PATH];
  GetTempPathW(MAX_PATH, temp);
  // A per-process folder under the temp path keeps concurrent test processes apart.
  const std::wstring top = std::wstring(temp) + L"orchard_files_" + std::to_wstring(GetCurrentProcessId()) + L"\\\u8282\u76ee";
  const std::wstring sub = top + L"\\\u7b2c\u4e00\u5b63";
  ASSERT_TRUE(CreateDirectoryTree(sub.c_str()));
  // Rows 0 and 1 are the subdirectory and the file; `top` is the directory the page was given.
  ShowFiles({FileRecord(top + L"\\\u7b2c\u4e00\u5b63", 0, 1, 0, 0, FILE_ATTRIBUTE_DIRECTORY), FileRecord(top + L"\\a.avi", 1, 1)},
            top);
  struct Row {
    const char* name;
    int button;      // 0: double-click row `row`
    int row;
    std::vector<std::wstring> loads;
  } rows[] = {
      {"a file row opens nothing", 0, 1, {}},
      {"a directory row opens it", 0, 0, {sub}},
      {"up returns to the top", IDC_FILES_UP, 0, {top}},
      {"and never above it", IDC_FILES_UP, 0, {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Fake().requests.clear();
    // Each row queues the same listing, so any load it starts gets a reply.
    Fake().script = {{0, FileListReply({FileRecord(top + L"\\\u7b2c\u4e00\u5b63", 0, 1, 0, 0, FILE_ATTRIBUTE_DIRECTORY),
                                        FileRecord(top + L"\\a.avi", 1, 1)})}};
    if (row.button != 0) {
      Click(Files().Handle(), row.button);
    } else {
      // NM_DBLCLK on a row: a file row sends nothing, while a directory row loads that directory.
      Notify(NM_DBLCLK, row.row);
    }
    // The first "up" goes back from the subdirectory to the top. The second sends nothing because
    // the page is already at the top.
    EXPECT_EQ(SentPaths(), row.loads);
  }
  // Removes the whole per-process folder, not only `top`.
  RemoveDirectoryTree((std::wstring(temp) + L"orchard_files_" + std::to_wstring(GetCurrentProcessId())).c_str());
}

TEST_F(FileListTest, ContextMenuNeedsASelectionInsideTheList) {
  ShowFiles(FiveFiles());
  RECT r{};
  // The list's rectangle is read once so the second row can aim 5 pixels above and left of it.
  GetWindowRect(List(), &r);
  struct Row {
    const char* name;
    std::vector<int> selected;
    POINT at;
    int shown;
  } rows[] = {
      {"nothing selected", {}, InsideList(), 0},
      {"outside the list", {0}, POINT{r.left - 5, r.top - 5}, 0},
      {"a selected row", {0}, InsideList(), 1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Resets the count and items, so `shown` counts only this row's menu.
    Menus() = MenuRecord();
    SelectRows(row.selected);
    RightClick(row.at);
    EXPECT_EQ(Menus().shown, row.shown);
  }
  // Items are the last menu shown, in RecordMenu's "id text" form, with "-" for separators.
  EXPECT_EQ(Menus().items, (std::vector<std::wstring>{L"2023 发布文件", L"-", L"2025 取消发布", L"-", L"2024 导出链接地址",
                                                      L"-", L"2028 打开所在文件夹"}));

  // Publish from the menu acts on the selection.
  Fake().requests.clear();
  // RecordMenu returns this id as the user's choice.
  Menus().choose = ID_FILES_PUBLISH;
  SelectRows({0, 1});
  RightClick(InsideList());
  // Rows 0 and 1 are e (state 1) and d (state 8), so only e is published.
  EXPECT_EQ(SentPaths(), (std::vector<std::wstring>{kDir + L"\\e.avi"}));

  // The shown directory does not exist here: the folder is not opened, and nothing is said.
  {
    std::wstring message;
    Menus().choose = ID_FILES_OPEN_FOLDER;
    SelectRows({0});
    // The script waits for a window with this caption; none appears, so the step stays pending and
    // the message stays empty.
    ModalScript script({OnWindow(L"OrchardUI", [&](HWND box) {
      message = MessageBoxText(box);
      PostMessageW(box, WM_COMMAND, IDOK, 0);
    })});
    RightClick(InsideList());
    EXPECT_FALSE(script.Done());
    EXPECT_EQ(message, L"");
  }

  // The unpublished view offers publishing only.
  Fake().script = {{0, FileListReply(FiveFiles())}};
  SelectTreeItem(Tree().UnpublishedRoot());
  Menus() = MenuRecord();
  SelectRows({0});
  RightClick(InsideList());
  // Only the publish item is shown in this view.
  EXPECT_EQ(Menus().items, (std::vector<std::wstring>{L"2023 发布文件"}));
}

TEST_F(FileListTest, ButtonsAndListFollowTheView) {
  ShowFiles(FiveFiles());
  RECT client{}, refresh{}, publish{}, list{};
  GetClientRect(Files().Handle(), &client);
  // Window rectangles are in screen coordinates; MapWindowPoints treats the RECT as two POINTs and
  // maps both into the page's client area.
  auto rectOf = [&](int id, RECT& r) {
    GetWindowRect(Files().Item(id), &r);
    MapWindowPoints(nullptr, Files().Handle(), reinterpret_cast<POINT*>(&r), 2);
  };
  rectOf(IDC_FILES_REFRESH, refresh);
  rectOf(IDC_FILES_LIST, list);
  EXPECT_EQ(refresh.top, 5);
  EXPECT_EQ(list.left, 2);
  EXPECT_EQ(list.top, 56);
  EXPECT_EQ(list.right, client.right - 2);
  // In the directory view the list leaves 98 pixels below it and 2 on each side.
  EXPECT_EQ(list.bottom, client.bottom - 98);  // room for the link fields

  Fake().script = {{0, FileListReply({})}};
  SelectTreeItem(Tree().UnpublishedRoot());
  rectOf(IDC_FILES_PUBLISH, publish);
  rectOf(IDC_FILES_LIST, list);
  EXPECT_EQ(publish.left, 2);
  // In the unpublished view the publish button sits at the left edge and is 16 pixels wider than
  // the refresh button.
  EXPECT_EQ(publish.right - publish.left, refresh.right - refresh.left + 16);
  EXPECT_EQ(list.bottom, client.bottom);  // the list reaches the bottom
  // The path field shows the unpublished label with the count of the empty listing, 0.
  EXPECT_EQ(Files().ItemText(IDC_FILES_PATH), L"未发布文件(0)");
}

}  // namespace
