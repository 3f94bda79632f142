// Seedlift's share list at scale, in process: N shares added one by one,
// loaded at start from "vxsecushr.dat" and "vxpup.dat", reported in full to
// the super node (60 a batch) and to the upload server (255 a batch) with
// every batch answered at once, listed, and looked up by fid; beside each
// the least a competent program must do for the same result, in the same
// process and run: a stat of the file and a std::map of the same 16-byte
// keys, a plain read of the same file bytes, the map walked in key order
// into the same batch bodies and rows, a std::unordered_map lookup.
// Prints one line per path: "<path> <seedlift us/share> <reference us/share>",
// then "memory <seedlift bytes/share> <reference bytes/share>" (resident) and
// the sizes of what each share holds.
//   seedlift_share_bench DIR N [--log]
// DIR holds N files "f0000000.avi" ... of 1 byte (bench/shares/run.sh makes
// them); the share-list files are written into DIR\app\. --log writes the
// library's log as its default settings do (every share and batch a line).
#include <winsock2.h>
#include <windows.h>
#include <psapi.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "foundation/util/file_ops.h"
#include "p2pcore/codec/share_report.h"
#include "p2pcore/codec/tests/share_list_writer.h"
#include "p2pcore/library/log.h"
#include "p2pcore/library/options.h"
#include "p2pcore/shares/share_list.h"

namespace {

using key16 = std::array<uint8_t, 16>;
struct key_hash {
  size_t operator()(const key16& k) const {
    uint64_t a;
    std::memcpy(&a, k.data(), 8);
    return size_t(a);  // the keys are digests: any eight of their bytes spread
  }
};

key16 fid_of(uint32_t i) {
  // Spread like digests, and never two alike.
  key16 k;
  uint64_t x = 0x9E3779B97F4A7C15ull * (uint64_t(i) + 1);
  for (int half = 0; half < 2; ++half) {
    uint64_t z = x + uint64_t(half) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    z ^= z >> 31;
    std::memcpy(k.data() + 8 * half, &z, 8);
  }
  std::memcpy(k.data() + 12, &i, 4);
  return k;
}

// Every timed path starts with the list out of the processor's caches, as a
// server's is after other work: 1,000 shares would otherwise stay in them from
// the path before while 100,000 cannot, and the figures would compare cache
// sizes rather than costs per share. Written through a buffer larger than the
// last-level cache (300 MiB on the machine this was made on).
void evict() {
  static std::vector<uint8_t> buffer(size_t(768) << 20);
  for (size_t i = 0; i < buffer.size(); i += 64) ++buffer[i];
}

double now_s() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

struct memory_now {
  double working_set;
};
memory_now memory() {
  PROCESS_MEMORY_COUNTERS m = {};
  m.cb = sizeof m;
  GetProcessMemoryInfo(GetCurrentProcess(), &m, sizeof m);
  return {double(m.WorkingSetSize)};
}

// The server side of the reports: every batch answered at once.
struct answering_link : p2p::share_report_link {
  std::vector<uint8_t> last;
  bool sent = false;
  size_t items = 0, batches = 0;
  uint8_t node_type() override { return 5; }
  uint64_t node_id() override { return 0x1122334455667788ull; }
  void send_to_sp(const std::vector<uint8_t>& body) override {
    last = body;
    sent = true;
    items += size_t(body[15]) | size_t(body[16]) << 8;
    ++batches;
  }
  bool send_to_up(const std::vector<uint8_t>& body) override {
    sent = true;
    uint32_t n;
    std::memcpy(&n, body.data() + 5, 4);
    items += n;
    ++batches;
    return true;
  }
  void stamp_up_tick() override {}
};

// What a report must build at least: the bodies of the same batches, the map walked once.
template <typename Map>
size_t reference_report(const Map& shares, size_t per_batch, bool udp) {
  std::vector<const uint8_t*> fids;
  size_t bytes = 0;
  uint32_t serial = 0;
  auto flush = [&] {
    if (fids.empty()) return;
    std::vector<uint8_t> body = udp ? p2p::sp_share_batch(5, 0x1122334455667788ull, ++serial, fids)
                                    : p2p::up_share_batch(1, fids);
    bytes += body.size();
    fids.clear();
  };
  for (const auto& [key, entry] : shares) {
    fids.push_back(key.data());
    if (fids.size() == per_batch) flush();
  }
  flush();
  return bytes;
}

struct reference_entry {
  std::string path;
  uint64_t size;
  share_file_info row;
};

void line(const char* name, double seconds, double reference_seconds, size_t n) {
  std::printf("%-12s %10.3f %10.3f\n", name, seconds * 1e6 / double(n), reference_seconds * 1e6 / double(n));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: seedlift_share_bench DIR N [--log]\n");
    return 2;
  }
  const std::string dir = std::string(argv[1]) + "\\";
  const uint32_t n = uint32_t(std::strtoul(argv[2], nullptr, 10));
  const bool with_log = argc > 3 && !std::strcmp(argv[3], "--log");
  const std::string app = dir + "app\\";
  CreateDirectoryA(app.c_str(), nullptr);
  p2p::options_set_app_dir(std::wstring(app.begin(), app.end()).c_str());
  if (with_log) {
    p2p::log_set_threshold(2);  // Debug=9, the default
    p2p::log_open(5, 1);
  } else {
    p2p::log_set_threshold(10);
  }

