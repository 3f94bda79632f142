// Size, speed and address texts, path texts and the order of link lines.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "foundation/text/address_text.h"
#include "foundation/text/line_sort.h"
#include "foundation/text/path_text.h"
#include "foundation/text/record_id.h"
#include "foundation/text/size_text.h"

namespace {
std::string Narrow(const std::u16string& s) { return std::string(s.begin(), s.end()); }
}  // namespace

// Per the rows, values under 10 of a unit get one decimal and larger ones a whole number, and the
// whole number is cut rather than rounded. 1023999 / 1024 = 999.999 shows as "999 K", not "1000
// K". 1024000 is the first M value. G is the top unit, so UINT64_MAX / 2^30 = 17179869183.99 stays
// in G as "17179869183 G". Zero is "0 K", without a decimal.
TEST(SizeText, UnitText) {
  struct Row { uint64_t size; const char* text; };
  const Row rows[] = {
      {0, "0 K"},
      {1023, "1.0 K"},
      {1536, "1.5 K"},
      {10240, "10 K"},
      {1023999, "999 K"},
      {1024000, "1.0 M"},
      {15ull << 20, "15 M"},
      {5ull << 30, "5.0 G"},
      {1ull << 50, "1048576 G"},
      {UINT64_MAX, "17179869183 G"},
  };
  // SCOPED_TRACE names the size on any failure, since the table runs inside one test.
  for (const Row& r : rows) {
    SCOPED_TRACE(r.size);
    EXPECT_EQ(Narrow(SizeUnitText(r.size)), r.text);
  }
}

// Negative values and values below 1000 stay in bytes with no decimals, INT64_MIN included. From
// 1000 of a unit the next unit is taken, divided by 1024 and rounded to two places. 1000 / 1024 =
// 0.9766 gives "0.98 KB", and 1023999 / 1024 = 999.999 rounds up to "1000.00 KB". GB is the top
// unit, so 5 << 40 gives 5120.00 GB.
TEST(SizeText, FormatFileSize) {
  struct Row { int64_t size; const char* text; };
  const Row rows[] = {
      {-5, "-5 B"},
      {INT64_MIN, "-9223372036854775808 B"},
      {0, "0 B"},
      {999, "999 B"},
      {1000, "0.98 KB"},
      {1023999, "1000.00 KB"},
      {1024000, "0.98 MB"},
      {1048575999, "1000.00 MB"},
      {1048576000, "0.98 GB"},
      {5ll << 40, "5120.00 GB"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.size);
    EXPECT_EQ(FormatFileSize(r.size), r.text);
  }
  // Speed texts follow the same rules as file sizes, with "/S" after the unit.
  EXPECT_EQ(FormatSpeedText(2048), "2.00 KB/S");
  EXPECT_EQ(FormatSpeedText(0), "0 B/S");
}

TEST(AddressText, TextsAndClasses) {
  const uint8_t a[4] = {192, 168, 1, 2};
  EXPECT_EQ(Ipv4Text(a), "192.168.1.2");
  EXPECT_EQ(Ipv4Text(a, 8080), "192.168.1.2:8080");
  const uint8_t b[4] = {255, 255, 255, 255};
  EXPECT_EQ(Ipv4Text(b, 65535), "255.255.255.255:65535");
  // The memcpy keeps the array's byte order in memory, so the uint32_t overload must read the
  // first byte in memory as the first octet for the text to match, whatever the host's byte order.
  uint32_t inAddr;
  memcpy(&inAddr, a, 4);
  EXPECT_EQ(Ipv4Text(inAddr), "192.168.1.2");

  // Per the rows, code 0 goes to 255.x.x.x and 169.254.x.x. Code 1 goes to 10.x, 127.x, 172.16
  // through 172.31 and 192.168.x. Code 2 goes to everything else, including 0.0.0.0. The
  // neighbours just outside each range (169.253, 172.15, 172.32, 192.169) pin the boundaries.
  struct Row { uint8_t addr[4]; int cls; };
  const Row rows[] = {
      {{255, 0, 0, 1}, 0},     {{169, 254, 3, 4}, 0},  {{169, 253, 0, 1}, 2},   {{10, 1, 2, 3}, 1},
      {{127, 0, 0, 1}, 1},     {{172, 15, 0, 1}, 2},   {{172, 16, 0, 1}, 1},    {{172, 31, 255, 255}, 1},
      {{172, 32, 0, 1}, 2},    {{192, 168, 0, 1}, 1},  {{192, 169, 0, 1}, 2},   {{8, 8, 8, 8}, 2},
      {{0, 0, 0, 0}, 2},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(Ipv4Text(r.addr));
    EXPECT_EQ(AddressClass(r.addr), r.cls);
  }
  const char* const unusable[] = {"", "0.0.0.0", "127.0.0.1"};
  for (const char* t : unusable) EXPECT_FALSE(IsUsableAddressText(t)) << t;
  EXPECT_TRUE(IsUsableAddressText("10.0.0.1"));
}

