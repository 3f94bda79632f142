// Path texts: joining, normalising, extensions and the media-file tests.
// Paths are UTF-16 with "\" separators. Platform-free.
#pragma once
#include <string>
#include <string_view>

// The extensions the publishing service shares, each between dots.
inline constexpr char16_t kPublishableExtensions[] = u".wmv.avi.rm.rmvb.mp4.mkv.flv.f4v.asf.";

// Every "/" becomes "\" and the path ends with exactly one "\"; empty stays empty.
std::u16string NormalizeDirPath(std::u16string_view path);
// A name holding ":" or beginning with "\\" is the result; otherwise the
// directory, one "\" and the name without its leading "\".
std::u16string PathJoin(std::u16string_view directory, std::u16string_view name);
// "%s\%s", or "%s%s" when the directory already ends with "\".
std::u16string CombinePath(std::u16string_view directory, std::u16string_view name);
// The one form a directory path is kept, compared and listed in: "/" as "\"
// and no trailing "\", except that a drive root always ends with one ("E:",
// "E:\\" and "E:\" are all "E:\"). Empty stays empty.
std::u16string DirPathForm(std::u16string_view path);
// An entry of a directory (a name or a relative path, taken as it is): the
// directory in its kept form, one "\", the name. So the files of a root read
// "E:\a.avi" whoever builds the path. An empty directory gives the name.
std::u16string DirEntryPath(std::u16string_view directory, std::u16string_view name);

// From the last "." of the last path component on, dot included; empty when
// that component has no dot.
std::u16string GetFileExtension(std::u16string_view path);
// The lower-cased extension followed by "." occurs in the publishable list,
// so ".rm" matches and ".rmv" does not.
bool IsPublishableFile(std::u16string_view path);
// ".rmvb", ".avi", ".mp4", ".f4v", ".mkv", ".wmv" or ".flv", case-blind.
bool IsMediaFile(std::u16string_view path);
// ".html", ".htm", ".php", ".asp", ".aspx", ".shtml", ".shtm" or ".jsp", case-blind.
bool IsWebPageName(std::string_view name);
