// Marzel pattern-file selection: name rules, pattern infos, the newest full
// and delta file of each family in folders of real files (written by the
// independent Python writer), and the purge.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "marzelutils/qxuf_marzel_ptn.h"
#include "platform/plat_folder_files.h"
#include "support/file_faults.h"
#include "support/marzel_ptn_writer.h"
#include "support/test_util.h"

namespace {

namespace fs = std::filesystem;
using qxuf_test::LogCapture;
using qxuf_test::MarzelGenSpec;
using qxuf_test::TempDir;

using FileList = std::vector<std::pair<fs::path, MarzelGenSpec>>;

// Widens one char to one unit, which is right for ASCII alone; the prefixes it gets here are
// ASCII.
std::u16string wide(const std::string& ascii) { return std::u16string(ascii.begin(), ascii.end()); }
// Cuts each unit down to a char instead of encoding UTF-8, so a text must be ASCII to compare
// equal.
std::string narrow(const std::u16string& text) { return std::string(text.begin(), text.end()); }

// Builds a spec of one section with one record. From-version 0 makes it a full section, any other
// a patch, so ptnSpec(0, 120) is full and ptnSpec(101, 103) is a patch from 101 to 103. The prefix
// in the file name plays no part in this. The settings string needs its explicit length, since the
// literal's second byte is zero and would end it.
MarzelGenSpec ptnSpec(uint32_t from, uint32_t to, std::string settings = std::string("\x01\x00", 2)) {
  MarzelGenSpec spec;
  spec.from = from;
  spec.to = to;
  spec.settings = std::move(settings);
  qxuf_test::MarzelGenSection section;
  section.type = from == 0 ? MARZEL_PTN_SECTION_FULL : MARZEL_PTN_SECTION_PATCH;
  section.version = to;
  section.records = {{std::string(MARZEL_PTN_KEY_SIZE, 'k'), "{\"a\": 1}", std::nullopt}};
  spec.sections = {section};
  return spec;
}

// The newest file of `folder` for `prefix`, as the search leaves its context.
struct Latest {
  std::u16string path;
  uint32_t from = 0, to = 0;
  // What the search returned: the number of files offered to its callback, whether or not they
  // were usable, or an error code.
  int32_t offered = 0;
};

// Runs one search with a fresh context and copies the result out before the buffer goes away. The
// context carries the prefix in and the path and versions out; while files are walked it also
// holds the best one so far.
Latest findLatest(const fs::path& folder, const std::u16string& prefix) {
  std::vector<QX_WCHAR> buffer(QX_UF_MARZEL_PATH_CHARS, 0);
  // An empty path and version 0 are the start, and they are also what remains if no file is taken.
  MarzelLatestPtnCtx context = {buffer.data(), prefix.c_str(), 0, 0};
  Latest latest;
  latest.offered = qx_uf_findLatestMarzelPtn(folder.u16string().c_str(), &context);
  latest.path = buffer.data();
  latest.from = context.ui32FromVer;
  latest.to = context.ui32ToVer;
  return latest;
}

TEST(MarzelPtnNames, PrefixTableWhole) {
  const std::vector<std::pair<std::u16string, std::u16string>> expected = {
      {u"fup", u"dup"}, {u"fcwp", u"dcwp"}, {u"fndp", u"dndp"}};
  // ASSERT, because the loop indexes expected by the table's type number and a longer table would
  // run past its end.
  ASSERT_EQ(QX_UF_MARZEL_PTN_TYPES, expected.size());
  for (uint32_t type = 0; type < QX_UF_MARZEL_PTN_TYPES; ++type) {
    EXPECT_EQ(std::u16string(MarzelPtnPrefixTable[type].full), expected[type].first);
    EXPECT_EQ(std::u16string(MarzelPtnPrefixTable[type].delta), expected[type].second);
  }
}

TEST(MarzelPtnNames, NameFormat) {
  struct Case {
    std::u16string name;
    uint32_t prefixLength;
    bool valid;
  };
  // A valid name is the prefix in lower-case letters, eight digits, one separator and three
  // lower-case letters. Positions are fixed, so in "fup000001250ptn" the digits are 00000125 and
  // the last 0 is the separator. With nine digits, "fup000000125.ptn" has 5 as its separator and
  // then a dot where a letter must stand. With length 4 for "fup00000125.ptn", the first 0 falls
  // into the prefix.
  const std::vector<Case> cases = {
      {u"fup00000125.ptn", 3, true},
      {u"fup00000125_ptn", 3, true},    // the separator may be any character
      {u"fup00000125\u00e9ptn", 3, true},
      {u"fup000001250ptn", 3, true},
      {u"fcwp00000001.ptn", 4, true},
      {u"dndp99999999.abc", 4, true},   // the walk, not the name rule, asks for "ptn"
      {u"FUP00000125.ptn", 3, false},   // prefix in lower case only
      {u"fup00000125.PTN", 3, false},
      {u"fup0000125.ptn", 3, false},    // seven digits
      {u"fup000000125.ptn", 3, false},  // nine digits
      {u"fup0000012a.ptn", 3, false},
      {u"fu100000125.ptn", 3, false},
      {u"fup00000125.ptn", 4, false},
      {u"fup00000125.pt1", 3, false},
      {u"", 0, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(_isValidPtnNameFormat(c.name.c_str(), c.prefixLength), c.valid) << narrow(c.name);
  }
  EXPECT_FALSE(_isValidPtnNameFormat(nullptr, 3));
}

TEST(MarzelPtnNames, VersionInTheName) {
  struct Case {
    std::u16string name;
    uint32_t version;
    uint32_t prefixLength;
    bool matched;
  };
  // The version is written with at least eight digits and compared with those after the prefix:
  // 125 becomes 00000125 and matches, 1250 becomes 00001250 and does not. 1234567 becomes
  // 01234567, which the seven digits of "fup1234567" cannot equal.
  const std::vector<Case> cases = {
      {u"fup00000125.ptn", 125, 3, true},
      {u"fup00000125.ptn", 124, 3, false},
      {u"fup00000125.ptn", 1250, 3, false},
      {u"fcwp00000000.ptn", 0, 4, true},
      {u"fup99999999.ptn", 99999999, 3, true},
      // "%08u" of a nine-digit version begins with the name's eight digits,
      // but it is another number.
      {u"fup12345678.ptn", 123456789, 3, false},
      {u"fup1234567", 1234567, 3, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(_isPtnNameVerMatched(c.name.c_str(), c.version, c.prefixLength), c.matched)
        << narrow(c.name) << " " << c.version;
  }
  EXPECT_FALSE(_isPtnNameVerMatched(nullptr, 0, 3));
}

class MarzelPtnInfoTest : public ::testing::Test {
 protected:
  TempDir dir_;
  fs::path path_ = dir_.path() / "dup00000103.ptn";
};

TEST_F(MarzelPtnInfoTest, OpensAndClosesAnInfo) {
  qxuf_test::writeMarzelPtn(path_, ptnSpec(101, 103, std::string("\x01\x00", 2)));
  LogCapture log;
  MarzelPtnInfo info = {};
  ASSERT_EQ(_openPtnInfo(&info, path_.u16string().c_str()), QX_UF_OK);
  EXPECT_NE(info.pFile, nullptr);
  EXPECT_EQ(info.header.ui32Signature, MARZEL_PTN_SIGNATURE);
  EXPECT_EQ(info.header.ui32FromVersion, 101u);
  EXPECT_EQ(info.header.ui32ToVersion, 103u);
  EXPECT_EQ(info.header.ui32FirstSection, 1u);
  EXPECT_EQ(info.bLookupWithIPWhenKnown, 1);
  EXPECT_EQ(info.bLookupWithIPWhenUnknown, 0);
  EXPECT_EQ(info.ui32FromVer, 101u);
  EXPECT_EQ(info.ui32ToVer, 103u);
  EXPECT_TRUE(log.has("config of ptn is bLookupWithIPWhenKnown=1 bLookupWithIPWhenUnknown=0", QXUF_LOG_INFO));
  // Opening over an open info is refused; otherwise the file held in pFile would be lost without
  // being closed.
  EXPECT_EQ(_openPtnInfo(&info, path_.u16string().c_str()), QX_UF_ERR_PARAM) << "already open";
  ASSERT_EQ(_closePtnInfo(&info), QX_UF_OK);
  const MarzelPtnInfo cleared = {};
  // Close zeroes the whole struct, so pFile is null again and the same info counts as not open.
  EXPECT_EQ(std::memcmp(&info, &cleared, sizeof info), 0);
  EXPECT_EQ(_closePtnInfo(&info), QX_UF_OK) << "an info that is not open";
  EXPECT_TRUE(log.has("pPtnInfo is not open yet.", QXUF_LOG_WARN));

  uint32_t from = 0, to = 0;
  EXPECT_EQ(_getPtnVer(path_.u16string().c_str(), &from, &to), QX_UF_OK);
  EXPECT_EQ(from, 101u);
  EXPECT_EQ(to, 103u);
}

TEST_F(MarzelPtnInfoTest, RefusedFiles) {
  MarzelGenSpec badSignature = ptnSpec(0, 7);
  badSignature.signature = 360000;
  qxuf_test::writeMarzelPtn(path_, ptnSpec(0, 7));
  std::string good = qxuf_test::readFileBytes(path_);
  std::string flipped = good;
  // XOR with 0x20 changes exactly one bit, so the byte is sure to differ whatever the writer put
  // there.
  flipped[64 + 3] = static_cast<char>(flipped[64 + 3] ^ 0x20);  // inside section 0
  fs::path checksum = dir_.path() / "checksum.ptn", signature = dir_.path() / "signature.ptn";
  qxuf_test::writeFileBytes(checksum, flipped);
  qxuf_test::writeMarzelPtn(signature, badSignature);
  struct Case {
    fs::path path;
    int32_t result;
    std::string message;
  };
  const std::vector<Case> cases = {
      {checksum, QX_UF_ERR_MARZEL_PTN_CHECKSUM, "Pattern file checksum error (" + checksum.string() + ")"},
      {dir_.path() / "missing.ptn", QX_UF_ERR_MARZEL_PTN_UNREADABLE,
       "Fail to open pattern file (" + (dir_.path() / "missing.ptn").string() + ") (err:-1)"},
      {signature, QX_UF_ERR_MARZEL_PTN_UNREADABLE,
       "Fail to open pattern header (" + signature.string() + ") (err:-1)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path.string());
    LogCapture log;
    MarzelPtnInfo info = {};
    EXPECT_EQ(_openPtnInfo(&info, c.path.u16string().c_str()), c.result);
    EXPECT_EQ(info.pFile, nullptr) << "closed again";
    EXPECT_TRUE(log.has(c.message, QXUF_LOG_ERROR));
    uint32_t from = 1, to = 1;
    // The same refusal seen through _getPtnVer: it gives the same result as the open and adds a
    // fatal message of its own.
    EXPECT_EQ(_getPtnVer(c.path.u16string().c_str(), &from, &to), c.result);
    EXPECT_TRUE(log.has("Fail to open pattern file. (" + c.path.string() + ")", QXUF_LOG_FATAL));
  }

  LogCapture log;
  MarzelPtnInfo info = {};
  uint32_t version = 0;
  EXPECT_EQ(_openPtnInfo(nullptr, path_.u16string().c_str()), QX_UF_ERR_PARAM);
  EXPECT_EQ(_openPtnInfo(&info, nullptr), QX_UF_ERR_PARAM);
  EXPECT_EQ(_closePtnInfo(nullptr), QX_UF_ERR_PARAM);
  EXPECT_EQ(_getPtnVer(nullptr, &version, &version), QX_UF_ERR_PARAM);
  EXPECT_EQ(_getPtnVer(path_.u16string().c_str(), nullptr, &version), QX_UF_ERR_PARAM);
  EXPECT_EQ(_getPtnVer(path_.u16string().c_str(), &version, nullptr), QX_UF_ERR_PARAM);
  for (const char* name : {"pPtnInfo", "cpszPtnPath", "ui32FromVer", "ui32ToVer"}) {
    EXPECT_TRUE(log.has(std::string("The parameter '") + name + "' should not be NULL, please check", QXUF_LOG_FATAL))
        << name;
  }
}

class MarzelPtnFolderTest : public ::testing::Test {
 protected:
  TempDir dir_;
  // folder_ is the folder that is searched or purged; outside_ holds files that must stay out of
  // reach, even through a link. Both are made inside dir_, which therefore has to be declared
  // first.
  fs::path folder_ = dir_.folder("patterns");
  fs::path outside_ = dir_.folder("outside");
};

// Every family in one folder: each search finds its own newest file and
// passes over the other families and every unusable file.
TEST_F(MarzelPtnFolderTest, NewestFileOfEachFamily) {
  FileList files;
  std::vector<std::string> prefixes;
  for (const MarzelPtnPrefix& pair : MarzelPtnPrefixTable) {
    prefixes.push_back(narrow(pair.full));
    prefixes.push_back(narrow(pair.delta));
  }
  // Each prefix gets ten entries in the folder and one file outside. The unusable ones have
  // numbers above 125 in their names, so a search that took one of them would not end at the
  // expected file.
  for (const std::string& p : prefixes) {
    std::string upper = p;
    std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
    files.push_back({folder_ / (p + "00000120.ptn"), ptnSpec(0, 120)});
    // To-version 125 is shared with the next file; the lower from-version decides, 2 before 5.
    files.push_back({folder_ / (p + "00000125.ptn"), ptnSpec(5, 125)});
    files.push_back({folder_ / (p + "00000125-ptn"), ptnSpec(2, 125)});   // the newest
    // By its header alone, 0 to 125, this file would beat the one above, so the check of name
    // against header has to reject it.
    files.push_back({folder_ / (p + "00000126.ptn"), ptnSpec(0, 125)});   // name and header differ
    files.push_back({folder_ / (p + "00000140.PTN"), ptnSpec(0, 140)});   // invalid name
    files.push_back({folder_ / (p + "0000150.ptn"), ptnSpec(0, 150)});    // seven digits
    files.push_back({folder_ / (upper + "00000170.ptn"), ptnSpec(0, 170)});
    files.push_back({outside_ / (p + "00000160.ptn"), ptnSpec(0, 160)});
    qxuf_test::writeFileBytes(folder_ / (p + "00000130.ptn"), std::string(200, 'x'));  // not a pattern file
    fs::create_directory(folder_ / (p + "00000180.ptn"));
    // The link is made before its target is written, which a symbolic link allows. If it were
    // followed, version 160 would win.
    fs::create_symlink(outside_ / (p + "00000160.ptn"), folder_ / (p + "00000160.ptn"));
  }
  qxuf_test::writeMarzelPtnFiles(files);
  for (const std::string& p : prefixes) {
    SCOPED_TRACE(p);
    LogCapture log;
    Latest latest = findLatest(folder_, wide(p));
    EXPECT_EQ(narrow(latest.path), (folder_ / (p + "00000125-ptn")).string());
    EXPECT_EQ(latest.from, 2u);
    EXPECT_EQ(latest.to, 125u);
    // Eight of the ten entries: 120, both 125, 126, 130, 140, 150 and the upper-case 170; the
    // folder 180 and the link 160 are left out. The walk thus matches the family without regard to
    // case, and the stricter name rule refuses 140, 150 and 170 later.
    EXPECT_EQ(latest.offered, 8) << "regular files of the family only: no folder, no link";
    EXPECT_TRUE(log.has("Versions do not matched. (name: " + p + "00000126.ptn) (header: 00000125)", QXUF_LOG_ERROR));
    EXPECT_TRUE(log.has("Invalid pattern file name. (" + p + "00000140.PTN)", QXUF_LOG_WARN));
    EXPECT_TRUE(log.has("Failed to get version. (" + (folder_ / (p + "00000130.ptn")).string() + ")", QXUF_LOG_ERROR));
    EXPECT_FALSE(log.contains("00000160")) << "the link is never offered";
  }
}

// One folder per case: its files (name, from- and to-version in the header)
// and the file the search must pick ("" for none).
TEST_F(MarzelPtnFolderTest, SelectionTable) {
  struct File {
    std::string name;
    uint32_t from, to;
  };
  struct Case {
    std::string prefix;
    std::vector<File> files;
    std::string newest;
    uint32_t from, to;
  };
  // The higher to-version wins, and between equals the lower from-version. So dcwp 104 to 105
  // beats 90 to 104, though the latter spans more, while dndp 5 to 7 beats 6 to 7. A file whose
  // name and header disagree drops out: fup00000125.ptn with header 124 leaves the win to 100.
  const std::vector<Case> cases = {
      {"fup", {{"fup00000120.ptn", 0, 120}, {"fup00000125.ptn", 0, 125}}, "fup00000125.ptn", 0, 125},
      {"fup", {{"fup00000125.ptn", 3, 125}, {"fup00000125_ptn", 0, 125}}, "fup00000125_ptn", 0, 125},
      {"fup", {{"FUP00000125.ptn", 0, 125}, {"fup00000125.PTN", 0, 125}, {"fup0000125.ptn", 0, 125}}, "", 0, 0},
      {"fup", {{"fup00000125.ptn", 0, 124}, {"fup00000100.ptn", 0, 100}}, "fup00000100.ptn", 0, 100},
      {"dup", {{"dup00000103.ptn", 101, 103}, {"dup00000105.ptn", 104, 105}, {"fup00000200.ptn", 0, 200}},
       "dup00000105.ptn", 104, 105},
      {"dcwp", {{"dcwp00000105.ptn", 104, 105}, {"dcwp00000105.ptx", 0, 107}, {"dcwp00000104.ptn", 90, 104}},
       "dcwp00000105.ptn", 104, 105},
      {"fcwp", {{"fcwp12345678.ptn", 0, 12345678}, {"fcwp99999999.ptn", 0, 99999999}}, "fcwp99999999.ptn", 0,
       99999999},
      {"fndp", {{"fndp00000001.ptn", 0, 1}, {"fndp00000002.ptn", 0, 2}, {"dndp00000003.ptn", 2, 3}},
       "fndp00000002.ptn", 0, 2},
      {"dndp", {{"dndp00000007.ptn", 5, 7}, {"dndp00000007-ptn", 6, 7}, {"dndp00000006.ptn", 1, 6}},
       "dndp00000007.ptn", 5, 7},
      {"fup", {}, "", 0, 0},
  };
  FileList files;
  for (size_t i = 0; i < cases.size(); ++i) {
    fs::path folder = dir_.folder("case" + std::to_string(i));
    for (const File& file : cases[i].files) files.push_back({folder / file.name, ptnSpec(file.from, file.to)});
  }
  qxuf_test::writeMarzelPtnFiles(files);
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    fs::path folder = dir_.path() / ("case" + std::to_string(i));
    Latest latest = findLatest(folder, wide(c.prefix));
    EXPECT_EQ(narrow(latest.path), c.newest.empty() ? "" : (folder / c.newest).string()) << "case " << i;
    EXPECT_EQ(latest.from, c.from) << "case " << i;
    EXPECT_EQ(latest.to, c.to) << "case " << i;
  }
}

TEST_F(MarzelPtnFolderTest, FilesEqualInVersionsGoByNameOrder) {
  // The same versions under names that differ only in the separator, made
  // in an order unlike the names' order.
  const std::string separators = "~m_.-0Z";
  FileList files;
  for (char separator : separators) {
    files.push_back({folder_ / ("fup00000200" + std::string(1, separator) + "ptn"), ptnSpec(0, 200)});
  }
  files.push_back({folder_ / "fup00000200!ptn", ptnSpec(1, 200)});  // first by name, but a higher from-version
  files.push_back({folder_ / "fup00000000.ptn", ptnSpec(0, 0)});   // to-version 0 is never taken
  qxuf_test::writeMarzelPtnFiles(files);
  Latest latest = findLatest(folder_, u"fup");
  // By character code the separators run ! - . 0 Z _ m ~, so among the files from 0 to 200 the
  // name with "-" comes first. The name only breaks a tie: the one with "!" sorts before it but
  // loses through its from-version 1.
  EXPECT_EQ(narrow(latest.path), (folder_ / "fup00000200-ptn").string());
  EXPECT_EQ(latest.from, 0u);
  EXPECT_EQ(latest.to, 200u);

  // Alone in the folder, the file of version 0 is offered and still not taken: a context with
  // to-version 0 means nothing was found.
  fs::remove_all(folder_);
  fs::create_directory(folder_);
  qxuf_test::writeMarzelPtn(folder_ / "fup00000000.ptn", ptnSpec(0, 0));
  latest = findLatest(folder_, u"fup");
  EXPECT_EQ(latest.offered, 1);
  EXPECT_EQ(latest.path, u"");
  EXPECT_EQ(latest.to, 0u);
}

// The whole path of the newest file is kept, however long: a path cut short
// would name no file.
TEST_F(MarzelPtnFolderTest, KeepsTheWholePathOfALongFolder) {
  fs::path deep = folder_;
  while (deep.string().size() < 1500) deep /= std::string(200, 'd');
  // The path is built from parts of 200 letters, since one name may hold at most 255 bytes on
  // common Linux file systems; only the whole path is long.
  fs::create_directories(deep);
  qxuf_test::writeMarzelPtnFiles({{deep / "fcwp00000125.ptn", ptnSpec(0, 125)},
                                  {folder_ / "fcwp00000300.ptn", ptnSpec(0, 300)}});
  Latest latest = findLatest(deep, u"fcwp");
  ASSERT_EQ(narrow(latest.path), (deep / "fcwp00000125.ptn").string());
  // Makes sure the path really is longer than a buffer of 1024 characters could hold with its
  // terminator.
  ASSERT_GT(latest.path.size(), 1023u);
  uint32_t from = 1, to = 0;
  EXPECT_EQ(_getPtnVer(latest.path.c_str(), &from, &to), QX_UF_OK) << "the path names the file";
  EXPECT_EQ(to, 125u);

  // A newer file with a shorter path replaces it, and nothing of the longer
  // one is left behind the terminator.
  std::vector<QX_WCHAR> buffer(QX_UF_MARZEL_PATH_CHARS, 0);
  MarzelLatestPtnCtx context = {buffer.data(), u"fcwp", 0, 0};
  std::u16string longPath = latest.path, shortPath = (folder_ / "fcwp00000300.ptn").u16string();
  // The callback is called directly here, twice with the same context. The first call leaves 125
  // and the long path; the second finds 300 greater and overwrites both.
  _getLastFileNameCallback(longPath.c_str(), deep.u16string().c_str(), u"fcwp00000125.ptn", &context);
  _getLastFileNameCallback(shortPath.c_str(), folder_.u16string().c_str(), u"fcwp00000300.ptn", &context);
  EXPECT_EQ(std::u16string(buffer.data()), shortPath);
  EXPECT_TRUE(std::all_of(buffer.begin() + shortPath.size(), buffer.end(), [](QX_WCHAR c) { return c == 0; }));
  EXPECT_EQ(context.ui32ToVer, 300u);
}

TEST_F(MarzelPtnFolderTest, PurgeDeletesOnlyOlderFilesOfTheFamily) {
  // To be deleted below, a file needs a valid name, a header that agrees with it and a version
  // under the bound of 125. That holds for 120 and 123 alone. 125 itself stays, and
  // fup00000101.ptn stays because its header says 100.
  FileList files = {
      {folder_ / "fup00000120.ptn", ptnSpec(0, 120)},  {folder_ / "fup00000123_ptn", ptnSpec(0, 123)},
      {folder_ / "fup00000125.ptn", ptnSpec(0, 125)},  {folder_ / "fup00000130.ptn", ptnSpec(0, 130)},
      {folder_ / "FUP00000100.ptn", ptnSpec(0, 100)},  {folder_ / "fup00000100.PTN", ptnSpec(0, 100)},
      {folder_ / "fup0000100.ptn", ptnSpec(0, 100)},   {folder_ / "fup00000101.ptn", ptnSpec(0, 100)},
      {folder_ / "dup00000100.ptn", ptnSpec(99, 100)}, {folder_ / "fcwp00000100.ptn", ptnSpec(0, 100)},
      {outside_ / "fup00000103.ptn", ptnSpec(0, 103)},
  };
  qxuf_test::writeMarzelPtnFiles(files);
  qxuf_test::writeFileBytes(folder_ / "fup00000102.ptn", "not a pattern file");
  fs::create_symlink(outside_ / "fup00000103.ptn", folder_ / "fup00000103.ptn");

  Latest latest = findLatest(folder_, u"fup");
  EXPECT_EQ(narrow(latest.path), (folder_ / "fup00000130.ptn").string());
  LogCapture log;
  // Returns the number of files offered, not the two deleted. Nine regular files match fup in
  // either case: 120, 123, 125, 130, 101, 102 and the three misnamed ones of version 100.
  EXPECT_EQ(qx_uf_purgeOldMarzelPtn(folder_.u16string().c_str(), u"fup", 125), 9) << "no link is offered";
  std::vector<std::string> kept = {
      "FUP00000100.ptn", "dup00000100.ptn", "fcwp00000100.ptn", "fup00000100.PTN", "fup0000100.ptn",
      "fup00000101.ptn", "fup00000102.ptn", "fup00000103.ptn", "fup00000125.ptn", "fup00000130.ptn",
  };
  std::sort(kept.begin(), kept.end());
  EXPECT_EQ(qxuf_test::folderEntries(folder_), kept);
  EXPECT_TRUE(fs::exists(outside_ / "fup00000103.ptn")) << "nothing behind a link is touched";
  EXPECT_TRUE(log.has("Deleted pattern file: " + (folder_ / "fup00000120.ptn").string(), QXUF_LOG_INFO));
  EXPECT_TRUE(log.has("Deleted pattern file: " + (folder_ / "fup00000123_ptn").string(), QXUF_LOG_INFO));
  // The purge reports files it passes over at debug level, indented by three spaces; the search
  // reports the same name and version faults as warnings or errors.
  EXPECT_TRUE(log.has("   Not an old pattern. (" + (folder_ / "fup00000125.ptn").string() + ")", QXUF_LOG_DEBUG));
  EXPECT_TRUE(log.has("   Invalid pattern file name. (FUP00000100.ptn)", QXUF_LOG_DEBUG));
  EXPECT_TRUE(log.has("   Versions do not matched. (name: fup00000101.ptn) (header: 00000100)", QXUF_LOG_DEBUG));
  EXPECT_TRUE(
      log.has("   Failed to get version. (" + (folder_ / "fup00000102.ptn").string() + ")", QXUF_LOG_DEBUG));

  EXPECT_EQ(qx_uf_purgeOldMarzelPtn(folder_.u16string().c_str(), u"dup", 101), 1);
  EXPECT_FALSE(fs::exists(folder_ / "dup00000100.ptn"));
}

// The purge context may carry an open folder. With one, the file is deleted by its name relative
// to that folder; without one, by its full path. Passing a folder other than the one in the path
// shows which of the two is used.
TEST_F(MarzelPtnFolderTest, PurgeCallbackDeletesRelativeToItsFolder) {
  qxuf_test::writeMarzelPtn(folder_ / "dndp00000010.ptn", ptnSpec(0, 10));
  std::u16string full = (folder_ / "dndp00000010.ptn").u16string();
  int error = 0;
  PLAT_FOLDER_FILES* other = plat_folderFilesOpen(outside_.c_str(), &error);
  ASSERT_NE(other, nullptr);
  // Bound 11 lets version 10 through as old, so both calls reach the deletion.
  MarzelPurgeCtx purge = {11, u"dndp", other};
  LogCapture log;
  // The folder it lists is not the one of the path: the name is not there.
  _purgeOldPtnCallback(full.c_str(), folder_.u16string().c_str(), u"dndp00000010.ptn", &purge);
  plat_folderFilesClose(other);
  EXPECT_TRUE(fs::exists(folder_ / "dndp00000010.ptn"));
  EXPECT_TRUE(log.has("Fail to delete pattern file: " + narrow(full), QXUF_LOG_ERROR));
  purge.pFolder = nullptr;  // by the full path
  _purgeOldPtnCallback(full.c_str(), folder_.u16string().c_str(), u"dndp00000010.ptn", &purge);
  EXPECT_FALSE(fs::exists(folder_ / "dndp00000010.ptn"));
}

TEST_F(MarzelPtnFolderTest, ArgumentsAndUnlistableFolders) {
  LogCapture log;
  std::vector<QX_WCHAR> buffer(QX_UF_MARZEL_PATH_CHARS, 0);
  MarzelLatestPtnCtx latest = {buffer.data(), u"fup", 0, 0};
  MarzelPurgeCtx purge = {1, u"fup", nullptr};
  const char16_t* full = u"/x/fup00000001.ptn";
  // Each call passes one null, and the four calls together cover each parameter name once.
  _getLastFileNameCallback(nullptr, u"/x", u"fup00000001.ptn", &latest);
  _getLastFileNameCallback(full, nullptr, u"fup00000001.ptn", &latest);
  _purgeOldPtnCallback(full, u"/x", nullptr, &purge);
  _purgeOldPtnCallback(full, u"/x", u"fup00000001.ptn", nullptr);
  for (const char* name : {"cpszFull", "cpszPath", "cpszName", "pvParam"}) {
    EXPECT_TRUE(log.has(std::string("The parameter '") + name + "' should not be NULL, please check", QXUF_LOG_FATAL))
        << name;
  }
  EXPECT_EQ(buffer[0], 0);
  EXPECT_EQ(qx_uf_findLatestMarzelPtn(nullptr, &latest), QX_UF_ERR_PARAM);
  EXPECT_EQ(qx_uf_findLatestMarzelPtn(u"/x", nullptr), QX_UF_ERR_PARAM);
  // A context that is there but has no buffer for the path is refused like a null one.
  MarzelLatestPtnCtx noBuffer = {nullptr, u"fup", 0, 0};
  EXPECT_EQ(qx_uf_findLatestMarzelPtn(u"/x", &noBuffer), QX_UF_ERR_PARAM);
  EXPECT_EQ(qx_uf_purgeOldMarzelPtn(u"/x", nullptr, 1), QX_UF_ERR_PARAM);

  log.clear();
  std::u16string missing = (dir_.path() / "missing").u16string();
  // A folder that cannot be listed counts as 0 files, the same result as an empty one; the
  // difference shows in the log, with errno 2 (ENOENT).
  EXPECT_EQ(qx_uf_findLatestMarzelPtn(missing.c_str(), &latest), 0);
  EXPECT_TRUE(log.has("Cannot list pattern folder '" + narrow(missing) + "' (err:2)", QXUF_LOG_ERROR));
  EXPECT_EQ(qx_uf_purgeOldMarzelPtn(missing.c_str(), u"fup", 1), 0);
}

}  // namespace
