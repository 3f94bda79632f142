// The UDP socket of the upload core and the packet checks on receipt.
#include "p2pcore/session/udp_socket.h"

#include <mstcpip.h>
#include <ws2tcpip.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "foundation/text/address_text.h"
#include "p2pcore/codec/texts.h"
#include "p2pcore/library/log.h"
#include "p2pcore/library/options.h"
#include "p2pcore/library/statistics.h"
#include "p2pcore/util/ansi_text.h"

#ifndef SIO_UDP_CONNRESET
// Defined only when the included headers lack it; bind_port uses it once, to stop reports of
// connection resets.
#define SIO_UDP_CONNRESET _WSAIOW(IOC_VENDOR, 12)
#endif

namespace p2p {

// Shared by every socket object: both the main and the NAT test socket stamp the same user id and
// draw from one sequence counter.
std::atomic<uint64_t> CSimpleUdpServer::user_id_{0};
std::atomic<uint32_t> CSimpleUdpServer::sequence_{0};

// Each object holds its own Winsock reference, ended in the destructor; a failed start is only
// logged, and a later bind then fails.
CSimpleUdpServer::CSimpleUdpServer() {
  WSADATA data;
  int r = WSAStartup(MAKEWORD(2, 2), &data);
  if (r != 0) P2P_LOG(4, "X_SockInit() : %d", r);
}

// The socket is closed while this object's Winsock reference still stands.
CSimpleUdpServer::~CSimpleUdpServer() {
  close();
  WSACleanup();
}

// Also reached from bind_port while that thread already holds socket_lock_, so the lock is taken
// twice there.
void CSimpleUdpServer::close() {
  CLockGuard h(socket_lock_);
  if (event_) {
    if (socket_ != INVALID_SOCKET) WSAEventSelect(socket_, nullptr, 0);
    CloseHandle(event_);
    event_ = nullptr;
  }
  if (socket_ != INVALID_SOCKET) {
    closesocket(socket_);
    socket_ = INVALID_SOCKET;
  }
}

bool CSimpleUdpServer::bind_port(uint16_t port) {
  CLockGuard h(socket_lock_);
  // Any old socket goes first: if anything below fails, the object stays closed and is_open() is
  // false.
  close();
  // Kept even when the bind fails; for port 0 it is replaced below by the port the system picked.
  port_ = port;
  const SOCKET s = ::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
  if (s == INVALID_SOCKET) {
    P2P_LOG(4, "create socket failed, error_code: %d\r\n", WSAGetLastError());
    return false;
  }
  // An ICMP port-unreachable must not fail later receives.
  BOOL report = FALSE;
  DWORD returned = 0;
  // The result is not checked: if the call fails, the socket is used as it is.
  WSAIoctl(s, SIO_UDP_CONNRESET, &report, sizeof report, nullptr, 0, &returned, nullptr, nullptr);
  sockaddr_in addr = {};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  uint32_t host = 0;
  const std::string bind_host = settings().bind_host;
  // An empty BindHost, or one that is not a dotted IPv4 address, binds on every local address.
  addr.sin_addr.s_addr = (!bind_host.empty() && parse_ipv4(bind_host, &host)) ? htonl(host) : INADDR_ANY;
  if (::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    const int error = WSAGetLastError();
    if (error != WSAEADDRINUSE) P2P_LOG(4, "CSimpleUdpServer::InitializeIocpEx  Bind(%d) failed, error_code:%d \r\n", port, error);
    closesocket(s);
    return false;
  }
  // Neither setsockopt result is checked, so the system may grant smaller buffers.
  int size = 0xA00000;
  setsockopt(s, SOL_SOCKET, SO_SNDBUF, reinterpret_cast<const char*>(&size), sizeof size);
  setsockopt(s, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&size), sizeof size);
  // Reads back the chosen port so that port() reports it; if getsockname fails, port() stays 0.
  if (port == 0) {
    sockaddr_in bound = {};
    int len = sizeof bound;
    if (getsockname(s, reinterpret_cast<sockaddr*>(&bound), &len) == 0) port_ = ntohs(bound.sin_port);
  }
  // Published last, so is_open() turns true only once the bind and the options are done.
  socket_ = s;
  return true;
}

