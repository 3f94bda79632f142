// Reading the export request and the filters of the exported files.
#include "server/links/codec/export_request.h"

#include <cstring>

#include "foundation/text/line_sort.h"

namespace {
// Counts units up to the first zero but stops at 260, so a field filled to the end without a zero
// yields all 260 units and nothing past the array is read.
std::u16string FieldText(const char16_t (&field)[260]) {
  size_t n = 0;
  while (n < 260 && field[n] != 0) ++n;
  return std::u16string(field, n);
}
}  // namespace

ExportOptions ParseExportRequest(const uint8_t* bytes, size_t size) {
  ExportRequest request;
  // Zeroing first means a short or missing input leaves the rest zero: with null bytes the options
  // get linkKind 0, no sort, no time range and an empty keyword and path.
  std::memset(&request, 0, sizeof request);
  if (bytes) std::memcpy(&request, bytes, size < sizeof request ? size : sizeof request);
  ExportOptions options;
  options.linkKind = request.linkKind;
  options.parentNaming = request.parentNaming != 0;
  options.sort = request.sort != 0;
  options.rangeStart = request.rangeStart;
  options.rangeEnd = request.rangeEnd;
  options.keyword = FieldText(request.keyword);
  options.path = FieldText(request.path);
  return options;
}

bool TimeRangeActive(const ExportOptions& options) {
  // The range counts only when both ends are set and the end is later: start 100 with end 100 is
  // off.
  return options.rangeStart != 0 && options.rangeEnd != 0 && options.rangeEnd > options.rangeStart;
}

bool PassesRecordFilter(const ExportOptions& options, uint64_t pubTime, std::u16string_view fileName) {
  // With a range on, only the time decides, inclusive at both ends, and the keyword is not
  // checked.
  if (TimeRangeActive(options)) return pubTime >= options.rangeStart && pubTime <= options.rangeEnd;
  return PassesPathFilter(options, fileName);
}

bool PassesPathFilter(const ExportOptions& options, std::u16string_view path) {
  // An empty keyword passes every path; otherwise a case-sensitive substring match.
  return options.keyword.empty() || path.find(options.keyword) != std::u16string_view::npos;
}


std::u16string JoinExportLines(std::vector<std::u16string> lines, bool sort) {
  if (sort) SortLinesAfterLastBar(lines);
  size_t size = 0;
  // Each line adds 2 units for its "\r\n": lines of 5 and 3 units reserve 12.
  for (const std::u16string& line : lines) size += line.size() + 2;
  std::u16string text;
  text.reserve(size);  // one block for the whole reply text, not a string a line
  for (const std::u16string& line : lines) text.append(line).append(u"\r\n");
  return text;
}
