// The server session: its start and stop, state and identity, the rebind of
// the UDP socket and the UDP requests to the servers (the scheduler loop is in
// session_scheduler.cpp, the carrying out of the machine's actions in
// session_actions.cpp, the servers' replies in session_replies.cpp).
#include "p2pcore/session/session.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "foundation/check/orchard_assert.h"
#include "foundation/text/address_text.h"
#include "foundation/text/hex_text.h"
#include "p2pcore/codec/texts.h"
#include "p2pcore/fetching/downloads.h"
#include "p2pcore/library/ip_list_files.h"
#include "p2pcore/library/library_module.h"
#include "p2pcore/library/log.h"
#include "p2pcore/library/options.h"
#include "p2pcore/library/settings_file.h"
#include "p2pcore/library/statistics.h"
#include "p2pcore/session/peer_hooks.h"
#include "p2pcore/session/udp_socket.h"
#include "p2pcore/shares/share_list.h"

namespace p2p {

namespace {

// Atomic: a task's callback on the scheduler thread looks at it without the library lock.
std::atomic<CP2pSession*> g_session{nullptr};
// Atomic: read by the workers while the scheduler thread may put a new object in.
std::atomic<CSimpleUdpServer*> g_udp[2] = {nullptr, nullptr};

// How long rebind_udp waits for the scheduler thread to finish the bind.
constexpr uint32_t kRebindWaitMs = 10000;

// A scheduler thread left running is an error to see at any log level.
void write_stop_line(int level, const char* line) { P2P_LOG(level >= 3 ? 9 : 4, "%s", line); }
const ThreadStopLog kStopLines{write_stop_line, "CP2pSession::TermSession, waiting for the scheduler thread to end",
                               "CP2pSession::TermSession, the scheduler thread did not end in time; it is left running"};

}  // namespace

// Created on the first call.
CP2pSession* get_session() {
  if (!g_session.load()) g_session = new CP2pSession;
  return g_session.load();
}

CP2pSession* existing_session() { return g_session.load(); }

// exchange clears the pointer before the delete, so a second call deletes nothing.
void delete_session() { delete g_session.exchange(nullptr); }

// Forgets the session without freeing it; the object itself stays alive.
void abandon_session() { g_session = nullptr; }

// index & 1 folds any index onto the two slots: 2 reads slot 0 and 3 reads slot 1.
CSimpleUdpServer* udp_server(int index) { return g_udp[index & 1].load(std::memory_order_acquire); }

// Returns the object that was in the slot before; the caller decides what happens to it.
CSimpleUdpServer* set_udp_server(int index, CSimpleUdpServer* udp) {
  return g_udp[index & 1].exchange(udp, std::memory_order_acq_rel);
}

CP2pSession::CP2pSession() {
  id_.size = sizeof id_;
}

// The scheduler thread is stopped before the pending requests are dropped.
CP2pSession::~CP2pSession() {
  stop();
  requests_.drop_all();
}

int CP2pSession::state() {
  CLockGuard h(lock_);
  return machine_.state;
}

int CP2pSession::next_state() {
  CLockGuard h(lock_);
  return machine_.next;
}

bool CP2pSession::udp_mode() {
  CLockGuard h(lock_);
  return machine_.udp_mode;
}

void CP2pSession::restart_from_dns() {
  session_event e;
  e.kind = session_event_kind::kRestart;
  feed(e, GetTickCount());
}

void CP2pSession::set_lan_port(uint16_t port) {
  CLockGuard h(lock_);
  id_.lan_port = port;
}

identity_block CP2pSession::identity() {
  CLockGuard h(lock_);
  return id_;
}

uint64_t CP2pSession::machine_id() {
  CLockGuard h(lock_);
  return host_.pcid_new;
}

bool CP2pSession::get_id(uint64_t* machine, uint64_t* user, int* nat_class, int* nat_detail, uint32_t* public_ip,
                         int* public_port, uint32_t* lan_ip, int* lan_port) {
  CLockGuard h(lock_);
  const bool known = id_.public_ip != 0;
  if (machine) *machine = host_.pcid_new;
  if (user) *user = id_.user_id;
  // The NAT class (high nibble) is reported only once a public address is known, the detail nibble
  // always: nat_type 0x23 gives class 0x20 and detail 0x03, or class 0 and detail 0x03 before
  // then.
  if (nat_class) *nat_class = known ? (id_.nat_type & 0xF0) : 0;
  if (nat_detail) *nat_detail = id_.nat_type & 0x0F;
  if (public_ip) *public_ip = id_.public_ip;
  if (public_port) *public_port = id_.public_port;
  if (lan_ip) *lan_ip = id_.lan_ip;
  if (lan_port) *lan_port = id_.lan_port;
  return known;
}

void CP2pSession::start() {
  // A second start while the thread runs does nothing.
  if (thread_.Running()) return;
  P2P_LOG(4, limit_ip_load() ? "CP2pSession::load_ip_list load limit ip list success"
                             : "CP2pSession::load_ip_list load limit ip list fail");
  {
    CLockGuard h(lock_);
    // Each start gets a fresh machine; udp_mode follows the tcp_udp setting, where nonzero means
    // UDP.
    machine_ = session_machine();
    machine_.udp_mode = settings().tcp_udp != 0;
    id_.node_type = options().node_type;
    id_.user_id = settings().user_id;
    id_.subnet_id = uint16_t(settings().subnet_id);
    machine_id_init(&host_);
    id_.lan_ip = host_.adapter.ip;
    CSimpleUdpServer::set_user_id(id_.user_id);
  }
  // The restart event is fed with the current tick once the identity is in place.
  restart_from_dns();
  get_shareres_manager()->pause_upload = 0;
  get_shareres_manager()->reload_share_list();
  // An auto-reset event, made before the thread starts because rebind_udp waits on it while the
  // thread runs.
  rebind_done_ = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  thread_.Start(scheduler_entry, this);
}

bool CP2pSession::stop() {
  // Uploads pause even when no thread is running.
  get_shareres_manager()->pause_upload = 1;
  if (!thread_.Running()) return true;
  // The scheduler thread freeing its session after it stopped itself: its
  // loop is over, and it cannot wait for its own end.
  if (thread_.IsCurrentThread()) {
    // Reached only when this thread's own loop is over and it asked for its own stop; it cannot
    // wait for itself, so it ends its own record and frees the event.
    ORCHARD_ASSERT(!scheduler_.IsBound() && ending_itself());
    thread_.EndOnOwnThread();
    if (rebind_done_) CloseHandle(rebind_done_);
    rebind_done_ = nullptr;
    return true;
  }
  // The scheduler thread sends the logout itself: it owns the sockets.
  P2P_LOG(4, "CP2pSession::TermSession()  begin terminate p2p kernel .........");
  // A thread left running may still signal a rebind's end: its event stays.
  if (!thread_.Stop(kStopWaitMs, kStopLaterWaitMs, kStopLines)) return false;
  if (rebind_done_) CloseHandle(rebind_done_);
  rebind_done_ = nullptr;
  return true;
}

void CP2pSession::stop_on_own_thread(stop_finish finish) {
  ORCHARD_ASSERT(scheduler_.IsCurrent());
  // A stop already waiting for this thread would wait for the whole bound
  // for a finish that needs the library lock it holds.
  stop_finish claimed = nullptr;
  // Only the first claim wins: a second call, or a stop another caller already claimed, returns
  // without asking the thread to stop.
  if (!finish_.compare_exchange_strong(claimed, finish)) return;
  get_shareres_manager()->pause_upload = 1;
  P2P_LOG(4, "CP2pSession::TermSession()  begin terminate p2p kernel .........");
  thread_.RequestStop();
}

void CP2pSession::stopped_by_another(CP2pSession*) {}

// True when this caller takes the stop or an earlier claim_stop already did; false when
// stop_on_own_thread holds it with its own finish.
bool CP2pSession::claim_stop() {
  stop_finish claimed = nullptr;
  return finish_.compare_exchange_strong(claimed, stopped_by_another) || claimed == stopped_by_another;
}

bool CP2pSession::let_go() {
  // With zero waits this succeeds only when the thread is already over, and only then is the event
  // freed.
  if (!thread_.Stop(0, 0, kStopLines)) return false;
  if (rebind_done_) CloseHandle(rebind_done_);
  rebind_done_ = nullptr;
  return true;
}

bool CP2pSession::bind_udp(uint16_t port) {
  // The sockets are the scheduler thread's; before it runs, the caller's.
  ORCHARD_ASSERT(scheduler_.IsCurrent() || !thread_.Running());
  CSimpleUdpServer* udp = udp_server(0);
  // An open socket is closed before the new bind; a missing object is created, and a failed
  // allocation makes the call return false.
  if (udp && udp->is_open()) udp->close();
  if (!udp) {
    udp = new (std::nothrow) CSimpleUdpServer;
    set_udp_server(0, udp);
  }
  // Cleared on every bind attempt, failed ones included.
  udp_ready_ = false;
  return udp && udp->bind_port(port);
}

bool CP2pSession::rebind_udp(uint16_t port) {
  // A task's callback on the scheduler thread binds at once: the thread
  // cannot wait for itself.
  if (scheduler_.IsCurrent() || !thread_.Running()) return bind_udp(port);
  {
    CLockGuard h(rebind_lock_);
    // Port, flag and event reset are set under one lock, so handle_rebind never pairs a new port
    // with an old signal.
    rebind_port_ = port;
    rebind_pending_ = true;
    ResetEvent(rebind_done_);
  }
  // A stop the scheduler thread asks of itself meanwhile ends the wait: it
  // does no more rebinds, and its end waits for the library lock the caller holds.
  const HANDLE ends[2] = {rebind_done_, thread_.StopEvent()};
  // A timeout, the stop event or a failed wait all return false; the result is read only after
  // rebind_done_ fires.
  if (WaitForMultipleObjects(2, ends, FALSE, kRebindWaitMs) != WAIT_OBJECT_0) return false;
  CLockGuard h(rebind_lock_);
  return rebind_result_;
}

void CP2pSession::handle_rebind() {
  ORCHARD_ASSERT(scheduler_.IsCurrent());
  uint16_t port = 0;
  {
    CLockGuard h(rebind_lock_);
    // With no request pending there is nothing to bind, and the event is not signalled.
    if (!rebind_pending_) return;
    port = rebind_port_;
  }
  // The bind runs outside rebind_lock_; the result and the signal are then set together under the
  // lock, so the woken caller reads this result.
  const bool ok = bind_udp(port);
  CLockGuard h(rebind_lock_);
  rebind_pending_ = false;
  rebind_result_ = ok;
  SetEvent(rebind_done_);
}

// ---- identity

std::string CP2pSession::server_host() {
  // The configured host wins; an empty one falls back to the options' host.
  return settings().serv_host.empty() ? options_server_host() : settings().serv_host;
}

CP2pSession::endpoint CP2pSession::cp_endpoint(bool random_pick) {
  endpoint e;
  if (cp_addresses_.empty()) return e;
  // Either a rand() pick or the current second modulo the count: with three addresses at time 1000
  // the index is 1000 % 3 = 1. The port is always the options' UDP port.
  const size_t i = random_pick ? size_t(rand()) % cp_addresses_.size() : size_t(time(nullptr)) % cp_addresses_.size();
  e.ip = cp_addresses_[i];
  e.port = options().server_udp_port;
  return e;
}

void CP2pSession::rebuild_identity() {
  CLockGuard h(lock_);
  // Runs machine_id_init again, so a changed adapter or volume gives new ids and a new lan_ip.
  machine_id_init(&host_);
  id_.size = sizeof id_;
  id_.node_type = options().node_type;
  // A zero adapter address keeps the previous lan_ip.
  if (host_.adapter.ip) id_.lan_ip = host_.adapter.ip;
  // No adapter to name: the address this machine reaches the server from.
  if (!id_.lan_ip && !cp_addresses_.empty()) id_.lan_ip = lan_address_toward(cp_addresses_[0], options().server_udp_port);
  const uint8_t* m = host_.adapter.mac;
  char mac[20];
  // Twelve hex digits and two dashes, 15 bytes with the terminator, fit in the 20-byte buffer.
  std::snprintf(mac, sizeof mac, "%02X%02X-%02X%02X-%02X%02X", m[0], m[1], m[2], m[3], m[4], m[5]);
  P2P_LOG(4, "using network interface: [%s], ip [%s]", host_.adapter.name.c_str(), Ipv4Text(id_.lan_ip).c_str());
  P2P_LOG(4, "MAC:%s IP:%s Serial:%08X PCID:%s PCID_NEW:%08X-%08X", mac, Ipv4Text(id_.lan_ip).c_str(),
          unsigned(host_.volume_serial), pcid_text().c_str(), unsigned(host_.pcid_new >> 32),
          unsigned(host_.pcid_new & 0xFFFFFFFFu));
}

std::string CP2pSession::pcid_text() {
  CLockGuard h(lock_);
  return HexText(host_.pcid, sizeof host_.pcid);
}

LocalIdentity CP2pSession::local_identity() {
  CLockGuard h(lock_);
  LocalIdentity l;
  l.user_id = id_.user_id;
  l.node_type = options().node_type;
  l.nat_type = id_.nat_type;
  l.nat_value = id_.nat_value;
  l.public_ip = id_.public_ip;
  l.public_port = id_.public_port;
  l.lan_ip = id_.lan_ip;
  l.lan_port = id_.lan_port;
  l.tcp_port = uint16_t(settings().tcp_port);
  l.subnet_id = id_.subnet_id;
  const int64_t limit_kb = int64_t(get_shareres_manager()->upload_speed_limit() >> 10);
  // bw_u when set, else the upload limit in KiB (>>10), held to 0..0xFFFF: a 2,097,152-byte limit
  // gives 2048, and a bw_u of 70000 gives 65535.
  l.upload_kb = uint16_t(std::min<int64_t>(std::max<int64_t>(settings().bw_u ? settings().bw_u : limit_kb, 0), 0xFFFF));
  uint16_t version[4] = {};
  module_version(version);
  // The fourth part of the module version.
  l.build = version[3];
  l.product_id = uint32_t(options().product_id);
  std::memcpy(l.machine_id, host_.pcid, 16);
  return l;
}

void CP2pSession::write_network_facts() {
  network_facts facts = {};
  {
    // Copied under the lock; the settings file is written only after the lock is released.
    CLockGuard h(lock_);
    facts.interface_name = host_.adapter.name;
    std::memcpy(facts.mac, host_.adapter.mac, 6);
    facts.lan_ip = id_.lan_ip;
    facts.wan_ip = id_.public_ip;
    facts.lan_port = id_.lan_port;
    facts.wan_port = id_.public_port;
  }
  facts.bw_u = settings().bw_u;
  settings_write_network(facts);
}

// ---- requests

void CP2pSession::send_udp(const std::vector<uint8_t>& body, endpoint to) {
  // Only the scheduler thread sends on the UDP socket.
  ORCHARD_ASSERT(scheduler_.IsCurrent());
  CSimpleUdpServer* udp = udp_server(0);
  // Silently skipped when there is no socket or the address or port is zero, as before a server is
  // known.
  if (udp && to.ip && to.port) udp->send(body.data(), body.size(), to.ip, to.port, true);
}

void CP2pSession::send_register() {
  send_udp(udp_register_body(local_identity()), cp_);
  P2P_LOG(2, "send register: cp[%s:%d] pcid[%s]", Ipv4Text(cp_.ip).c_str(), int(cp_.port), pcid_text().c_str());
}

void CP2pSession::send_query() {
  send_udp(udp_query_sp_body(local_identity()), cp_);
  P2P_LOG(2, "query spnode: cp[%s:%d]", Ipv4Text(cp_.ip).c_str(), int(cp_.port));
}

void CP2pSession::send_login(bool to_sp) {
  const LocalIdentity me = local_identity();
  send_udp(to_sp ? udp_login_sp_body(me) : udp_login_up_body(me), sp_);
  P2P_LOG(2, to_sp ? "send login : sp[%s:%d] myuserid: %llu" : "send login : up[%s:%d] myuserid: %llu",
          Ipv4Text(sp_.ip).c_str(), int(sp_.port), (unsigned long long)me.user_id);
}

void CP2pSession::send_keepalive() {
  send_udp(udp_keepalive_body(local_identity()), sp_);
  P2P_LOG(2, "send keeplive: sp[%s:%u] pcid [%s]", Ipv4Text(sp_.ip).c_str(), unsigned(sp_.port), pcid_text().c_str());
}

void CP2pSession::send_keepalive2() {
  send_udp(udp_keepalive2_body(local_identity()), sp_);
  P2P_LOG(2, "send keeplive: sp[%s:%u] pcid[%s] ", Ipv4Text(sp_.ip).c_str(), unsigned(sp_.port), pcid_text().c_str());
}

void CP2pSession::send_keep_nat() {
  send_udp(udp_keep_nat_body(local_identity()), sp_);
  P2P_LOG(1, "send keep_NAT_port: sp[%s:%d]", Ipv4Text(sp_.ip).c_str(), int(sp_.port));
}

void CP2pSession::send_logout() {
  // In UDP mode the logout goes to sp_ only once it is known; in TCP mode it goes over the link
  // only while that is connected.
  if (udp_mode()) {
    if (!sp_.ip) return;
    send_udp(udp_logout_body(local_identity()), sp_);
    P2P_LOG(2, "send logout: sp[%s:%d]", Ipv4Text(sp_.ip).c_str(), int(sp_.port));
    return;
  }
  server_manager& link = server_manager::instance();
  if (!link.connected()) return;
  // Uptime in ms since start_tick_; unsigned subtraction stays correct across one GetTickCount
  // wrap.
  link.send(kTcpLogout, tcp_logout_body(GetTickCount() - start_tick_));
  P2P_LOG(2, "TCP::send logout: up\r\n");
}

void CP2pSession::send_tcp_register() {
  server_manager::instance().send(kTcpRegister, tcp_register_body(local_identity(), pcid_text().c_str()));
  P2P_LOG(2, "TCP::ServerManager Send Register to cp!pcid[%s]", pcid_text().c_str());
}

void CP2pSession::send_tcp_login() {
  const LocalIdentity me = local_identity();
  server_manager::instance().send(kTcpLogin, tcp_login_body(me));
  P2P_LOG(2, "TCP::ServerManager Send Login Up and Myuserid: %llu", (unsigned long long)me.user_id);
}

bool CP2pSession::send_tcp_keepalive() {
  const int shares = get_shareres_manager()->share_count();
  const bool sent = server_manager::instance().send(
      kTcpKeepalive, tcp_keepalive_body(GetTickCount() - start_tick_, uint16_t(std::min(shares, 0xFFFF))));
  P2P_LOG(2, "TCP::ServerManager Send Keepalive to Up!");
  return sent;
}

// ---- download tasks

download_context CP2pSession::downloads_context() {
  // One locked copy of the identity; the sp_ fields are read directly.
  const identity_block id = identity();
  download_context ctx;
  ctx.user_id = id.user_id;
  ctx.nat_type = id.nat_type;
  ctx.node_type = id.node_type;
  ctx.public_ip = id.public_ip;
  ctx.public_port = id.public_port;
  ctx.lan_ip = id.lan_ip;
  ctx.lan_port = id.lan_port;
  ctx.sp_ip = sp_.ip;
  ctx.sp_port = sp_.port;
  const p2p_settings& s = settings();
  ctx.rules.disable_sources = s.debug_disable_source != 0;
  ctx.rules.disable_lan = s.debug_disable_lan != 0;
  if (s.append_uid) {
    // Converted through unsigned, so the id takes the setting's 32-bit value.
    ctx.fixed_peer.user_id = uint64_t(unsigned(s.append_uid));
    ctx.fixed_peer.ip = inet_addr(s.append_pub_ip.c_str());
    ctx.fixed_peer.port = uint16_t(s.append_pub_port);
    ctx.fixed_peer.second_ip = inet_addr(s.append_lan_ip.c_str());
    ctx.fixed_peer.second_port = uint16_t(s.append_lan_port);
    // An unparsable second address (INADDR_NONE) is stored as 0.
    if (ctx.fixed_peer.second_ip == INADDR_NONE) ctx.fixed_peer.second_ip = 0;
    ctx.only_fixed_peer = s.append_only_me != 0;
  }
  return ctx;
}

}  // namespace p2p
