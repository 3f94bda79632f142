// CSessionLog: write-through file, one timestamped entry per WriteFile.
#include "foundation/channel/session_log.h"

#include <cstdarg>
#include <cstdio>

// Keeps one process-wide log file opened write-through. Open replaces any handle already open, and
// Close flushes and invalidates it. Write formats the timestamp and message outside the lock, then
// sends them in one WriteFile under the lock, so entries from different threads never interleave.
CSessionLog& CSessionLog::Instance() {
  // Never destroyed: the scheduler thread may still log while the process ends.
  static CSessionLog* log = new CSessionLog;
  return *log;
}

bool CSessionLog::Open(const wchar_t* path) {
  CLockGuard h(lock_);
  if (file_ != INVALID_HANDLE_VALUE && file_ != nullptr) {
    FlushFileBuffers(file_);
    CloseHandle(file_);
  }
  // CREATE_ALWAYS truncates an existing file; on failure file_ stays invalid and every Write
  // returns 0.
  file_ = CreateFileW(path, GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                      FILE_ATTRIBUTE_NORMAL | FILE_FLAG_WRITE_THROUGH, nullptr);
  return file_ != INVALID_HANDLE_VALUE;
}

void CSessionLog::Close() {
  CLockGuard h(lock_);
  if (file_ != INVALID_HANDLE_VALUE && file_ != nullptr) {
    FlushFileBuffers(file_);
    CloseHandle(file_);
  }
  file_ = INVALID_HANDLE_VALUE;
}

int CSessionLog::Write(uint32_t level, const char* format, ...) {
  // Entries below the threshold are skipped before any formatting and report 0, like a failed
  // write.
  if (level < threshold_) return 0;
  char entry[kMaxEntry + 1];
  SYSTEMTIME t;
  GetLocalTime(&t);
  int used = std::snprintf(entry, sizeof entry, "\r\n[%04d-%02d-%02d %02d:%02d:%02d:%03d] ", t.wYear, t.wMonth,
                           t.wDay, t.wHour, t.wMinute, t.wSecond, t.wMilliseconds);
  if (used < 0) return 0;
  va_list args;
  va_start(args, format);
  const int message = std::vsnprintf(entry + used, sizeof entry - used, format, args);
  va_end(args);
  if (message < 0) return 0;
  used += message;
  // vsnprintf returns the untruncated length, so a 1500-byte entry is clamped to the 1024 bytes
  // actually in the buffer.
  if (used > int(kMaxEntry)) used = kMaxEntry;  // cut, never refused

  CLockGuard h(lock_);
  DWORD written = 0;
  const bool ok = file_ != INVALID_HANDLE_VALUE && file_ != nullptr &&
                  WriteFile(file_, entry, DWORD(used), &written, nullptr) && written == DWORD(used);
  return ok ? 1 : 0;
}
