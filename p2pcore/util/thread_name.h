// The name a debugger shows for the calling thread ("p2p_scheduler", "p2p_upload").
#pragma once

namespace p2p {

void set_thread_name(const char* name);

}  // namespace p2p
