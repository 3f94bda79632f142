// CDirSearch: a directory search (FindFirstFileW, FindNextFileW) on a thread
// of its own, its entries handed over a batch at a time. Under Wine every
// entry a search returns costs a look at its file, about as long as a walk's
// own work with the entry; so the two go side by side rather than in turn.
#pragma once
#include <windows.h>

#include <atomic>
#include <deque>
#include <string>
#include <vector>

#include "foundation/sync/locks.h"

class CDirSearch {
 public:
  // Starts searching the pattern (a directory's path and "\*").
  explicit CDirSearch(const std::wstring& pattern);
  // Ends the search at its next entry and waits for its thread.
  ~CDirSearch();
  CDirSearch(const CDirSearch&) = delete;
  CDirSearch& operator=(const CDirSearch&) = delete;

  // Waits for the search to open; false when FindFirstFileW failed.
  bool Opened();
  // The next entry, in the order the search finds them; null at the end and
  // for a search that did not open. Good until the next call.
  const WIN32_FIND_DATAW* Next();

 private:
  static unsigned __stdcall Run(void* self);
  void Search();
  // Hands a batch to the reader, waiting while enough are waiting already.
  void HandOver(std::vector<WIN32_FIND_DATAW>* batch);

  const std::wstring pattern_;
  CLock lock_;
  CONDITION_VARIABLE changed_;
  // Under lock_: the batches found and not yet read, and how far the search is.
  std::deque<std::vector<WIN32_FIND_DATAW>> found_;
  bool opened_ = false;
  bool failed_ = false;
  bool done_ = false;
  std::atomic<bool> stop_{false};
  HANDLE thread_ = nullptr;
  HANDLE inlineSearch_ = INVALID_HANDLE_VALUE;  // without a thread: searched on the reader's
  // The reader's batch and its next entry.
  std::vector<WIN32_FIND_DATAW> reading_;
  size_t next_ = 0;
};
