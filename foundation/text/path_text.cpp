// Path texts. Platform-free.
#include "foundation/text/path_text.h"

#include "foundation/text/ascii_case.h"

// Example: "C:/a//" becomes "C:\a\\", all trailing backslashes are stripped, and one is put back,
// giving "C:\a\". "///" strips down to "" and comes back as "\".
std::u16string NormalizeDirPath(std::u16string_view path) {
  std::u16string out(path);
  if (out.empty()) return out;
  for (char16_t& c : out) {
    if (c == u'/') c = u'\\';
  }
  while (!out.empty() && out.back() == u'\\') out.pop_back();
  out.push_back(u'\\');
  return out;
}

std::u16string PathJoin(std::u16string_view directory, std::u16string_view name) {
  // A name with ":" (a drive) or a "\\" prefix, or an empty directory, returns the name unchanged,
  // leading backslash and all. PathJoin("C:\d\", "\x") gives "C:\d\x".
  if (name.find(u':') != std::u16string_view::npos || name.substr(0, 2) == u"\\\\" || directory.empty()) {
    return std::u16string(name);
  }
  while (!directory.empty() && directory.back() == u'\\') directory.remove_suffix(1);
  while (!name.empty() && name.front() == u'\\') name.remove_prefix(1);
  std::u16string out(directory);
  out.push_back(u'\\');
  out.append(name);
  return out;
}

// Unlike PathJoin, an empty directory still gets a "\": CombinePath("", "a") gives "\a".
std::u16string CombinePath(std::u16string_view directory, std::u16string_view name) {
  std::u16string out(directory);
  if (out.empty() || out.back() != u'\\') out.push_back(u'\\');
  out.append(name);
  return out;
}

std::u16string DirPathForm(std::u16string_view path) {
  std::u16string out = NormalizeDirPath(path);
  // "\" alone and "X:\" are roots: without their backslash they would name
  // the current directory of the drive instead.
  const bool root = out.size() == 1 || (out.size() == 3 && out[1] == u':');
  if (!out.empty() && !root) out.pop_back();
  return out;
}

std::u16string DirEntryPath(std::u16string_view directory, std::u16string_view name) {
  std::u16string out = DirPathForm(directory);
  if (out.empty()) return std::u16string(name);
  // Only a root still ends with "\" here, so "E:" plus "a.avi" gives "E:\a.avi" with no doubled
  // separator.
  if (out.back() != u'\\') out.push_back(u'\\');
  out.append(name);
  return out;
}

std::u16string GetFileExtension(std::u16string_view path) {
  const size_t dot = path.rfind(u'.');
  if (dot == std::u16string_view::npos) return std::u16string();
  // A separator after the last dot means the dot belongs to a directory: "a.b\c" gives an empty
  // result, while "a\.cfg" gives ".cfg".
  const size_t sep = path.find_first_of(u"\\/", dot);
  if (sep != std::u16string_view::npos) return std::u16string();
  return std::u16string(path.substr(dot));
}

bool IsPublishableFile(std::u16string_view path) {
  std::u16string ext = GetFileExtension(path);
  // A bare "." (size 1) is rejected; otherwise ".RM" becomes ".rm.", which the list contains, and
  // ".rmv." is not found.
  if (ext.size() < 2) return false;
  for (char16_t& c : ext) c = ToLowerAscii(c);
  ext.push_back(u'.');
  return std::u16string_view(kPublishableExtensions).find(ext) != std::u16string_view::npos;
}

bool IsMediaFile(std::u16string_view path) {
  static const char16_t* const kMedia[] = {u".rmvb", u".avi", u".mp4", u".f4v", u".mkv", u".wmv", u".flv"};
  const std::u16string ext = GetFileExtension(path);
  for (const char16_t* m : kMedia) {
    // An exact case-blind match is required, so ".rm" counts as publishable but not as media.
    if (CompareNoCase(ext, m) == 0) return true;
  }
  return false;
}

bool IsWebPageName(std::string_view name) {
  static const char* const kPages[] = {".html", ".htm", ".php", ".asp", ".aspx", ".shtml", ".shtm", ".jsp"};
  // Only the text from the last dot on is compared, with no look at separators: "index.HTML"
  // matches, and "a.htm.bak" does not.
  const size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return false;
  for (const char* p : kPages) {
    if (EqualsNoCase(name.substr(dot), p)) return true;
  }
  return false;
}
