// Adapter choice (GetAdaptersInfo) and the machine id from MAC and volume serial.
#include "p2pcore/session/machine_identity.h"

#include <winsock2.h>
#include <windows.h>
#include <iphlpapi.h>

#include <cstring>
#include <vector>

#include "foundation/text/address_text.h"
#include "p2pcore/codec/texts.h"

namespace p2p {

// Returns 0 when the text does not parse, so a 0 address stands for none; otherwise the parsed
// value is put in network order with htonl.
static uint32_t dotted_to_network(const char* text) {
  uint32_t host = 0;
  if (!parse_ipv4(text, &host)) return 0;
  return htonl(host);
}

// Clears *chosen first, so a call that finds nothing leaves found false and a zero MAC and
// address. The list size comes from a first call that must report ERROR_BUFFER_OVERFLOW; any
// failure there returns 0.
int choose_adapter(adapter_record* chosen) {
  *chosen = {};
  ULONG size = 0;
  if (GetAdaptersInfo(nullptr, &size) != ERROR_BUFFER_OVERFLOW || size == 0) return 0;
  std::vector<uint8_t> buffer(size);
  IP_ADAPTER_INFO* list = reinterpret_cast<IP_ADAPTER_INFO*>(buffer.data());
  if (GetAdaptersInfo(list, &size) != NO_ERROR) return 0;
  for (IP_ADAPTER_INFO* a = list; a; a = a->Next) {
    if (a->Type != MIB_IF_TYPE_ETHERNET) continue;
    const char* ip = a->IpAddressList.IpAddress.String;
    const char* gw = a->GatewayList.IpAddress.String;
    if (!IsUsableAddressText(ip) || !IsUsableAddressText(gw)) continue;
    adapter_record r = {};
    r.name = a->AdapterName;
    // An address shorter than six bytes leaves the rest of mac zero from the cleared record; a
    // longer one is cut to six bytes.
    std::memcpy(r.mac, a->Address, std::min<size_t>(6, a->AddressLength));
    r.ip = dotted_to_network(ip);
    r.gateway = dotted_to_network(gw);
    r.found = true;
    uint8_t octets[4];
    std::memcpy(octets, &r.ip, 4);
    // An adapter whose AddressClass is 2 wins at once and ends the search with 0; otherwise the
    // loop runs to the end and returns 1, even when no adapter matched.
    if (AddressClass(octets) == 2) {
      *chosen = r;
      return 0;
    }
    // A virtual-machine adapter (00:50:56) is not taken as the first choice.
    const bool virtual_mac = r.mac[0] == 0x00 && r.mac[1] == 0x50 && r.mac[2] == 0x56;
    // Only the first candidate outside that prefix is kept; later ones never replace it.
    if (!chosen->found && !virtual_mac) *chosen = r;
  }
  return 1;
}

void machine_id_init(machine_identity* id) {
  // The chooser's result code is ignored: with no candidate the adapter stays zeroed, and the MAC
  // part of both ids is zero.
  choose_adapter(&id->adapter);
  wchar_t system[MAX_PATH] = {};
  GetSystemDirectoryW(system, MAX_PATH);
  // The drive of the system directory, or 'C' when the directory could not be read.
  char root[4] = {char(system[0] ? system[0] : 'C'), ':', '\\', 0};
  DWORD serial = 0;
  if (!GetVolumeInformationA(root, nullptr, 0, &serial, nullptr, nullptr, nullptr, 0)) serial = 0;
  id->volume_serial = serial;
  std::memset(id->pcid, 0, sizeof id->pcid);
  // pcid holds six MAC bytes, then the four serial bytes in memory order, then six zero bytes.
  std::memcpy(id->pcid, id->adapter.mac, 6);
  std::memcpy(id->pcid + 6, &serial, 4);
  const uint8_t* m = id->adapter.mac;
  const uint32_t high = uint32_t(m[0]) << 24 | uint32_t(m[1]) << 16 | uint32_t(m[2]) << 8 | m[3];
  // The low word ends with the serial's two 16-bit halves added and cut to 16 bits: 0x1234ABCD
  // gives 0x1234 + 0xABCD = 0xBE01, and 0xFFFF0002 gives 0x10001, kept as 0x0001.
  const uint32_t low = uint32_t(m[4]) << 24 | uint32_t(m[5]) << 16 | (((serial >> 16) + (serial & 0xFFFF)) & 0xFFFF);
  id->pcid_new = uint64_t(high) << 32 | low;
}

}  // namespace p2p
