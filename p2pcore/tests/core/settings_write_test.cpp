// Writing the network facts and the user id back into the settings file: the
// rest of the file stays, and the file is never seen half written (a kill in
// the middle of a write must not lose the server host and the other settings).
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "p2pcore/library/options.h"
#include "p2pcore/library/settings_file.h"
#include "p2pcore/tests/core/core_fixture.h"

namespace {

const char kIni[] =
    "[OthersSet]\r\nServer=seed.example.net\r\nDebug=7\r\nUploadThreadCount=3\r\n"
    "[AdvanceSet]\r\nUserID=12\r\nPort=7000\r\n"
    "[Netcard]\r\nname=old\r\nlan_port=1\r\n"
    "[Extra]\r\nkey=value\r\n";

p2p::network_facts facts(int lan_port) {
  p2p::network_facts f{};
  f.interface_name = "eth0";
  const uint8_t mac[6] = {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E};
  for (int i = 0; i < 6; ++i) f.mac[i] = mac[i];
  f.lan_ip = 0x0100A8C0;  // 192.168.0.1
  f.wan_ip = 0x04030201;  // 1.2.3.4
  f.lan_port = lan_port;
  f.wan_port = 6000;
  f.bw_u = 100;
  f.bw_d = 200;
  return f;
}

// The whole file as it is on disk, through a handle that lets a writer
// replace it; empty when it cannot be opened.
std::string read_raw(const std::string& path) {
  HANDLE h = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return std::string();
  std::string text;
  char buf[4096];
  DWORD got = 0;
  while (ReadFile(h, buf, sizeof buf, &got, nullptr) && got) text.append(buf, got);
  CloseHandle(h);
  return text;
}

std::string profile_text(const std::string& path, const char* section, const char* key) {
  char value[256] = {};
  GetPrivateProfileStringA(section, key, "", value, sizeof value, path.c_str());
  return value;
}

struct SettingsWrite : ::testing::Test {
  core_test::scratch dir;
  std::string ini;
  void SetUp() override {
    p2p::options_set_app_dir(std::wstring(dir.dir.begin(), dir.dir.end()).c_str());
    p2p::options_set_ini_name(L"P2PCfg.ini");
    ini = dir.dir + "P2PCfg.ini";
    dir.write("P2PCfg.ini", std::vector<uint8_t>(kIni, kIni + sizeof kIni - 1));
  }
};

TEST_F(SettingsWrite, KeepsEverySectionAndKeyAndReadsBackTheNewValues) {
  // Read once first so the profile cache holds the old file.
  ASSERT_EQ(profile_text(ini, "Netcard", "lan_port"), "1");
  p2p::settings_write_network(facts(5555));
  p2p::settings_write_user_id(18446744073709551615ull);

  struct Row { const char* section; const char* key; const char* value; };
  const Row rows[] = {
      {"OthersSet", "Server", "seed.example.net"}, {"OthersSet", "Debug", "7"},
      {"OthersSet", "UploadThreadCount", "3"},     {"AdvanceSet", "UserID", "18446744073709551615"},
      {"AdvanceSet", "Port", "7000"},              {"Netcard", "name", "eth0"},
      {"Netcard", "mac", "001A2B3C4D5E"},          {"Netcard", "lan_ip", "192.168.0.1"},
      {"Netcard", "wan_ip", "1.2.3.4"},            {"Netcard", "lan_port", "5555"},
      {"Netcard", "wan_port", "6000"},             {"Netcard", "bw_u", "100"},
      {"Netcard", "bw_d", "200"},                  {"Extra", "key", "value"},
  };
  const std::string raw = read_raw(ini);
  for (const Row& r : rows) {
    SCOPED_TRACE(std::string(r.section) + "/" + r.key);
    EXPECT_EQ(profile_text(ini, r.section, r.key), r.value);  // through the cache
    EXPECT_NE(raw.find(std::string(r.key) + "=" + r.value), std::string::npos);  // on disk
  }
  EXPECT_EQ(GetFileAttributesA((ini + ".tmp").c_str()), INVALID_FILE_ATTRIBUTES);

  // A second round of new values is seen as well.
  p2p::settings_write_network(facts(5556));
  EXPECT_EQ(profile_text(ini, "Netcard", "lan_port"), "5556");
  EXPECT_EQ(profile_text(ini, "OthersSet", "Server"), "seed.example.net");
}

TEST_F(SettingsWrite, NoSettingsFileGetsOneWithTheFacts) {
  DeleteFileA(ini.c_str());
  p2p::settings_write_network(facts(4444));
  EXPECT_EQ(profile_text(ini, "Netcard", "lan_port"), "4444");
  EXPECT_NE(read_raw(ini).find("lan_port=4444"), std::string::npos);
}

// A reader looking at the file while the facts are written many times never
// finds it without the rest of the settings.
TEST_F(SettingsWrite, ReaderNeverSeesTheFileTorn) {
  std::atomic<bool> done{false};
  std::atomic<int> reads{0}, torn{0};
  std::string first_torn;
  std::thread reader([&] {
    while (!done.load()) {
      const std::string text = read_raw(ini);
      ++reads;
      if (text.find("Server=seed.example.net") == std::string::npos || text.find("[Extra]") == std::string::npos) {
        if (torn++ == 0) first_torn = text;
      }
    }
  });
  // Each round changes the port, so every round really rewrites the file.
  for (int i = 0; i < 100; ++i) {
    p2p::settings_write_network(facts(10000 + i));
    p2p::settings_write_user_id(uint64_t(1000 + i));
  }
  done = true;
  reader.join();
  EXPECT_GT(reads.load(), 0);
  EXPECT_EQ(torn.load(), 0) << "first torn read: [" << first_torn << "]";
  p2p::settings_write_network(facts(9999));
  EXPECT_EQ(profile_text(ini, "Netcard", "lan_port"), "9999");
  EXPECT_EQ(profile_text(ini, "OthersSet", "Server"), "seed.example.net");
}

}  // namespace
