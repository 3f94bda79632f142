// The reference of the file-list benchmark: the least a page can do with a
// directory's listing. A window with a plain owner-data report list that,
// every 1000 ms, asks the channel for the directory's files (command 34),
// keeps the reply as it came and sets the row count; the list asks for the
// texts of the rows it paints, read from the reply in place. No sort, no copy.
// After SECONDS it prints the time of each exchange and of each tick.
//   plain_list PORT PATH SECONDS
#include <winsock2.h>
#include <windows.h>
#include <commctrl.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

#include "bench/bench_clock.h"
#include "foundation/channel/tcp_channel.h"

namespace {

// Each file's record in the reply is this many bytes, and the records follow a 6-byte header;
// RowCount and FillCell step through them by this size.
constexpr size_t kRecord = 617;
// The name is read as 520 bytes (260 UTF-16 units) from offset 65, so it ends inside the record.
constexpr size_t kNameAt = 4 + 8 + 8 + 8 + 4 + 1 + 16 + 16;  // the file name within a record
// The file size is an 8-byte integer that follows the record's first 4 bytes.
constexpr size_t kSizeAt = 4;
constexpr UINT_PTR kTimer = 1;

HWND g_list = nullptr;
std::wstring g_path;
// Owned here. It is replaced only when an exchange succeeds, so a failed exchange leaves the
// previous rows on screen.
CByteBuffer* g_rows = nullptr;  // the last reply, as received
std::vector<double> g_exchanges, g_ticks;

// Takes the smaller of the header's count (bytes 2 to 5) and the number of whole records present.
// For example, with 6 + 2*617 + 100 bytes and a count of 5, it returns 2, so FillCell never reads
// past the reply.
size_t RowCount() {
  if (g_rows == nullptr || g_rows->Length() < 6) return 0;
  uint32_t count = 0;
  std::memcpy(&count, g_rows->Data() + 2, 4);
  size_t whole = (g_rows->Length() - 6) / kRecord;
  return count < whole ? count : whole;
}

void Load() {
  const double start = NowMs();
  // Command byte 34 at offset 0 and the path from offset 2. At most 259 units are copied into the
  // 520 bytes, so the path always keeps a zero terminator.
  std::vector<uint8_t> body(2 + 520, 0);
  body[0] = 34;
  std::memcpy(body.data() + 2, g_path.c_str(), (g_path.size() < 259 ? g_path.size() : 259) * 2);
  CByteBuffer request;
  request.Append(body.data(), static_cast<uint32_t>(body.size()));
  auto* reply = new CByteBuffer;
  const int result = TcpClientSendCmd(&request, reply);
  // The exchange alone. The tick pushed below also covers the row count and the repaint request.
  g_exchanges.push_back(NowMs() - start);
  if (result == kChannelOk) {
    delete g_rows;
    g_rows = reply;
  } else {
    delete reply;
  }
  // The flags keep the scroll position and skip a full invalidation. InvalidateRect then repaints
  // the visible rows, and those rows ask FillCell for their texts again.
  SendMessageW(g_list, LVM_SETITEMCOUNT, RowCount(), LVSICF_NOINVALIDATEALL | LVSICF_NOSCROLL);
  InvalidateRect(g_list, nullptr, FALSE);
  g_ticks.push_back(NowMs() - start);
}

// Clears the text first, so rows past RowCount and columns 2 to 4 paint empty. Only the name and
// size columns are filled.
void FillCell(NMLVDISPINFOW* info) {
  LVITEMW& item = info->item;
  if ((item.mask & LVIF_TEXT) == 0 || item.cchTextMax <= 0) return;
  item.pszText[0] = L'\0';
  const size_t row = static_cast<size_t>(item.iItem);
  if (row >= RowCount()) return;
  const uint8_t* record = g_rows->Data() + 6 + row * kRecord;
  if (item.iSubItem == 0) {
    // 261 units with 520 bytes copied leaves the last unit zero, so wcsrchr stops even when the
    // record's name has no terminator.
    wchar_t name[261] = {};
    std::memcpy(name, record + kNameAt, 520);
    const wchar_t* last = wcsrchr(name, L'\\');
    lstrcpynW(item.pszText, last != nullptr ? last + 1 : name, item.cchTextMax);
  } else if (item.iSubItem == 1) {
    int64_t size = 0;
    std::memcpy(&size, record + kSizeAt, 8);
    _snwprintf(item.pszText, static_cast<size_t>(item.cchTextMax), L"%lld B", static_cast<long long>(size));
  }
}

LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM w, LPARAM l) {
  switch (message) {
    case WM_TIMER:
      Load();
      return 0;
    case WM_NOTIFY: {
      auto* header = reinterpret_cast<NMHDR*>(l);
      // Only text requests from our own list are answered. Any other notification just returns 0.
      if (header->hwndFrom == g_list && header->code == LVN_GETDISPINFOW) FillCell(reinterpret_cast<NMLVDISPINFOW*>(l));
      return 0;
    }
    case WM_DESTROY:
      PostQuitMessage(0);
      return 0;
    default:
      return DefWindowProcW(window, message, w, l);
  }
}

