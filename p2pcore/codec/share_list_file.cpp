// Share-list file reading: checks in the order the files were always
// checked (size, magic, record count, check value), then the records.
#include "p2pcore/codec/share_list_file.h"

#include <algorithm>
#include <cstring>
#include <functional>

#include "foundation/codec/crc32.h"

namespace p2p {

const uint8_t kShareListNewMagic[4] = {'V', 'X', 0x00, 0x01};
const uint8_t kShareListOldMagic[4] = {'A', 'C', 0x00, 0x01};

// Byte `index` is byte `index % 4` of table entry `index / 4`, low byte first; for example, index
// 5 is bits 8 to 15 of entry 1. Wrapping at 1024 keeps every index inside the table's 256 entries.
uint8_t crc32_table_byte(size_t index) {
  index %= 1024;
  return static_cast<uint8_t>(kCrc32Table[index / 4] >> (8 * (index % 4)));
}

void share_list_descramble(uint8_t* payload, size_t n, uint32_t seed) {
  for (size_t i = 0; i < n; ++i) {
    // r runs 7, 6, ..., 1 and then starts again at 7 every seven bytes. It is never 0 or 8, so
    // both shifts below stay between 1 and 7. For example, byte 0 rotates by 7, byte 6 by 1 and
    // byte 7 by 7.
    const unsigned r = 7 - unsigned(i % 7);
    uint8_t b = payload[i];
    b = uint8_t((b << r) | (b >> (8 - r)));
    payload[i] = b ^ crc32_table_byte((size_t(seed) + i + 0x02C5) % 1024);
  }
}

// Reads little-endian whatever the host's byte order.
static uint32_t le32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

share_list_result share_list_collector::add_file(const uint8_t* bytes, size_t n) {
  share_list_result result;
  // The checks run in a fixed order and the first failure returns at once; nothing is added to the
  // collection on any failure.
  if (n > kShareListMaxFile) { result.status = share_list_status::too_big; return result; }
  if (n <= kShareListHeader) { result.status = share_list_status::no_data; return result; }
  size_t record_size;
  if (std::memcmp(bytes, kShareListNewMagic, 4) == 0) {
    record_size = kNewRecordSize;
    result.new_pattern = true;
  } else if (std::memcmp(bytes, kShareListOldMagic, 4) == 0) {
    record_size = kOldRecordSize;
  } else {
    result.status = share_list_status::unknown_pattern;
    return result;
  }
  // Count only what follows the 12-byte header.
  result.records = (n - kShareListHeader) / record_size;
  if (result.records == 0) { result.status = share_list_status::bad_size; return result; }

  // The payload is every byte after the header, leftover bytes included, so the descrambling and
  // the check value both cover the leftover bytes too.
  std::vector<uint8_t> payload(bytes + kShareListHeader, bytes + n);
  // The seed is header bytes 4 to 7 and the check value is bytes 8 to 11.
  share_list_descramble(payload.data(), payload.size(), le32(bytes + 4));
  if (Crc32Update(payload.data(), payload.size()) != le32(bytes + 8)) {
    result.status = share_list_status::bad_check;
    return result;
  }

  records_.reserve(records_.size() + size_t(result.records));
  // The tables are rebuilt before adding so that they stay at most half full. Probing then always
  // meets a free slot, and a table that is still empty (size 0) is built here on the first file.
  if ((records_.size() + size_t(result.records)) * 2 > by_fid_.size()) index_all(records_.size() + size_t(result.records));
  const std::hash<std::string_view> hash;
  for (uint64_t k = 0; k < result.records; ++k) {
    share_list_record record = {};
    // An old-pattern record copies only 293 bytes, so last_access keeps the zero from the
    // initialisation above.
    std::memcpy(&record, payload.data() + k * record_size, record_size);
    // Forcing the last byte to 0 makes path_key's string_view stop inside the array.
    record.path[sizeof record.path - 1] = 0;
    record.paused = 0;
    if (!result.new_pattern) record.last_access = 0;
    const uint32_t fid_hash = uint32_t(hash(fid_key(record)));
    const uint32_t path_hash = uint32_t(hash(path_key(record)));
    // A record whose fid or path is already collected, whether from an earlier file or earlier in
    // this one, is skipped, so the first one seen is the one kept.
    if (known(by_fid_, fid_key(record), fid_hash, fid_key) || known(by_path_, path_key(record), path_hash, path_key))
      continue;
    const uint32_t index = uint32_t(records_.size());
    records_.push_back(record);
    put(by_fid_, fid_hash, index);
    put(by_path_, path_hash, index);
    ++result.appended;
  }
  return result;
}

std::string_view share_list_collector::fid_key(const share_list_record& r) {
  return std::string_view(reinterpret_cast<const char*>(r.fid), sizeof r.fid);
}

std::string_view share_list_collector::path_key(const share_list_record& r) { return std::string_view(r.path); }

bool share_list_collector::known(const std::vector<slot>& table, std::string_view key, uint32_t hash,
                                 std::string_view (*key_of)(const share_list_record&)) const {
  const size_t mask = table.size() - 1;
  for (size_t i = hash & mask; table[i].index != 0; i = (i + 1) & mask)
    if (table[i].hash == hash && key_of(records_[table[i].index - 1]) == key) return true;
  return false;
}

void share_list_collector::put(std::vector<slot>& table, uint32_t hash, uint32_t index) {
  const size_t mask = table.size() - 1;
  size_t i = hash & mask;
  while (table[i].index != 0) i = (i + 1) & mask;
  table[i] = {hash, index + 1};
}

// Tables of a power of two at least twice the records expected, filled anew
// from the records (also after keep_largest moved them).
void share_list_collector::index_all(size_t expected) {
  size_t size = 16;
  while (size < expected * 2) size *= 2;
  by_fid_.assign(size, slot{0, 0});
  by_path_.assign(size, slot{0, 0});
  const std::hash<std::string_view> hash;
  for (size_t i = 0; i < records_.size(); ++i) {
    put(by_fid_, uint32_t(hash(fid_key(records_[i]))), uint32_t(i));
    put(by_path_, uint32_t(hash(path_key(records_[i]))), uint32_t(i));
  }
}

// Nothing changes when the collection is already within the limit.
void share_list_collector::keep_largest(size_t limit) {
  if (records_.size() <= limit) return;
  std::stable_sort(records_.begin(), records_.end(),
                   [](const share_list_record& a, const share_list_record& b) { return a.size > b.size; });
  // The tables still point at the old positions, so they are rebuilt for the reordered records.
  records_.resize(limit);
  index_all(records_.size());
}

}  // namespace p2p
