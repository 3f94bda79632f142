// CDirSearch: the entries of a search beside its reader are those of the
// search itself, in its order and whole, across the batches it hands over;
// a search that does not open gives none; one left early ends.
#include "foundation/util/dir_search.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/util/tests/temp_dir.h"

namespace {
struct Entry {
  std::wstring name;
  DWORD attributes;
  DWORD sizeLow;
  bool operator==(const Entry& o) const { return name == o.name && attributes == o.attributes && sizeLow == o.sizeLow; }
};

// The search as FindFirstFileW and FindNextFileW give it, on this thread.
std::vector<Entry> Direct(const std::wstring& pattern) {
  std::vector<Entry> out;
  WIN32_FIND_DATAW fd;
  HANDLE h = FindFirstFileW(pattern.c_str(), &fd);
  if (h == INVALID_HANDLE_VALUE) return out;
  do out.push_back({fd.cFileName, fd.dwFileAttributes, fd.nFileSizeLow});
  while (FindNextFileW(h, &fd));
  FindClose(h);
  return out;
}

// Files f<from>.avi to f<to - 1>.avi, of 1 to 10 bytes.
void MakeFiles(const TempDir& dir, int from, int to) {
  for (int i = from; i < to; ++i) {
    const std::wstring p = dir / (L"f" + std::to_wstring(i) + L".avi").c_str();
    HANDLE h = CreateFileW(p.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    DWORD w = 0;
    WriteFile(h, "0123456789", DWORD(1 + i % 10), &w, nullptr);
    CloseHandle(h);
  }
}
}  // namespace

// Batches of 256 entries, at most 4 found ahead of the reader.
TEST(DirSearch, GivesTheSearchsEntriesInItsOrder) {
  struct Row {
    const char* name;
    int files;  // besides "." and "..", and a sub-directory
  } rows[] = {{"no file", 0}, {"one file", 1}, {"a batch less the three", 253}, {"a batch", 254},
              {"a batch and one", 255}, {"more batches than are found ahead", 1100}};
  TempDir dir(L"dir_search");
  CreateDirectoryW((dir / L"sub").c_str(), nullptr);
  const std::wstring pattern = dir / L"*";
  int made = 0;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    MakeFiles(dir, made, r.files);
    made = r.files;
    const std::vector<Entry> want = Direct(pattern);
    ASSERT_EQ(want.size(), size_t(r.files + 3));
    CDirSearch search(pattern);
    ASSERT_TRUE(search.Opened());
    std::vector<Entry> got;
    for (const WIN32_FIND_DATAW* fd; (fd = search.Next()) != nullptr;)
      got.push_back({fd->cFileName, fd->dwFileAttributes, fd->nFileSizeLow});
    EXPECT_TRUE(got == want) << got.size() << " entries, " << want.size() << " searched";
    EXPECT_EQ(search.Next(), nullptr) << "still at the end";
  }
  // Left early, with the search waiting for its reader or not: it ends.
  for (int read : {0, 1, 300}) {
    SCOPED_TRACE(read);
    CDirSearch search(pattern);
    for (int i = 0; i < read; ++i) ASSERT_NE(search.Next(), nullptr);
  }
}

TEST(DirSearch, ASearchThatDoesNotOpenGivesNothing) {
  TempDir dir(L"dir_search_missing");
  CDirSearch search(dir / L"missing\\*");
  EXPECT_FALSE(search.Opened());
  EXPECT_EQ(search.Next(), nullptr);
  CDirSearch unread(dir / L"missing\\*");  // never asked: its end is still waited for
}
