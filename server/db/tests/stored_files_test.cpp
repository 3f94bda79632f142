// Rows of a file table held by ID: each found by its ID, the first stored
// where an ID was stored twice (as the look-up by ID finds it), and a record
// filled from its row as the look-up fills it.
#include "server/db/codec/stored_files.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {
StoredFile Row(uint8_t idByte, int64_t size) {
  StoredFile r{};
  std::memset(r.id, idByte, 16);
  r.fileSize = size;
  return r;
}

// An ID whose first eight bytes are first's and the rest tail's: the two share a slot.
StoredFile Twin(uint8_t first, uint8_t tail, int64_t size) {
  StoredFile r = Row(first, size);
  std::memset(r.id + 8, tail, 8);
  return r;
}
}  // namespace

TEST(StoredFiles, EachRowIsFoundByItsIdAndTheFirstStoredWins) {
  StoredFiles rows;
  // In table order: 0x22 stored twice, 0x11 with a twin that shares its first bytes.
  for (const StoredFile& r : {Row(0x33, 3), Row(0x22, 2), Row(0x11, 1), Row(0x22, 20), Row(0xFF, 9),
                              Twin(0x11, 0x99, 11)})
    rows.Add(r);
  rows.Seal();
  struct Case {
    StoredFile key;
    int64_t size;  // -1: not found
  } cases[] = {{Row(0x11, 0), 1},  {Row(0x22, 0), 2},  {Row(0x33, 0), 3},         {Row(0xFF, 0), 9},
               {Twin(0x11, 0x99, 0), 11}, {Twin(0x11, 0x98, 0), -1}, {Row(0x00, 0), -1}, {Row(0x12, 0), -1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "id " << int(c.key.id[0]) << "/" << int(c.key.id[15]));
    const StoredFile* found = rows.Find(c.key.id);
    if (c.size < 0) {
      EXPECT_EQ(found, nullptr);
    } else {
      ASSERT_NE(found, nullptr);
      EXPECT_EQ(found->fileSize, c.size);
    }
  }
  EXPECT_EQ(rows.Size(), 6u);
  uint8_t any[16] = {};
  StoredFiles none;
  EXPECT_EQ(none.Find(any), nullptr) << "not sealed";
  none.Seal();
  EXPECT_EQ(none.Find(any), nullptr);
}

TEST(StoredFiles, ManyRowsAreEachFound) {
  StoredFiles rows;
  for (int i = 0; i < 5000; ++i) {
    StoredFile r = Row(0, i);
    std::memcpy(r.id, &i, sizeof i);  // IDs alike but for their first bytes, and a few alike there too
    r.id[12] = uint8_t(i % 7);
    rows.Add(r);
  }
  rows.Seal();
  for (int i = 0; i < 5000; ++i) {
    uint8_t id[16] = {};
    std::memcpy(id, &i, sizeof i);
    id[12] = uint8_t(i % 7);
    const StoredFile* found = rows.Find(id);
    ASSERT_NE(found, nullptr) << i;
    EXPECT_EQ(found->fileSize, i);
  }
}

TEST(StoredFiles, ARecordTakesTheRowsValuesAndKeepsItsOwn) {
  StoredFile row = Row(0x44, 1000);
  row.lastModTime = 1234;
  row.pubTime = 5678;
  row.maxConn = 7;
  std::memset(row.fid, 0xF1, 16);
  std::memset(row.sid, 0x51, 16);
  CPublishItem item{};
  item.attributes = 0x20;
  item.state = 8;
  std::memset(item.id, 0x99, 16);
  std::memset(item.dirId, 0x77, 16);
  const char16_t path[] = u"C:\\v\\a.avi";
  ASSERT_TRUE(SetRecordPath(item.fileName, path, 10));
  ApplyStoredFile(row, &item);
  // Copied out first: the record is packed, its fields unaligned.
  const int64_t size = item.fileSize, lmt = item.lastModTime, pubTime = item.pubTime;
  const int32_t maxConn = item.maxConn;
  const uint32_t attributes = item.attributes;
  EXPECT_EQ(size, 1000);
  EXPECT_EQ(lmt, 1234);
  EXPECT_EQ(pubTime, 5678);
  EXPECT_EQ(maxConn, 7);
  EXPECT_EQ(std::memcmp(item.fid, row.fid, 16), 0);
  EXPECT_EQ(std::memcmp(item.sid, row.sid, 16), 0);
  EXPECT_EQ(attributes, 0x20u);
  EXPECT_EQ(item.state, 8);
  EXPECT_EQ(item.id[0], 0x99);
  EXPECT_EQ(item.dirId[15], 0x77);
  EXPECT_EQ(RecordPathText(item.fileName), u"C:\\v\\a.avi");
  EXPECT_FALSE(IsQueuedRow(row));
  std::memset(row.fid, 0, 16);
  EXPECT_TRUE(IsQueuedRow(row));
}
