// FileRecordList: records laid one after the other after what the buffer
// held, in a buffer of its own or a reply's, cut to their length when it goes.
#include "server/publish/codec/file_record_list.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {
CPublishItem Numbered(uint8_t n) {
  CPublishItem r{};
  std::memset(r.id, n, sizeof r.id);
  r.fileSize = n;
  return r;
}
// By value: the records are packed, their fields unaligned.
int64_t Size(const CPublishItem& r) { return r.fileSize; }
}  // namespace

TEST(FileRecordList, RecordsLieAfterWhatTheBufferHeld) {
  struct Row {
    const char* name;
    size_t reserved;
    size_t added;
    size_t kept;
  };
  static const Row rows[] = {
      {"none", 0, 0, 0},
      {"within the reserve", 10, 3, 3},
      {"past the reserve, growing", 2, 200, 200},
      {"cut after adding", 0, 70, 5},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    CByteBuffer reply;
    ASSERT_EQ(reply.Append("HEAD!!", 6), 0);
    {
      FileRecordList list(&reply);
      list.reserve(r.reserved);
      for (size_t i = 0; i < r.added; ++i) list.push_back(Numbered(uint8_t(i)));
      list.resize(r.kept);
      ASSERT_TRUE(list.ok());
      ASSERT_EQ(list.size(), r.kept);
      for (size_t i = 0; i < r.kept; ++i) EXPECT_EQ(Size(list[i]), int64_t(i));
    }
    ASSERT_EQ(reply.Length(), 6 + r.kept * sizeof(CPublishItem)) << "room left past the records";
    EXPECT_EQ(std::memcmp(reply.Data(), "HEAD!!", 6), 0);
    for (size_t i = 0; i < r.kept; ++i) {
      const CPublishItem expected = Numbered(uint8_t(i));
      EXPECT_EQ(std::memcmp(reply.Data() + 6 + i * sizeof(CPublishItem), &expected, sizeof expected), 0) << i;
    }
  }
}

TEST(FileRecordList, OwnBufferKeepsRecordsInPlace) {
  FileRecordList list;
  for (uint8_t i = 0; i < 100; ++i) list.push_back(Numbered(i));
  list[1] = list[99];
  list.resize(2);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(Size(list[0]), 0);
  EXPECT_EQ(Size(list[1]), 99);
}
