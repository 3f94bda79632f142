// Record ids of paths. Platform-free.
#include "foundation/text/record_id.h"

#include <vector>

#include "foundation/codec/md5.h"
#include "foundation/text/hex_text.h"

void MakePathRecordId(std::u16string_view path, uint8_t id[16]) {
  // A record's path fits on the stack: a listing takes one id a file.
  uint8_t local[2 * 260];
  std::vector<uint8_t> longer;
  uint8_t* units = local;
  if (path.size() > sizeof local / 2) {
    longer.resize(path.size() * 2);
    units = longer.data();
  }
  for (size_t i = 0; i < path.size(); ++i) {
    units[2 * i] = static_cast<uint8_t>(path[i] & 0xFF);
    units[2 * i + 1] = static_cast<uint8_t>(path[i] >> 8);
  }
  MD5Digest(units, path.size() * 2, id);
}

std::string MakeDirTableName(std::u16string_view path) {
  uint8_t id[16];
  MakePathRecordId(path, id);
  return "_" + BytesToHex(id);
}
