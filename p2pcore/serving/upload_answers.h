// The answers of the upload workers' reads: the completions that the read
// layer calls on the worker that started each read, in its alertable wait.
// They count the read and build and send the answer: data packets over UDP,
// verify answers, block and verify frames over the peer's TCP stream, or the
// back-off that refuses a TCP peer.
#pragma once
#include <cstdint>
#include <ctime>

#include "p2pcore/serving/upload_workers.h"

namespace p2p {

// Milliseconds as the read times are kept: seconds since 1970 times 1000.
inline uint64_t upload_now_ms() { return uint64_t(std::time(nullptr)) * 1000; }

// The worker of a UDP block read: what the data packets of one run need.
struct udp_run {
  uint64_t user_id;
  uint32_t ip;
  uint16_t port;
  uint8_t file_hash[16];
  uint32_t first;
  uint32_t count;
  uint32_t arrival_ms;
  bool wrapped;
};

struct udp_verify_read {
  udp_verify_request request;
};

// The completions (read_completion); user1 is the lent record of the read
// (the udp_run, the udp_verify_read or the TCP request), which the
// completion takes back and frees.
void sync_read_callback_new(const uint8_t* data, uint32_t requested, uint32_t bytes_read, uint32_t error, int shared,
                            uintptr_t user1, uintptr_t user2);
void sync_verify_read_callback_new(const uint8_t* data, uint32_t requested, uint32_t bytes_read, uint32_t error,
                                   int shared, uintptr_t user1, uintptr_t user2);
void sync_tcp_read_callback_new(const uint8_t* data, uint32_t requested, uint32_t bytes_read, uint32_t error,
                                int shared, uintptr_t user1, uintptr_t user2);
void tcp_verify_callback(const uint8_t* data, uint32_t requested, uint32_t bytes_read, uint32_t error, int shared,
                         uintptr_t user1, uintptr_t user2);

// Tells the peer of the request to stay away for ms (frame 25), when it is
// still the same connection and login.
void choke_tcp(const tcp_upload_request& r, uint32_t value, uint32_t ms);

}  // namespace p2p
