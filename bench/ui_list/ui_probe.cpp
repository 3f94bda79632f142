// Measures from outside how long a window's thread keeps a user waiting.
// "watch" sends WM_NULL to the window on a fixed schedule and prints, for
// every slot of the schedule, how long a click at that moment would have
// waited before the thread took it (a slot passed while an earlier ping was
// held counts with the wait left from its time); then the periods the
// thread was busy. "select" selects a tree item as a click would and prints
// how long the tree's owner took to answer (the load of a directory).
//   ui_probe watch HWND SECONDS INTERVAL_MS
//   ui_probe select TREE ITEM
//   ui_probe rows LIST
#include <windows.h>
#include <commctrl.h>

#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <vector>

#include "bench/bench_clock.h"

namespace {

HWND ParseHwnd(const wchar_t* text) { return reinterpret_cast<HWND>(static_cast<uintptr_t>(wcstoull(text, nullptr, 0))); }

// A busy period: a ping held at least this long (ms). Below it is the cost of
// the ping itself under Wine.
constexpr double kBusyMs = 2.0;

int Watch(HWND window, double seconds, double interval) {
  std::vector<double> waits;
  struct Busy {
    double at, length;
  };
  std::vector<Busy> busy;
  const double start = NowMs(), end = start + seconds * 1000.0;
  double slot = start;
  while (slot < end) {
    double now = NowMs();
    if (now < slot) {
      Sleep(static_cast<DWORD>(slot - now));
      while (NowMs() < slot) {
      }
    }
    const double sent = NowMs();
    DWORD_PTR result = 0;
    if (SendMessageTimeoutW(window, WM_NULL, 0, 0, SMTO_NORMAL, 30000, &result) == 0) {
      std::fprintf(stderr, "the window did not answer within 30 s\n");
      return 1;
    }
    const double answered = NowMs();
    // This slot and every slot that passed while the ping was held: a click
    // there waits until the thread is free again.
    for (; slot <= answered && slot < end; slot += interval) waits.push_back(answered - (slot > sent ? slot : sent));
    if (answered - sent >= kBusyMs) busy.push_back({sent - start, answered - sent});
  }
  std::printf("waits");
  for (double w : waits) std::printf(" %.1f", w);
  std::printf("\nbusy");
  for (const Busy& b : busy) std::printf(" %.0f:%.1f", b.at, b.length);
  std::printf("\n");
  return 0;
}

int Select(HWND tree, LPARAM item) {
  const double start = NowMs();
  DWORD_PTR result = 0;
  LRESULT ok = SendMessageTimeoutW(tree, TVM_SELECTITEM, TVGN_CARET, item, SMTO_NORMAL, 60000, &result);
  std::printf("%.1f\n", NowMs() - start);
  return ok != 0 ? 0 : 1;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc == 5 && wcscmp(argv[1], L"watch") == 0) {
    return Watch(ParseHwnd(argv[2]), _wtof(argv[3]), _wtof(argv[4]));
  }
  if (argc == 4 && wcscmp(argv[1], L"select") == 0) {
    return Select(ParseHwnd(argv[2]), static_cast<LPARAM>(wcstoull(argv[3], nullptr, 0)));
  }
  if (argc == 3 && wcscmp(argv[1], L"rows") == 0) {
    std::printf("%d\n", static_cast<int>(SendMessageW(ParseHwnd(argv[2]), LVM_GETITEMCOUNT, 0, 0)));
    return 0;
  }
  std::fprintf(stderr, "ui_probe watch HWND SECONDS INTERVAL_MS | select TREE ITEM | rows LIST\n");
  return 2;
}
