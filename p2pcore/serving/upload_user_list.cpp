// Upload users: the lock, clock and log around the table, and the choke notice.
#include "p2pcore/serving/upload_user_list.h"

#include <ctime>

#include "foundation/sync/locks.h"
#include "foundation/text/address_text.h"
#include "p2pcore/codec/texts.h"
#include "p2pcore/library/log.h"
#include "p2pcore/serving/peer_commands.h"
#include "p2pcore/shares/share_list.h"
#include "p2pcore/wire/peer_udp.h"

namespace p2p {

namespace {

// Whole seconds since 1970, cut to 32 bits; every table call that takes a time is passed this
// value under the lock.
uint32_t now_seconds() { return uint32_t(std::time(nullptr)); }

// AddressClass reads ip's four bytes as they lie in memory; class 2 decides which upload_stats
// count a try or a success goes to.
bool public_address(uint32_t ip) { return AddressClass(reinterpret_cast<const uint8_t*>(&ip)) == 2; }

}  // namespace

// The table's event sink: every event is logged, and added and transferred also feed upload_stats;
// the table calls these while lock_ is held, so they run inside the manager's lock.
class p2p_upload_user_manager::log_events : public upload_user_events {
 public:
  void added(const upload_user_info& u) override {
    P2P_LOG(9, "p2p_upload_user_manager::add_p2p_upload_user, [file:%s], [userid=%llu]", u.path,
            (unsigned long long)u.user_id);
    get_shareres_manager()->upload_stats.add_try(public_address(u.ip));
  }
  void refused_choked(const upload_user_info&) override {
    P2P_LOG(9, "p2p_upload_user_manager::add_p2p_upload_user add_user but in choke");
  }
  void refused_full(const upload_user_info& u, size_t users) override {
    P2P_LOG(9, "p2p_upload_user_manager::add_p2p_upload_user too many users [%d], [userid=%llu]", int(users),
            (unsigned long long)u.user_id);
  }
  void expired(const upload_user_info& u, int usage) override {
    P2P_LOG(9,
            "p2p_upload_user_manager::check_time_out,[file:%s],[userid:%lld],[begintime:%u],[firsttransfer:%u],"
            "[lasttransfer:%u],[usertime:%u],[totalupload:%lld],[speed:%u],[readtimes:%u],[cacheusage:%d]",
            u.path, (long long)u.user_id, unsigned(u.created), unsigned(u.first_transfer), unsigned(u.last_transfer),
            unsigned(u.last_transfer - u.first_transfer), (long long)u.uploaded, unsigned(u.rate),
            unsigned(u.block_reads), usage);
  }
  void choked(const std::string& key, int usage) override {
    P2P_LOG(9, "choke_user_manager::add_user,chokeed user,[key:%s],[cacheusage:%d]", key.c_str(), usage);
  }
  void unchoked(const std::string& key, uint32_t at) override {
    P2P_LOG(9, "choke_user_manager::check(),unlimit user,[key:%s][chokeedtime:%d]", key.c_str(), int(at));
  }
  void transferred(const upload_user_info& u) override {
    P2P_LOG(1, "p2p_upload_user_manager::update_p2p_upload_user, [file:%s], [userid=%llu]", u.path,
            (unsigned long long)u.user_id);
    // A success is counted only on the report where the user's block_reads is 1, so later reads by
    // the same user add nothing more.
    if (u.block_reads == 1) get_shareres_manager()->upload_stats.add_ok(public_address(u.ip));
  }
};

// events_ is declared before table_, so it is built first and the table receives a live pointer.
p2p_upload_user_manager::p2p_upload_user_manager() : events_(new log_events), table_(events_) {}

p2p_upload_user_manager* get_upload_user_manager() {
  // Built on the first call and never deleted, so callers on any thread get the same manager for
  // the life of the process.
  static p2p_upload_user_manager* m = new p2p_upload_user_manager;
  return m;
}

void p2p_upload_user_manager::start(uint32_t choke_threshold, uint32_t max_users) {
  CLockGuard h(lock_);
  // The table is emptied before the new choke threshold and user limit are set, so no entry from
  // an earlier start remains.
  table_.clear();
  table_.start(choke_threshold, max_users);
}

void p2p_upload_user_manager::clear() {
  CLockGuard h(lock_);
  table_.clear();
}

int p2p_upload_user_manager::add_p2p_upload_user(const upload_user_info& record) {
  CLockGuard h(lock_);
  return table_.add(record, now_seconds());
}

bool p2p_upload_user_manager::check_upload_request(const uint8_t fid[16], uint64_t user_id, int wrapped,
                                                   uint8_t request_type, uint32_t nat_word) {
  choke_notice notice;
  bool refuse;
  {
    CLockGuard h(lock_);
    // The table decides the refusal and fills notice inside the lock.
    refuse = table_.check_request(fid, user_id, wrapped, request_type, nat_word, now_seconds(), &notice);
  }
  // The UDP send happens after the lock is released, so other callers of the manager are not held
  // up while the choke notice goes out.
  if (notice.send) {
    const std::vector<uint8_t> body = choke_notice_body(fid);
    peer_udp_send(body.data(), body.size(), notice.ip, notice.port, notice.wrapped);
  }
  return refuse;
}

void p2p_upload_user_manager::report_transfer(const uint8_t fid[16], uint64_t user_id, uint32_t requested,
                                              uint32_t disk_bytes, int shared) {
  CLockGuard h(lock_);
  // Both clocks are read inside the lock: wall seconds for the record times, and the GetTickCount
  // milliseconds alongside them.
  table_.report_transfer(fid, user_id, requested, disk_bytes, shared, now_seconds(), GetTickCount());
}

uint32_t p2p_upload_user_manager::next_packet_sequence(const uint8_t fid[16], uint64_t user_id) {
  CLockGuard h(lock_);
  return table_.next_sequence(fid, user_id);
}

bool p2p_upload_user_manager::set_peer_version(const uint8_t fid[16], uint64_t user_id, const uint8_t info[40]) {
  CLockGuard h(lock_);
  return table_.set_version(fid, user_id, info);
}

int p2p_upload_user_manager::copy_uplist(upload_user_info* rows, int max_rows, uint32_t now) {
  CLockGuard h(lock_);
  // The caller supplies now in seconds, but the millisecond tick is read here, under the lock.
  return table_.copy_list(rows, max_rows, now, GetTickCount());
}

bool p2p_upload_user_manager::find(const uint8_t fid[16], uint64_t user_id, upload_user_info* out) {
  CLockGuard h(lock_);
  return table_.find(fid, user_id, out);
}

void p2p_upload_user_manager::put_user(const upload_user_info& info) {
  CLockGuard h(lock_);
  table_.put(info);
}

size_t p2p_upload_user_manager::size() {
  CLockGuard h(lock_);
  return table_.size();
}

}  // namespace p2p
