// Answers of the upload workers' reads: the completions and what they send.
#include "p2pcore/serving/upload_answers.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "p2pcore/library/log.h"
#include "p2pcore/library/statistics.h"
#include "p2pcore/serving/online_user.h"
#include "p2pcore/serving/online_users.h"
#include "p2pcore/serving/peer_commands.h"
#include "p2pcore/serving/upload_user_list.h"

namespace p2p {

namespace {

void count_read(uint32_t arrival_ms, uint32_t requested, uint32_t bytes_read, int shared) {
  // Unsigned subtraction gives the elapsed time even if the millisecond counter wrapped between
  // arrival and now.
  const uint32_t elapsed = uint32_t(upload_now_ms()) - arrival_ms;
  stat_add_upload(&upload_counters::read_ms, elapsed);
  stat_add_upload(&upload_counters::reads_completed, 1);
  stat_add_read_counter(&read_counter_set::read_ms, elapsed);
  stat_add_read_counter(&read_counter_set::block_reads, 1);
  // A shared (cache) read counts the bytes requested; a disk read counts the bytes actually read.
  if (shared == 1) {
    stat_add_upload(&upload_counters::cache_reads, 1);
    stat_add_upload(&upload_counters::cache_bytes, requested);
    stat_add_read_counter(&read_counter_set::cache_reads, 1);
    stat_add_read_counter(&read_counter_set::cache_bytes, requested);
  } else {
    stat_add_upload(&upload_counters::disk_reads, 1);
    stat_add_upload(&upload_counters::disk_bytes, bytes_read);
    stat_add_read_counter(&read_counter_set::disk_reads, 1);
    stat_add_read_counter(&read_counter_set::disk_bytes, bytes_read);
  }
}

std::shared_ptr<online_user> user_for(const tcp_upload_request& r) {
  std::shared_ptr<online_user> u = get_online_user_manager()->find_user(r.socket);
  // Returns null both when the socket has no user and when it now belongs to another login or user
  // id.
  if (u && (u->login_time() != r.login_time || u->user_id() != r.user_id)) return nullptr;
  return u;
}

}  // namespace

void sync_read_callback_new(const uint8_t* data, uint32_t requested, uint32_t bytes_read, uint32_t error, int shared,
                            uintptr_t user1, uintptr_t) {
  // take_back reclaims the run from user1 first, so it is freed on every return path, the error
  // path included.
  udp_run_ptr run = take_back<udp_run>(reinterpret_cast<void*>(user1));
  // On failure, no packet, statistic or transfer report is made.
  if (error != 0 || requested == 0 || !data) {
    P2P_LOG(1, "upload_task_mgr::sync_read_callback_new,read error,[errno:%llu]", (unsigned long long)error);
    return;
  }
  count_read(run->arrival_ms, requested, bytes_read, shared);
  // Never more than the read delivered: a short read sends what it read.
  const uint32_t usable = std::min(requested, bytes_read);
  const uint64_t own_id = own_user_id();
  p2p_upload_user_manager* users = get_upload_user_manager();
  std::string blocks;
  uint8_t packet[kBlockPacketMax];
  uint64_t sent_bytes = 0;
  for (uint32_t k = 0; k < run->count; ++k) {
    // run_packet_length gives packet k's share of the usable bytes; a zero ends the loop once a
    // short read runs out.
    const uint32_t length = run_packet_length(usable, k);
    if (length == 0) break;
    // A sequence number is taken for each packet built, even if its send then fails.
    const uint32_t sequence = users->next_packet_sequence(run->file_hash, run->user_id);
    // Packet k carries block first+k from offset k*kBlockBytes in the buffer; the last argument is
    // 1 to 5, from the tick count.
    const size_t n = build_block_packet(packet, sizeof packet, run->file_hash, own_id, run->first + k,
                                        data + size_t(k) * kBlockBytes, length, sequence, 1 + GetTickCount() % 5);
    // Only packets that were built and sent add to the byte and packet counts.
    if (n && peer_udp_send_packet(packet, n, run->ip, run->port, run->wrapped)) {
      sent_bytes += length;
      stat_add(&net_counters::data_packets_sent, 1);
      stat_add_read_counter(&read_counter_set::data_packets, 1);
      stat_add_read_counter(&read_counter_set::data_bytes, uint32_t(n));
    }
    // Every block tried is listed in the log line, whether or not its send succeeded.
    char item[16];
    std::snprintf(item, sizeof item, "%u: ", unsigned(run->first + k));
    blocks += item;
  }
  stat_add(&net_counters::upload_payload_bytes, sent_bytes);
  P2P_LOG(1,
          "upload_task_mgr::sync_read_callback,[userid:%llu],[readusetime:%dms],[blockcount:%u],[blocks:%s],"
          "[fromcache:%d]",
          (unsigned long long)run->user_id, int(uint32_t(upload_now_ms()) - run->arrival_ms), unsigned(run->count),
          blocks.c_str(), shared);
  // The upload user's transfer is reported with the requested and read sizes, however many packets
  // went out.
  users->report_transfer(run->file_hash, run->user_id, requested, bytes_read, shared);
}

void sync_verify_read_callback_new(const uint8_t* data, uint32_t requested, uint32_t bytes_read, uint32_t error,
                                   int shared, uintptr_t user1, uintptr_t) {
  udp_verify_read_ptr v = take_back<udp_verify_read>(reinterpret_cast<void*>(user1));
  if (error != 0 || requested == 0 || !data) {
    P2P_LOG(1, "upload_task_mgr::sync_verify_read_callback_new,read error,[errno:%llu]", (unsigned long long)error);
    return;
  }
  const udp_verify_request& r = v->request;
  count_read(r.arrival_ms, requested, bytes_read, shared);
  // A verify answer needs the full range. A short read is only logged: the peer gets no answer and
  // nothing is choked.
  if (bytes_read < r.request.length || requested != r.request.length) {
    P2P_LOG(9, "verify read(%u) < need(%lld)\r\n", unsigned(bytes_read), (long long)r.request.length);
  } else {
    const std::vector<uint8_t> answer = verify_answer_body(r.request, data, size_t(r.request.length));
    peer_udp_send(answer.data(), answer.size(), r.ip, r.port, r.wrapped != 0);
  }
  P2P_LOG(9, "veryfy end!");
}

// If the connection is gone or has a new login, only the log line remains.
void choke_tcp(const tcp_upload_request& r, uint32_t value, uint32_t ms) {
  if (std::shared_ptr<online_user> u = user_for(r)) u->choke(value, ms);
  P2P_LOG(9, "TCP::Client choken userid=[%lld]", (long long)r.user_id);
}

void sync_tcp_read_callback_new(const uint8_t* data, uint32_t requested, uint32_t bytes_read, uint32_t error,
                                int shared, uintptr_t user1, uintptr_t) {
  tcp_request_ptr r = take_back<tcp_upload_request>(reinterpret_cast<void*>(user1));
  if (error != 0 || requested == 0 || !data) {
    P2P_LOG(1, "upload_task_mgr::sync_tcp_read_callback_new,read error,[errno:%llu]", (unsigned long long)error);
    // A failed read chokes the connection, with value 0, for kBackOffMs.
    choke_tcp(*r, 0, kBackOffMs);
    return;
  }
  // send_time_ms serves as the arrival time for the read-time statistics.
  count_read(uint32_t(r->send_time_ms), requested, bytes_read, shared);
  const uint32_t usable = std::min(requested, bytes_read);
  std::shared_ptr<online_user> u = user_for(*r);
  bool sent = false;
  if (u) {
    answer_stamp stamp = u->stamp(r->read_start);
    // The login time and user id come from the request, tying the queued answer to the login that
    // asked for it.
    stamp.login_time = r->login_time;
    stamp.user_id = r->user_id;
    // When set_send_buff returns false, nothing is counted and no next piece is asked for.
    sent = u->set_send_buff(kTcpBlockData, data, usable, stamp);
    if (sent) {
      stat_add(&net_counters::upload_payload_bytes, usable);
      stat_add(&net_counters::tcp_send_bytes, usable);
    }
  }
  // The transfer is reported even when the user has gone.
  get_upload_user_manager()->report_transfer(r->file_hash, r->user_id, requested, bytes_read, shared);
  // A piece the speed limit sends in parts: the next one, in whole frames, is
  // asked for as the limiter grants it.
  if (!sent || usable != r->part || r->read_length <= r->part) return;
  r->read_start += r->part / kBlockBytes;
  r->read_length -= r->part;
  r->part = 0;
  get_upload_task_mgr()->queue_tcp_block_request(std::move(r));
}

void tcp_verify_callback(const uint8_t* data, uint32_t requested, uint32_t bytes_read, uint32_t error, int shared,
                         uintptr_t user1, uintptr_t) {
  tcp_request_ptr r = take_back<tcp_upload_request>(reinterpret_cast<void*>(user1));
  if (error != 0 || requested == 0 || !data) {
    P2P_LOG(9, "TCP::Verify callback, readed=[%d] and errcode=[errno:%llu]", int(bytes_read),
            (unsigned long long)error);
    choke_tcp(*r, 0, kBackOffMs);
    return;
  }
  count_read(uint32_t(r->send_time_ms), requested, bytes_read, shared);
  // Over TCP, a short verify read chokes the connection instead of staying silent, as the UDP path
  // does.
  if (bytes_read < r->verify.length || requested != r->verify.length) {
    P2P_LOG(9, "verify read(%u) < need(%lld)\r\n", unsigned(bytes_read), (long long)r->verify.length);
    choke_tcp(*r, 0, kBackOffMs);
    return;
  }
  const std::vector<uint8_t> answer = verify_answer_body(r->verify, data, size_t(r->verify.length));
  if (std::shared_ptr<online_user> u = user_for(*r)) {
    // Verify answers are stamped without a read start, unlike block data.
    answer_stamp stamp = u->stamp();
    stamp.login_time = r->login_time;
    stamp.user_id = r->user_id;
    u->set_send_buff(kTcpVerifyAnswer, answer.data(), uint32_t(answer.size()), stamp);
  }
}

}  // namespace p2p
