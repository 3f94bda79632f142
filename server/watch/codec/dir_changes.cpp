// Change records, watched paths and the watcher's step for each change. Platform-free.
#include "server/watch/codec/dir_changes.h"

#include "foundation/text/ascii_case.h"
#include "foundation/text/path_text.h"

namespace {
// Reads four bytes as a little-endian value, so bytes 18 00 00 00 give 24; the caller makes sure
// four bytes are there.
uint32_t U32At(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
// WatchedPath refuses a joined path of this many units or more, so a kept path has at most 259.
constexpr size_t kWatchedPathUnits = 260;  // with the terminator
}  // namespace

// Walks the records from the start by each one's offset and pushes each into out before its offset
// is checked, so a false return still leaves every record read so far; it returns true only when a
// record with offset 0 ends the walk.
bool ParseDirChanges(const uint8_t* data, size_t size, std::vector<DirChange>* out) {
  if (data == nullptr || out == nullptr) return false;
  size_t at = 0;
  for (;;) {
    if (size - at < kDirChangeHeadBytes) return false;
    const uint8_t* record = data + at;
    DirChange change;
    change.nextOffset = U32At(record);
    change.action = U32At(record + 4);
    const uint32_t nameBytes = U32At(record + 8);
    // Compared against what is left rather than summed, so a huge length cannot wrap; e.g. 200
    // name bytes with 4 left after the 12-byte head are refused.
    if (nameBytes > size - at - kDirChangeHeadBytes) return false;
    const uint8_t* name = record + kDirChangeHeadBytes;
    // Names are UTF-16 little-endian pairs; an odd last byte is dropped, so 3 name bytes give one
    // unit.
    for (uint32_t i = 0; i + 1 < nameBytes; i += 2) change.name.push_back(char16_t(name[i] | name[i + 1] << 8));
    out->push_back(std::move(change));
    const uint32_t next = out->back().nextOffset;
    if (next == 0) return true;
    // The next record starts past this one's name: records never overlap.
    if (next < kDirChangeHeadBytes + nameBytes || next > size - at) return false;
    at += next;
  }
}

std::u16string WatchedPath(std::u16string_view dir, std::u16string_view name) {
  const std::u16string path = DirEntryPath(dir, name);
  if (path.size() >= kWatchedPathUnits) return {};
  return path;
}

WatchStep StepForChange(uint32_t action, std::u16string_view path, const ChangedEntry& entry) {
  // Added directories publish whatever their name and added files only once they have bytes;
  // removals ignore the entry, and renames and unknown actions only log.
  const bool publishable = IsPublishableFile(path);
  switch (action) {
    case kChangeAdded:
      if (entry.exists && entry.isDirectory) return WatchStep::kPublish;
      return publishable && entry.exists && entry.size > 0 ? WatchStep::kPublish : WatchStep::kLogOnly;
    case kChangeRemoved:
      return publishable ? WatchStep::kCancel : WatchStep::kLogOnly;
    case kChangeModified:
      return publishable && entry.exists && !entry.isDirectory ? WatchStep::kPublish : WatchStep::kLogOnly;
    default:
      return WatchStep::kLogOnly;
  }
}

bool NoCaseLess::operator()(const std::u16string& a, const std::u16string& b) const {
  return CompareNoCase(a, b) < 0;
}

std::vector<std::u16string> VanishedFiles(const WatchedFiles& before, const WatchedFiles& now) {
  std::vector<std::u16string> gone;
  for (const std::u16string& path : before)
    if (now.count(path) == 0) gone.push_back(path);
  return gone;
}

// Paths that are not publishable never enter the set; an old rename name leaves it, and a new one
// joins only when a file, not a directory, exists there.
void TrackChange(uint32_t action, const std::u16string& path, const ChangedEntry& entry, WatchedFiles* files) {
  if (!IsPublishableFile(path)) return;
  switch (action) {
    case kChangeRemoved:
    case kChangeRenamedOld:
      files->erase(path);
      break;
    case kChangeAdded:
    case kChangeModified:
    case kChangeRenamedNew:
      if (entry.exists && !entry.isDirectory) files->insert(path);
      break;
    default:
      break;
  }
}
