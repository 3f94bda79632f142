// Test aid: another program's connection that holds "ZEDURE.db" for a while,
// through SQLite's own locks (which a native reader outside Wine cannot take).
// hold_database.exe <database path> <milliseconds> [write|read]
// "write" holds the write lock (BEGIN IMMEDIATE), "read" a read transaction.
// Prints "held" once it holds it; exit 0 after releasing, 1 when it could not,
// with the step that failed and SQLite's code on standard error.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "sqlite3.h"

namespace {

bool Failed(sqlite3* db, const char* step, int rc, DWORD since) {
  std::fprintf(stderr, "%s: SQLite error %d (%s: %s) after %lu ms\n", step, rc, sqlite3_errstr(rc),
               db ? sqlite3_errmsg(db) : "no connection", static_cast<unsigned long>(GetTickCount() - since));
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: hold_database.exe DATABASE MILLISECONDS [write|read]\n");
    return 2;
  }
  const DWORD since = GetTickCount();
  const bool write = argc < 4 || std::strcmp(argv[3], "read") != 0;
  sqlite3* db = nullptr;
  int rc = sqlite3_open(argv[1], &db);
  if (rc != SQLITE_OK) {
    Failed(db, "open", rc, since);
    sqlite3_close(db);
    return 1;
  }
  sqlite3_extended_result_codes(db, 1);
  sqlite3_busy_timeout(db, 10000);
  sqlite3_stmt* st = nullptr;
  const char* begin = write ? "BEGIN IMMEDIATE" : "BEGIN";
  bool held = (rc = sqlite3_exec(db, begin, nullptr, nullptr, nullptr)) == SQLITE_OK || Failed(db, begin, rc, since);
  held = held && ((rc = sqlite3_prepare_v2(db, "SELECT count(*) FROM sqlite_master", -1, &st, nullptr)) == SQLITE_OK ||
                  Failed(db, "prepare", rc, since));
  held = held && ((rc = sqlite3_step(st)) == SQLITE_ROW || Failed(db, "step", rc, since));
  if (held) {
    std::printf("held\n");
    std::fflush(stdout);
    Sleep(DWORD(std::strtoul(argv[2], nullptr, 10)));
  }
  sqlite3_finalize(st);
  sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_close(db);
  return held ? 0 : 1;
}
