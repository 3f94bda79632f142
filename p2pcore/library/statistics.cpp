// Counters, roll and reports of the upload core.
#include "p2pcore/library/statistics.h"

#include <winsock2.h>
#include <windows.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <utility>
#include <vector>

#include "foundation/sync/locks.h"
#include "foundation/text/address_text.h"
#include "p2pcore/codec/texts.h"
#include "p2pcore/library/log.h"
#include "p2pcore/library/options.h"
#include "platform/tallyhub/tallyhub.h"

namespace p2p {

// A deployment value (the host that collects the statistics reports), to be
// set for each deployment; the reserved name never resolves.
const char kStatHost[] = "stat.orchard-p2p.invalid";

namespace {

// A counter block kept as atomics, word for word: threads add to its fields;
// the roll and the copies read or take whole words.
template <typename Block, typename Word>
class atomic_block {
 public:
  // Whole words let index() address every field and let memcpy fill every byte of the block.
  static_assert(sizeof(Block) % sizeof(Word) == 0, "a block of whole words");
  // Relaxed order is enough: only the totals matter, and nothing else is published through these
  // words.
  void add(Word Block::*field, Word n) { words_[index(field)].fetch_add(n, std::memory_order_relaxed); }
  void store(Word Block::*field, Word v) { words_[index(field)].store(v, std::memory_order_relaxed); }
  // Each word is loaded on its own, so a read taken during adds may mix words from slightly
  // different moments.
  Block read() const {
    Word w[kWords];
    for (size_t i = 0; i < kWords; ++i) w[i] = words_[i].load(std::memory_order_relaxed);
    return as_block(w);
  }
  // Every field taken and cleared, each with one exchange.
  Block take() {
    // Exchanging each word with 0 means an add that races the take lands either in this take or in
    // the next one, and is never lost.
    Word w[kWords];
    for (size_t i = 0; i < kWords; ++i) w[i] = words_[i].exchange(0, std::memory_order_relaxed);
    return as_block(w);
  }

