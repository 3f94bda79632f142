// The library's module, the application directory and the program that loaded the library.
#include "p2pcore/library/library_module.h"

#include "foundation/util/module_info.h"
#include "foundation/util/path_ops.h"
#include "p2pcore/library/options.h"

namespace p2p {

// Set through set_library_module; module_version reads the version from this handle.
static HMODULE g_module = nullptr;

void set_library_module(HMODULE module) { g_module = module; }

std::wstring app_dir() {
  const std::wstring dir = options_app_dir();
  // A directory set in the options wins and is normalized. Otherwise the program's directory gets
  // a trailing backslash, but an empty result is returned unchanged.
  if (!dir.empty()) return NormalizeDirPath(dir);
  const std::wstring program = GetModuleDir(nullptr);
  return program.empty() ? program : program + L'\\';
}

bool module_version(uint16_t out[4]) {
  // These are zeroed first, so a failed lookup still leaves 0.0.0.0.
  out[0] = out[1] = out[2] = out[3] = 0;
  return GetModuleVersion(g_module, out);
}

std::string program_path_ansi() {
  char path[MAX_PATH + 1] = {};
  // A buffer one longer than the length passed keeps room for a terminator; n is the number of
  // characters copied.
  DWORD n = GetModuleFileNameA(nullptr, path, MAX_PATH);
  return std::string(path, n);
}

std::string command_line() { return GetCommandLineA(); }

}  // namespace p2p
