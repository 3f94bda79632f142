// Record ids of paths. Platform-free.
#include "foundation/text/record_id.h"

#include <algorithm>

#include "foundation/codec/md5.h"
#include "foundation/text/hex_text.h"

void MakePathRecordId(std::u16string_view path, uint8_t id[16]) {
  // The units go to the digest a stack block at a time: a listing takes one
  // id a file, and no path needs the heap.
  MD5Context md5;
  MD5Init(&md5);
  uint8_t block[2 * 260];
  for (size_t at = 0; at < path.size();) {
    const size_t n = std::min(path.size() - at, sizeof block / 2);
    for (size_t i = 0; i < n; ++i) {
      block[2 * i] = static_cast<uint8_t>(path[at + i] & 0xFF);
      block[2 * i + 1] = static_cast<uint8_t>(path[at + i] >> 8);
    }
    MD5Update(&md5, block, 2 * n);
    at += n;
  }
  MD5Final(&md5, id);
}

std::string MakeDirTableName(std::u16string_view path) {
  uint8_t id[16];
  MakePathRecordId(path, id);
  return "_" + BytesToHex(id);
}
