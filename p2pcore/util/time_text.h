// Local times as the log and the statistics dump write them:
// "%04d-%02d-%02d %02d:%02d:%02d:%03d".
#pragma once
#include <winsock2.h>
#include <windows.h>

#include <string>

namespace p2p {

// A file time in local time; a fixed text of zeros when it cannot be converted.
std::string time_text(const FILETIME& t);
std::string now_text();

}  // namespace p2p
