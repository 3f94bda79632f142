// Directories added one by one, as OrchardSvc pushes its FTP share list to
// Ferryline after each add: the whole list (FRLI_AddShareDir) and the account
// (FRLI_SetAccount), each of which the stand-in keeps in its state file. Timed
// next to the least a push that keeps its state must do, measured in the same
// run: one write of a file as large as that state.
//   share_push_bench.exe WORKFOLDER N [N ...]
#include <windows.h>
#include <shellapi.h>

#include <cstdio>
#include <string>
#include <vector>

#include "bench/bench_clock.h"
#include "platform/ferryline/ferryline.h"

namespace {
// Seconds of the performance counter.
double Now() { return NowMs() / 1000.0; }

int Callback(int, const FRLI_EVENT*) { return 1; }

// The list after n adds: the home entry and n - 1 published directories.
std::vector<FRLI_SHARE_DIR> Shares(size_t n) {
  std::vector<FRLI_SHARE_DIR> shares(n);
  for (size_t i = 0; i < n; ++i) {
    FRLI_SHARE_DIR& e = shares[i];
    if (i == 0) {
      wcscpy(e.localPath, L"C:\\users\\publisher\\Application Data\\ODHomeDir");
      e.flag = 1;
    } else {
      swprintf(e.localPath, FRLI_PATH_UNITS, L"D:\\Published\\Clips of the year %04zu", i);
      swprintf(e.ftpPath, FRLI_PATH_UNITS, L"C:\\users\\publisher\\Application Data\\ODHomeDir\\%032zX", i * 7919);
    }
  }
  return shares;
}

// One write of a file of the state's size, as a text of its lines.
void WriteOnce(const std::wstring& file, const std::vector<FRLI_SHARE_DIR>& shares) {
  std::wstring text = L"\xFEFF[shares]\r\ncount=" + std::to_wstring(shares.size()) + L"\r\n";
  for (size_t i = 0; i < shares.size(); ++i) {
    const std::wstring n = std::to_wstring(i);
    text += L"local" + n + L"=" + shares[i].localPath + L"\r\nftp" + n + L"=" + shares[i].ftpPath + L"\r\nflag" + n +
            L"=" + std::to_wstring(shares[i].flag) + L"\r\n";
  }
  HANDLE h = CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  DWORD done = 0;
  WriteFile(h, text.data(), DWORD(text.size() * sizeof(wchar_t)), &done, nullptr);
  CloseHandle(h);
}

void Line(const char* what, size_t n, double seconds, double last) {
  std::printf("%-48s %5zu dirs %9.3f s, the last push %8.2f ms (%7.2f us a directory)\n", what, n, seconds,
              last * 1e3, last * 1e6 / double(n));
  std::fflush(stdout);
}
}  // namespace

int main() {
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  if (argv == nullptr || argc < 3) {
    std::fprintf(stderr, "usage: share_push_bench.exe WORKFOLDER N [N ...]\n");
    return 2;
  }
  const std::wstring work = argv[1];
  const std::wstring state = work + L"\\Ferryline_state.ini";
  SetEnvironmentVariableW(L"FERRYLINE_STATE", state.c_str());
  SetEnvironmentVariableW(L"FERRYLINE_JOURNAL", (work + L"\\ferryline_journal.txt").c_str());
  SetEnvironmentVariableW(L"FERRYLINE_SETTINGS", (work + L"\\Ferryline.ini").c_str());
  for (int a = 2; a < argc; ++a) {
    const size_t dirs = size_t(_wtoi(argv[a]));
    DeleteFileW(state.c_str());
    FRLI_Init(L"C:\\od_svr_ftp.exe", Callback, nullptr);
    double t0 = Now(), last = 0;
    for (size_t n = 1; n <= dirs; ++n) {
      const std::vector<FRLI_SHARE_DIR> shares = Shares(n);
      const double t = Now();
      FRLI_AddShareDir(L"publisher", L"secret", shares.data(), uint32_t(n));
      FRLI_SetAccount();
      last = Now() - t;
    }
    Line("add one by one, each push the whole list", dirs, Now() - t0, last);
    FRLI_Term();
    const std::wstring copy = work + L"\\one_write.ini";
    t0 = Now();
    for (size_t n = 1; n <= dirs; ++n) {
      const std::vector<FRLI_SHARE_DIR> shares = Shares(n);
      const double t = Now();
      WriteOnce(copy, shares);
      last = Now() - t;
    }
    Line("reference: one write of the list's text a push", dirs, Now() - t0, last);
    DeleteFileW(copy.c_str());
  }
  DeleteFileW(state.c_str());
  return 0;
}
