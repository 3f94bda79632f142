// Server protocol bodies and reply parsers.
#include "p2pcore/wire/server_protocol.h"

#include "p2pcore/wire/wire_bytes.h"

namespace p2p {
namespace {

// The login and keepalive bodies share their leading identity fields.
void identity_head(WireWriter& w, const LocalIdentity& id) {
  // Writes 20 bytes in a fixed order: node type (1), user id (8), LAN IP (4), LAN port (2), NAT
  // value (4), NAT type (1). The login and keepalive bodies place every later field at an offset
  // that follows from this order, so reordering here shifts all of them.
  w.u8(id.node_type).u64(id.user_id).u32(id.lan_ip).u16(id.lan_port).u32(id.nat_value).u8(id.nat_type);
}

// Builds 46 bytes: code (2), identity head (20), version (4), two zero bytes, subnet id (2) and
// machine id (16). The code is a parameter so that udp_keepalive2_body can reuse the layout and
// append its 6-byte public address, reaching 52.
std::vector<uint8_t> keepalive(uint16_t code, const LocalIdentity& id) {
  WireWriter w(52);
  w.u16(code);
  identity_head(w, id);
  w.u32(id.version).zeros(2).u16(id.subnet_id).bytes(id.machine_id, 16);
  return w.take();
}

bool usable_address(uint32_t ip) { return ip != 0 && ip != 0xFFFFFFFFu; }

}  // namespace

// 2 + 1 + 2 + 2 + 16 = 23 bytes. No user id is sent; parse_register_reply reads the id and subnet
// id that come back.
std::vector<uint8_t> udp_register_body(const LocalIdentity& id) {
  WireWriter w(23);
  w.u16(kUdpRegister).u8(id.node_type).u16(id.build).u16(id.subnet_id).bytes(id.machine_id, 16);
  return w.take();
}

std::vector<uint8_t> udp_query_sp_body(const LocalIdentity& id) {
  WireWriter w(13);
  // 2 + 1 + 4 + 4 + 2 = 13 bytes.
  w.u16(kUdpQuerySp).u8(id.node_type).u32(id.version).u32(id.product_id).u16(id.subnet_id);
  return w.take();
}

std::vector<uint8_t> udp_login_sp_body(const LocalIdentity& id) {
  WireWriter w(44);
  w.u16(kUdpLoginSp);
  identity_head(w, id);
  // 2 + 20 + 2 + 2 + 16 + 2 = 44 bytes, closed by two zero bytes after the machine id.
  w.u16(id.subnet_id).u16(id.upload_kb).bytes(id.machine_id, 16).zeros(2);
  return w.take();
}

std::vector<uint8_t> udp_login_up_body(const LocalIdentity& id) {
  WireWriter w(84);
  w.u16(kUdpLoginUp);
  identity_head(w, id);
  // 2 + 20 + 4 + 2 + 2 + 32 + 16 = 78 bytes so far. The 32-byte name field always holds the same
  // literal label, whatever the identity says.
  w.u32(id.version).u16(id.subnet_id).u16(id.upload_kb).text("Super Node", 32).bytes(id.machine_id, 16);
  // Four zero bytes and then the TCP port bring the body to 84.
  w.zeros(4).u16(id.tcp_port);
  return w.take();
}

std::vector<uint8_t> udp_keepalive_body(const LocalIdentity& id) { return keepalive(kUdpKeepalive, id); }

std::vector<uint8_t> udp_keepalive2_body(const LocalIdentity& id) {
  std::vector<uint8_t> b = keepalive(kUdpKeepalive2, id);
  // The public address goes through a second writer and is appended, so it lands after the machine
  // id at offsets 46 to 51.
  WireWriter w;
  w.u32(id.public_ip).u16(id.public_port);
  std::vector<uint8_t> tail = w.take();
  b.insert(b.end(), tail.begin(), tail.end());
  return b;
}

std::vector<uint8_t> udp_logout_body(const LocalIdentity& id) {
  WireWriter w(27);
  w.u16(kUdpLogout).u8(id.node_type).u64(id.user_id).bytes(id.machine_id, 16);
  return w.take();
}

std::vector<uint8_t> udp_keep_nat_body(const LocalIdentity& id) {
  WireWriter w(15);
  w.u16(kUdpKeepNat).u8(id.node_type).u64(id.user_id).u32(id.lan_ip);
  return w.take();
}

// The code is passed in, so one builder serves each NAT answer command; the body is that code and
// the 8-byte user id, nothing more.
std::vector<uint8_t> udp_nat_answer_body(uint16_t code, uint64_t user_id) {
  WireWriter w(10);
  w.u16(code).u64(user_id);
  return w.take();
}

// No command code here, because the TCP frame carries it. The fields sum to 29 + 16 + 63 = 108
// bytes. Unlike identity_head, the NAT type comes before the NAT value, and the LAN port is
// followed by the TCP port.
std::vector<uint8_t> tcp_register_body(const LocalIdentity& id, const char* pcid_text) {
  WireWriter w(108);
  w.u8(id.node_type).u16(id.build).u16(id.subnet_id).bytes(id.machine_id, 16).u64(id.user_id);
  w.u32(id.lan_ip).u16(id.lan_port).u16(id.tcp_port).u32(id.version).u32(id.product_id);
  w.u8(id.nat_type).u32(id.nat_value).text(pcid_text, 32).zeros(26);
  return w.take();
}

// 20 + 4 + 2 + 2 + 32 + 16 + 2 + 64 = 142 bytes. Unlike udp_login_up_body, the TCP port follows
// the machine id directly, and 64 zero bytes close the body.
std::vector<uint8_t> tcp_login_body(const LocalIdentity& id) {
  WireWriter w(142);
  identity_head(w, id);
  w.u32(id.version).u16(id.subnet_id).u16(id.upload_kb).text("Super Node", 32).bytes(id.machine_id, 16);
  w.u16(id.tcp_port).zeros(64);
  return w.take();
}

std::vector<uint8_t> tcp_keepalive_body(uint32_t elapsed_ms, uint16_t share_count) {
  WireWriter w(6);
  w.u32(elapsed_ms).u16(share_count);
  return w.take();
}

std::vector<uint8_t> tcp_logout_body(uint32_t elapsed_ms) {
  WireWriter w(8);
  // The second word is always 0, which pads the body to 8 bytes.
  w.u32(elapsed_ms).u32(0);
  return w.take();
}

const char* reply_error_text(ReplyError e) {
  switch (e) {
    case ReplyError::kNone: return "ok";
    case ReplyError::kLength: return "bad length";
    case ReplyError::kResult: return "bad result";
    case ReplyError::kCount: return "bad count";
    case ReplyError::kMagic: return "bad magic";
    case ReplyError::kNoAddress: return "no address";
  }
  // Reached only for a value outside the listed enumerators, for example one produced by a cast.
  return "unknown";
}

ReplyError parse_register_reply(const uint8_t* body, size_t n, RegisterReply& out) {
  // Exactly 12 bytes: code (2), user id (8), subnet id (2). A longer body is rejected just as a
  // shorter one is.
  if (!body || n != 12) return ReplyError::kLength;
  // The UDP parsers start reading after the 2-byte command code, which the caller has already
  // dispatched on.
  WireReader r(body + 2, n - 2);
  out.user_id = r.u64();
  out.subnet_id = r.u16();
  return ReplyError::kNone;
}

ReplyError parse_sp_list(const uint8_t* body, size_t n, SuperNodeReply& out) {
  // The 5-byte head is code (2), result byte (1) and entry count (2).
  if (!body || n < 5) return ReplyError::kLength;
  WireReader r(body + 2, n - 2);
  if (r.u8() != 1) return ReplyError::kResult;
  uint16_t count = r.u16();
  // Each entry takes 12 bytes (1 + 4 + 4 + 2 + 1), so a count of 3 needs at least 41 bytes.
  // Capping the count at kSpListMaxEntries keeps 12u * count small.
  if (count < 1 || count > kSpListMaxEntries || n < 12u * count + 5) return ReplyError::kCount;
  bool found = false;
  SuperNodeReply got;
  // Each usable entry overwrites the one before it, so the last usable entry wins: with IPs 0, A,
  // B the result is B.
  for (uint16_t i = 0; i < count; ++i) {
    r.u8();  // node type
    r.u32(); // user id
    uint32_t ip = r.u32();
    uint16_t port = r.u16();
    r.u8();  // NAT type
    if (usable_address(ip)) {
      got.sp_ip = ip;
      got.sp_port = port;
      found = true;
    }
  }
  // On any error, out keeps whatever the caller had, because results go into the local got first.
  if (!found) return ReplyError::kNoAddress;
  // The list carries no periods, so fixed values are set: one hour and one minute. login_target
  // keeps its default, and up_ip stays 0.
  got.share_report_ms = 3600u * 1000;
  got.second_period_ms = 60u * 1000;
  out = got;
  return ReplyError::kNone;
}

ReplyError parse_sp_reply(const uint8_t* body, size_t n, SuperNodeReply& out) {
  // 13 bytes: code, result, two u16 periods, IP (4), port (2).
  if (!body || n < 13) return ReplyError::kLength;
  WireReader r(body + 2, n - 2);
  if (r.u8() != 1) return ReplyError::kResult;
  SuperNodeReply got;
  // Periods arrive in seconds. A u16 times 1000u is at most 65,535,000, which fits the u32 field.
  got.share_report_ms = r.u16() * 1000u;
  got.second_period_ms = r.u16() * 1000u;
  got.sp_ip = r.u32();
  got.sp_port = r.u16();
  if (!usable_address(got.sp_ip)) return ReplyError::kNoAddress;
  out = got;
  return ReplyError::kNone;
}

ReplyError parse_sp_servers(const uint8_t* body, size_t n, SuperNodeReply& out) {
  // 31 bytes: code (2), result (1), eight u16 fields (16), then the super-node and upload
  // endpoints of 6 bytes each.
  if (!body || n < 31) return ReplyError::kLength;
  WireReader r(body + 2, n - 2);
  if (r.u8() != 1) return ReplyError::kResult;
  SuperNodeReply got;
  got.login_target = r.u16();
  got.share_report_ms = r.u16() * 1000u;
  got.second_period_ms = r.u16() * 1000u;
  got.share_send_ms = r.u16() * 1000u;
  got.keepalive_ms = r.u16() * 1000u;
  got.keep_nat_ms = r.u16() * 1000u;
  got.batch_max = r.u16();
  // A u16 between batch_max and the super-node IP that is skipped.
  r.u16();
  got.sp_ip = r.u32();
  got.sp_port = r.u16();
  got.up_ip = r.u32();
  got.up_port = r.u16();
  // One usable address is enough, so on success either sp_ip or up_ip may still be 0.
  if (!usable_address(got.sp_ip) && !usable_address(got.up_ip)) return ReplyError::kNoAddress;
  out = got;
  return ReplyError::kNone;
}

ReplyError parse_login_reply(const uint8_t* body, size_t n, LoginReply& out) {
  // 10 bytes: code, IP (4), port (2), subnet id (2). Anything beyond that is ignored.
  if (!body || n < 10) return ReplyError::kLength;
  WireReader r(body + 2, n - 2);
  out.public_ip = r.u32();
  out.public_port = r.u16();
  out.subnet_id = r.u16();
  return ReplyError::kNone;
}

ReplyError parse_keepalive_reply(const uint8_t* body, size_t n, KeepaliveReply& out) {
  if (!body || n < 10) return ReplyError::kLength;
  WireReader r(body + 2, n - 2);
  out.seen_ip = r.u32();
  out.seen_port = r.u16();
  out.status = r.u8();
  out.flags = r.u8();
  return ReplyError::kNone;
}

ReplyError parse_nat_port_check(const uint8_t* body, size_t n, NatPortCheck& out) {
  // Exactly 20 bytes. The magic sits at offset 2 and the seen port in the last two bytes,
  // little-endian; bytes 6 to 17 are not read.
  if (!body || n != 20) return ReplyError::kLength;
  if (load_u32le(body + 2) != kNatPortCheckMagic) return ReplyError::kMagic;
  out.seen_port = static_cast<uint16_t>(body[18] | (body[19] << 8));
  return ReplyError::kNone;
}

ReplyError parse_nat_probe(const uint8_t* body, size_t n, NatProbe& out) {
  if (!body || n < 10) return ReplyError::kLength;
  // The command is read from the body itself, because only code 66 carries the 2-byte answer port
  // after the user id and so needs 12 bytes. For 63 and 68, answer_port is 0.
  uint16_t code = static_cast<uint16_t>(body[0] | (body[1] << 8));
  if (code == kUdpNatCallMeTest && n < 12) return ReplyError::kLength;
  WireReader r(body + 2, n - 2);
  out.user_id = r.u64();
  out.answer_port = code == kUdpNatCallMeTest ? r.u16() : 0;
  return ReplyError::kNone;
}

ReplyError parse_nat_result(const uint8_t* body, size_t n, uint8_t& nat_type) {
  if (!body || n < 3) return ReplyError::kLength;
  // The NAT type is the byte right after the code; later bytes are ignored.
  nat_type = body[2];
  return ReplyError::kNone;
}

ReplyError parse_peer_list(const uint8_t* body, size_t n, PeerListHead& out) {
  // A 28-byte head: code, user id, file hash, entry count.
  constexpr size_t kHead = 2 + 8 + 16 + 2;
  if (!body || n < kHead) return ReplyError::kLength;
  uint16_t code = static_cast<uint16_t>(body[0] | (body[1] << 8));
  WireReader r(body + 2, n - 2);
  out.user_id = r.u64();
  r.bytes(out.file_hash, 16);
  out.count = r.u16();
  out.entry_size = code == kUdpPeerList2 ? 33 : 31;
  // The product is taken in 64 bits, and n - kHead cannot underflow after the first check. For
  // example, a count of 2 under code 32 needs 28 + 62 = 90 bytes.
  if (static_cast<uint64_t>(out.count) * out.entry_size > n - kHead) return ReplyError::kCount;
  // entries points into body rather than into a copy, so it stays valid only while the caller's
  // buffer lives. The entries themselves are not checked here.
  out.entries = body + kHead;
  return ReplyError::kNone;
}

ReplyError parse_tcp_register_reply(const uint8_t* body, size_t n, TcpRegisterReply& out) {
  if (!body || n != kTcpRegisterReplySize) return ReplyError::kLength;
  // TCP bodies have no code prefix, so reading starts at offset 0. Two u16 fields are skipped: one
  // after the result and one after the upload port.
  WireReader r(body, n);
  out.result = r.u16();
  r.u16();
  out.login_target = r.u16();
  out.user_id = r.u64();
  out.sp_ip = r.u32();
  out.sp_port = r.u16();
  out.up_ip = r.u32();
  out.up_port = r.u16();
  r.u16();
  out.share_report_ms = r.u16() * 1000u;
  return ReplyError::kNone;
}

ReplyError parse_tcp_login_reply(const uint8_t* body, size_t n, TcpLoginReply& out) {
  if (!body || n < 10) return ReplyError::kLength;
  WireReader r(body, n);
  // result is stored as read. This parser accepts any value and leaves its meaning to the caller.
  out.result = r.u16();
  out.login.public_ip = r.u32();
  out.login.public_port = r.u16();
  out.login.subnet_id = r.u16();
  return ReplyError::kNone;
}

ReplyError parse_tcp_result(const uint8_t* body, size_t n, uint16_t& result) {
  if (!body || n < 2) return ReplyError::kLength;
  result = static_cast<uint16_t>(body[0] | (body[1] << 8));
  return ReplyError::kNone;
}

}  // namespace p2p