void Print(const char* what, const std::vector<double>& values) {
  std::printf("%s", what);
  for (double v : values) std::printf(" %.1f", v);
  std::printf("\n");
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "plain_list PORT PATH SECONDS\n");
    return 2;
  }
  g_path = argv[2];
  const double seconds = _wtof(argv[3]);
  INITCOMMONCONTROLSEX controls{sizeof controls, ICC_LISTVIEW_CLASSES};
  InitCommonControlsEx(&controls);
  WSADATA wsa;
  WSAStartup(MAKEWORD(2, 2), &wsa);
  // The channel must be connected before the first Load. Otherwise the program exits before any
  // window exists.
  if (TcpClientConnect("127.0.0.1", static_cast<uint16_t>(_wtoi(argv[1]))) != kChannelOk) {
    std::fprintf(stderr, "no channel server\n");
    return 1;
  }

  WNDCLASSW type{};
  type.lpfnWndProc = WindowProc;
  type.hInstance = GetModuleHandleW(nullptr);
  type.lpszClassName = L"OrchardPlainList";
  type.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
  RegisterClassW(&type);
  HWND window = CreateWindowW(type.lpszClassName, L"plain_list", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 40, 20, 900, 700,
                              nullptr, nullptr, type.hInstance, nullptr);
  g_list = CreateWindowW(WC_LISTVIEWW, L"", WS_CHILD | WS_VISIBLE | LVS_REPORT | LVS_OWNERDATA | LVS_SHOWSELALWAYS,
                         2, 56, 880, 560, window, nullptr, type.hInstance, nullptr);
  const wchar_t* titles[] = {L"name", L"size", L"modified", L"state", L"published"};
  const int widths[] = {180, 80, 160, 60, 160};
  for (int i = 0; i < 5; ++i) {
    LVCOLUMNW column{};
    column.mask = LVCF_TEXT | LVCF_WIDTH;
    column.pszText = const_cast<wchar_t*>(titles[i]);
    column.cx = widths[i];
    SendMessageW(g_list, LVM_INSERTCOLUMNW, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&column));
  }
  SendMessageW(g_list, LVM_SETEXTENDEDLISTVIEWSTYLE, 0x10861, 0x10861);
  std::printf("window 0x%llx list 0x%llx\n", static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(window)),
              static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(g_list)));
  std::fflush(stdout);

  // Fills the list before the timer starts, so the first rows do not wait the timer's 1000 ms.
  Load();  // the first fill, at once
  SetTimer(window, kTimer, 1000, nullptr);
  const double end = NowMs() + seconds * 1000.0;
  MSG message;
  while (NowMs() < end) {
    // The 50 ms timeout wakes the loop even when no messages arrive, so the run ends close to
    // SECONDS.
    if (MsgWaitForMultipleObjects(0, nullptr, FALSE, 50, QS_ALLINPUT) == WAIT_TIMEOUT) continue;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
  }
  // Both series are in milliseconds, one value per Load, including the first one made before the
  // timer.
  Print("exchange", g_exchanges);
  Print("tick", g_ticks);
  DestroyWindow(window);
  // The last reply that was kept.
  delete g_rows;
  return 0;
}
