// A directory search beside its reader.
#include "foundation/util/dir_search.h"

#include "foundation/sync/event_thread.h"

namespace {
constexpr size_t kBatch = 256;        // entries handed over at a time (150 KB)
constexpr size_t kBatchesAhead = 4;   // the search waits when this many are unread
}  // namespace

CDirSearch::CDirSearch(const std::wstring& pattern) : pattern_(pattern) {
  InitializeConditionVariable(&changed_);
  thread_ = ThreadStart(&CDirSearch::Run, this);
}

CDirSearch::~CDirSearch() {
  if (thread_ != nullptr) {
    stop_ = true;
    {
      CLockGuard lock(lock_);
      WakeAllConditionVariable(&changed_);
    }
    // It ends at its next entry; a search that hangs in the file system
    // (a share gone away) holds its reader as it would without the thread.
    ThreadWait(thread_, INFINITE);
    ThreadClose(&thread_);
  }
  if (inlineSearch_ != INVALID_HANDLE_VALUE) FindClose(inlineSearch_);
}

unsigned __stdcall CDirSearch::Run(void* self) {
  static_cast<CDirSearch*>(self)->Search();
  return 0;
}

void CDirSearch::Search() {
  std::vector<WIN32_FIND_DATAW> batch(1);
  HANDLE h = FindFirstFileW(pattern_.c_str(), &batch[0]);
  {
    CLockGuard lock(lock_);
    opened_ = h != INVALID_HANDLE_VALUE;
    failed_ = !opened_;
    done_ = failed_;
    WakeAllConditionVariable(&changed_);
  }
  if (h == INVALID_HANDLE_VALUE) return;
  WIN32_FIND_DATAW entry;
  while (!stop_ && FindNextFileW(h, &entry)) {
    if (batch.size() == kBatch) HandOver(&batch);
    batch.push_back(entry);
  }
  FindClose(h);
  HandOver(&batch);
  CLockGuard lock(lock_);
  done_ = true;
  WakeAllConditionVariable(&changed_);
}

void CDirSearch::HandOver(std::vector<WIN32_FIND_DATAW>* batch) {
  CLockGuard lock(lock_);
  while (found_.size() >= kBatchesAhead && !stop_) lock_.SleepOn(changed_, INFINITE);
  if (!batch->empty()) found_.push_back(std::move(*batch));
  WakeAllConditionVariable(&changed_);
  batch->clear();
  batch->reserve(kBatch);
}

bool CDirSearch::Opened() {
  if (thread_ == nullptr) {
    // No thread: the search runs here, an entry at a time.
    if (inlineSearch_ == INVALID_HANDLE_VALUE && !failed_) {
      reading_.resize(1);
      inlineSearch_ = FindFirstFileW(pattern_.c_str(), &reading_[0]);
      failed_ = inlineSearch_ == INVALID_HANDLE_VALUE;
      if (failed_) reading_.clear();
      next_ = 0;
    }
    return !failed_;
  }
  CLockGuard lock(lock_);
  while (!opened_ && !failed_) lock_.SleepOn(changed_, INFINITE);
  return opened_;
}

const WIN32_FIND_DATAW* CDirSearch::Next() {
  if (next_ < reading_.size()) return &reading_[next_++];
  if (!Opened()) return nullptr;
  if (next_ < reading_.size()) return &reading_[next_++];  // the first entry of a search without a thread
  if (thread_ == nullptr) {
    if (!FindNextFileW(inlineSearch_, &reading_[0])) return nullptr;
    next_ = 1;
    return &reading_[0];
  }
  CLockGuard lock(lock_);
  while (found_.empty() && !done_) lock_.SleepOn(changed_, INFINITE);
  if (found_.empty()) return nullptr;
  reading_ = std::move(found_.front());
  found_.pop_front();
  WakeAllConditionVariable(&changed_);
  next_ = 1;
  return &reading_[0];
}
