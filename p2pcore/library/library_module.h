// The library's module and the program that loaded it: the module handle
// stored at load, the application directory, the library's version, the
// program's path and command line.
#pragma once
#include <winsock2.h>
#include <windows.h>

#include <cstdint>
#include <string>

namespace p2p {

// Stored at load: the library's own file gives its version.
void set_library_module(HMODULE module);

// The application directory (library directory or set_p2p_app_path), else
// the program's directory; always ending in "\\".
std::wstring app_dir();

// The library file's version: major, minor, build, revision; all 0 and false
// when it has none.
bool module_version(uint16_t out[4]);

std::string program_path_ansi();
std::string command_line();

}  // namespace p2p
