// A native downloading peer for large transfers and the serving benchmark, on
// the platform-free wire codecs (Linux sockets, host build). One line of
// "key=value" figures on standard output per run.
//
//   p2p_native_peer tcp  --port P --fid HEX --size N [--peers K] [--whole] [--piece-blocks B] [--window W]
//                        [--user-id U] [--md5] [--compare FILE]
//       K peers, each the file's K-th slice (or all of it with --whole), by Check_Have and Req_data.
//   p2p_native_peer udp  --port P --fid HEX --size N --ports P1,P2,... [--seconds S] [--window W] [--wrapped]
//                        [--user-id U]
//       one peer per local port (introduced by the super node first), getfiledata for S seconds.
//   p2p_native_peer http --port P --path /name --size N [--peers K]      K slices by HTTP Range requests
//   p2p_native_peer raw  --port P --size N [--peers K]                   K connections read to their end
//   p2p_native_peer rc4  --port P --size N [--peers K]                   the same, each stream a plain 4-byte
//       seed and then RC4 under that seed's key, deciphered into the slice's place as a Req_data peer does
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "foundation/codec/md5.h"
#include "foundation/text/hex_text.h"
#include "p2pcore/wire/peer_tcp.h"
#include "p2pcore/wire/peer_udp.h"
#include "p2pcore/wire/tcp_stream.h"
#include "p2pcore/wire/udp_packet.h"
#include "p2pcore/wire/wire_bytes.h"

using namespace p2p;

