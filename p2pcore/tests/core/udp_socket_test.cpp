// The UDP socket is closed and bound again by the scheduler thread (a port
// change) while upload workers send answers through it: no send may land on
// the handle being closed, nor on one the system has given out again.
#include <winsock2.h>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "p2pcore/io/SimpleUdpServer.h"
#include "p2pcore/ke/peer_commands.h"
#include "p2pcore/ke/session.h"

using namespace p2p;

namespace {

TEST(UdpSocket, SendsWhileTheSocketIsBoundAgainNeverMeetAClosedHandle) {
  WSADATA wsa;
  ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &wsa), 0);
  // Where the answers go: a socket nobody reads (what it cannot hold is dropped).
  SOCKET sink = ::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
  sockaddr_in to = {};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(sink, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
  int len = sizeof to;
  getsockname(sink, reinterpret_cast<sockaddr*>(&to), &len);

  CSimpleUdpServer udp;
  ASSERT_TRUE(udp.bind_port(0));
  CSimpleUdpServer* const before = udp_server(0);
  udp_server(0) = &udp;

  constexpr int kSenders = 4;
  constexpr int kRebinds = 3000;
  std::atomic<bool> rebinding_done{false};
  std::atomic<int> started{0};
  std::atomic<int> wrong_handle{0};
  std::atomic<int> first_error{0};
  std::vector<std::thread> senders;
  for (int k = 0; k < kSenders; ++k)
    senders.emplace_back([&] {
      const uint8_t packet[64] = {2};
      bool counted = false;
      while (!rebinding_done.load()) {
        WSASetLastError(0);
        if (!peer_udp_send_packet(packet, sizeof packet, to.sin_addr.s_addr, ntohs(to.sin_port), false)) {
          const int e = WSAGetLastError();
          // Closed (0, nothing sent) and a full buffer are fine; a handle
          // that is no socket, or no longer this one, is the fault.
          if (e != 0 && e != WSAEWOULDBLOCK && e != WSAENOBUFS) {
            ++wrong_handle;
            int none = 0;
            first_error.compare_exchange_strong(none, e);
          }
        }
        if (!counted) {
          counted = true;
          ++started;
        }
      }
    });
  // Every sender is sending before the first rebind.
  while (started.load() < kSenders) std::this_thread::yield();
  int bound = 0;
  for (int i = 0; i < kRebinds; ++i)
    if (udp.bind_port(0)) ++bound;
  rebinding_done = true;
  for (std::thread& t : senders) t.join();
  udp_server(0) = before;
  closesocket(sink);
  WSACleanup();

  EXPECT_EQ(bound, kRebinds);
  EXPECT_EQ(wrong_handle.load(), 0) << "sends that met a closed or reused handle; first error " << first_error.load();
}

}  // namespace
