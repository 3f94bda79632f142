// The defaults of the serving hooks: TCP peers refused, UDP peer commands
// checked for their length and dropped, no upload workers.
#include "p2pcore/session/peer_hooks.h"

#include "foundation/text/address_text.h"
#include "p2pcore/codec/texts.h"
#include "p2pcore/library/log.h"
#include "p2pcore/wire/server_protocol.h"

namespace p2p {

// True for the eight UDP command codes treated as peer commands; every other code is false.
bool is_udp_peer_command(uint16_t command) {
  switch (command) {
    case kUdpCallMe:
    case kUdpCallMe2:
    case kUdpGetFileData:
    case kUdpBlockRequest:
    case kUdpBlockRequest2:
    case kUdpFinishRange:
    case kUdpFinishRange2:
    case kUdpVerifyRange:
      return true;
    default:
      return false;
  }
}

void tcp_peer_hook::accept_from(SOCKET listener) {
  // Accepts and closes connections until accept returns INVALID_SOCKET, so one call empties the
  // waiting queue.
  for (SOCKET s; (s = accept(listener, nullptr, nullptr)) != INVALID_SOCKET;) closesocket(s);
}

void udp_peer_dispatch::on_command(uint16_t command, const uint8_t*, size_t n, const sockaddr_in& from, bool) {
  switch (command) {
    case kUdpVerifyRange:
      // Short packets are only logged; a packet of full length is dropped just the same.
      if (n < 50) P2P_LOG(2, "get verify range packet too small %d", int(n));
      return;
    case kUdpFinishRange:
    case kUdpFinishRange2:
      // The minimum is 2 + 8 + 16 = 26 bytes.
      if (n < 2 + 8 + 16) P2P_LOG(3, "finish range packet too small %d", int(n));
      return;
    default:
      // Every other command, the call-me and block requests included, is logged as unknown.
      P2P_LOG(1, "unk packet, cmd:%u, len %u from [%s:%u]", unsigned(command), unsigned(n),
              Ipv4Text(from.sin_addr.s_addr).c_str(), unsigned(ntohs(from.sin_port)));
      return;
  }
}

serving_hooks& serving() {
  static tcp_peer_hook no_tcp_users;
  static udp_peer_dispatch length_checks;
  static upload_worker_hook no_workers;
  // Built once, on the first call; the returned reference lets the serving side replace these
  // defaults with its own objects.
  static serving_hooks hooks = {&no_tcp_users, &length_checks, &no_workers};
  return hooks;
}

}  // namespace p2p
