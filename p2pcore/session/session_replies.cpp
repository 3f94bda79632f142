// The server session's replies: the UDP packets of the servers, checked against
// the server and state they answer, and the replies carried over the TCP link.
#include "p2pcore/session/session.h"

#include <cstring>

#include "foundation/check/orchard_assert.h"
#include "foundation/text/address_text.h"
#include "p2pcore/codec/texts.h"
#include "p2pcore/fetching/downloads.h"
#include "p2pcore/library/log.h"
#include "p2pcore/library/options.h"
#include "p2pcore/library/settings_file.h"
#include "p2pcore/library/statistics.h"
#include "p2pcore/session/peer_hooks.h"
#include "p2pcore/session/server_link.h"
#include "p2pcore/session/udp_socket.h"
#include "p2pcore/shares/share_list.h"
#include "p2pcore/util/ansi_text.h"

namespace p2p {

// A reply counts only when it comes from the given server while the machine is in the given state.
// A next below zero accepts any next state. The lock is taken to read machine_. Example: a
// register reply arriving in SCHEDULER is logged at level 1 and dropped.
bool CP2pSession::expected(const char* what, const sockaddr_in& from, const endpoint& server, int state, int next) {
  // Only the server being talked to, and only while its reply is awaited.
  CLockGuard h(lock_);
  // matches() fails whenever the server's address is still 0, so nothing is accepted from a server
  // not yet known.
  const bool from_server = server.matches(from);
  const bool in_state = machine_.state == state && (next < 0 || machine_.next == next);
  if (from_server && in_state) return true;
  P2P_LOG(1, "ignored %s from [%s:%u] (%s, %s)", what, Ipv4Text(from.sin_addr.s_addr).c_str(),
          unsigned(ntohs(from.sin_port)), from_server ? "expected server" : "not the server",
          session_state_name(machine_.state));
  return false;
}

// sp_ belongs to the scheduler thread, hence the assert.
bool CP2pSession::is_super_node(const sockaddr_in& from) {
  ORCHARD_ASSERT(scheduler_.IsCurrent());
  return sp_.matches(from);
}

// Commands are tried in a fixed order: the download tasks, then the upload side's peer commands,
// then the servers' replies. Anything left over is logged as unknown.
void CP2pSession::dispatch(const UdpChecked& packet, const sockaddr_in& from) {
  ORCHARD_ASSERT(scheduler_.IsCurrent());
  const uint8_t* body = packet.body();
  const size_t n = packet.body_length();
  const uint16_t command = packet.command;
  // The download tasks take what carries their file's hash, the rest of the
  // peer commands is the upload side's.
  if (is_download_command(command) && download_command(requests_, downloads_context(), packet, from, GetTickCount()))
    return;
  if (is_udp_peer_command(command)) {
    serving().udp_commands->on_command(command, body, n, from, packet.outer);
    return;
  }
  switch (command) {
    case kUdpRegisterReply:
      on_register_reply(body, n, from);
      return;
    case kUdpSpList:
    case kUdpSpReply:
    case kUdpSpServers:
      on_super_node_reply(command, body, n, from);
      return;
    case kUdpLoginReply:
    case kUdpLoginUpReply:
      on_login_reply(body, n, from);
      return;
    case kUdpKeepaliveReply:
    case kUdpKeepalive2Reply:
      on_keepalive_reply(body, n, from);
      return;
    case kUdpNatPortCheck:
      on_nat_port_check(body, n, from);
      return;
    case kUdpShareAccepted:
    case kUdpShareAccepted2:
      // Share acknowledgements count only from the super node, and only while in SCHEDULER.
      if (expected("share acknowledgement", from, sp_, Session_State_SCHEDULER, -1))
        get_shareres_manager()->server_accept_share(body, n, *this);
      return;
    case kUdpNatFullConeTest:
    case kUdpNatCallMeTest:
    case kUdpNatRestrictedTest:
      on_nat_probe(command, body, n, from);
      return;
    case kUdpNatResult:
      on_nat_result(body, n, from);
      return;
    // Share notices are dropped without a log line.
    case kUdpShareNotice:
      return;
    default:
      P2P_LOG(1, "unk packet, cmd:%u, len %u from [%s:%u]", unsigned(command), unsigned(n),
              Ipv4Text(from.sin_addr.s_addr).c_str(), unsigned(ntohs(from.sin_port)));
      return;
  }
}

void CP2pSession::on_register_reply(const uint8_t* body, size_t n, const sockaddr_in& from) {
  // The reply may come from any resolved address of the registration server: that address replaces
  // cp_'s, while the port must still equal cp_.port. Example: cp_ is A:p, and a reply from B:p
  // with B in cp_addresses_ is accepted.
  endpoint cp = cp_;
  // Any resolved registration-server address answers for the server on its port.
  for (uint32_t a : cp_addresses_)
    if (a == from.sin_addr.s_addr) cp.ip = a;
  // A register reply is awaited only in WAIT with REGISTER next.
  if (!expected("register reply", from, cp, Session_State_WAIT, Session_State_REGISTER)) return;
  RegisterReply reply;
  if (parse_register_reply(body, n, reply) != ReplyError::kNone) {
    P2P_LOG(3, "error packet len=%u, from [%s:%u]", unsigned(n), Ipv4Text(from.sin_addr.s_addr).c_str(),
            unsigned(ntohs(from.sin_port)));
    return;
  }
  {
    CLockGuard h(lock_);
    // The user id and subnet are set under the lock, so the machine's next inputs see the user id
    // as known when the event below is fed.
    id_.user_id = reply.user_id;
    id_.subnet_id = reply.subnet_id;
  }
  // The UDP server class is given the new user id as well, through its static setter.
  CSimpleUdpServer::set_user_id(reply.user_id);
  // In temp mode nothing is written to the settings file.
  if (!options().temp_mode) {
    write_network_facts();
    settings_write_user_id(reply.user_id);
  }
  session_event e;
  e.kind = session_event_kind::kRegisterReply;
  feed(e, GetTickCount());
  P2P_LOG(2, "reply register: userid:%llu, subnetid:%u", (unsigned long long)reply.user_id, unsigned(reply.subnet_id));
}

void CP2pSession::on_super_node_reply(uint16_t command, const uint8_t* body, size_t n, const sockaddr_in& from) {
  endpoint cp = cp_;
  for (uint32_t a : cp_addresses_)
    if (a == from.sin_addr.s_addr) cp.ip = a;
  if (!expected("super node reply", from, cp, Session_State_WAIT, Session_State_QUERYSP)) return;
  SuperNodeReply r;
  // The three commands share one result type, and each has its own parser.
  ReplyError e = command == kUdpSpList  ? parse_sp_list(body, n, r)
                 : command == kUdpSpReply ? parse_sp_reply(body, n, r)
                                          : parse_sp_servers(body, n, r);
  if (e != ReplyError::kNone) {
    P2P_LOG(3, "reply spnode cmd %u rejected: %s, len %u", unsigned(command), reply_error_text(e), unsigned(n));
    return;
  }
  sp_ = {r.sp_ip, r.sp_port};
  // A forced super node from the options overrides whatever the reply named.
  if (options().forced_sp_ip) sp_ = {options().forced_sp_ip, uint16_t(options().forced_sp_port)};
  // The upload server changes only when the reply gives both address and port. Otherwise the
  // previous one is kept.
  if (r.up_ip && r.up_port) up_ = {r.up_ip, r.up_port};
  // Replies without a login target send the login to the super node.
  login_target_ = r.login_target;
  // A batch size of 0 leaves the share manager's current size.
  if (r.batch_max) get_shareres_manager()->set_batch_max(r.batch_max);
  session_event ev;
  ev.kind = session_event_kind::kSuperNodeReply;
  // flag tells the machine that the reply came as kUdpSpServers.
  ev.flag = command == kUdpSpServers;
  ev.periods = {r.share_report_ms, r.second_period_ms, r.share_send_ms, r.keepalive_ms, r.keep_nat_ms};
  // These two copies are only for the log line. A zero period is shown as the machine's current
  // one, while the event still carries the zero. Example: share_report_ms 0 with a current 300000
  // logs 300.
  uint32_t report_ms = r.share_report_ms, second_ms = r.second_period_ms;
  {
    CLockGuard h(lock_);
    if (!report_ms) report_ms = machine_.periods.share_report_ms;
    if (!second_ms) second_ms = machine_.periods.second_period_ms;
  }
  P2P_LOG(2, "reply spnode: ip[%s:%u], upload downloaded interval:%d, upload downloading interval:%d",
          Ipv4Text(sp_.ip).c_str(), unsigned(sp_.port), int(report_ms / 1000), int(second_ms / 1000));
  feed(ev, GetTickCount());
}

void CP2pSession::on_login_reply(const uint8_t* body, size_t n, const sockaddr_in& from) {
  // Both login reply commands are checked against the super node's endpoint, in WAIT with LOGIN
  // next.
  if (!expected("login reply", from, sp_, Session_State_WAIT, Session_state_LOGIN)) return;
  LoginReply reply;
  if (parse_login_reply(body, n, reply) != ReplyError::kNone) {
    P2P_LOG(3, "login reply of %u bytes dropped", unsigned(n));
    return;
  }
  logged_in(reply, false);
}

// This is shared by the UDP and TCP login replies. A subnet id of 0 keeps the one from
// registration. The machine is fed after the identity is updated.
void CP2pSession::logged_in(const LoginReply& reply, bool over_tcp) {
  {
    CLockGuard h(lock_);
    id_.public_ip = reply.public_ip;
    id_.public_port = reply.public_port;
    if (reply.subnet_id) id_.subnet_id = reply.subnet_id;
    id_.logged_in = 1;
  }
  P2P_LOG(2, "%s%s, Port:%d, subnetid:%d ", gbk("reply login: 本机公网Ip:").c_str(), Ipv4Text(reply.public_ip).c_str(),
          int(reply.public_port), int(reply.subnet_id));
  session_event e;
  e.kind = session_event_kind::kLoginReply;
  e.over_tcp = over_tcp;
  feed(e, GetTickCount());
}

void CP2pSession::on_keepalive_reply(const uint8_t* body, size_t n, const sockaddr_in& from) {
  if (!expected("keepalive reply", from, sp_, Session_State_SCHEDULER, -1)) return;
  KeepaliveReply r;
  if (parse_keepalive_reply(body, n, r) != ReplyError::kNone) {
    P2P_LOG(3, "keepalive reply of %u bytes dropped", unsigned(n));
    return;
  }
  {
    CLockGuard h(lock_);
    // A change of public address, not just of port, re-initialises the machine identity and zeroes
    // the NAT type and value. In every case the port becomes the one the server saw. Example: same
    // address but a new port updates only public_port.
    if (r.seen_ip != id_.public_ip || r.seen_port != id_.public_port) {
      const uint8_t node = options().node_type;
      // Node types 5 to 7 log the mismatch.
      if (node >= 5 && node <= 7)
        P2P_LOG(3,
                "CP2pSession::incoming_keeplive,server check ip not same as local,\t\t\t\t\t\t\t\t\t\t   "
                "server return ip=[%s:%d],localip=[%s:%d]",
                Ipv4Text(r.seen_ip).c_str(), int(r.seen_port), Ipv4Text(id_.public_ip).c_str(), int(id_.public_port));
      id_.public_ip = r.seen_ip;
      machine_id_init(&host_);
      id_.nat_type = 0;
      id_.nat_value = 0;
    }
    id_.public_port = r.seen_port;
  }
  P2P_LOG(2, "CP2pSession::incoming_keeplive");
  session_event e;
  e.kind = session_event_kind::kKeepaliveReply;
  // The reply's status and whether any flags are set are passed to the machine.
  e.status = r.status;
  e.flag = r.flags != 0;
  feed(e, GetTickCount());
}

void CP2pSession::on_nat_port_check(const uint8_t* body, size_t n, const sockaddr_in& from) {
  const uint8_t node = options().node_type;
  // Node types 5 and 7 ignore port checks entirely. Type 6 does not.
  if (node == 5 || node == 7) return;
  if (!expected("NAT port check", from, sp_, Session_State_SCHEDULER, -1)) return;
  NatPortCheck r;
  if (parse_nat_port_check(body, n, r) != ReplyError::kNone) return;
  // The identity is not changed here. The machine learns of the change only through the event's
  // flag.
  const uint16_t public_port = identity().public_port;
  const bool changed = r.seen_port != public_port;
  if (changed) P2P_LOG(3, "my NAT port changed %d to %u", int(public_port), unsigned(r.seen_port));
  session_event e;
  e.kind = session_event_kind::kNatPortCheck;
  e.flag = changed;
  feed(e, GetTickCount());
}

// There is no expected() check: probes are answered whatever their source. The answer goes out
// through the NAT test socket in slot 1, not through the socket in use.
void CP2pSession::on_nat_probe(uint16_t command, const uint8_t* body, size_t n, const sockaddr_in& from) {
  CSimpleUdpServer* nat = udp_server(1);
  const std::string source = Ipv4Text(from.sin_addr.s_addr);
  const unsigned port = ntohs(from.sin_port);
  NatProbe probe;
  if (parse_nat_probe(body, n, probe) != ReplyError::kNone) return;
  // Probes that arrive after the NAT result, when the test socket is gone, are dropped.
  if (!nat || !nat->is_open()) {
    P2P_LOG(1, "NAT probe cmd %u from [%s:%u] dropped: no test socket", unsigned(command), source.c_str(), port);
    stat_note_nat_probe(false);
    return;
  }
  // Full-cone and restricted probes are answered on the port they came from. A call-me probe is
  // answered on the port it names, at the same source address.
  uint16_t answer_port = uint16_t(port);
  uint16_t answer = kUdpNatFullConeAnswer;
  if (command == kUdpNatFullConeTest) {
    P2P_LOG(2, "recv NAT_fullcone_test: uid %llu from %s:%u", (unsigned long long)probe.user_id, source.c_str(), port);
  } else if (command == kUdpNatRestrictedTest) {
    answer = kUdpNatRestrictedAnswer;
    P2P_LOG(2, "recv NAT_restricted_test: uid %llu from %s:%u", (unsigned long long)probe.user_id, source.c_str(), port);
  } else {
    answer = kUdpNatCallMeAnswer;
    answer_port = probe.answer_port;
    P2P_LOG(2, "recv NAT_callme_test: uid %llu from %s:%u LocalPort:%u", (unsigned long long)probe.user_id,
            source.c_str(), port, unsigned(probe.answer_port));
  }
  // The answer goes to the address the probe came from, never to one named in it.
  const std::vector<uint8_t> reply = udp_nat_answer_body(answer, identity().user_id);
  // The statistics record whether the send succeeded.
  stat_note_nat_probe(nat->send(reply.data(), reply.size(), from.sin_addr.s_addr, answer_port, true));
}

void CP2pSession::on_nat_result(const uint8_t* body, size_t n, const sockaddr_in& from) {
  if (!expected("NAT result", from, sp_, Session_State_SCHEDULER, -1)) return;
  uint8_t nat_type = 0;
  if (parse_nat_result(body, n, nat_type) != ReplyError::kNone) return;
  {
    CLockGuard h(lock_);
    id_.nat_type = nat_type;
  }
  P2P_LOG(2, "%s%02X:%02X (%s) ", gbk("recv NAT检查结果: ").c_str(), unsigned(nat_type >> 4), unsigned(nat_type & 0x0F),
          nat_type_name(nat_type));
  // Once the result is known, the test socket's object is taken out of slot 1 and freed on the
  // scheduler thread.
  delete set_udp_server(1, nullptr);
}

// ---- the TCP link's replies

void CP2pSession::on_link_register_reply(const uint8_t* body, uint32_t n) {
  // TCP replies come over the link, so only the machine's state is checked here, not a source
  // address.
  if (state() != Session_State_WAIT || next_state() != Session_State_REGISTER) {
    P2P_LOG(1, "ignored TCP register reply in %s", session_state_name(state()));
    return;
  }
  TcpRegisterReply r;
  if (parse_tcp_register_reply(body, n, r) != ReplyError::kNone) {
    P2P_LOG(3, "TCP::ServerManager Incoming Register LenError[=%u], from", unsigned(n));
    return;
  }
  P2P_LOG(2, "reply register: userid:%llu, up Tcp addr[%s:%d], resultCode[%d]", (unsigned long long)r.user_id,
          Ipv4Text(r.up_ip).c_str(), int(r.up_port), int(r.result));
  // Any nonzero result drops the reply. Results 1 and 2 also mark the link broken, and other codes
  // change nothing.
  if (r.result != 0) {
    if (r.result == 1 || r.result == 2) server_manager::instance().mark_broken();
    return;
  }
  {
    CLockGuard h(lock_);
    id_.user_id = r.user_id;
  }
  CSimpleUdpServer::set_user_id(r.user_id);
  // Unlike the UDP path, the upload server is always replaced, and a login target of 0 falls back
  // to the super node. No network facts are written here.
  sp_ = {r.sp_ip, r.sp_port};
  if (options().forced_sp_ip) sp_ = {options().forced_sp_ip, uint16_t(options().forced_sp_port)};
  up_ = {r.up_ip, r.up_port};
  login_target_ = r.login_target ? r.login_target : kLoginTargetSuperNode;
  if (!options().temp_mode) settings_write_user_id(r.user_id);
  session_event e;
  e.kind = session_event_kind::kLinkRegisterReply;
  // Only the share report period travels with this event.
  e.periods.share_report_ms = r.share_report_ms;
  feed(e, GetTickCount());
}

void CP2pSession::on_link_login_reply(const uint8_t* body, uint32_t n) {
  if (state() != Session_State_WAIT || next_state() != Session_state_LOGIN) {
    P2P_LOG(1, "ignored TCP login reply in %s", session_state_name(state()));
    return;
  }
  TcpLoginReply r;
  if (parse_tcp_login_reply(body, n, r) != ReplyError::kNone) {
    P2P_LOG(3, "TCP login reply of %u bytes dropped", unsigned(n));
    return;
  }
  if (r.result != 0) {
    // The same rule as the TCP register reply applies: results 1 and 2 break the link, and any
    // nonzero result is dropped.
    if (r.result == 1 || r.result == 2) server_manager::instance().mark_broken();
    P2P_LOG(3, "TCP login refused, result %d", int(r.result));
    return;
  }
  logged_in(r.login, true);
}

void CP2pSession::on_link_keepalive_ok() {
  session_event e;
  e.kind = session_event_kind::kLinkKeepaliveOk;
  feed(e, GetTickCount());
}

// The share manager takes TCP share acknowledgements through its upload-side entry.
void CP2pSession::on_link_share_accepted() { get_shareres_manager()->server_accept_share_up(*this); }

uint8_t CP2pSession::node_type() { return options().node_type; }

uint64_t CP2pSession::node_id() { return identity().user_id; }

// Share reports reach the super node over UDP. Batches for the upload server go over the TCP link
// as kTcpShareBatch.
void CP2pSession::send_to_sp(const std::vector<uint8_t>& body) { send_udp(body, sp_); }

bool CP2pSession::send_to_up(const std::vector<uint8_t>& body) {
  return server_manager::instance().send(kTcpShareBatch, body);
}

// Tells the machine that a share batch was sent to the upload server.
void CP2pSession::stamp_up_tick() {
  session_event e;
  e.kind = session_event_kind::kShareSentToUp;
  feed(e, GetTickCount());
}

}  // namespace p2p
