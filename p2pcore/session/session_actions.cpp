// The session machine's steps and the carrying out of their actions
// (CP2pSession::carry_out) on the scheduler thread.
#include "p2pcore/session/session.h"

#include "foundation/check/orchard_assert.h"
#include "foundation/text/address_text.h"
#include "p2pcore/codec/texts.h"
#include "p2pcore/fetching/downloads.h"
#include "p2pcore/library/log.h"
#include "p2pcore/library/options.h"
#include "p2pcore/library/settings_file.h"
#include "p2pcore/library/statistics.h"
#include "p2pcore/shares/share_list.h"

namespace p2p {

// Gathers what the machine's step reads about the world: settings and options, the identity's NAT
// type and user id, whether server addresses and the upload server are known, where the login
// goes, and the TCP link's state. feed calls it for every event except a restart, while it holds
// the session lock.
session_inputs CP2pSession::inputs() {
  // Scheduler-thread data: cp_addresses_, up_ and the link; the identity
  // under the session lock, which the step holds.
  ORCHARD_ASSERT(scheduler_.IsCurrent());
  ORCHARD_ASSERT(lock_.HeldByThisThread());
  session_inputs in;
  in.force_tcp = settings().force_tcp != 0;
  in.node_type = options().node_type;
  in.nat_type = id_.nat_type;
  in.user_id_known = id_.user_id != 0;
  in.addresses_known = !cp_addresses_.empty();
  // Both parts must be set, so an upload server with an address but port 0 counts as unknown.
  in.up_known = up_.ip && up_.port;
  in.login_to_sp = login_target_ == kLoginTargetSuperNode;
  server_manager& link = server_manager::instance();
  in.link_holds_socket = link.holds_socket();
  in.link_connected = link.connected();
  return in;
}

// The step runs under the session lock; its actions are carried out after
// it, so that share reports (which take the share manager's lock first) are
// never sent with the session lock held.
void CP2pSession::feed(session_event event, uint32_t now) {
  // Declared outside the guarded block so that the actions outlive the lock and can be carried out
  // after it is released.
  session_step_result r;
  {
    CLockGuard h(lock_);
    // A restart comes from the exports' threads and needs nothing of the scheduler's.
    ORCHARD_ASSERT(event.kind == session_event_kind::kRestart || scheduler_.IsCurrent());
    // A restart keeps the inputs its event already carries, because the exports' threads may not
    // read the scheduler's members that inputs() gathers.
    if (event.kind != session_event_kind::kRestart) event.in = inputs();
    // session_step does not touch the session: it returns the next machine and the actions to
    // take, and the new machine replaces the old one whole.
    r = session_step(machine_, event, now);
    machine_ = r.machine;
  }
  // Actions run in the order the step gave them. Some actions feed a new event from inside
  // carry_out (a connect, a TCP keepalive), which is possible only because the lock is no longer
  // held here.
  for (const session_action& a : r.actions) carry_out(a);
}

// Each action kind turns into one call on the sockets, the link, the share manager or the
// statistics, or into a log line. action.a and action.b carry the kind's arguments.
void CP2pSession::carry_out(const session_action& action) {
  ORCHARD_ASSERT(!lock_.HeldByThisThread());
  // The link is the scheduler thread's; a restart from an export never reaches it.
  auto link = [] () -> server_manager& { return server_manager::instance(); };
  // The no_submit_share option turns off all three share actions below.
  const bool submit = !options().no_submit_share;
  using A = session_action_kind;
  switch (action.kind) {
    case A::kStateChanged:
      // Only entering SCHEDULER marks the library online. Going offline happens only through
      // kLoggedOut.
      if (action.a == Session_State_SCHEDULER) stat_set_online(true);
      P2P_LOG(2, "CP2pSession::SetSessionState,state=[%s],nextstate=[%s]", session_state_name(action.a),
              session_state_name(action.b));
      break;
    case A::kLoggedOut: {
      // The identity is also read by other threads, so the public address and logged-in flag are
      // cleared under the session lock.
      CLockGuard h(lock_);
      id_.public_ip = 0;
      id_.public_port = 0;
      id_.logged_in = 0;
      stat_set_online(false);
      break;
    }
    case A::kTimeError:
      P2P_LOG(3, "Time Error");
      break;
    case A::kRollSecond:
      stat_roll_second();
      break;
    case A::kReportMinute:
      stat_report_minute();
      break;
    case A::kStartResolve:
      resolver_.start(server_host());
      break;
    case A::kDnsResolved:
      // action.b chooses the TCP wording. The address shown is the non-random pick among the
      // resolved addresses.
      P2P_LOG(2, action.b ? "TCP::dns : %s is %s" : "dns : %s is %s", server_host().c_str(),
              Ipv4Text(cp_endpoint(false).ip).c_str());
      break;
    case A::kDnsFailed:
      P2P_LOG(3, action.b ? "TCP::dns : %s resolve failed. wait %d seconds retry..."
                          : "dns : %s resolve failed. wait %d seconds retry...",
              server_host().c_str(), int(action.a));
      break;
    case A::kRebuildIdentity:
      rebuild_identity();
      if (action.a) P2P_LOG(2, "bind port: %d", int(identity().lan_port));
      break;
    case A::kPickCp:
      // kPickIfNone keeps a registration server that is already chosen. Every other pick replaces
      // it, at random for kPickRandom. Example: if a is kPickIfNone and cp_.ip is nonzero, cp_
      // stays as it is.
      if (action.a != kPickIfNone || !cp_.ip) cp_ = cp_endpoint(action.a == kPickRandom);
      break;
    case A::kSendRegister:
      send_register();
      break;
    case A::kSendQuery:
      send_query();
      break;
    case A::kSendLogin:
      // A nonzero argument sends the login to the super node. Zero sends it elsewhere.
      send_login(action.a != 0);
      break;
    case A::kSendKeepalive:
      send_keepalive();
      break;
    case A::kSendKeepalive2:
      send_keepalive2();
      break;
    case A::kSendKeepNat:
      send_keep_nat();
      break;
    case A::kKeepaliveMissed:
      P2P_LOG(3, "Keepalive response miss three times");
      break;
    case A::kChangeToTcp:
      // action.a names the state whose request timed out. Any state other than REGISTER or QUERYSP
      // is logged as a login timeout.
      P2P_LOG(3, "%s", action.a == Session_State_REGISTER  ? "Session: Send register timeout Change TCP"
                       : action.a == Session_State_QUERYSP ? "Session: Send querysp timeout Change TCP"
                                                           : "Session: Send login timeout Change TCP");
      P2P_LOG(3, action.b ? "TCP::ServerManager Reconnect to Up" : "TCP::ServerManager Reconnect to Cp");
      break;
    case A::kCloseLink:
      // This closes only a link that holds a socket. kCloseCpLink below closes without checking.
      if (link().holds_socket()) link().close();
      break;
    case A::kCloseCpLink:
      link().close();
      P2P_LOG(2, "TCP::ServerManager Close Connect Cp!");
      break;
    case A::kBreakLink:
      link().mark_broken();
      break;
    case A::kCloseBrokenLink:
      link().close_broken();
      break;
    case A::kConnectCp:
    case A::kConnectUp: {
      const bool to_up = action.kind == A::kConnectUp;
      session_event e;
      e.kind = session_event_kind::kConnected;
      e.to_up = to_up;
      // The upload server is reached at up_ with its own port. The registration server is reached
      // at cp_'s address but on the TCP port from the options. The result goes straight back to
      // the machine as a kConnected event.
      e.ok = to_up ? link().connect(up_.ip, up_.port, true) : link().connect(cp_.ip, options().server_tcp_port, false);
      feed(e, GetTickCount());
      break;
    }
    case A::kSwitchToUdp:
      P2P_LOG(2, "Main:: change udp mode");
      break;
    case A::kSendTcpRegister:
      send_tcp_register();
      break;
    case A::kSendTcpLogin:
      send_tcp_login();
      break;
    case A::kSendTcpKeepalive:
      // The machine is told only about a keepalive the link accepted. A failed send feeds nothing.
      if (send_tcp_keepalive()) {
        session_event e;
        e.kind = session_event_kind::kTcpKeepaliveSent;
        feed(e, GetTickCount());
      }
      break;
    case A::kTcpRequestTimeout:
      P2P_LOG(3, action.a == Session_State_REGISTER ? "TCP::Main register cp timeout!" : "TCP::Main login up timeout!");
      break;
    case A::kLinkKeepaliveTimeout:
      P2P_LOG(3, "keep alive timeout %d", int(action.a));
      break;
    case A::kResetShareStat:
      if (submit) get_shareres_manager()->reset_shareres_stat();
      break;
    case A::kSendShareToSp:
      if (submit) get_shareres_manager()->send_shareres_to_sp(*this);
      break;
    case A::kSendShareToUp:
      if (!submit) break;
      if (action.a)
        P2P_LOG(9, "================ Pre to send share! ================");
      else
        P2P_LOG(2, "TCP::ServerManager Start to send Share to Up!");
      // action.a marks the early "pre" send, which the log also reports under its own wording.
      get_shareres_manager()->send_shareres_to_up(action.a != 0, *this);
      break;
    case A::kOpenNatSocket:
      open_nat_socket();
      break;
    case A::kWriteNetworkFacts:
      write_network_facts();
      break;
    case A::kKeepNatPeriod:
      stat_set_keep_nat_ms(uint32_t(action.a));
      break;
    case A::kRunRequests:
      // The queued task requests run first, so the download passes that follow see them, with a
      // fresh context and tick.
      requests_.run();
      download_passes(requests_, downloads_context(), GetTickCount());
      break;
  }
}

}  // namespace p2p
