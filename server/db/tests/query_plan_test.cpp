// How SQLite runs the file statements of "ZEDURE.db", asked of a native SQLite
// with EXPLAIN QUERY PLAN: with the index on ID a file is found by its key;
// without it (a table as an older build left it) every look-up reads the table.
#include "server/db/codec/statement_texts.h"

#include <gtest/gtest.h>

#include <string>

#include "sqlite3.h"

namespace {
const std::wstring kTable = L"_0123456789ABCDEF0123456789ABCDEF";

std::string Narrow(const std::wstring& w) { return std::string(w.begin(), w.end()); }  // the texts are ASCII

class QueryPlanTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(sqlite3_open(":memory:", &db_), SQLITE_OK);
    ASSERT_EQ(Exec(WithTable(kCreateFileTable, kTable)), SQLITE_OK);
  }
  void TearDown() override { sqlite3_close(db_); }

  int Exec(const std::wstring& text) {
    return sqlite3_exec(db_, Narrow(text).c_str(), nullptr, nullptr, nullptr);
  }
  // The plan's steps, "|" between them.
  std::string Plan(const wchar_t* format) {
    const std::string text = "EXPLAIN QUERY PLAN " + Narrow(WithTable(format, kTable));
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db_, text.c_str(), -1, &st, nullptr) != SQLITE_OK) return "ERROR";
    std::string plan;
    while (sqlite3_step(st) == SQLITE_ROW) {
      if (!plan.empty()) plan += "|";
      plan += reinterpret_cast<const char*>(sqlite3_column_text(st, 3));
    }
    sqlite3_finalize(st);
    return plan;
  }
  // The file tables that kFileTables reports, with their index flag.
  std::string FileTables() {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db_, Narrow(kFileTables).c_str(), -1, &st, nullptr) != SQLITE_OK) return "ERROR";
    std::string out;
    while (sqlite3_step(st) == SQLITE_ROW) {
      if (!out.empty()) out += "|";
      out += reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
      out += sqlite3_column_int(st, 1) ? ":indexed" : ":bare";
    }
    sqlite3_finalize(st);
    return out;
  }

  sqlite3* db_ = nullptr;
};

struct Row {
  const char* name;
  std::wstring statement;
};
const Row kByIdStatements[] = {
    {"file query", kFileQuery},
    {"file lookup before saving", kFileLookup},
    {"file update", kFileUpdate},
    {"file delete", kFileDelete},
    {"rows of some files", std::wstring(kFilesById) + L"?,?,?)"},
    {"delete of some files", std::wstring(kFilesDeleteById) + L"?,?,?)"},
};
}  // namespace

TEST(StatementTexts, TheTableNameGoesInForEveryPlaceholder) {
  EXPECT_EQ(WithTable(kCreateFileIndex, kTable), L"CREATE INDEX IF NOT EXISTS " + kTable + L"_ID ON " + kTable + L"(ID)");
  EXPECT_EQ(WithTable(kFileDelete, kTable), L"DELETE FROM " + kTable + L" WHERE ID=:ID");
  EXPECT_EQ(WithTable(L"no placeholder", kTable), L"no placeholder");
}

TEST_F(QueryPlanTest, WithoutTheIndexEveryLookupReadsTheTable) {
  for (const Row& r : kByIdStatements) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(Plan(r.statement.c_str()), "SCAN " + Narrow(kTable));
  }
  EXPECT_EQ(FileTables(), Narrow(kTable) + ":bare");
}

TEST_F(QueryPlanTest, WithTheIndexAFileIsFoundByItsKey) {
  ASSERT_EQ(Exec(WithTable(kCreateFileIndex, kTable)), SQLITE_OK);
  ASSERT_EQ(Exec(WithTable(kCreateFileIndex, kTable)), SQLITE_OK) << "made once, asked for again";
  const std::string search = "SEARCH " + Narrow(kTable) + " USING INDEX " + Narrow(kTable) + "_ID (ID=?)";
  for (const Row& r : kByIdStatements) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(Plan(r.statement.c_str()), search);
  }
  // Reading a whole directory is one pass over its table.
  EXPECT_EQ(Plan(kReadAll), "SCAN " + Narrow(kTable));
  EXPECT_EQ(FileTables(), Narrow(kTable) + ":indexed");
}

TEST_F(QueryPlanTest, OnlyFileTablesAreReported) {
  ASSERT_EQ(Exec(WithTable(kCreateDirTable, L"tbDirV2")), SQLITE_OK);
  const std::wstring other = L"_FEDCBA9876543210FEDCBA9876543210";
  ASSERT_EQ(Exec(WithTable(kCreateFileTable, other)), SQLITE_OK);
  ASSERT_EQ(Exec(WithTable(kCreateFileIndex, other)), SQLITE_OK);
  EXPECT_EQ(FileTables(), Narrow(kTable) + ":bare|" + Narrow(other) + ":indexed");
}
