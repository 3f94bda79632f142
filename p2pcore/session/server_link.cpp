// The TCP link to the servers: connect and close, reading, framing,
// buffering and the routing of replies.
#include "p2pcore/session/server_link.h"

#include <cstring>

#include "foundation/text/address_text.h"
#include "p2pcore/codec/texts.h"
#include "p2pcore/library/log.h"
#include "p2pcore/library/statistics.h"
#include "p2pcore/util/tcp_helpers.h"
#include "p2pcore/wire/server_protocol.h"

namespace p2p {
namespace {
// Made by the first instance() call; destroy() closes and frees it, and a later instance() builds
// a fresh one.
server_manager* g_link = nullptr;
}

server_manager& server_manager::instance() {
  if (!g_link) g_link = new server_manager();
  return *g_link;
}

void server_manager::destroy() {
  if (g_link) g_link->close();
  delete g_link;
  g_link = nullptr;
}

// The send buffer gets its full size (0x300000 bytes) once and is reused across links.
server_manager::server_manager() : buffer_(kBufferSize) {}

void server_manager::attach(SOCKET s) {
  sock_ = s;
  // Each socket gets new stream objects, so no framing state from an earlier link carries over;
  // error_ is cleared only here, not by close().
  in_ = std::make_unique<p2p::ServerDataInPacking>();
  out_ = std::make_unique<DataOutPacking>();
  buffered_ = 0;
  error_ = false;
  connected_ = true;
}

bool server_manager::connect(uint32_t ip, uint16_t port, bool to_up) {
  // Any socket already held is closed first, and its buffered bytes are dropped.
  if (holds_socket()) close();
  const std::string host = Ipv4Text(ip);
  // A negative result means the connect failed; the socket is attached only on success.
  const long long s = tcp_connect(INVALID_SOCKET, ip, port);
  if (s < 0) {
    if (to_up)
      P2P_LOG(3, "TCP::ServerManager Connect Up [%s:%d] fail!Reconnct to Cp!", host.c_str(), int(port));
    else
      P2P_LOG(3, "TCP::ServerManager Connect to Cp[%s:%d] fail!", host.c_str(), int(port));
    return false;
  }
  attach(static_cast<SOCKET>(s));
  if (to_up)
    P2P_LOG(2, "TCP::ServerManager Connect Up[%s:%d] success!", host.c_str(), int(port));
  else
    P2P_LOG(2, "TCP::ServerManager Connect to Cp[%s:%d] success!", host.c_str(), int(port));
  return true;
}

void server_manager::receive_from_socket() {
  uint8_t bytes[16384];
  for (;;) {
    // Checked on every pass: a frame handled inside receive() may have broken or closed the link.
    if (!connected_ || !holds_socket()) return;
    const int n = recv(sock_, reinterpret_cast<char*>(bytes), sizeof bytes, 0);
    if (n > 0) {
      receive(bytes, size_t(n));
      continue;
    }
    // recv returning 0 (the server closed) or any error other than would-block breaks the link.
    if (n == SOCKET_ERROR && WSAGetLastError() == WSAEWOULDBLOCK) return;
    mark_broken();
    return;
  }
}

// The socket stays open; close_broken() closes it later in the pass.
void server_manager::mark_broken() {
  connected_ = false;
  error_ = true;
}

void server_manager::close() {
  if (sock_ != INVALID_SOCKET) closesocket(sock_);
  sock_ = INVALID_SOCKET;
  connected_ = false;
  buffered_ = 0;
  in_.reset();
  out_.reset();
}

void server_manager::close_broken() {
  close();
  P2P_LOG(3, "TCP::ServerManager IO Error but not done");
}

void server_manager::receive(uint8_t* bytes, size_t n) {
  if (!connected_ || !in_) {
    P2P_LOG(3, "TCP::ServerManager not connect to server");
    return;
  }
  stat_add(&net_counters::link_bytes_received, n);
  const SOCKET s = sock_;
  const int16_t rc = in_->unpack(bytes, n);
  const int16_t state = in_->state();
  std::vector<p2p::ServerDataInPacking::frame> frames;
  // The frames are moved out before dispatch, so a handler that closes or reconnects, and so
  // replaces in_, does not free the list being walked.
  frames.swap(in_->frames);
  for (const auto& f : frames) {
    dispatch(f.command, f.body.data(), static_cast<uint32_t>(f.body.size()));
    // A reply that broke, closed or replaced the link ends this stream here.
    if (!connected_ || sock_ != s) return;
  }
  // A framing error is acted on only after the frames decoded before it have been dispatched.
  if (rc < 0) {
    P2P_LOG(3, "TCP::ServerManager Tcp_pack errno=[%d]", state);
    mark_broken();
  }
}

void server_manager::dispatch(uint16_t command, const uint8_t* body, uint32_t n) {
  stat_count_link_command(command);
  stat_add(&net_counters::link_frames_received, 1);
  switch (command) {
    case kTcpRegisterReply:
      if (events_) events_->on_link_register_reply(body, n);
      break;
    case kTcpLoginReply:
      if (events_) events_->on_link_login_reply(body, n);
      break;
    case kTcpKeepaliveReply: {
      uint16_t result = 0xFFFF;
      if (parse_tcp_result(body, n, result) != ReplyError::kNone) {
        P2P_LOG(3, "TCP::ServerManager Recv [%d] Unkown!", -1);
        break;
      }
      if (result == 0) {
        if (events_) events_->on_link_keepalive_ok();
        P2P_LOG(2, "TCP::ServerManager recv Keepalive!");
      } else if (result == 1 || result == 2) {
        mark_broken();
        P2P_LOG(3, result == 1 ? "TCP::ServerManager Recv result 0x01" : "TCP::ServerManager Recv result 0x02");
      } else {
        P2P_LOG(3, "TCP::ServerManager Recv [%d] Unkown!", result);
      }
      break;
    }
    case kTcpShareAccepted:
      if (events_) events_->on_link_share_accepted();
      break;
    // Commands 15 and 28 are accepted and ignored without a log line.
    case 15:
    case 28:
      break;
    default:
      P2P_LOG(3, "TCP::ServerManager Incoming Cmd=[%d] Unkown!", command);
      break;
  }
}

bool server_manager::send(uint16_t command, const std::vector<uint8_t>& body) {
  if (!connected_ || !out_) {
    P2P_LOG(3, "TCP::ServerManager IO Error");
    return false;
  }
  // A queue already over kQueueLimit (0x180000, half the buffer) breaks the link before anything
  // is packed.
  if (buffered_ > kQueueLimit) {
    mark_broken();
    P2P_LOG(3, "TCP::ServerManager Send Memory=[%d]too large!", static_cast<int>(buffered_));
    return false;
  }
  tcp_frame frame;
  frame.new_frame(command, random_header_length());
  frame.append(body.data(), body.size());
  out_->pack(frame);
  // This second check covers the packed frame itself: with 0x170000 bytes buffered, a
  // 0x190001-byte frame passes the first check but would reach 0x300001 and overflow the buffer.
  if (buffered_ + frame.size() > buffer_.size()) {
    mark_broken();
    P2P_LOG(3, "TCP::ServerManager Send Memory=[%d]too large!", static_cast<int>(buffered_ + frame.size()));
    return false;
  }
  stat_count_link_command(command);
  stat_add(&net_counters::link_bytes_sent, frame.size());
  stat_add(&net_counters::link_frames_sent, 1);
  memcpy(buffer_.data() + buffered_, frame.data(), frame.size());
  buffered_ += frame.size();
  // Each send tries to write at once; whatever the socket refuses stays buffered for the
  // scheduler's next flush().
  flush();
  return true;
}

void server_manager::flush() {
  if (!connected_ || buffered_ == 0) return;
  size_t sent = 0;
  // Writes until everything is out or the socket would block.
  while (sent < buffered_) {
    int n = ::send(sock_, reinterpret_cast<const char*>(buffer_.data() + sent), static_cast<int>(buffered_ - sent), 0);
    if (n == SOCKET_ERROR) {
      int error = WSAGetLastError();
      if (error != WSAEWOULDBLOCK) {
        mark_broken();
        P2P_LOG(3, "TCP::Server Send Server errno=[%d]!", error);
        return;
      }
      break;
    }
    sent += static_cast<size_t>(n);
  }
  if (sent == buffered_) {
    buffered_ = 0;
    P2P_LOG(1, "TCP::ServerManager Send all Data!");
  } else if (sent) {
    // The unsent tail moves to the front: with 1000 bytes buffered and 600 sent, 400 bytes remain
    // at offset 0.
    memmove(buffer_.data(), buffer_.data() + sent, buffered_ - sent);
    buffered_ -= sent;
  }
}

}  // namespace p2p