 private:
  static constexpr size_t kWords = sizeof(Block) / sizeof(Word);
  // The field's byte offset in a zeroed probe, divided by the word size: a uint64_t field at byte
  // 16 gives index 2.
  static size_t index(Word Block::*field) {
    static const Block probe = {};
    return size_t(reinterpret_cast<const char*>(&(probe.*field)) - reinterpret_cast<const char*>(&probe)) /
           sizeof(Word);
  }
  static Block as_block(const Word* w) {
    Block b;
    // The Block is rebuilt byte for byte from the words, which needs a trivially copyable Block.
    std::memcpy(&b, w, sizeof b);
    return b;
  }
  std::atomic<Word> words_[kWords] = {};
};

atomic_block<net_counters, uint64_t> g_second;
atomic_block<upload_counters, uint64_t> g_upload;
atomic_block<download_counters, uint64_t> g_download;
atomic_block<read_counter_set, uint32_t> g_reads;
// Table A counts UDP and link commands, and table B counts TCP peer commands.
command_table g_table_a = {};
command_table g_table_b = {};
stat_roller g_roller;
// The roller and the tables' rolled fields: the roll and the minute report
// write them on the scheduler thread, the exports copy them on their callers'.
CLock g_rolled_lock;
std::atomic<uint32_t> g_last_datagram_tick{0};
// The default keep-NAT period is 30 s until a session sets its own.
std::atomic<uint32_t> g_keep_nat_ms{30000};
std::atomic<uint32_t> g_nat_probes{0};
std::atomic<uint32_t> g_nat_answered{0};

// The reporters have their own lock. stat_start creates them, stat_stop deletes them, and the
// minute report sends through them.
struct reporters {
  CLock lock;
  CTallyhub* udp = nullptr;
  CTallyhub* tcp = nullptr;
  CTallyhub* performance = nullptr;
};
reporters& rep() {
  static reporters r;
  return r;
}

CTallyhub* make_reporter(const char* category) {
  return new CTallyhub("ORCHARD", "1.0.3.36", "", category);
}

void send_pairs(CTallyhub* r, const std::vector<std::pair<uint32_t, uint64_t>>& pairs) {
  // Before stat_start or after stat_stop the reporter is null, and that report is skipped.
  if (!r) return;
  for (const auto& [index, value] : pairs) r->StatAdd(index, value);
  r->SendReport();
}

}  // namespace

void stat_add(uint64_t net_counters::*field, uint64_t n) { g_second.add(field, n); }
void stat_add_upload(uint64_t upload_counters::*field, uint64_t n) { g_upload.add(field, n); }
void stat_add_download(uint64_t download_counters::*field, uint64_t n) { g_download.add(field, n); }
download_counters stat_download_counters() { return g_download.read(); }

// Only the low byte counts: code 0x0123 is counted at 0x23.
void stat_count_udp_command(uint16_t code) { g_table_a.count(uint8_t(code)); }
// Link codes are shifted down by 96: code 100 counts at 4, and a code below 96 wraps, so 90 counts
// at 250.
void stat_count_link_command(uint16_t code) { g_table_a.count(uint8_t(code - 96)); }
void stat_count_tcp_peer_command(uint16_t code) { g_table_b.count(uint8_t(code)); }

void stat_add_read_counter(uint32_t read_counter_set::*field, uint32_t n) { g_reads.add(field, n); }

void stat_set_upload_limit(uint64_t bytes_per_second) {
  // Bytes become KiB by a shift and are clamped to the u32 range: 1,048,576 B/s is stored as 1024.
  const uint64_t kb = bytes_per_second >> 10;
  g_reads.store(&read_counter_set::upload_limit_kb, uint32_t(kb > 0xFFFFFFFFu ? 0xFFFFFFFFu : kb));
}

void stat_note_nat_probe(bool answered) {
  ++g_nat_probes;
  if (answered) ++g_nat_answered;
}

void stat_nat_counters(int* total, int* count) {
  if (total) *total = int(g_nat_probes);
  if (count) *count = int(g_nat_answered);
}
void stat_set_online(bool online) { g_reads.store(&read_counter_set::online, online ? 1 : 0); }
void stat_set_keep_nat_ms(uint32_t ms) { g_keep_nat_ms = ms; }
void stat_note_datagram_received() { g_last_datagram_tick = GetTickCount(); }

void stat_start() {
  {
    // Only missing reporters are created, so a second call keeps the ones it finds.
    CLockGuard h(rep().lock);
    if (!rep().udp) rep().udp = make_reporter("UDPCMD");
    if (!rep().tcp) rep().tcp = make_reporter("TCPCMD");
    if (!rep().performance) rep().performance = make_reporter("PERFORMANCE");
  }
  hostent* host = nullptr;
  // The name is tried up to 22 times. On failure, or on a non-IPv4 answer, the server is left
  // unset and the reporters have nowhere to send.
  for (int attempt = 0; attempt < 22 && !host; ++attempt) host = gethostbyname(kStatHost);
  if (!host || host->h_addrtype != AF_INET || !host->h_addr_list[0]) {
    P2P_LOG(3, "stat host %s does not resolve", kStatHost);
    return;
  }
  // h_addr_list[0] was checked, so count is at least 1 and the modulo below never divides by zero.
  int count = 0;
  while (host->h_addr_list[count]) ++count;
  // A time-seeded random pick spreads the reports over every address the host lists.
  std::srand(unsigned(std::time(nullptr)));
  uint32_t address;
  std::memcpy(&address, host->h_addr_list[std::rand() % count], 4);
  std::string text = Ipv4Text(address);
  P2P_LOG(4, "stat host %s is %s", kStatHost, text.c_str());
  CTallyhub::SetServer(text.c_str(), kStatPort);
}

void stat_stop() {
  CLockGuard h(rep().lock);
  delete rep().udp;
  delete rep().tcp;
  delete rep().performance;
  rep().udp = rep().tcp = rep().performance = nullptr;
}

void stat_roll_second() {
  // Per-second counters are taken and cleared, while upload counters are only read, so those keep
  // growing as running totals. Both are taken before the lock, so adders never wait on it.
  net_counters second = g_second.take();
  const upload_counters upload = g_upload.read();
  CLockGuard h(g_rolled_lock);
  g_roller.roll(second, upload);
  stat_roller::roll_table(g_table_a);
  stat_roller::roll_table(g_table_b);
}

void stat_report_minute() {
  // The reports are built and the minute figures cleared under the rolled lock. Sending happens
  // under the reporters' lock alone, so a slow send never holds up the roll.
  std::vector<std::pair<uint32_t, uint64_t>> udp, tcp, performance;
  {
    CLockGuard h(g_rolled_lock);
    udp = command_report(g_table_a);
    tcp = command_report(g_table_b);
    performance = performance_report(g_roller.minute(), g_roller.info());
    clear_minute(g_table_a);
    clear_minute(g_table_b);
    g_roller.clear_minute();
  }
  CLockGuard h(rep().lock);
  send_pairs(rep().udp, udp);
  send_pairs(rep().tcp, tcp);
  send_pairs(rep().performance, performance);
}

void stat_copy_info(void* totals24, void* info56) {
  // Holding the rolled lock keeps both copies from the same second, with no roll between them.
  CLockGuard h(g_rolled_lock);
  if (totals24) std::memcpy(totals24, &g_roller.totals(), sizeof(p2p_stat_totals));
  if (info56) std::memcpy(info56, &g_roller.info(), sizeof(p2p_stat_info));
}

void stat_copy_netinfo(void* last_second104, void* totals104, void* udp1024, void* tcp1024, void* reads72) {
  CLockGuard h(g_rolled_lock);
  if (last_second104) std::memcpy(last_second104, &g_roller.last_second(), sizeof(net_counters));
  if (totals104) std::memcpy(totals104, &g_roller.running_total(), sizeof(net_counters));
  if (udp1024) std::memcpy(udp1024, g_table_a.last_second, sizeof g_table_a.last_second);
  if (tcp1024) std::memcpy(tcp1024, g_table_b.last_second, sizeof g_table_b.last_second);
  // The block-read part reads only atomics and options, so the rolled lock is released first.
  h.Leave();
  if (reads72) {
    read_counter_set r = g_reads.read();
    // The stored KiB is scaled back to bytes: 1024 becomes 1,048,576. Anything below 1 KiB was
    // lost in the shift.
    r.upload_limit_kb <<= 10;
    r.bandwidth = uint32_t(settings().bw_u);
    r.speed_mode = uint32_t(options().speed_control_mode);
    // Offline when no datagram came for twice the keep-NAT period plus 5 s.
    const uint32_t keep_nat_ms = uint32_t(g_keep_nat_ms);
    // Unsigned subtraction copes with a GetTickCount wrap. With the default 30,000 ms, the
    // time-out is 65,000 ms. If no datagram was ever noted, the tick stays 0 and the gap is the
    // system uptime.
    if (r.online && GetTickCount() - uint32_t(g_last_datagram_tick) > 2 * keep_nat_ms + 5000) r.online = 0;
    std::memcpy(reads72, &r, sizeof r);
  }
}

}  // namespace p2p
