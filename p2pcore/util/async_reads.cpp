// Asynchronous reads of shared files: the shared handle and ReadFileEx.
#include "p2pcore/util/async_reads.h"

#include <atomic>
#include <new>

namespace p2p {

// Counts handles opened by open_for_upload and not yet closed; open_count reads it.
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

// The holder whose release drops the count to zero deletes the object, which closes the handle, so
// no holder may touch it after its own release.
void shared_file::release() {
  if (--refs_ == 0) delete this;
}

void shared_file::cancel_reads() { CancelIoEx(handle_, nullptr); }

long shared_file::open_count() { return g_open_files; }

namespace {
// ReadFileEx hands back only the OVERLAPPED address, so this record carries everything the
// completion needs.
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

// The callback sees the buffer while the file reference is still held; only then is the reference
// dropped and the record freed.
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
  // A failed allocation still reports through done, with no reference taken; null arguments return
  // false without calling done.
  async_read* r = new (std::nothrow) async_read{};
  if (!r) {
    done(buffer, length, 0, ERROR_NOT_ENOUGH_MEMORY, 0, user1, user2);
    return false;
  }
  // For example, offset 0x100000400 gives Offset 0x400 and OffsetHigh 1.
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
  // When the read cannot start, finish runs here and undoes the count and the reference.
  if (!ReadFileEx(file->handle(), buffer, length, &r->overlapped, read_done)) {
    finish(r, GetLastError(), 0);
    return false;
  }
  return true;
}

}  // namespace p2p