// PathJoin returns the name alone when it starts with a drive or "\\\\". Otherwise it puts exactly
// one backslash between the parts and drops the directory when that is empty. CombinePath never
// inspects the name; it adds a backslash unless the directory already ends with one. So
// "C:\\dir\\" + "\\a.avi" doubles the backslash, and an empty directory yields "\\a.avi".
TEST(PathText, JoinCombineNormalise) {
  struct Row { const char16_t* dir; const char16_t* name; const char16_t* join; const char16_t* combine; };
  const Row rows[] = {
      {u"C:\\dir", u"D:\\x.avi", u"D:\\x.avi", u"C:\\dir\\D:\\x.avi"},
      {u"C:\\dir\\", u"\\a.avi", u"C:\\dir\\a.avi", u"C:\\dir\\\\a.avi"},
      {u"C:\\dir", u"a.avi", u"C:\\dir\\a.avi", u"C:\\dir\\a.avi"},
      {u"C:\\dir\\", u"a.avi", u"C:\\dir\\a.avi", u"C:\\dir\\a.avi"},
      {u"C:\\dir", u"\\\\srv\\share", u"\\\\srv\\share", u"C:\\dir\\\\\\srv\\share"},
      {u"", u"a.avi", u"a.avi", u"\\a.avi"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(Narrow(std::u16string(r.dir) + u" + " + r.name));
    EXPECT_EQ(PathJoin(r.dir, r.name), r.join);
    EXPECT_EQ(CombinePath(r.dir, r.name), r.combine);
  }
  // NormalizeDirPath turns "/" into "\\" and ends the result with exactly one backslash,
  // collapsing a doubled one. The empty path stays empty rather than becoming a lone backslash.
  EXPECT_EQ(NormalizeDirPath(u"C:/a/b"), u"C:\\a\\b\\");
  EXPECT_EQ(NormalizeDirPath(u"C:\\a\\\\"), u"C:\\a\\");
  EXPECT_EQ(NormalizeDirPath(u""), u"");
}

// A drive root has one form, with its backslash, and its entries one form
// too, whichever way the root was written.
TEST(PathText, DirectoryFormAndEntries) {
  // A drive root keeps one backslash; "E:" gains it. Other directories lose every trailing
  // separator, and "/" becomes "\\". The lone "\\" and the empty text are left as they are. A
  // colon past the drive, as in "x:y", is no drive. DirEntryPath then adds one backslash unless
  // the form already ends with one, and with an empty directory it is the bare name.
  struct Row { const char16_t* dir; const char16_t* form; const char16_t* entry; };
  const Row rows[] = {
      {u"E:\\", u"E:\\", u"E:\\a.avi"},
      {u"E:", u"E:\\", u"E:\\a.avi"},
      {u"E:\\\\", u"E:\\", u"E:\\a.avi"},
      {u"E:/", u"E:\\", u"E:\\a.avi"},
      {u"E:\\Media", u"E:\\Media", u"E:\\Media\\a.avi"},
      {u"E:\\Media\\", u"E:\\Media", u"E:\\Media\\a.avi"},
      {u"E:\\Media\\\\", u"E:\\Media", u"E:\\Media\\a.avi"},
      {u"E:/Media/sub/", u"E:\\Media\\sub", u"E:\\Media\\sub\\a.avi"},
      {u"Z:\\tmp\\x:y", u"Z:\\tmp\\x:y", u"Z:\\tmp\\x:y\\a.avi"},
      {u"\\\\srv\\share\\", u"\\\\srv\\share", u"\\\\srv\\share\\a.avi"},
      {u"\\", u"\\", u"\\a.avi"},
      {u"", u"", u"a.avi"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(Narrow(r.dir));
    EXPECT_EQ(DirPathForm(r.dir), r.form);
    EXPECT_EQ(DirEntryPath(r.dir, u"a.avi"), r.entry);
    // Applying DirPathForm to its own result must change nothing, so callers may pass an already
    // formed path.
    EXPECT_EQ(DirPathForm(DirPathForm(r.dir)), r.form) << "the form is its own form";
  }
  // The name is taken as it is: a relative path, or a stream name of a change record.
  EXPECT_EQ(DirEntryPath(u"D:\\", u"sub\\b.mkv"), u"D:\\sub\\b.mkv");
  EXPECT_EQ(DirEntryPath(u"D:\\", u"b.mkv:meta"), u"D:\\b.mkv:meta");
  // The "*" name gives the shape CDirSearch takes as its pattern: a directory's path and "\\*".
  EXPECT_EQ(DirEntryPath(u"D:\\w", u"*"), u"D:\\w\\*");
}

// The extension runs from the last dot of the last path component, with its case kept. A dot in a
// directory name does not count, and a trailing dot gives ".". The two tests ignore case and match
// the whole last extension: ".rmv" is neither, ".rm" and ".Asf" are publishable but not media, and
// "x.avi.txt" is judged by ".txt".
TEST(PathText, ExtensionsAndMediaTests) {
  struct Row { const char16_t* path; const char16_t* ext; bool publishable; bool media; };
  const Row rows[] = {
      {u"x.RMVB", u".RMVB", true, true},
      {u"x.rmv", u".rmv", false, false},
      {u"x.rm", u".rm", true, false},
      {u"noext", u"", false, false},
      {u"x.", u".", false, false},
      {u"a.b.avi", u".avi", true, true},
      {u"x.avi.txt", u".txt", false, false},
      {u"C:\\v.avi\\readme", u"", false, false},
      {u"D:\\m\\x.Asf", u".Asf", true, false},
      {u"x.f4v", u".f4v", true, true},
      {u"x.mkv.", u".", false, false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(Narrow(r.path));
    EXPECT_EQ(GetFileExtension(r.path), r.ext);
    EXPECT_EQ(IsPublishableFile(r.path), r.publishable);
    EXPECT_EQ(IsMediaFile(r.path), r.media);
  }
  // Only the last extension counts, case-blind; a name with no dot, such as "php", is no page.
  struct PageRow { const char* name; bool page; };
  const PageRow pages[] = {{"index.HTML", true}, {"a.aspx", true}, {"a.shtm", true}, {"a.asp.txt", false},
                           {"php", false}, {"a.js", false}};
  for (const PageRow& r : pages) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(IsWebPageName(r.name), r.page);
  }
}

// Only the text after each line's last bar is compared, so "x|z|a" is before "y|b" despite the
// other fields. Names differing in more than case compare case-blind. A line with a bar orders
// before a line without one.
TEST(LineSort, CompareAfterLastBar) {
  struct Row { const char16_t* a; const char16_t* b; bool before; };
  const Row rows[] = {
      {u"1|x|a.avi", u"2|y|B.avi", true},
      {u"1|x|b.avi", u"2|y|A.avi", false},
      {u"1|x|A.avi", u"2|y|a.avi", true},
      {u"x|z|a", u"y|b", true},
      {u"ftp://h/a", u"1|x|b", false},
      {u"1|x|b", u"ftp://h/a", true},
      {u"ftp://h/b", u"ftp://h/a", true},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(Narrow(std::u16string(r.a) + u" / " + r.b));
    EXPECT_EQ(CompareAfterLastBar(r.a, r.b), r.before);
  }
}

// Equal names, such as "A.avi" and "a.avi", keep their input order. Lines without a bar go to the
// end, in the order they came. Empty and one-line lists come back unchanged.
TEST(LineSort, SortsStablyByName) {
  struct Row { const char* name; std::vector<std::u16string> in, out; };
  const Row rows[] = {
      {"names, equal ones in order",
       {u"vxhd://1|I|b.avi", u"vxhd://2|I|A.avi", u"vxhd://3|I|a.avi", u"vxhd://4|I|C.avi"},
       {u"vxhd://2|I|A.avi", u"vxhd://3|I|a.avi", u"vxhd://1|I|b.avi", u"vxhd://4|I|C.avi"}},
      {"FTP links keep their order", {u"ftp://h/3", u"ftp://h/1", u"ftp://h/2"}, {u"ftp://h/3", u"ftp://h/1", u"ftp://h/2"}},
      {"FTP links after named lines",
       {u"ftp://h/x", u"v|I|b", u"ftp://h/y", u"v|I|a"}, {u"v|I|a", u"v|I|b", u"ftp://h/x", u"ftp://h/y"}},
      {"empty", {}, {}},
      {"one", {u"a|b"}, {u"a|b"}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    std::vector<std::u16string> lines = r.in;
    SortLinesAfterLastBar(lines);
    EXPECT_EQ(lines, r.out);
  }
}

TEST(LineSort, MatchesStableSortOnRandomLists) {
  // std::stable_sort with the strict order the predicate stands for is the reference.
  const auto key = [](const std::u16string& s) -> std::u16string {
    const size_t bar = s.rfind(u'|');
    // A line without a bar takes a key above every lowercase name, so such lines sort last and tie
    // among themselves. Stable sorting then keeps their input order.
    if (bar == std::u16string::npos) return std::u16string(1, u'\xFFFF');
    std::u16string k = s.substr(bar + 1);
    // Only ASCII A to Z are folded, by adding 32. For example, 'B' (66) becomes 'b' (98).
    for (char16_t& c : k) c = (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c + 32) : c;
    return k;
  };
  // The fixed seed makes every round repeat exactly, so a failing round number can be rerun.
  std::mt19937 rng(4);
  const char16_t* const names[] = {u"|a", u"|A", u"|b", u"|B", u"|ab", u"", u"|", u"|c|a"};
  for (int round = 0; round < 200; ++round) {
    // Between 0 and 39 lines, so empty lists are drawn too.
    std::vector<std::u16string> lines(rng() % 40);
    for (size_t i = 0; i < lines.size(); ++i) {
      // The leading unit, u'0' + i, makes every line distinct, so a wrong order among equal keys
      // shows up. Past i = 9 it runs on beyond the digits and stays distinct.
      lines[i] = std::u16string(1, static_cast<char16_t>(u'0' + i)) + names[rng() % 8];
    }
    std::vector<std::u16string> expected = lines;
    std::stable_sort(expected.begin(), expected.end(),
                     [&](const std::u16string& a, const std::u16string& b) { return key(a) < key(b); });
    SortLinesAfterLastBar(lines);
    ASSERT_EQ(lines, expected) << "round " << round;
  }
}

// Each name is an underscore followed by 32 upper-case hex digits, 33 characters in all.
TEST(RecordId, TableNameOfPath) {
  struct Row { const char16_t* path; const char* name; };
  const Row rows[] = {
      {u"D:\\Video\\Show", "_38ACD3BEFFE0F195EE5A003114D7F058"},
      {u"", "_D41D8CD98F00B204E9800998ECF8427E"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(Narrow(r.path));
    const std::string name = MakeDirTableName(r.path);
    EXPECT_EQ(name, r.name);
    EXPECT_EQ(name.size(), 33u);
  }
  // Code units go in low byte first: a unit above 0xFF tells.
  EXPECT_EQ(MakeDirTableName(u"\u4E2D"), "_7DA635444A82C0AB1BFD9717DA62101E");
  // Paths longer than a record's field are hashed whole too.
  struct Long { size_t units; const char* name; };
  const Long longer[] = {{260, "_5938283A32F9B448D89C7ACD3A2C5E71"},
                         {261, "_C060FD3D2BFA9DDE9217E39C5ABD126F"},
                         {600, "_1DD00CFC2A567778AD6F8C5D432AF0B2"}};
  for (const Long& r : longer) {
    SCOPED_TRACE(r.units);
    // Each path is "C:\\" plus units - 3 letters, so its total length equals units; 260 gives
    // "C:\\" and 257 'a's.
    EXPECT_EQ(MakeDirTableName(u"C:\\" + std::u16string(r.units - 3, u'a')), r.name);
  }
}
