// The upload core's rotating log.
#include "p2pcore/library/log.h"

#include <winsock2.h>
#include <windows.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <vector>

#include "p2pcore/codec/log_rotation.h"

#include "foundation/check/orchard_assert.h"
#include "foundation/sync/locks.h"
#include "foundation/util/code_pages.h"
#include "foundation/util/path_ops.h"
#include "p2pcore/codec/texts.h"
#include "p2pcore/library/library_module.h"
#include "p2pcore/util/time_text.h"

namespace p2p {
namespace {

// Every logging thread shares this one state. The lock guards everything except threshold.
struct log_state {
  CLock lock;
  HANDLE file = INVALID_HANDLE_VALUE;
  bool to_file = false;
  bool to_console = false;
  int log_count = 5;
  uint64_t written = 0;
  uint64_t rotate_bytes = 0xC800000;  // 200 MiB
  std::atomic<int> threshold{2};  // read by every thread that logs, without the lock
  std::string base = "p2pbase";
  log_state() {}
};

// Built on the first call.
log_state& state() {
  static log_state s;
  return s;
}


std::wstring log_dir() { return app_dir() + L"log\\"; }
std::wstring current_name(const log_state& s) { return log_dir() + NarrowToWide(s.base, CP_ACP) + L".log"; }

// The dated copies of the log in its folder, whoever rotated them.
std::vector<std::wstring> dated_logs(const log_state& s) {
  std::vector<std::wstring> names;
  WIN32_FIND_DATAW entry;
  // Matches "<base>_*.log", the dated names; directories are skipped below.
  HANDLE find = FindFirstFileW((log_dir() + NarrowToWide(s.base, CP_ACP) + L"_*.log").c_str(), &entry);
  if (find == INVALID_HANDLE_VALUE) return names;
  do {
    if (!(entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) names.push_back(entry.cFileName);
  } while (FindNextFileW(find, &entry));
  FindClose(find);
  return names;
}

// Moves the current file to its dated name and drops the oldest beyond
// LogCount: every start rotates the last one's file, so the folder, not this
// process's own rotations, is what is counted.
void rotate_current(log_state& s) {
  // open_current is reached only from log_open and emit, and both hold the lock.
  ORCHARD_ASSERT(s.lock.HeldByThisThread());
  std::wstring current = current_name(s);
  // There is nothing to move when no current file exists.
  if (!PathExists(current.c_str())) return;
  SYSTEMTIME t;
  GetLocalTime(&t);
  wchar_t stamp[32];
  swprintf(stamp, 32, L"_%04d%02d%02d%02d%02d%02d.log", t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond);
  std::wstring dated = log_dir() + NarrowToWide(s.base, CP_ACP) + stamp;
  // Two rotations in one second would reuse the name: keep the newer file.
  DeleteFileW(dated.c_str());
  // Old dated copies are pruned only when MoveFilePath returns 0.
  if (MoveFilePath(current.c_str(), dated.c_str()) != 0) return;
  for (const std::wstring& name : rotated_logs_to_delete(dated_logs(s), NarrowToWide(s.base, CP_ACP), s.log_count))
    DeleteFileW((log_dir() + name).c_str());
}

void open_current(log_state& s) {
  rotate_current(s);
  // CREATE_ALWAYS starts an empty file. FILE_SHARE_READ lets other programs read it while it is
  // being written.
  s.file = CreateFileW(current_name(s).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
  s.written = 0;
  // When the file cannot be created, file output is turned off, and emit drops lines until
  // log_open runs again.
  if (s.file == INVALID_HANDLE_VALUE) {
    s.to_file = false;
    return;
  }
  SetFilePointer(s.file, 0, nullptr, FILE_END);
}

void emit(int level, const std::string& text) {
  log_state& s = state();
  // The threshold is read again here without the lock, because it can change after log_write's
  // first test.
  if (level < s.threshold) return;
  // Each line starts with CRLF, so the break comes before the text and the file does not end with
  // one.
  std::string line = "\r\n[" + now_text() + "] " + text;
  // This cap matches format_text's buffer. Longer lines are cut rather than split.
  if (line.size() > 8064) line.resize(8064);
  CLockGuard h(s.lock);
  // Console mode writes only to standard output and never touches the file.
  if (s.to_console) {
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
    return;
  }
  if (!s.to_file || s.file == INVALID_HANDLE_VALUE) return;
  DWORD done = 0;
  WriteFile(s.file, line.data(), DWORD(line.size()), &done, nullptr);
  s.written += done;
  // written counts the bytes of the current file only. With rotate_bytes at 100, a write that
  // brings it to 120 closes the file, and open_current moves it to a dated name and starts an
  // empty one.
  if (s.written > s.rotate_bytes) {
    CloseHandle(s.file);
    s.file = INVALID_HANDLE_VALUE;
    open_current(s);
  }
}

std::string prefix(const char* file, int line) {
  const char* base = file;
  for (const char* p = file; *p; ++p)
    if (*p == '/' || *p == '\\') base = p + 1;
  char head[300];
  std::snprintf(head, sizeof head, "P2P[%s:%d:%lu]", base, line, static_cast<unsigned long>(GetCurrentThreadId()));
  return head;
}

std::string format_text(const char* format, va_list args) {
  char body[8064];
  // vsnprintf truncates the text to 8063 characters plus the terminator.
  std::vsnprintf(body, sizeof body, format, args);
  return body;
}

}  // namespace

void log_open(int log_count, int out_mode) {
  log_state& s = state();
  CLockGuard h(s.lock);
  // Opening again first closes any file that is already open.
  if (s.file != INVALID_HANDLE_VALUE) {
    CloseHandle(s.file);
    s.file = INVALID_HANDLE_VALUE;
  }
  s.log_count = log_count;
  // out_mode 0 selects the console; any other value selects the file.
  s.to_console = out_mode == 0;
  s.to_file = !s.to_console;
  if (!s.to_file) return;
  CreateDirectoryTree(log_dir().c_str());
  open_current(s);
}

void log_close() {
  log_state& s = state();
  CLockGuard h(s.lock);
  if (s.file != INVALID_HANDLE_VALUE) {
    FlushFileBuffers(s.file);
    CloseHandle(s.file);
    s.file = INVALID_HANDLE_VALUE;
  }
  // After this, emit writes nothing until log_open is called.
  s.to_file = s.to_console = false;
  std::fflush(stdout);
}

bool log_file_is_open() {
  CLockGuard h(state().lock);
  return state().file != INVALID_HANDLE_VALUE;
}

void log_set_threshold(int threshold) { state().threshold = threshold; }
int log_threshold() { return state().threshold; }

void log_set_base_name(const std::string& base) {
  CLockGuard h(state().lock);
  state().base = base;
}

std::string log_base_name() {
  CLockGuard h(state().lock);
  return state().base;
}

void log_set_rotate_bytes(uint64_t bytes) {
  CLockGuard h(state().lock);
  state().rotate_bytes = bytes;
}

void log_write(int level, const char* file, int line, const char* format, ...) {
  // Tested before formatting, so messages below the threshold cost no string work.
  if (level < state().threshold) return;
  va_list args;
  va_start(args, format);
  std::string text = prefix(file, line) + format_text(format, args);
  va_end(args);
  emit(level, text);
}

void log_write_hash(int level, const uint8_t* hash, const char* file, int line, const char* format, ...) {
  if (level < state().threshold) return;
  va_list args;
  va_start(args, format);
  // The hash text comes before the prefix, separated by a blank.
  std::string text = hash_hex(hash) + " " + prefix(file, line) + format_text(format, args);
  va_end(args);
  emit(level, text);
}

}  // namespace p2p
