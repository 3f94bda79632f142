// The session's scheduler thread "p2p_scheduler": its start-up, the select
// loop over every socket of the library, the reading of datagrams and its end.
#include "p2pcore/session/session.h"

#include <cstdlib>
#include <ctime>

#include "foundation/check/orchard_assert.h"
#include "foundation/text/address_text.h"
#include "foundation/util/net_address.h"
#include "p2pcore/codec/texts.h"
#include "p2pcore/fetching/downloads.h"
#include "p2pcore/library/ip_list_files.h"
#include "p2pcore/library/log.h"
#include "p2pcore/library/options.h"
#include "p2pcore/library/settings_file.h"
#include "p2pcore/library/statistics.h"
#include "p2pcore/session/peer_hooks.h"
#include "p2pcore/session/udp_socket.h"
#include "p2pcore/shares/share_list.h"
#include "p2pcore/util/thread_name.h"

namespace p2p {

namespace {

// The session's scheduler thread, outliving the session object.
CThreadOwner g_scheduler_thread;

constexpr uint32_t kUdpMissingLogMs = 10000;
constexpr int kMaxDatagramsPerPass = 201;

bool set_nonblocking(SOCKET s) {
  u_long on = 1;
  return ioctlsocket(s, FIONBIO, &on) == 0;
}

bool elapsed(uint32_t now, uint32_t since, uint32_t period) { return now - since > period; }

}  // namespace

bool on_scheduler_thread() { return g_scheduler_thread.IsCurrent(); }

unsigned __stdcall CP2pSession::scheduler_entry(void* self) {
  CP2pSession* session = static_cast<CP2pSession*>(self);
  session->scheduler();
  // Stopped from this thread: the library's stop ends here, now that the
  // loop is done. It may free the session, which is not touched after it.
  if (session->ending_itself()) session->finish_.load()(session);
  return 0;
}

bool CP2pSession::open_listen_socket() {
  SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (s == INVALID_SOCKET) {
    P2P_LOG(3, "TCP::Main create socket fail!");
    return false;
  }
  const char* failure = nullptr;
  BOOL reuse = TRUE;
  sockaddr_in addr = {};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(uint16_t(settings().tcp_port));
  uint32_t host = 0;
  const std::string local = settings().tcp_local_host;
  addr.sin_addr.s_addr = (!local.empty() && parse_ipv4(local, &host)) ? htonl(host) : INADDR_ANY;
  if (setsockopt(s, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*>(&reuse), sizeof reuse) != 0)
    failure = "TCP::Main setsockopt reuse fail!";
  else if (::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
    failure = "TCP::Main bind socket fail!";
  else if (listen(s, 10) != 0)
    failure = "TCP::Main listen socket fail!";
  else if (!set_nonblocking(s))
    failure = "TCP::Main set_nonblock fail!";
  if (failure) {
    P2P_LOG(3, "%s", failure);
    closesocket(s);
    return false;
  }
  listen_ = s;
  return true;
}

void CP2pSession::scheduler_setup() {
  scheduler_.Bind();
  g_scheduler_thread.Bind();
  set_thread_name("p2p_scheduler");
  // The runtime's random generator is per thread: unseeded, this thread's
  // pad lengths and bytes would repeat the same sequence at every start.
  std::srand(unsigned(std::time(nullptr)) ^ GetTickCount() ^ (GetCurrentThreadId() << 16));
  // The thread's own Winsock reference: the library may start before its UDP
  // port is set, when no socket object has started Winsock yet.
  StartWinsock();
  serving().tcp_users->start();
  // Without the listening socket peers cannot reach us over TCP, but the
  // session with the servers runs on over UDP.
  open_listen_socket();
  P2P_LOG(4, "=================TCP::Main Select FD_SETSIZE=[%d]====================", int(FD_SETSIZE));
  serving().upload_workers->start();
  write_network_facts();
  allow_list_ = allow_list_load();
  if (!allow_list_.empty()) P2P_LOG(4, "load ip allow %d items...", int(allow_list_.size()));
  P2P_LOG(4, "channel id is %d\r\n", int(options().product_id));
  server_manager::instance().set_events(this);
  const uint32_t now = GetTickCount();
  start_tick_ = now;
  session_event e;
  e.kind = session_event_kind::kSchedulerStart;
  feed(e, now);
}

void CP2pSession::scheduler() {
  scheduler_setup();
  while (!thread_.StopRequested(0)) scheduler_pass();
  send_logout();
  scheduler_end();
  scheduler_.Release();
  // A thread left running by a stop must not unbind the next session's.
  if (g_scheduler_thread.IsCurrent()) g_scheduler_thread.Release();
}

void CP2pSession::scheduler_pass() {
  ORCHARD_ASSERT(scheduler_.IsCurrent());
  handle_rebind();
  CSimpleUdpServer* udp = udp_server(0);
  if (!udp || !udp->is_open()) {
    const uint32_t now = GetTickCount();
    if (!udp_missing_log_tick_ || elapsed(now, udp_missing_log_tick_, kUdpMissingLogMs)) {
      P2P_LOG(3, "udp valid!");
      udp_missing_log_tick_ = now;
    }
    thread_.StopRequested(1);
    return;
  }
  udp_missing_log_tick_ = 0;
  if (!udp_ready_) {
    if (!set_nonblocking(udp->socket())) {
      P2P_LOG(3, "TCP::Udp set_nonblock fail!");
      thread_.StopRequested(100);
      return;
    }
    P2P_LOG(4, "TCP::Udp Add fdRead success!");
    udp_ready_ = true;
  }

  fd_set readable;
  FD_ZERO(&readable);
  FD_SET(udp->socket(), &readable);
  CSimpleUdpServer* nat = udp_server(1);
  if (nat && nat->is_open()) FD_SET(nat->socket(), &readable);
  if (listen_ != INVALID_SOCKET) FD_SET(listen_, &readable);
  server_manager& link = server_manager::instance();
  const bool over_link = !udp_mode();
  const bool link_readable = over_link && link.holds_socket() && link.connected();
  if (link_readable) FD_SET(link.socket(), &readable);
  tcp_peer_hook& users = *serving().tcp_users;
  users.fill_read_set(readable);
  fd_set writable;
  FD_ZERO(&writable);
  users.fill_write_set(writable);
  timeval wait = {0, 30000};
  if (select(0, &readable, writable.fd_count ? &writable : nullptr, nullptr, &wait) == SOCKET_ERROR) {
    P2P_LOG(3, "TCP::Main select error=[%d]", WSAGetLastError());
    thread_.StopRequested(30);
    FD_ZERO(&readable);
    FD_ZERO(&writable);
  }
  if (listen_ != INVALID_SOCKET && FD_ISSET(listen_, &readable)) accept_peers();
  if (FD_ISSET(udp->socket(), &readable)) receive_udp(udp);
  nat = udp_server(1);
  if (nat && nat->is_open() && FD_ISSET(nat->socket(), &readable)) receive_udp(nat);
  if (link_readable && link.holds_socket() && FD_ISSET(link.socket(), &readable)) link.receive_from_socket();
  users.on_readable(readable);
  users.on_writable(writable);

  const uint32_t now = GetTickCount();
  users.housekeeping(now);
  if (over_link) link.flush();
  std::vector<uint32_t> found;
  const int resolved = resolver_.take(&found);
  if (resolved >= 0) {
    cp_addresses_ = found;
    session_event e;
    e.kind = session_event_kind::kResolved;
    e.ok = resolved == 1;
    feed(e, now);
  }
  session_event pass;
  pass.kind = session_event_kind::kPass;
  feed(pass, now);
}

void CP2pSession::accept_peers() {
  ORCHARD_ASSERT(scheduler_.IsCurrent());
  // Every waiting connection is taken, served or closed: a listening socket
  // left readable would end every select at once.
  serving().tcp_users->accept_from(listen_);
}

void CP2pSession::receive_udp(CSimpleUdpServer* udp) {
  ORCHARD_ASSERT(scheduler_.IsCurrent());
  static uint8_t buffer[65536];
  for (int i = 0; i < kMaxDatagramsPerPass; ++i) {
    sockaddr_in from = {};
    int from_len = sizeof from;
    const int n = recvfrom(udp->socket(), reinterpret_cast<char*>(buffer), sizeof buffer, 0,
                           reinterpret_cast<sockaddr*>(&from), &from_len);
    if (n == SOCKET_ERROR) {
      // Would-block ends the pass; anything else (a reset from an old send) is skipped.
      if (WSAGetLastError() == WSAEWOULDBLOCK) return;
      continue;
    }
    if (n == 0) continue;
    stat_note_datagram_received();
    UdpChecked packet = udp->process(buffer, size_t(n), from);
    if (packet.result == UdpCheck::kCommand) dispatch(packet, from);
    else if (packet.result == UdpCheck::kData)
      download_data(requests_, downloads_context(), packet, from, GetTickCount());
    // The NAT test socket may be gone after a NAT result: stop reading it.
    if (udp != udp_server(0) && udp != udp_server(1)) return;
    // A callback rebound the socket: the new one is made non-blocking first.
    if (udp == udp_server(0) && !udp_ready_) return;
  }
}

void CP2pSession::scheduler_end() {
  ORCHARD_ASSERT(scheduler_.IsCurrent());
  cp_addresses_.clear();
  requests_.drop_all();
  resolver_.abandon();
  server_manager::instance().flush();
  server_manager::instance().close();
  serving().tcp_users->stop();
  serving().upload_workers->stop();
  if (listen_ != INVALID_SOCKET) closesocket(listen_);
  listen_ = INVALID_SOCKET;
  // Taken before the share manager's clear() puts the default limit back.
  const uint64_t upload_limit = get_shareres_manager()->upload_speed_limit();
  get_shareres_manager()->clear();
  settings_write_user_id(identity().user_id);
  P2P_LOG(4, "ul bandwidth max : %d KB", int(upload_limit >> 10));
  P2P_LOG(4, "CP2pSession::SchedulerInternal to free");
  server_manager::destroy();
  P2P_LOG(4, "CP2pSession::SchedulerInternal_cdn::  terminate p2p kernel ok!!!!!!!!!!");
  WSACleanup();
}

void CP2pSession::open_nat_socket() {
  ORCHARD_ASSERT(scheduler_.IsCurrent());
  // The NAT test servers' probes are answered from a second socket.
  if (udp_server(1)) return;
  CSimpleUdpServer* nat = new (std::nothrow) CSimpleUdpServer;
  if (nat && (!nat->bind_port(0) || !set_nonblocking(nat->socket()))) {
    delete nat;
    nat = nullptr;
  }
  set_udp_server(1, nat);
}

}  // namespace p2p
