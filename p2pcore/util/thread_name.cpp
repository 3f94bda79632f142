// Thread names through the debugger's naming exception.
#include "p2pcore/util/thread_name.h"

#include <windows.h>

namespace p2p {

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

}  // namespace p2p
