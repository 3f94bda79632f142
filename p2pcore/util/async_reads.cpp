// Windows part of the upload core's utility layer.
#include "p2pcore/util/async_reads.h"

#include <atomic>
#include <cstring>
#include <new>

#include "foundation/util/code_pages.h"
#include "foundation/util/file_ops.h"
#include "foundation/util/module_info.h"
#include "foundation/util/path_ops.h"
#include "p2pcore/codec/texts.h"
#include "p2pcore/library/options.h"

namespace p2p {

static HMODULE g_module = nullptr;

void set_library_module(HMODULE module) { g_module = module; }
HMODULE library_module() { return g_module; }

std::wstring app_dir() {
  const std::wstring dir = options_app_dir();
  if (!dir.empty()) return NormalizeDirPath(dir);
  const std::wstring program = GetModuleDir(nullptr);
  return program.empty() ? program : program + L'\\';
}

bool to_ansi_exact(const wchar_t* text, std::string* out) {
  out->clear();
  if (!text) return false;
  const int wide_len = int(wcslen(text));
  if (wide_len == 0) return true;
  const UINT cp = GetACP();
  const bool utf8 = cp == CP_UTF8;
  BOOL used_default = FALSE;
  const DWORD flags = utf8 ? WC_ERR_INVALID_CHARS : WC_NO_BEST_FIT_CHARS;
  int n = WideCharToMultiByte(cp, flags, text, wide_len, nullptr, 0, nullptr, utf8 ? nullptr : &used_default);
  if (n <= 0 || used_default) return false;
  std::string ansi(size_t(n), '\0');
  WideCharToMultiByte(cp, flags, text, wide_len, ansi.data(), n, nullptr, utf8 ? nullptr : &used_default);
  if (used_default) return false;
  // The conversion is exact only when it comes back unchanged.
  if (NarrowToWide(ansi, CP_ACP) != std::wstring(text, size_t(wide_len))) return false;
  *out = std::move(ansi);
  return true;
}

std::string gbk(const char* utf8) { return Utf16ToGbk(NarrowToWide(utf8, CP_UTF8)); }

std::string program_path_ansi() {
  char path[MAX_PATH + 1] = {};
  DWORD n = GetModuleFileNameA(nullptr, path, MAX_PATH);
  return std::string(path, n);
}

std::string command_line() { return GetCommandLineA(); }

bool module_version(uint16_t out[4]) {
  out[0] = out[1] = out[2] = out[3] = 0;
  return GetModuleVersion(g_module, out);
}

std::string time_text(const FILETIME& t) {
  std::string text = FileTimeText(t);
  return text.empty() ? "0000-00-00 00:00:00:000" : text;
}

std::string now_text() {
  SYSTEMTIME st;
  GetLocalTime(&st);
  return clock_text({st.wYear, st.wMonth, st.wDay, st.wHour, st.wMinute, st.wSecond, st.wMilliseconds});
}

static LONG CALLBACK resume_after_thread_name(EXCEPTION_POINTERS* e) {
  return e->ExceptionRecord->ExceptionCode == 0x406D1388 ? EXCEPTION_CONTINUE_EXECUTION : EXCEPTION_CONTINUE_SEARCH;
}

void set_thread_name(const char* name) {
#pragma pack(push, 8)
  struct thread_name_info {
    DWORD type;
    LPCSTR name;
    DWORD thread_id;
    DWORD flags;
  };
#pragma pack(pop)
  thread_name_info info = {0x1000, name, DWORD(-1), 0};
  // A debugger takes the name from the exception; our own handler resumes
  // after it, as this compiler has no __except.
  void* handler = AddVectoredExceptionHandler(1, resume_after_thread_name);
  RaiseException(0x406D1388, 0, sizeof info / sizeof(ULONG_PTR), reinterpret_cast<const ULONG_PTR*>(&info));
  if (handler) RemoveVectoredExceptionHandler(handler);
}

static std::atomic<long> g_open_files{0};

shared_file* shared_file::open_for_upload(const char* ansi_path) {
  HANDLE h = CreateFileA(ansi_path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
  if (h == INVALID_HANDLE_VALUE || h == nullptr) return nullptr;
  ++g_open_files;
  return new shared_file(h);
}

shared_file::~shared_file() {
  CloseHandle(handle_);
  --g_open_files;
}

void shared_file::acquire() { ++refs_; }

void shared_file::release() {
  if (--refs_ == 0) delete this;
}

void shared_file::cancel_reads() { CancelIoEx(handle_, nullptr); }

long shared_file::open_count() { return g_open_files; }

namespace {
struct async_read {
  OVERLAPPED overlapped;  // first: the completion gets this address
  shared_file* file;
  uint8_t* buffer;
  uint32_t length;
  read_completion done;
  uintptr_t user1, user2;
};

// Reads started on this thread whose completion has not run yet.
thread_local long t_reads_in_flight = 0;

void finish(async_read* r, DWORD error, DWORD bytes) {
  --t_reads_in_flight;
  r->done(r->buffer, r->length, bytes, error, 0, r->user1, r->user2);
  r->file->release();
  delete r;
}

void CALLBACK read_done(DWORD error, DWORD bytes, OVERLAPPED* overlapped) {
  finish(reinterpret_cast<async_read*>(overlapped), error, bytes);
}
}  // namespace

long reads_in_flight_here() { return t_reads_in_flight; }

bool read_async_into(shared_file* file, uint8_t* buffer, uint32_t length, uint64_t offset, read_completion done,
                     uintptr_t user1, uintptr_t user2) {
  if (!file || !buffer || !done) return false;
  async_read* r = new (std::nothrow) async_read{};
  if (!r) {
    done(buffer, length, 0, ERROR_NOT_ENOUGH_MEMORY, 0, user1, user2);
    return false;
  }
  r->overlapped.Offset = DWORD(offset);
  r->overlapped.OffsetHigh = DWORD(offset >> 32);
  r->file = file;
  r->buffer = buffer;
  r->length = length;
  r->done = done;
  r->user1 = user1;
  r->user2 = user2;
  file->acquire();  // held until the completion ran
  ++t_reads_in_flight;
  if (!ReadFileEx(file->handle(), buffer, length, &r->overlapped, read_done)) {
    finish(r, GetLastError(), 0);
    return false;
  }
  return true;
}

}  // namespace p2p
