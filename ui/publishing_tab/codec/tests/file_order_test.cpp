// The file list's row order: the order of a stable sort by CompareFileRecords
// for every column, direction and view, on listings whose paths share
// prefixes of every length, end inside one another, hold units above 0x7FFF,
// fill their field or carry bytes after their end.
#include "ui/publishing_tab/codec/file_order.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "ui/publishing_tab/codec/file_rows.h"
#include "ui/publishing_tab/codec/tests/file_records.h"

namespace {

// Bytes after the path's terminating zero are not part of it.
CPublishItem WithBytesAfterTheEnd(std::u16string_view path) {
  CPublishItem r = Record(path);
  auto* name = reinterpret_cast<uint8_t*>(&r) + offsetof(CPublishItem, fileName);
  for (size_t i = 2 * (path.size() + 1); i < 2 * kPathUnits; ++i) name[i] = 0x7A;
  return r;
}

std::vector<size_t> Order(const FileRowOrder& order) {
  std::vector<size_t> rows;
  for (size_t row = 0; row < order.Rows(); ++row) rows.push_back(order.Record(row));
  return rows;
}

// What a stable sort of the records themselves gives.
std::vector<size_t> StableSortOrder(const std::vector<CPublishItem>& records, const ColumnSort& sort, int view) {
  std::vector<std::pair<CPublishItem, size_t>> rows;
  for (size_t i = 0; i < records.size(); ++i) rows.push_back({records[i], i});
  SortRows(rows, sort, [view](const auto& a, const auto& b, int column) {
    return CompareFileRecords(a.first, b.first, column, view);
  });
  std::vector<size_t> order;
  for (const auto& row : rows) order.push_back(row.second);
  return order;
}

const std::u16string kLong(kPathUnits, u'x');

// Runs of equal paths and equal numbers too long to be kept in order by chance.
std::vector<CPublishItem> ManyEqualKeys() {
  std::vector<CPublishItem> records;
  for (int i = 0; i < 120; ++i) {
    const char16_t* name = i % 3 == 0 ? u"D:\\v\\same" : (i % 3 == 1 ? u"D:\\v\\other" : u"D:\\v\\same one");
    records.push_back(Record(name, i % 2, static_cast<uint8_t>(i % 4 == 0 ? 8 : 1), i % 5, i % 2));
  }
  return records;
}

TEST(FileRowOrder, AStableSortOfEveryListing) {
  struct Row {
    const char* name;
    std::vector<CPublishItem> records;
  } rows[] = {
      {"no records", {}},
      {"one record", {Record(u"D:\\v\\a.avi", 5, 8)}},
      {"names that differ right after the directory",
       {Record(u"D:\\v\\b", 3, 8, 1, 9), Record(u"D:\\v\\a", 3, 1, 2, 0), Record(u"D:\\v\\c", 1, 6, 2, 9)}},
      // A shared part of 1 to 9 units past the directory, so that it ends at every place in a word.
      {"shared parts of every length",
       {Record(u"D:\\v\\aaaaaaaaab"), Record(u"D:\\v\\aaaab"), Record(u"D:\\v\\ab"), Record(u"D:\\v\\aaaaab"),
        Record(u"D:\\v\\aab"), Record(u"D:\\v\\aaaaaaab"), Record(u"D:\\v\\aaab"), Record(u"D:\\v\\aaaaaab"),
        Record(u"D:\\v\\aaaaaaaab"), Record(u"D:\\v\\b")}},
      {"a path that another continues",
       {Record(u"D:\\v\\ab"), Record(u"D:\\v\\a"), Record(u"D:\\v\\abcd"), Record(u"D:\\v\\abc"),
        Record(u"D:\\v\\abcde"), Record(u"D:\\v\\a b"), Record(u"D:\\v")}},
      {"units above 0x7FFF order after ASCII",
       {Record(u"D:\\\u8282\u76ee"), Record(u"D:\\z"), Record(u"D:\\\uFFFF"), Record(u"D:\\\u0100"),
        Record(u"D:\\\xE9"), Record(u"D:\\\U0001F3AC")}},
      {"equal paths keep the reply's order",
       {Record(u"D:\\v\\same", 1), Record(u"D:\\v\\other", 2), Record(u"D:\\v\\same", 3), Record(u"D:\\v\\same", 4)}},
      {"paths that fill their field or carry bytes after their end",
       {Record(kLong), WithBytesAfterTheEnd(u"D:\\v\\a"), Record(kLong.substr(0, 259)), Record(u"D:\\v\\a"),
        WithBytesAfterTheEnd(kLong.substr(0, 200)), Record(u"D:\\v\\az")}},
      {"empty paths", {Record(u""), Record(u"D:\\v\\a"), Record(u""), Record(u"D")}},
      {"files of two directories with long paths, as the unpublished view lists them",
       {Record(u"D:\\media\\archive\\a rather long folder name\\Season 02\\b.avi"),
        Record(u"D:\\media\\archive\\a rather long folder name\\Season 01\\b.avi"),
        Record(u"E:\\x\\a.avi"),
        Record(u"D:\\media\\archive\\a rather long folder name\\Season 02\\a.avi"),
        Record(u"D:\\media\\archive\\a rather long folder name\\Season 01\\c.avi"),
        Record(u"D:\\media\\archive\\a rather long folder name\\Season 01\\b.avi")}},
      {"long runs of equal keys keep the reply's order", ManyEqualKeys()},
      {"no shared part at all", {Record(u"E:\\x"), Record(u"D:\\y"), Record(u"e:\\a")}},
      {"sizes and times as unsigned numbers",
       {Record(u"D:\\v\\a", -1, 8, -5, 3), Record(u"D:\\v\\b", 0, 2, 0, -3), Record(u"D:\\v\\c", 7, 8, 7, 3),
        Record(u"D:\\v\\d", INT64_MIN, 1, INT64_MAX, 0), Record(u"D:\\v\\e", 7, 255, 7, 0)}},
  };
  FileRowOrder order;  // one order for every listing, as the page keeps it
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    for (int view : {kViewDirectory, kViewUnpublished}) {
      for (int column = 0; column < kFileListColumns; ++column) {
        for (int ascending : {0, 1}) {
          SCOPED_TRACE(testing::Message() << "view " << view << " column " << column << " ascending " << ascending);
          const ColumnSort sort{column, ascending};
          order.Sort(row.records, sort, view);
          EXPECT_EQ(Order(order), StableSortOrder(row.records, sort, view));
        }
      }
    }
  }
}

TEST(FileRowOrder, PathsInTheirOrder) {
  // The orders themselves, for paths that share parts of every length.
  const std::vector<CPublishItem> records = {
      Record(u"D:\\v\\ab"),        Record(u"D:\\v\\a"),   Record(u"D:\\v\\abcd"), Record(u"D:\\v\\abcde"),
      Record(u"D:\\v\\\u8282.avi"), Record(u"D:\\v\\abc"), Record(u"D:\\v\\a"),    Record(u"D:\\v\\B")};
  struct Row {
    const char* name;
    int ascending;
    std::vector<size_t> order;
  } rows[] = {
      {"ascending: a path before the ones that continue it", 1, {7, 1, 6, 0, 5, 2, 3, 4}},
      {"descending: the reverse, equal paths still in the reply's order", 0, {4, 3, 2, 5, 0, 1, 6, 7}},
  };
  FileRowOrder order;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    order.Sort(records, ColumnSort{0, row.ascending}, kViewDirectory);
    EXPECT_EQ(Order(order), row.order);
  }
  order.Clear();
  EXPECT_EQ(order.Rows(), 0u);
}

}  // namespace
