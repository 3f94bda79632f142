// Asynchronous reads of shared files for the upload path: a file handle that
// a share and the reads in flight on it hold together, and ReadFileEx reads
// whose completion runs in the alertable wait of the thread that started them.
#pragma once
#include <winsock2.h>
#include <windows.h>

#include <atomic>
#include <cstdint>

namespace p2p {

// A file handle shared by a share and the reads in flight on it: it closes
// when the last holder lets go, so no read ever uses a closed handle.
class shared_file {
 public:
  // CreateFileA for upload reads (read, sharing read/write/delete, overlapped).
  static shared_file* open_for_upload(const char* ansi_path);
  HANDLE handle() const { return handle_; }
  void acquire();
  void release();
  // Cancels the reads in flight on this handle, from whatever thread issued them.
  void cancel_reads();
  static long open_count();

 private:
  explicit shared_file(HANDLE h) : handle_(h) {}
  ~shared_file();
  HANDLE handle_;
  std::atomic<long> refs_{1};  // the scheduler and the workers hold references
};

// Completion of an upload read: data, requested length, bytes read, system
// error (0 success), shared flag, two user words. Data is valid only inside.
using read_completion = void (*)(const uint8_t* data, uint32_t requested, uint32_t bytes_read, uint32_t error,
                                 int shared, uintptr_t user1, uintptr_t user2);

// ReadFileEx of length bytes at offset into the caller's buffer, which stays
// the caller's; holds a reference on the file until the completion ran. When
// the read cannot start, the completion runs at once with the error and the
// result is false. The completion runs in an alertable wait of the calling thread.
bool read_async_into(shared_file* file, uint8_t* buffer, uint32_t length, uint64_t offset, read_completion done,
                     uintptr_t user1, uintptr_t user2);
// Reads the calling thread started whose completions have not run: a thread
// that ends before they ran would lose them.
long reads_in_flight_here();

}  // namespace p2p
