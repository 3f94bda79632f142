// Reading and writing the settings file through the private-profile functions.
#include "p2pcore/library/settings_file.h"

#include <winsock2.h>
#include <windows.h>

#include <cstdio>

#include "foundation/sync/locks.h"
#include "foundation/text/address_text.h"
#include "foundation/util/path_ops.h"
#include "p2pcore/codec/texts.h"
#include "p2pcore/library/library_module.h"
#include "p2pcore/library/log.h"
#include "p2pcore/library/options.h"
#include "p2pcore/util/ansi_text.h"

namespace p2p {

std::wstring settings_path() { return PathJoin(app_dir(), options_ini_name()); }

namespace {

class profile_source : public settings_source {
 public:
  explicit profile_source(const std::wstring& wide) {
    // The narrow profile functions need the path in ANSI; a path without an
    // exact ANSI form reads nothing (defaults) rather than another file.
    ok_ = to_ansi_exact(wide.c_str(), &path_);
  }
  int get_int(const char* section, const char* key, int fallback) override {
    return ok_ ? int(GetPrivateProfileIntA(section, key, fallback, path_.c_str())) : fallback;
  }
  std::string get_text(const char* section, const char* key, const char* fallback) override {
    if (!ok_) return fallback;
    char value[1024] = {};
    GetPrivateProfileStringA(section, key, fallback, value, sizeof value, path_.c_str());
    return value;
  }
  const std::string& path() const { return path_; }
  bool ok() const { return ok_; }

 private:
  std::string path_;
  bool ok_;
};

// One write of values into the file. The profile functions truncate and
// rewrite the file they change, so a kill in the middle would leave it torn
// and the server host lost: the values go into a copy beside the file, which
// then replaces the file whole.
class settings_update {
 public:
  explicit settings_update(const std::string& path) : path_(path), copy_(path + ".tmp"), hold_(lock()) {
    DeleteFileA(copy_.c_str());  // left by a kill
    ok_ = CopyFileA(path_.c_str(), copy_.c_str(), FALSE) != 0 || GetLastError() == ERROR_FILE_NOT_FOUND;
    if (!ok_) P2P_LOG(4, "settings: no copy of %s (%lu)", path_.c_str(), GetLastError());
  }
  settings_update(const settings_update&) = delete;
  settings_update& operator=(const settings_update&) = delete;

  void set(const char* section, const char* key, const std::string& value) {
    if (ok_) WritePrivateProfileStringA(section, key, value.c_str(), copy_.c_str());
  }

  void commit() {
    // Out of the profile cache, so the copy is all on disk before the move.
    WritePrivateProfileStringA(nullptr, nullptr, nullptr, copy_.c_str());
    if (!ok_ || !replace()) DeleteFileA(copy_.c_str());  // the old file stays whole
    // The file's cached form may carry the old one's time: reads load it anew.
    WritePrivateProfileStringA(nullptr, nullptr, nullptr, path_.c_str());
  }

 private:
  static CLock& lock() {
    static CLock l;  // both writers share the one copy
    return l;
  }
  bool replace() {
    // A reader holding the file open makes the move fail for a moment.
    for (int attempt = 0; attempt < 100; ++attempt) {
      if (MoveFileExA(copy_.c_str(), path_.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return true;
      Sleep(1);
    }
    P2P_LOG(4, "settings: %s not replaced (%lu)", path_.c_str(), GetLastError());
    return false;
  }

  std::string path_, copy_;
  CLockGuard hold_;
  bool ok_ = false;
};

std::string number(long long v) {
  char t[32];
  std::snprintf(t, sizeof t, "%lld", v);
  return t;
}

}  // namespace

bool settings_read(p2p_settings* s) {
  if (!s) return false;
  profile_source src(settings_path());
  read_settings(src, *s);
  if (s->debug >= 8) {
    log_set_threshold(log_threshold_for(s->debug));
    log_open(s->log_count, s->debug_out_mode);
  }
  options().node_type = uint8_t(s->node_type);
  if (s->local_share_list) options().local_share = 1;
  uint16_t v[4];
  module_version(v);
  P2P_LOG(4, "p2p core Ver %u.%u.%u Build %u", v[0], v[1], v[2], v[3]);
  P2P_LOG(4, "Process %s", program_path_ansi().c_str());
  P2P_LOG(4, "Command line = [%s]\r\n", command_line().c_str());
  return true;
}

void settings_write_network(const network_facts& f) {
  if (options().temp_mode) return;
  std::string path;
  if (!to_ansi_exact(settings_path().c_str(), &path)) return;
  char mac[16];
  std::snprintf(mac, sizeof mac, "%02X%02X%02X%02X%02X%02X", f.mac[0], f.mac[1], f.mac[2], f.mac[3], f.mac[4],
                f.mac[5]);
  settings_update update(path);
  update.set("Netcard", "name", f.interface_name);
  update.set("Netcard", "mac", mac);
  update.set("Netcard", "lan_ip", Ipv4Text(f.lan_ip));
  update.set("Netcard", "wan_ip", Ipv4Text(f.wan_ip));
  update.set("Netcard", "lan_port", number(f.lan_port));
  update.set("Netcard", "wan_port", number(f.wan_port));
  update.set("Netcard", "bw_u", number(f.bw_u));
  update.set("Netcard", "bw_d", number(f.bw_d));
  update.commit();
}

void settings_write_user_id(uint64_t user_id) {
  if (options().temp_mode) return;
  std::string path;
  if (!to_ansi_exact(settings_path().c_str(), &path)) return;
  // Unsigned, as it is read back.
  settings_update update(path);
  update.set("AdvanceSet", "UserID", user_id_text(user_id));
  update.commit();
}

}  // namespace p2p