namespace {

// Filled once by main and then only read by every worker thread: tcp_download keeps a reference to
// it and udp_peer gets it through std::cref, so it must outlive all threads.
struct options {
  std::string mode;
  int port = 0;
  uint8_t fid[16] = {};
  uint64_t size = 0;
  int peers = 1;
  bool whole = false;
  uint32_t piece_blocks = 256;
  int window = 3;
  uint64_t user_id = 1000;
  bool md5 = false;
  std::string compare;
  std::vector<int> ports;
  double seconds = 5;
  bool wrapped = false;
  std::string path = "/";
};

// Seconds on the steady clock as a double; its epoch is arbitrary, so only differences such as
// durations and deadlines mean anything.
double now_s() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

int connect_to(int port) {
  const int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a = {};
  a.sin_family = AF_INET;
  a.sin_port = htons(uint16_t(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(s);
    return -1;
  }
  int one = 1;
  setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return s;
}

// Loops over partial sends until all n bytes are written. MSG_NOSIGNAL turns a write to a closed
// peer into an error return instead of a SIGPIPE that would end the process.
bool send_all(int s, const uint8_t* p, size_t n) {
  while (n) {
    const ssize_t k = send(s, p, n, MSG_NOSIGNAL);
    if (k <= 0) return false;
    p += k;
    n -= size_t(k);
  }
  return true;
}

// ---- TCP peer

class tcp_download : private DataInPacking {
 public:
  // data_ is sized to the slice length up front, and on_frame copies block bytes straight into
  // their place in it.
  tcp_download(const options& o, uint64_t user_id, uint64_t offset, uint64_t length)
      : o_(o), user_id_(user_id), offset_(offset), length_(length), data_(length) {}

  // The slice's bytes; false with a reason in error.
  bool run() {
    s_ = connect_to(o_.port);
    if (s_ < 0) return fail("connect failed");
    // Check_Have must be answered before any Req_data goes out; pump() returns only after some
    // bytes arrive, and on_frame sets answered_ when the answer frame is decoded.
    if (!send_frame(kTcpCheckHave, check_have_body(user_id_, o_.fid, 0))) return fail("send failed");
    while (!answered_)
      if (!pump()) return fail("no Check_Have answer");
    if (answer_result_ != 0) return fail("Check_Have refused");
    // Block indices that cover the slice. For example, with offset 0 and length 3·kBlockBytes+1,
    // first is 0 and last is 3, because the single extra byte needs a fourth block.
    const uint64_t first = offset_ / kBlockBytes, last = (offset_ + length_ - 1) / kBlockBytes;
    // Splits the block range into pieces of piece_blocks blocks and clips the last one. With first
    // 0, last 600 and 256 blocks a piece, the pieces are [0,255], [256,511] and [512,600].
    for (uint64_t b = first; b <= last; b += o_.piece_blocks) todo_.push_back({b, std::min<uint64_t>(b + o_.piece_blocks - 1, last)});
    while (received_ < length_) {
      // Keeps at most o_.window requests outstanding, each under a fresh id, and refills after
      // every pump as pieces finish.
      while (!todo_.empty() && int(outstanding_.size()) < o_.window) {
        const auto piece = todo_.front();
        todo_.erase(todo_.begin());
        const uint32_t id = next_id_++;
        outstanding_[id] = piece;
        if (!send_frame(kTcpReqData, req_data_body(id, {{uint32_t(piece.first), uint32_t(piece.second)}})))
          return fail("send failed");
      }
      // recv blocks here with no time-out, so the loop ends only when the slice is complete or the
      // server closes or breaks the stream.
      if (!pump()) return fail("connection ended");
    }
    close(s_);
    return true;
  }
  const std::vector<uint8_t>& data() const { return data_; }
  std::string error;
  int back_offs = 0;

 private:
  // Records the reason, closes the socket and marks it closed, so a later fail() will not close
  // the same descriptor again.
  bool fail(const char* why) {
    error = why;
    if (s_ >= 0) close(s_);
    s_ = -1;
    return false;
  }
  bool send_frame(uint16_t command, const std::vector<uint8_t>& body) {
    tcp_frame f;
    // Each frame gets a random header length, then out_ packs the whole frame in place before it
    // is sent.
    f.new_frame(command, random_header_length());
    f.append(body.data(), body.size());
    out_.pack(f);
    return send_all(s_, f.data(), f.size());
  }
  // Reads up to 256 KiB and hands it to DataInPacking::unpack, which calls on_frame for each
  // complete frame. Any nonzero result from unpack counts as a broken stream.
  bool pump() {
    const ssize_t n = recv(s_, buffer_, sizeof buffer_, 0);
    if (n <= 0) return false;
    return unpack(buffer_, size_t(n)) == 0;
  }
  void on_frame(uint16_t command, const uint8_t* body, uint32_t length) override {
    if (command == kTcpCheckHaveAnswer) {
      CheckHaveAnswer a;
      answered_ = true;
      // An answer that fails to parse becomes result 0xFFFF, so run() treats it as a refusal
      // rather than as success.
      answer_result_ = parse_check_have_answer(body, length, a) == PeerError::kNone ? a.result : 0xFFFF;
      return;
    }
    if (command == kTcpBackOff && length == 8) {
      ++back_offs;
      const uint32_t ms = load_u32le(body + 4);
      std::this_thread::sleep_for(std::chrono::milliseconds(std::min<uint32_t>(ms, 2000)));
      for (auto& [id, piece] : outstanding_) todo_.push_back(piece);
      outstanding_.clear();
      return;
    }
    // Other commands, and block frames shorter than their head, are ignored.
    if (command != kTcpBlockData || length < kBlockFrameHead) return;
    const uint64_t block = load_u32le(body);
    // Bytes 0–3 hold the block index and bytes 4–5 the payload length, as little-endian values. A
    // frame whose length does not equal the head plus the payload is dropped.
    const uint32_t n = uint32_t(body[4] | body[5] << 8);
    if (kBlockFrameHead + n != length) return;
    const uint64_t at = block * kBlockBytes;
    // Only the slice's bytes, each counted once.
    const uint64_t from = std::max(at, offset_), to = std::min(at + n, offset_ + length_);
    // got_ is keyed by block, so a block sent again after a back-off is not counted twice toward
    // received_.
    if (from < to && got_.emplace(block, true).second) {
      std::memcpy(data_.data() + (from - offset_), body + kBlockFrameHead + (from - at), size_t(to - from));
      received_ += to - from;
    }
    // A piece is retired when a block in its range arrives whose bytes reach the piece's end. Here
    // that end is clipped to the slice end, so a short final piece is retired by its own last
    // block.
    for (auto it = outstanding_.begin(); it != outstanding_.end();) {
      const uint64_t piece_end = std::min((it->second.second + 1) * kBlockBytes, offset_ + length_);
      if (at + n >= piece_end && block <= it->second.second && block >= it->second.first)
        it = outstanding_.erase(it);
      else
        ++it;
    }
  }

  // A reference to the caller's options; this object must not outlive them.
  const options& o_;
  uint64_t user_id_, offset_, length_;
  std::vector<uint8_t> data_;
  int s_ = -1;
  DataOutPacking out_;
  // A 256 KiB receive buffer held as a member, which is one reason run_tcp keeps each download on
  // the heap.
  uint8_t buffer_[1 << 18];
  bool answered_ = false;
  uint16_t answer_result_ = 0;
  // Pieces not yet requested, as inclusive first and last block, taken from the front.
  std::vector<std::pair<uint64_t, uint64_t>> todo_;
  // Requests awaiting completion, keyed by request id; its size is what the window limit counts.
  std::map<uint32_t, std::pair<uint64_t, uint64_t>> outstanding_;
  std::map<uint64_t, bool> got_;
  uint64_t received_ = 0;
  uint32_t next_id_ = 1;
};

std::string md5_hex(const uint8_t* p, size_t n) {
  uint8_t d[16];
  MD5Digest(p, n, d);
  return HexText(d, sizeof d);
}

// Runs one tcp_download per thread and prints a single line of figures. The exit code is 1 if any
// peer failed or any slice mismatched the --compare file.
int run_tcp(const options& o) {
  std::vector<std::unique_ptr<tcp_download>> peers;
  for (int i = 0; i < o.peers; ++i) {
    uint64_t offset = 0, length = o.size;
    if (!o.whole) {
      // Slices start on a block so every peer asks whole pieces.
      const uint64_t blocks = (o.size + kBlockBytes - 1) / kBlockBytes;
      // Block-aligned split. With 10 blocks and 3 peers, the slices are blocks 0–2, 3–5 and 6–9;
      // the last one is clipped to o.size in bytes.
      const uint64_t b0 = blocks * i / o.peers, b1 = blocks * (i + 1) / o.peers;
      offset = b0 * kBlockBytes;
      length = std::min<uint64_t>(b1 * kBlockBytes, o.size) - offset;
    }
    // Each peer uses its own user id, counting up from --user-id.
    peers.push_back(std::make_unique<tcp_download>(o, o.user_id + i, offset, length));
  }
  std::vector<std::thread> threads;
  std::atomic<int> failed{0};
  const double start = now_s();
  for (auto& p : peers)
    threads.emplace_back([&p, &failed] {
      if (!p->run()) ++failed;
    });
  for (std::thread& t : threads) t.join();
  const double seconds = now_s() - start;
  uint64_t bytes = 0;
  int back_offs = 0;
  for (auto& p : peers) {
    // data_ has the slice's size from construction, so bytes adds up the requested lengths even
    // for a peer that failed; failed tells such runs apart.
    bytes += p->data().size();
    back_offs += p->back_offs;
    if (!p->error.empty()) fprintf(stderr, "peer: %s\n", p->error.c_str());
  }
  printf("mode=tcp peers=%d bytes=%llu seconds=%.3f mbps=%.1f back_offs=%d failed=%d", o.peers,
         (unsigned long long)bytes, seconds, bytes / seconds / 1e6, back_offs, int(failed));
  // A digest is printed only with one peer, since only then is its data the whole file.
  if (o.md5 && o.peers == 1) printf(" md5=%s", md5_hex(peers[0]->data().data(), peers[0]->data().size()).c_str());
  int mismatch = 0;
  if (!o.compare.empty()) {
    FILE* f = fopen(o.compare.c_str(), "rb");
    std::vector<uint8_t> expected;
    if (f) {
      expected.resize(o.size);
      // A short read empties expected, which makes every peer count as mismatched.
      if (fread(expected.data(), 1, o.size, f) != o.size) expected.clear();
      fclose(f);
    }
    uint64_t offset = 0;
    for (int i = 0; i < o.peers; ++i) {
      const std::vector<uint8_t>& d = peers[size_t(i)]->data();
      if (!o.whole) {
        const uint64_t blocks = (o.size + kBlockBytes - 1) / kBlockBytes;
        // Repeats run_tcp's block-aligned offset. With --whole, offset stays 0 and each peer is
        // compared against the file from its start.
        offset = blocks * i / o.peers * kBlockBytes;
      }
      if (expected.empty() || offset + d.size() > expected.size() ||
          std::memcmp(d.data(), expected.data() + offset, d.size()) != 0)
        ++mismatch;
    }
    printf(" mismatched=%d", mismatch);
  }
  printf("\n");
  return failed || mismatch ? 1 : 0;
}

// ---- UDP peer

struct udp_result {
  // Totals for one UDP peer: valid block packets for the file, datagrams that failed to parse or
  // named another file, and expired requests.
  uint64_t blocks = 0;
  uint64_t wrong = 0;
  uint64_t timed_out = 0;  // requests not answered whole within 200 ms
};

// Binds its own local port, which the super node is expected to know already, and sends
// getfiledata to o.port until the shared deadline.
void udp_peer(const options& o, int port, uint64_t user_id, double until, udp_result* out) {
  const int s = socket(AF_INET, SOCK_DGRAM, 0);
  // An 8 MiB receive buffer, so bursts of block datagrams are less likely to be dropped between
  // polls.
  int big = 8 << 20;
  setsockopt(s, SOL_SOCKET, SO_RCVBUF, &big, sizeof big);
  sockaddr_in me = {};
  me.sin_family = AF_INET;
  me.sin_port = htons(uint16_t(port));
  me.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(s, reinterpret_cast<sockaddr*>(&me), sizeof me) != 0) {
    fprintf(stderr, "bind %d failed\n", port);
    close(s);
    return;
  }
  sockaddr_in core = me;
  core.sin_port = htons(uint16_t(o.port));
  const uint64_t blocks = (o.size + kBlockBytes - 1) / kBlockBytes;
  uint64_t next = 0;
  uint32_t sequence = 0;
  struct request {
    double sent;
    uint32_t left;
  };
  std::map<uint64_t, request> in_flight;  // first block -> when sent, blocks still missing
  uint8_t buffer[2048];
  while (now_s() < until) {
    const double t = now_s();
    // Requests older than 200 ms are dropped and counted, not sent again; the request cursor
    // simply moves on.
    for (auto it = in_flight.begin(); it != in_flight.end();) {
      if (t - it->second.sent <= 0.2) {
        ++it;
        continue;
      }
      ++out->timed_out;
      it = in_flight.erase(it);
    }
    while (int(in_flight.size()) < o.window) {
      uint32_t req[16];
      const uint64_t first = next;
      // Each request asks for 16 consecutive blocks and wraps modulo the block count. With 20
      // blocks and next at 16, it asks 16–19 and then 0–11, and next becomes 12.
      for (int i = 0; i < 16; ++i) req[i] = uint32_t((next + i) % blocks);
      next = (next + 16) % blocks;
      std::vector<uint8_t> body = get_file_data_body(o.fid, user_id, 0x11, 0, req, 16);
      std::vector<uint8_t> d = build_command_packet(user_id, ++sequence, body.data(), body.size());
      // --wrapped adds an outer layer with a 3-byte pad around the command packet.
      if (o.wrapped) {
        const uint8_t pad[3] = {7, 7, 7};
        d = wrap_outer(d, pad, 3);
      }
      sendto(s, d.data(), d.size(), 0, reinterpret_cast<sockaddr*>(&core), sizeof core);
      in_flight[first] = {now_s(), 16};
    }
    pollfd p = {s, POLLIN, 0};
    // Waits at most 20 ms, so expiry and window refill run even while nothing arrives.
    if (poll(&p, 1, 20) <= 0) continue;
    for (;;) {
      // Drains every queued datagram without blocking, then returns to the outer loop.
      const ssize_t n = recv(s, buffer, sizeof buffer, MSG_DONTWAIT);
      if (n <= 0) break;
      UdpChecked c = check_datagram(buffer, size_t(n));
      if (c.result != UdpCheck::kData) continue;
      BlockPacket b;
      if (parse_block_packet(c.packet, c.length, b) != PeerError::kNone || std::memcmp(b.file_hash, o.fid, 16) != 0) {
        ++out->wrong;
        continue;
      }
      ++out->blocks;
      // Counts the block against the first request whose 16-block range holds it. Erasing
      // invalidates the loop's iterator, hence the break.
      for (auto& [first, r] : in_flight)
        if (b.block >= first && b.block < first + 16 && r.left && --r.left == 0) {
          in_flight.erase(first);
          break;
        }
    }
  }
  close(s);
}

// One udp_peer thread per --ports entry, with consecutive user ids and a single common deadline.
int run_udp(const options& o) {
  std::vector<udp_result> results(o.ports.size());
  std::vector<std::thread> threads;
  const double start = now_s(), until = start + o.seconds;
  for (size_t i = 0; i < o.ports.size(); ++i)
    threads.emplace_back(udp_peer, std::cref(o), o.ports[i], o.user_id + i, until, &results[i]);
  for (std::thread& t : threads) t.join();
  const double seconds = now_s() - start;
  uint64_t blocks = 0, wrong = 0, timed_out = 0;
  for (const udp_result& r : results) {
    blocks += r.blocks;
    wrong += r.wrong;
    timed_out += r.timed_out;
  }
  printf("mode=udp peers=%zu blocks=%llu seconds=%.3f blocks_per_s=%.0f timed_out=%llu wrong=%llu\n", o.ports.size(),
         (unsigned long long)blocks, seconds, blocks / seconds, (unsigned long long)timed_out, (unsigned long long)wrong);
  // Only wrong datagrams fail the run; time-outs are reported but do not change the exit code.
  return wrong ? 1 : 0;
}

// ---- references: HTTP ranges and raw streams

uint64_t http_slice(const options& o, uint64_t offset, uint64_t length) {
  // Requests an inclusive byte range, so the last byte is offset+length-1. Connection: close lets
  // the read run to the end of the stream.
  const int s = connect_to(o.port);
  if (s < 0) return 0;
  char request[512];
  snprintf(request, sizeof request, "GET %s HTTP/1.1\r\nHost: 127.0.0.1\r\nRange: bytes=%llu-%llu\r\nConnection: close\r\n\r\n",
           o.path.c_str(), (unsigned long long)offset, (unsigned long long)(offset + length - 1));
  send_all(s, reinterpret_cast<const uint8_t*>(request), strlen(request));
  // thread_local gives every worker thread its own 256 KiB buffer, off the stack, without sharing
  // it.
  static thread_local uint8_t buffer[1 << 18];
  uint64_t total = 0;
  bool body = false;
  std::string head;
  for (;;) {
    const ssize_t n = recv(s, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    if (body) {
      total += uint64_t(n);
      continue;
    }
    head.append(reinterpret_cast<char*>(buffer), size_t(n));
    const size_t end = head.find("\r\n\r\n");
    // Only body bytes are counted. For example, 300 bytes read with the blank line ending at byte
    // 200 (end 196) adds 300-196-4 = 100. The status line is never checked.
    if (end != std::string::npos) {
      body = true;
      total += head.size() - end - 4;
    }
  }
  close(s);
  return total;
}

// Counts bytes until the server closes, with no framing or check.
uint64_t raw_stream(const options& o) {
  const int s = connect_to(o.port);
  if (s < 0) return 0;
  static thread_local uint8_t buffer[1 << 18];
  uint64_t total = 0;
  for (;;) {
    const ssize_t n = recv(s, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    total += uint64_t(n);
  }
  close(s);
  return total;
}

// The plain RC4 sender's stream: the client's work per byte is a Req_data
// peer's (receive, decipher, copy into place), without the frames.
uint64_t rc4_stream(const options& o) {
  const int s = connect_to(o.port);
  if (s < 0) return 0;
  static thread_local uint8_t buffer[1 << 18];
  // A buffer of one peer's share plus one byte. Bytes beyond it are still counted in total but not
  // stored.
  std::vector<uint8_t> slice(size_t(o.size / uint64_t(o.peers) + 1));
  uint8_t seed[4];
  size_t have = 0;
  while (have < sizeof seed) {
    const ssize_t n = recv(s, seed + have, sizeof seed - have, 0);
    if (n <= 0) break;
    have += size_t(n);
  }
  Rc4State cipher;
  // The little-endian seed keys the cipher. Every chunk is deciphered in full before copying, so
  // the keystream stays in step with the stream.
  stream_cipher_init(cipher, load_u32le(seed));
  uint64_t total = 0;
  for (;;) {
    const ssize_t n = recv(s, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    rc4_apply(cipher, buffer, size_t(n));
    if (total < slice.size()) std::memcpy(slice.data() + total, buffer, std::min<size_t>(size_t(n), slice.size() - total));
    total += uint64_t(n);
  }
  close(s);
  return total;
}

int run_reference(const options& o) {
  std::vector<uint64_t> got(size_t(o.peers));
  std::vector<std::thread> threads;
  const double start = now_s();
  for (int i = 0; i < o.peers; ++i)
    threads.emplace_back([&o, &got, i] {
      // Byte-based split: a size of 10 with 3 peers gives 0–2, 3–5 and 6–9. Only http uses these
      // offsets; raw and rc4 each read whatever stream the server sends.
      const uint64_t b0 = o.size * i / o.peers, b1 = o.size * (i + 1) / o.peers;
      got[size_t(i)] = o.mode == "http" ? http_slice(o, b0, b1 - b0) : o.mode == "rc4" ? rc4_stream(o) : raw_stream(o);
    });
  for (std::thread& t : threads) t.join();
  const double seconds = now_s() - start;
  uint64_t bytes = 0;
  for (uint64_t g : got) bytes += g;
  printf("mode=%s peers=%d bytes=%llu seconds=%.3f mbps=%.1f\n", o.mode.c_str(), o.peers, (unsigned long long)bytes,
         seconds, bytes / seconds / 1e6);
  // Byte counts are reported without being checked, so this mode always exits 0.
  return 0;
}

// Accepts exactly 32 characters and reads each byte from two hex digits.
bool parse_hex16(const char* hex, uint8_t out[16]) {
  if (strlen(hex) != 32) return false;
  for (int i = 0; i < 16; ++i) {
    unsigned v = 0;
    if (sscanf(hex + 2 * i, "%2x", &v) != 1) return false;
    out[i] = uint8_t(v);
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: %s tcp|udp|http|raw --port P ...\n", argv[0]);
    return 2;
  }
  options o;
  o.mode = argv[1];
  for (int i = 2; i < argc; ++i) {
    const std::string a = argv[i];
    // When an option is the last argument its value is empty, so the numeric ones come out 0 (then
    // clamped to 1 where max applies).
    const char* v = i + 1 < argc ? argv[i + 1] : "";
    // The comma operator stores the value and steps past it in one statement.
    if (a == "--port") o.port = atoi(v), ++i;
    else if (a == "--fid") {
      if (!parse_hex16(v, o.fid)) return fprintf(stderr, "bad fid\n"), 2;
      ++i;
    } else if (a == "--size") o.size = strtoull(v, nullptr, 10), ++i;
    else if (a == "--peers") o.peers = std::max(1, atoi(v)), ++i;
    else if (a == "--whole") o.whole = true;
    else if (a == "--piece-blocks") o.piece_blocks = uint32_t(std::max(1, atoi(v))), ++i;
    else if (a == "--window") o.window = std::max(1, atoi(v)), ++i;
    else if (a == "--user-id") o.user_id = strtoull(v, nullptr, 10), ++i;
    else if (a == "--md5") o.md5 = true;
    else if (a == "--compare") o.compare = v, ++i;
    else if (a == "--seconds") o.seconds = atof(v), ++i;
    else if (a == "--wrapped") o.wrapped = true;
    else if (a == "--path") o.path = v, ++i;
    else if (a == "--ports") {
      // Comma-separated ports, each converted by atoi; an empty value adds none, which gives
      // run_udp no threads.
      for (const char* p = v; *p;) {
        o.ports.push_back(atoi(p));
        const char* comma = strchr(p, ',');
        if (!comma) break;
        p = comma + 1;
      }
      ++i;
    } else {
      fprintf(stderr, "unknown option %s\n", a.c_str());
      return 2;
    }
  }
  // Unknown modes, like unknown options, exit with 2.
  if (o.mode == "tcp") return run_tcp(o);
  if (o.mode == "udp") return run_udp(o);
  if (o.mode == "http" || o.mode == "raw" || o.mode == "rc4") return run_reference(o);
  fprintf(stderr, "unknown mode %s\n", o.mode.c_str());
  return 2;
}