  std::vector<std::string> paths(n);
  std::vector<std::wstring> wide(n);
  std::vector<key16> fids(n);
  for (uint32_t i = 0; i < n; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "f%07u.avi", i);
    paths[i] = dir + name;
    wide[i].assign(paths[i].begin(), paths[i].end());
    fids[i] = fid_of(i);
  }
  // Into the system's caches, so that neither side pays the first stat.
  for (uint32_t i = 0; i < n; ++i) {
    if (GetFileAttributesW(wide[i].c_str()) == INVALID_FILE_ATTRIBUTES) {
      std::fprintf(stderr, "missing %s\n", paths[i].c_str());
      return 1;
    }
  }

  p2p::shareres_manager* m = p2p::get_shareres_manager();
  m->clear();
  m->set_files_limit(std::max<uint32_t>(n, 100000));

  // Adding one by one, as the server's loader does at start.
  evict();  // its buffer in the working set before it is measured
  const memory_now before = memory();
  double t0 = now_s();
  for (uint32_t i = 0; i < n; ++i) {
    if (m->add_share(paths[i].c_str(), 1, fids[i].data(), 0) != 0) {
      std::fprintf(stderr, "add %u failed\n", i);
      return 1;
    }
  }
  const double add_s = now_s() - t0;
  const memory_now added = memory();

  evict();
  const memory_now ref_before = memory();
  t0 = now_s();
  std::map<key16, reference_entry> ref;
  for (uint32_t i = 0; i < n; ++i) {
    WIN32_FILE_ATTRIBUTE_DATA a;
    if (!GetFileAttributesExW(wide[i].c_str(), GetFileExInfoStandard, &a)) return 1;
    reference_entry& e = ref[fids[i]];
    e.path = paths[i];
    e.size = (uint64_t(a.nFileSizeHigh) << 32) | a.nFileSizeLow;
    e.row = {};
  }
  const double add_ref_s = now_s() - t0;
  const memory_now ref_added = memory();

  // The list export.
  std::vector<share_file_info> rows(n);
  evict();
  t0 = now_s();
  const int listed = m->copy_share_filelist(rows.data(), n);
  const double list_s = now_s() - t0;
  if (listed != int(n)) return 1;
  evict();
  t0 = now_s();
  size_t k = 0;
  for (auto& [key, e] : ref) {
    std::memcpy(rows[k].fid, key.data(), 16);
    std::snprintf(rows[k].path, sizeof rows[k].path, "%s", e.path.c_str());
    rows[k].size = e.size;
    ++k;
  }
  const double list_ref_s = now_s() - t0;

  // A peer's request looked up by fid, in no particular order.
  std::vector<uint32_t> order(n);
  for (uint32_t i = 0; i < n; ++i) order[i] = i;
  std::shuffle(order.begin(), order.end(), std::mt19937(7));
  char path[255];
  uint64_t size = 0;
  const int counted = 0;
  evict();
  t0 = now_s();
  for (uint32_t i : order)
    if (!m->query_share_counted(fids[i].data(), path, &size, &counted)) return 1;
  const double lookup_s = now_s() - t0;
  std::unordered_map<key16, const reference_entry*, key_hash> by_fid;
  by_fid.reserve(n);
  for (auto& [key, e] : ref) by_fid.emplace(key, &e);
  evict();
  t0 = now_s();
  for (uint32_t i : order) {
    auto it = by_fid.find(fids[i]);
    if (it == by_fid.end()) return 1;
    std::snprintf(path, sizeof path, "%s", it->second->path.c_str());
  }
  const double lookup_ref_s = now_s() - t0;

  // A full report to the super node, every batch answered at once.
  answering_link sp;
  m->reset_shareres_stat();
  evict();
  t0 = now_s();
  m->send_shareres_to_sp(sp);
  while (sp.sent) {
    sp.sent = false;
    m->server_accept_share(sp.last.data(), sp.last.size(), sp);
  }
  const double sp_s = now_s() - t0;
  if (sp.items != n) {
    std::fprintf(stderr, "super node report: %zu items of %u\n", sp.items, n);
    return 1;
  }
  evict();
  t0 = now_s();
  reference_report(ref, p2p::kSpBatchMax, true);
  const double sp_ref_s = now_s() - t0;

  // And to the upload server, 255 a batch.
  answering_link up;
  m->reset_shareres_stat();
  m->set_batch_max(255);
  evict();
  t0 = now_s();
  m->send_shareres_to_up(false, up);
  while (up.sent) {
    up.sent = false;
    m->server_accept_share_up(up);
  }
  const double up_s = now_s() - t0;
  if (up.items != n) {
    std::fprintf(stderr, "upload server report: %zu items of %u\n", up.items, n);
    return 1;
  }
  evict();
  t0 = now_s();
  reference_report(ref, p2p::kUpBatchMax, false);
  const double up_ref_s = now_s() - t0;

  // The start: both share-list files, "vxsecushr.dat" holding every other
  // share, "vxpup.dat" all of them (so half of its records are duplicates).
  {
    std::vector<p2p::share_list_record> all, half;
    for (uint32_t i = 0; i < n; ++i) {
      // As the tool that writes them does: the time the file has on disk.
      FILETIME written = {};
      GetFileInfo(wide[i].c_str(), nullptr, &written);
      p2p::share_list_record r = p2p_test::make_record(1, 0, paths[i], FileTimeValue(written));
      std::memcpy(r.fid, fids[i].data(), 16);
      all.push_back(r);
      if (i % 2 == 0) half.push_back(r);
    }
    std::vector<uint8_t> bytes = p2p_test::write_share_list(half);
    ReplaceFileWhole(std::wstring(app.begin(), app.end()).append(L"vxsecushr.dat").c_str(), bytes.data(), bytes.size());
    bytes = p2p_test::write_share_list(all);
    ReplaceFileWhole(std::wstring(app.begin(), app.end()).append(L"vxpup.dat").c_str(), bytes.data(), bytes.size());
  }
  m->clear();
  evict();
  t0 = now_s();
  m->reload_new_share();
  const double load_s = now_s() - t0;
  if (m->share_count() != int(n)) {
    std::fprintf(stderr, "load: %d shares of %u\n", m->share_count(), n);
    return 1;
  }
  // The least a start can do: read the bytes and look at every file's size.
  evict();
  t0 = now_s();
  size_t read_bytes = 0;
  for (const wchar_t* name : {L"vxsecushr.dat", L"vxpup.dat"}) {
    HANDLE h = CreateFileW(std::wstring(app.begin(), app.end()).append(name).c_str(), GENERIC_READ, FILE_SHARE_READ,
                           nullptr, OPEN_EXISTING, 0, nullptr);
    LARGE_INTEGER file_size;
    GetFileSizeEx(h, &file_size);
    std::vector<char> buffer(size_t(file_size.QuadPart));
    DWORD got = 0;
    ReadFile(h, buffer.data(), DWORD(buffer.size()), &got, nullptr);
    read_bytes += got;
    CloseHandle(h);
  }
  const double read_ref_s = now_s() - t0;
  for (uint32_t i = 0; i < n; ++i) {
    WIN32_FILE_ATTRIBUTE_DATA a;
    if (!GetFileAttributesExW(wide[i].c_str(), GetFileExInfoStandard, &a)) return 1;
  }
  const double load_ref_s = now_s() - t0;

  std::printf("shares %u log %s\n", n, with_log ? "on" : "off");
  std::printf("%-12s %10s %10s  (microseconds per share)\n", "path", "seedlift", "reference");
  line("add", add_s, add_ref_s, n);
  line("load", load_s, load_ref_s, n);
  line("report_sp", sp_s, sp_ref_s, n);
  line("report_up", up_s, up_ref_s, n);
  line("list", list_s, list_ref_s, n);
  line("lookup", lookup_s, lookup_ref_s, n);
  std::printf("read_only    %10s %10.3f\n", "-", read_ref_s * 1e6 / double(n));
  // Resident bytes (the working set; Wine reports no private bytes) per share.
  std::printf("memory %.0f %.0f\n", (added.working_set - before.working_set) / n,
              (ref_added.working_set - ref_before.working_set) / n);
  std::printf("sizes share_item %zu share_file_info %zu share_list_record %zu\n", sizeof(p2p::share_item),
              sizeof(share_file_info), sizeof(p2p::share_list_record));
  m->clear();
  if (with_log) p2p::log_close();
  return 0;
}
