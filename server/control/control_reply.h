// Building reply bodies: a status and a payload, appended in one step so a
// reply that runs out of memory goes out empty rather than cut.
#pragma once
#include <cstdint>
#include <cstring>
#include <vector>

#include "foundation/codec/byte_buffer.h"
#include "server/control/codec/control_records.h"

// Appends the u16 status, then size bytes of payload. False when memory ran
// out; the reply is unchanged then.
bool Reply(CByteBuffer* reply, ControlStatus status, const void* payload = nullptr, uint32_t size = 0);

template <class Record>
bool ReplyRecord(CByteBuffer* reply, ControlStatus status, const Record& record) {
  return Reply(reply, status, &record, sizeof record);
}

// The status, u32 n and the n records, written straight into the reply: a
// listing of 100,000 files is 61.7 MB, and every copy on its way a page fault
// a page. False when memory ran out; the reply is unchanged then.
template <class Record>
bool ReplyRecords(CByteBuffer* reply, ControlStatus status, const Record* records, size_t n) {
  const uint64_t size = 2 + 4 + uint64_t(n) * sizeof(Record);
  if (reply == nullptr || size > UINT32_MAX) return false;
  uint8_t* at = reply->Extend(uint32_t(size));
  if (at == nullptr) return false;
  const uint16_t code = static_cast<uint16_t>(status);
  const uint32_t count = static_cast<uint32_t>(n);
  at[0] = uint8_t(code & 0xFF);
  at[1] = uint8_t(code >> 8);
  std::memcpy(at + 2, &count, 4);  // little-endian, as every Windows target
  if (n) std::memcpy(at + 6, records, n * sizeof(Record));
  return true;
}

template <class Record>
bool ReplyRecords(CByteBuffer* reply, ControlStatus status, const std::vector<Record>& records) {
  return ReplyRecords(reply, status, records.data(), records.size());
}
