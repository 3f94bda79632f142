// The UDP socket is closed and bound again by the scheduler thread (a port
// change) while upload workers send answers through it: no send may land on
// the handle being closed, nor on one the system has given out again.
#include <winsock2.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <thread>
#include <vector>

#include "p2pcore/serving/peer_commands.h"
#include "p2pcore/session/session.h"
#include "p2pcore/session/udp_socket.h"

using namespace p2p;

namespace {

// What the threads share; on the heap, so that threads caught in a send that
// never returns can be left behind by a failed test.
struct rebind_run {
  CSimpleUdpServer udp;
  sockaddr_in to = {};
  std::atomic<bool> rebinding_done{false};
  std::atomic<int> started{0};
  std::atomic<int> rebinds{0};
  std::atomic<int> bound{0};
  std::atomic<uint64_t> sends{0};
  std::atomic<int> finished{0};
  std::atomic<int> wrong_handle{0};
  std::atomic<int> first_error{0};
};

TEST(UdpSocket, SendsWhileTheSocketIsBoundAgainNeverMeetAClosedHandle) {
  WSADATA wsa;
  ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &wsa), 0);
  rebind_run* run = new rebind_run;
  // Where the answers go: a socket nobody reads (what it cannot hold is dropped).
  SOCKET sink = ::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
  run->to.sin_family = AF_INET;
  run->to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(sink, reinterpret_cast<sockaddr*>(&run->to), sizeof run->to), 0);
  int len = sizeof run->to;
  getsockname(sink, reinterpret_cast<sockaddr*>(&run->to), &len);
  ASSERT_TRUE(run->udp.bind_port(0));
  CSimpleUdpServer* const before = set_udp_server(0, &run->udp);

  constexpr int kSenders = 4;
  constexpr int kRebinds = 3000;
  std::vector<std::thread> threads;
  for (int k = 0; k < kSenders; ++k)
    threads.emplace_back([run] {
      const uint8_t packet[64] = {2};
      bool counted = false;
      while (!run->rebinding_done.load()) {
        WSASetLastError(0);
        if (!peer_udp_send_packet(packet, sizeof packet, run->to.sin_addr.s_addr, ntohs(run->to.sin_port), false)) {
          const int e = WSAGetLastError();
          // Closed (0, nothing sent) and a full buffer are fine; a handle
          // that is no socket, or no longer this one, is the fault.
          if (e != 0 && e != WSAEWOULDBLOCK && e != WSAENOBUFS) {
            ++run->wrong_handle;
            int none = 0;
            run->first_error.compare_exchange_strong(none, e);
          }
        }
        ++run->sends;
        if (!counted) {
          counted = true;
          ++run->started;
        }
      }
      ++run->finished;
    });
  // The scheduler thread's part: every sender is sending before the first rebind.
  threads.emplace_back([run] {
    while (run->started.load() < kSenders) std::this_thread::yield();
    for (int i = 0; i < kRebinds; ++i) {
      if (run->udp.bind_port(0)) ++run->bound;
      ++run->rebinds;
    }
    run->rebinding_done = true;
    ++run->finished;
  });
  // A send or a close caught on a handle closed under it may never return:
  // waited for with a bound far beyond what the work takes (counted in
  // sleeps, as a system caught that way may stop its clock), then reported.
  for (int i = 0; i < 3000 && run->finished.load() < kSenders + 1; ++i) Sleep(20);
  if (run->finished.load() < kSenders + 1) {
    ADD_FAILURE() << "threads caught in a send or a rebind: " << run->rebinds.load() << " of " << kRebinds
                  << " rebinds done, " << run->sends.load() << " sends, " << run->finished.load() << " of "
                  << kSenders + 1 << " threads ended";
    std::fprintf(stderr, "UdpSocket: threads caught in a send or a rebind after %d of %d rebinds\n",
                 run->rebinds.load(), kRebinds);
    std::fflush(stdout);
    std::fflush(stderr);
    // The threads left behind would hold the process's exit as well.
    TerminateProcess(GetCurrentProcess(), 1);
  }
  for (std::thread& t : threads) t.join();
  set_udp_server(0, before);
  EXPECT_EQ(run->bound.load(), kRebinds);
  EXPECT_EQ(run->wrong_handle.load(), 0) << "sends that met a closed or reused handle; first error "
                                          << run->first_error.load();
  delete run;
  closesocket(sink);
  WSACleanup();
}

}  // namespace