bool CSimpleUdpServer::send_raw(const uint8_t* packet, size_t n, uint32_t ip, uint16_t port) {
  // The address is in network order; the broadcast address and port 0 are refused before the lock
  // is taken.
  if (ip == 0xFFFFFFFFu || port == 0 || !packet || n == 0) return false;
  CLockGuard h(socket_lock_);
  const SOCKET s = socket_;
  if (s == INVALID_SOCKET) return false;
  sockaddr_in to = {};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = ip;
  to.sin_port = htons(port);
  // A datagram the socket does not take at once (it is non-blocking) is
  // counted and dropped, never waited for: the scheduler thread sends here
  // too, and the peers and servers ask again for what they miss.
  if (sendto(s, reinterpret_cast<const char*>(packet), static_cast<int>(n), 0, reinterpret_cast<sockaddr*>(&to),
             sizeof to) == SOCKET_ERROR) {
    stat_add(&net_counters::udp_send_errors, 1);
    return false;
  }
  stat_add(&net_counters::udp_packets_sent, 1);
  return true;
}

bool CSimpleUdpServer::send(const uint8_t* body, size_t n, uint32_t ip, uint16_t port, bool outer) {
  // The first two bytes are the command code, low byte first: bytes 0x05 0x01 give command 0x0105.
  if (!is_open() || ip == 0xFFFFFFFFu || port == 0 || !body || n < 2) return false;
  const uint16_t command = static_cast<uint16_t>(body[0] | (body[1] << 8));
  P2P_LOG(1, "send packet : proto:%d cmd:%u, len %u to [%s:%u]", 1, command, static_cast<unsigned>(n),
          Ipv4Text(ip).c_str(), port);
  stat_count_udp_command(command);
  // The atomic pre-increment gives each command packet its own number, even from concurrent
  // senders; the first packet sent carries 1.
  std::vector<uint8_t> packet = p2p::build_command_packet(user_id_.load(), ++sequence_, body, n);
  if (packet.empty()) return false;
  if (outer) {
    uint8_t pad[p2p::kUdpMaxPadSent];
    // From 0 to 7 random pad bytes, drawn from this thread's rand().
    const uint8_t count = static_cast<uint8_t>(rand() % 8);
    for (uint8_t i = 0; i < count; ++i) pad[i] = static_cast<uint8_t>(rand());
    packet = p2p::wrap_outer(packet, pad, count);
    if (packet.empty()) return false;
  }
  // Counts the body plus the fixed header, not the padded size, and counts it even when the send
  // below fails.
  stat_add(&net_counters::udp_bytes_sent, n + p2p::kUdpHeaderSize);
  return send_raw(packet.data(), packet.size(), ip, port);
}

p2p::UdpChecked CSimpleUdpServer::process(uint8_t* datagram, size_t n, const sockaddr_in& from) {
  p2p::UdpChecked r = p2p::check_datagram(datagram, n);
  const std::string source = Ipv4Text(from.sin_addr.s_addr);
  const unsigned from_port = ntohs(from.sin_port);
  // Command CRC failures count as invalid packets; data CRC failures, short data and unknown
  // protocols are only logged or passed over.
  switch (r.result) {
    case p2p::UdpCheck::kCommand:
      stat_add(&net_counters::udp_bytes_received, n);
      stat_add(&net_counters::udp_packets_received, 1);
      stat_count_udp_command(r.command);
      break;
    case p2p::UdpCheck::kData:
      stat_add(&net_counters::udp_bytes_received, n);
      break;
    case p2p::UdpCheck::kDataShort:
      break;
    case p2p::UdpCheck::kBadLength:
    case p2p::UdpCheck::kInnerTooShort:
      P2P_LOG(3, "%s%d \r\n", gbk("CSimpleUdpServer::ProcessPacket收到一无效数据包, 包长").c_str(), static_cast<int>(n));
      stat_add(&net_counters::udp_invalid_packets, 1);
      break;
    case p2p::UdpCheck::kCommandCrc:
      P2P_LOG(3, "%s%d from [%s:%u]\r\n", gbk("收到命令包 crc error, len=").c_str(), static_cast<int>(n), source.c_str(),
              from_port);
      stat_add(&net_counters::udp_invalid_packets, 1);
      break;
    case p2p::UdpCheck::kDataCrc:
      P2P_LOG(3, "%s%d from [%s:%u]\r\n", gbk("收到数据包 crc error, len=").c_str(), static_cast<int>(n), source.c_str(),
              from_port);
      break;
    case p2p::UdpCheck::kUnknownProtocol:
      P2P_LOG(3, "Error Packet %d", r.protocol);
      break;
  }
  // Returned whatever the result, so the caller must act only on kCommand and kData.
  return r;
}

}  // namespace p2p
