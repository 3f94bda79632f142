// A file record for the tests, from its fields; the path is written as
// UTF-16LE into its 260-unit field, which stays zero after it.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "ui/client/codec/control_records.h"

inline CPublishItem Record(std::u16string_view path, int64_t size = 0, uint8_t state = 1, int64_t modified = 0,
                           int64_t published = 0, uint32_t attributes = 0x20) {
  CPublishItem r;
  std::memset(&r, 0, sizeof r);
  r.attributes = attributes;
  r.fileSize = size;
  r.lastModTime = modified;
  r.pubTime = published;
  r.state = state;
  auto* name = reinterpret_cast<uint8_t*>(&r) + offsetof(CPublishItem, fileName);
  for (size_t i = 0; i < path.size() && i < kPathUnits; ++i) {
    name[2 * i] = static_cast<uint8_t>(path[i]);
    name[2 * i + 1] = static_cast<uint8_t>(path[i] >> 8);
  }
  return r;
}
