// Handlers of the peer-facing commands and the upload side's UDP sends.
#include "p2pcore/serving/peer_commands.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>

#include "foundation/text/address_text.h"
#include "p2pcore/codec/texts.h"
#include "p2pcore/library/ip_list_files.h"
#include "p2pcore/library/library_module.h"
#include "p2pcore/library/log.h"
#include "p2pcore/library/statistics.h"
#include "p2pcore/serving/online_user.h"
#include "p2pcore/serving/online_users.h"
#include "p2pcore/serving/upload_user_list.h"
#include "p2pcore/serving/upload_workers.h"
#include "p2pcore/session/session.h"
#include "p2pcore/session/udp_socket.h"
#include "p2pcore/shares/share_list.h"
#include "p2pcore/wire/server_protocol.h"
#include "p2pcore/wire/udp_packet.h"

namespace p2p {

namespace {

// The transport byte an announced upload user is recorded with: call-me arrives over UDP,
// Check_Have over a TCP connection.
enum : uint8_t { kTransportUdp = 0, kTransportTcp = 1 };

// Whole seconds scaled to milliseconds and cut to 32 bits, so the stamp has one-second resolution
// and wraps modulo 2^32 ms, about 49.7 days.
uint32_t arrival_ms() { return uint32_t(uint64_t(std::time(nullptr)) * 1000); }

// Fills the upload-user record an announcement creates.
upload_user_info announced_user(uint64_t user_id, uint32_t ip, uint16_t port, uint8_t nat_type, const uint8_t fid[16],
                                const char* path, uint8_t transport) {
  // Value-initialised, so every field not set below, such as the version fields, starts at zero.
  upload_user_info u{};
  u.user_id = user_id;
  u.ip = ip;
  u.port = port;
  u.nat_type = nat_type;
  std::memcpy(u.fid, fid, 16);
  // snprintf truncates a longer path and always leaves the field NUL-terminated.
  std::snprintf(u.path, sizeof u.path, "%s", path);
  u.transport_type = transport;
  return u;
}

// The answer of an announcement: whether the file is here, uploads run and there is room.
uint8_t announce(const upload_user_info& record, uint64_t* size_out) {
  shareres_manager* m = get_shareres_manager();
  char path[255];
  uint64_t size = 0;
  const int first_lookup = 0;  // counts the file's handshakes
  // On a failed lookup, size_out is left untouched, so a caller that starts at 0 answers with size
  // 0.
  if (!m->query_share_counted(record.fid, path, &size, &first_lookup)) return kHandshakeNoFile;
  *size_out = size;
  // With uploads paused, only files the high-priority manager reports as not listed are refused;
  // the others are still served.
  if (m->pause_upload && get_high_priority_file_manager()->is_not_listed(record.fid)) return kHandshakeOffline;
  // The stored upload user carries the share's local path from the lookup, not the empty path the
  // announcement was built with.
  upload_user_info r = record;
  std::snprintf(r.path, sizeof r.path, "%s", path);
  // Any result of add_p2p_upload_user other than kUserAdded is answered as full.
  return get_upload_user_manager()->add_p2p_upload_user(r) == kUserAdded ? kHandshakeAccepted : kHandshakeFull;
}

void on_call_me(const uint8_t* body, size_t n, const sockaddr_in& from, bool outer) {
  CallMe c;
  // Any parse error is logged as too short and dropped without an answer.
  if (parse_call_me(body, n, c) != PeerError::kNone) {
    P2P_LOG(3, "incoming callme! len %u from [%s:%u] too short", unsigned(n), Ipv4Text(from.sin_addr.s_addr).c_str(),
            unsigned(ntohs(from.sin_port)));
    return;
  }
  // The peer's address comes from the packet body, not from the datagram's source, because the
  // super node relays it; the answer at the end goes to that address.
  upload_user_info record = announced_user(c.peer_id, c.peer_ip, c.peer_port, c.nat_type, c.file_hash, "",
                                           kTransportUdp);
  if (c.has_version) {
    // The version blob is 4 bytes of IP, 4 bytes of value, then text. Copying one byte less than
    // the text field keeps its last byte at the zero set by announced_user.
    std::memcpy(&record.version_ip, c.version, 4);
    std::memcpy(&record.version_value, c.version + 4, 4);
    std::memcpy(record.version_text, c.version + 8, sizeof record.version_text - 1);
  }
  uint64_t size = 0;
  const uint8_t result = announce(record, &size);
  P2P_LOG(9, "incoming callme! %s checkresult:%d", describe_peer(c.peer_id, c.nat_type, c.peer_ip, c.peer_port).c_str(),
          int(result));
  // An answer goes out for every result, refusals included, so the peer always learns the outcome;
  // size is 0 when the file is not here.
  const std::vector<uint8_t> answer = handshake_answer_body(c.file_hash, own_user_id(), size, own_nat_type(), result);
  peer_udp_send(answer.data(), answer.size(), c.peer_ip, c.peer_port, outer);
}

void on_get_file_data(const uint8_t* body, size_t n, const sockaddr_in& from, bool outer) {
  GetFileData g;
  const PeerError e = parse_get_file_data(body, n, g);
  const std::string remote = Ipv4Text(from.sin_addr.s_addr);
  const unsigned port = ntohs(from.sin_port);
  // Short packets are logged at level 1 and dropped. Other parse errors are logged with the fields
  // parsed so far, showing the declared count rather than the accepted one.
  if (e == PeerError::kShort) {
    P2P_LOG(1, "CP2pSession::incoming_getfiledata len %u from [%s:%u] too short", unsigned(n), remote.c_str(), port);
    return;
  }
  const std::string hex = hash_hex(g.file_hash);
  if (e != PeerError::kNone) {
    P2P_LOG(3,
            "CP2pSession::incoming_getfiledata ERROR|hash=[%s],reqblockcount=[%d],userid=[%llu],nattype=[%s],"
            "reqtype=[%d],remoteip=[%s:%d]",
            hex.c_str(), int(g.declared), (unsigned long long)g.user_id, nat_type_name(g.nat_type),
            int(g.request_type), remote.c_str(), int(port));
    return;
  }
  P2P_LOG(1,
          "CP2pSession::incoming_getfiledata|hash=[%s],reqblockcount=[%d],userid=[%llu],nattype=[%s],reqtype=[%d],"
          "remoteip=[%s:%d]",
          hex.c_str(), int(g.count), (unsigned long long)g.user_id, nat_type_name(g.nat_type), int(g.request_type),
          remote.c_str(), int(port));
  // A request for zero blocks is logged but neither counted nor queued.
  if (g.count == 0) return;
  stat_add_upload(&upload_counters::block_requests, 1);
  stat_add_read_counter(&read_counter_set::block_requests, 1);
  // The request is counted before this check. A non-zero result drops it without queuing a read.
  if (get_upload_user_manager()->check_upload_request(g.file_hash, g.user_id, outer ? 1 : 0, g.request_type,
                                                      g.nat_word))
    return;
  get_high_priority_file_manager()->note_request(g.file_hash, g.request_type);
  udp_block_request r;
  r.user_id = g.user_id;
  r.nat_word = g.nat_word;
  // Unlike call-me, the data goes back to the datagram's source address.
  r.ip = from.sin_addr.s_addr;
  r.port = uint16_t(port);
  r.count = g.count;
  std::memcpy(r.file_hash, g.file_hash, 16);
  r.request_type = g.request_type;
  // The whole blocks array is copied whatever the count; the count tells the worker how many
  // entries are used.
  std::memcpy(r.blocks, g.blocks, sizeof r.blocks);
  r.arrival_ms = arrival_ms();
  r.wrapped = outer ? 1 : 0;
  get_upload_task_mgr()->queue_udp_block_request(r);
}

void on_verify_range(const uint8_t* body, size_t n, const sockaddr_in& from, bool outer) {
  // The size check comes before parsing, so the parse always has a full request to read.
  if (n < kVerifyRequestSize) {
    P2P_LOG(2, "get verify range packet too small %d", int(n));
    return;
  }
  udp_verify_request r;
  parse_verify_request(body, n, r.request);
  P2P_LOG(9, "incoming request verify range, flag=%d, RangeStart=[%lld], RangeLength=[%lld], CRCUnit=[%d]",
          int(r.request.flags), (long long)r.request.start, (long long)r.request.length, int(r.request.crc_unit));
  // Checked before anything is read or allocated: a datagram carries no
  // upload user to check, so the length bounds what it costs.
  if (check_verify_range(r.request, kVerifyMaxLength) != PeerError::kNone) {
    P2P_LOG(2, "verify range refused: RangeLength=[%llu] from [%s:%u]", (unsigned long long)r.request.length,
            Ipv4Text(from.sin_addr.s_addr).c_str(), unsigned(ntohs(from.sin_port)));
    return;
  }
  // The answer is addressed to the datagram's source.
  r.ip = from.sin_addr.s_addr;
  r.port = ntohs(from.sin_port);
  r.arrival_ms = arrival_ms();
  r.wrapped = outer ? 1 : 0;
  get_upload_task_mgr()->queue_udp_verify_request(r);
}

// Runs later on an upload worker, through run_deferred_udp_command.
void on_swap_version(const udp_command& c) {
  SwapVersion v;
  if (parse_swap_version(c.body.data(), c.body.size(), v) != PeerError::kNone) return;
  uint8_t info[40];
  swap_version_info(v, info);
  get_upload_user_manager()->set_peer_version(v.file_hash, v.user_id, info);
  // The answer carries our version for the same file hash the peer asked about.
  const std::vector<uint8_t> answer = swap_version_body(kPeerSwapVersionAnswer, own_version(v.file_hash));
  peer_udp_send(answer.data(), answer.size(), c.ip, c.port, c.wrapped != 0);
}

// Percentage of a file a have-map covers: at most 99 unless it covers all of it.
int have_percent(const HaveMap& m, uint64_t size) {
  const uint64_t have = have_map_bytes(m);
  // An empty file, or a map covering at least the whole size, counts as complete.
  if (size == 0 || have >= size) return 100;
  // Long double avoids overflowing have*100 in 64 bits. The clamp below stops rounding on huge
  // sizes from reporting 100 for a partial map. For example, have 995 of 1000 gives 99.5, which is
  // shown as 99.
  const long double percent = static_cast<long double>(have) * 100 / static_cast<long double>(size);
  return percent >= 99 ? 99 : int(percent);
}

void on_have_map(const udp_command& c) {
  HaveMap m;
  const PeerError e = parse_have_map(c.body.data(), c.body.size(), m);
  if (e != PeerError::kNone) {
    P2P_LOG(3, "have-map cmd %u len %u from [%s:%u] dropped: %s", unsigned(c.command), unsigned(c.body.size()),
            Ipv4Text(c.ip).c_str(), unsigned(c.port), peer_error_text(e));
    return;
  }
  char path[255];
  uint64_t size = 0;
  // For a file not shared here, the have-map is dropped without an answer.
  if (!get_shareres_manager()->query_share_counted(m.file_hash, path, &size, nullptr)) return;
  // The peer's percentage is only logged; it does not change the answer.
  P2P_LOG(1, "swap percent = [%d]\n", have_percent(m, size));
  // Our map: the whole file.
  const std::vector<uint8_t> answer = full_have_map_body(kPeerHaveMapAnswer, m.file_hash, size);
  peer_udp_send(answer.data(), answer.size(), c.ip, c.port, c.wrapped != 0);
}

}  // namespace

SwapVersion own_version(const uint8_t fid[16]) {
  // Read once: the version resource is slow to reach the first time.
  static const SwapVersion mine = [] {
    SwapVersion v;
    // The cached copy keeps user id 0; the current id is filled in on each call, below.
    v.user_id = 0;
    std::memcpy(&v.version, &kLibraryVersionPacked, 4);
    uint16_t parts[4] = {};
    module_version(parts);
    // Only the fourth version part, the build number, is kept.
    v.build = parts[3];
    std::string program = program_path_ansi();
    // Drops the directory, leaving just the program's file name after the last backslash; snprintf
    // then truncates it to the field.
    const size_t slash = program.find_last_of('\\');
    if (slash != std::string::npos) program = program.substr(slash + 1);
    std::snprintf(v.program, sizeof v.program, "%s", program.c_str());
    return v;
  }();
  SwapVersion v = mine;
  std::memcpy(v.file_hash, fid, 16);
  v.user_id = own_user_id();
  return v;
}

bool peer_udp_command(uint16_t command, const uint8_t* body, size_t n, const sockaddr_in& from, bool outer,
                      bool from_super_node) {
  // Returns true for every command this side owns, even when it is dropped, and false only for
  // others, so the caller knows whether this side owned the command.
  switch (command) {
    case kPeerCallMe:
    case kPeerCallMe2:
      // Call-me from anyone other than the super node is dropped but still reported as handled.
      if (!from_super_node) {
        P2P_LOG(1, "incoming callme from [%s:%u] dropped: not the super node", Ipv4Text(from.sin_addr.s_addr).c_str(),
                unsigned(ntohs(from.sin_port)));
        return true;
      }
      on_call_me(body, n, from, outer);
      return true;
    case kPeerGetFileData:
      on_get_file_data(body, n, from, outer);
      return true;
    case kPeerVerifyRange:
      on_verify_range(body, n, from, outer);
      return true;
    case kPeerHaveMap:
    case kPeerHaveMapAnswer:
      // Have-maps shorter than their fixed head are dropped here, before anything is queued.
      if (n < kHaveMapHead) {
        P2P_LOG(3, "finish range packet too small %d", int(n));
        return true;
      }
      [[fallthrough]];
    case kPeerSwapVersion:
    case kPeerSwapVersionAnswer: {
      udp_command c;
      c.command = command;
      // The body is copied into the command because it runs later on a worker, after this call has
      // returned.
      c.body.assign(body, body + n);
      c.ip = from.sin_addr.s_addr;
      c.port = ntohs(from.sin_port);
      c.wrapped = outer ? 1 : 0;
      get_upload_task_mgr()->queue_udp_command(std::move(c));
      return true;
    }
    default:
      return false;
  }
}

void run_deferred_udp_command(const udp_command& c) {
  // Only the requests are run: answers (49, 53) belong to the download tasks,
  // which took those of their files before the command was queued.
  switch (c.command) {
    // Requests 48 and 52 are answered. The answers 49 and 53, and any other code, fall to the
    // default case and are dropped.
    case kPeerSwapVersion:
      on_swap_version(c);
      return;
    case kPeerHaveMap:
      on_have_map(c);
      return;
    default:
      return;
  }
}

void tcp_check_have(online_user& user, const CheckHave& c) {
  sockaddr_in peer = {};
  // Winsock takes the address length as an int, and getpeername updates it.
  int len = sizeof peer;
  if (getpeername(user.socket(), reinterpret_cast<sockaddr*>(&peer), &len) != 0) {
    // No address to record the upload user under, nor to check against the
    // limit list: the connection goes, closed by the manager's next pass.
    P2P_LOG(3, "TCP::Client Check_Have getpeername errno=[%d], userid=[%llu] closed", WSAGetLastError(),
            (unsigned long long)c.user_id);
    user.set_bad();
    return;
  }
  const uint32_t ip = peer.sin_addr.s_addr;
  const uint16_t port = ntohs(peer.sin_port);
  uint64_t size = 0;
  uint8_t result;
  // An address refused by the limit list is answered as full without any file lookup, so size
  // stays 0.
  if (!limit_ip_check(Ipv4Text(ip).c_str())) {
    result = kHandshakeFull;
  } else {
    // A TCP user has no NAT type to report, so 0 is recorded.
    result = announce(announced_user(c.user_id, ip, port, 0, c.fid, "", kTransportTcp), &size);
  }
  P2P_LOG(9, "tcp incoming checksum! %s checkresult:%d", describe_peer(c.user_id, 0, ip, port).c_str(), int(result));
  const std::vector<uint8_t> answer = check_have_answer_body(result, c.fid, size, own_user_id(), own_nat_type());
  // The answer is not sent here. It is queued in the user's send buffer and goes out on the
  // scheduler's next write pass.
  user.set_send_buff(kTcpCheckHaveAnswer, answer.data(), uint32_t(answer.size()), user.stamp());
}

void tcp_finish_range(const tcp_upload_request& r) {
  std::shared_ptr<online_user> user = get_online_user_manager()->find_user(r.socket);
  // Socket numbers can be reused, so the login time and user id must still match the request
  // before the user is trusted.
  if (!user || user->login_time() != r.login_time || user->user_id() != r.user_id) {
    P2P_LOG(9, "TCP::Client finish_range get no user");
    return;
  }
  P2P_LOG(1, "TCP::Client recv finish_range fd=[%d]", int(r.socket));
  char path[255];
  uint64_t size = 0;
  if (!get_shareres_manager()->query_share_counted(r.file_hash, path, &size, nullptr)) {
    P2P_LOG(9, "TCP::Client finish_range no file get no user");
    return;
  }
  HaveMap m;
  // The finished-range notice only feeds a log line; nothing is sent back.
  if (parse_finish_range(r.finish_map.data(), r.finish_map.size(), m) == PeerError::kNone)
    P2P_LOG(1, "swap percent = [%d]\n", have_percent(m, size));
}

bool peer_udp_send(const uint8_t* body, size_t n, uint32_t ip, uint16_t port, bool wrapped) {
  // With no UDP server at index 0, nothing is sent and false is returned.
  CSimpleUdpServer* udp = udp_server(0);
  return udp && udp->send(body, n, ip, port, wrapped);
}

bool peer_udp_send_packet(const uint8_t* packet, size_t n, uint32_t ip, uint16_t port, bool wrapped) {
  CSimpleUdpServer* udp = udp_server(0);
  if (!udp) return false;
  // Unwrapped packets go out exactly as built.
  if (!wrapped) return udp->send_raw(packet, n, ip, port);
  uint8_t pad[kUdpMaxPadSent];
  // Between 0 and kUdpMaxPadSent random pad bytes make the wrapped size vary from packet to
  // packet.
  const uint8_t count = uint8_t(rand() % (kUdpMaxPadSent + 1));
  for (uint8_t i = 0; i < count; ++i) pad[i] = uint8_t(rand());
  const std::vector<uint8_t> outer = wrap_outer(std::vector<uint8_t>(packet, packet + n), pad, count);
  // If wrapping yields nothing, false is returned without sending.
  return !outer.empty() && udp->send_raw(outer.data(), outer.size(), ip, port);
}

void prepare_peer_answers() {
  const uint8_t none[16] = {};
  // Only the static built inside own_version is wanted here; the hash passed and the result are
  // ignored.
  own_version(none);
}

uint64_t own_user_id() { return CSimpleUdpServer::user_id(); }

uint8_t own_nat_type() {
  CP2pSession* s = existing_session();
  // With no session, the NAT type byte answered is 0.
  return s ? s->identity().nat_type : 0;
}

}  // namespace p2p
