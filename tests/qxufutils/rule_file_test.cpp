// Rule files: reading line by line across the reader's buffers, the refusals
// of damaged files, per-file ciphers, and the newest-N search and purge of a
// folder. Files come from two writers that share nothing with the library:
// the C++ writer (liblzma's alone encoder, OpenSSL EVP DES-ECB) and the
// Python writer (Python's lzma and python3-cryptography, or the xz and openssl
// command lines); the expected lines come from a plain split of the text.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "qxufutils/qxuf_rule_file.h"
#include "qxufutils/qxuf_rule_folder.h"
#include "qxufutils/rule_file_fixture.h"
#include "support/log_capture.h"
#include "support/rule_file_writer.h"
#include "support/temp_dir.h"
#include "support/test_util.h"

namespace {

namespace fs = std::filesystem;
using rule_file_writer::Options;
using rule_file_test::expectedLines;
using rule_file_test::Line;
using rule_file_test::mixedText;
using rule_file_test::readLines;
using rule_file_test::RuleFile;
using rule_file_test::wide;

// Opens, reads all lines and closes `path`.
std::vector<Line> readFile(const fs::path& path) {
  // A refused open comes back as a single line holding the code and "open", so a caller's
  // comparison fails with a readable value and no null file is read.
  QXUF_PTN_FILE* file = nullptr;
  int32_t result = qxuf_openPatternFile(wide(path).c_str(), &file);
  EXPECT_EQ(result, 0) << path;
  if (result != 0) return {{result, "open"}};
  std::vector<Line> lines = readLines(file);
  EXPECT_EQ(qxuf_closePatternFile(&file), 0);
  EXPECT_EQ(file, nullptr);
  return lines;
}

// Writes rule files with the Python writer: each job is (tool, path, text, version).
struct PythonJob {
  // Selects how the Python side builds the file; it is passed through unchanged as the tool
  // argument of rule_file.write.
  std::string tool;  // "python" or "cli"
  fs::path path;
  std::string text;
  QXUF_PTN_VERSION version;
};

// Each job becomes one tab-separated line of six fields, which the script splits again, so a path
// must hold no tab or line feed. The text itself goes into a file of its own, because it may
// contain both. These helper files stay in the folder after the call.
void writeWithPython(const TempDir& dir, const std::vector<PythonJob>& jobs) {
  std::ofstream list(dir.pathOf("jobs.txt"));
  for (size_t i = 0; i < jobs.size(); ++i) {
    std::string textPath = dir.pathOf("text" + std::to_string(i) + ".txt");
    // Binary mode keeps CR and LF bytes as they are on platforms that translate line ends. The
    // temporary stream closes at the end of the statement, so the text is on disk before the
    // script runs.
    std::ofstream(textPath, std::ios::binary) << jobs[i].text;
    list << jobs[i].tool << '\t' << jobs[i].path.string() << '\t' << textPath << '\t'
         << jobs[i].version.engine << '\t' << jobs[i].version.minor << '\t'
         << jobs[i].version.patch << '\n';
  }
  // The stream buffers its output; without this close the script could read an incomplete job
  // list.
  list.close();
  qxuf_test::runPython(R"PY(
import format_keys, rule_file
key = format_keys.load(sys.argv[1])["RULE_FILE_DES_KEY"]
for job in open(sys.argv[2]):
    tool, path, text, engine, minor, patch = job.rstrip("\n").split("\t")
    rule_file.write(path, open(text, "rb").read(), (int(engine), int(minor), int(patch)), key, tool)
)PY",
                       std::string("'") + QXUF_FORMAT_KEYS_PATH + "' '" + dir.pathOf("jobs.txt") +
                           "'");
}

// One text goes through three writers and must read back as the same lines, so an error shared by
// the reader and one writer would still show up against the others.
TEST_F(RuleFile, EveryWriterReadsBack) {
  const std::string text = mixedText(7, 600);
  fs::path cpp = write("CtxCpp.ptn", text);
  writeWithPython(dir_, {{"python", dir_.path() / "CtxPython.ptn", text, {3, 1, 2}},
                         {"cli", dir_.path() / "CtxCli.ptn", text, {3, 1, 3}}});
  const std::vector<Line> expected = expectedLines(text);
  // The 600 generated lines and the last one without a line feed make 601. The check guards
  // against a text that is too short to mean anything.
  ASSERT_GT(expected.size(), 600u);
  EXPECT_EQ(readFile(cpp), expected);
  EXPECT_EQ(readFile(dir_.path() / "CtxPython.ptn"), expected);
  EXPECT_EQ(readFile(dir_.path() / "CtxCli.ptn"), expected);
}

// Texts whose lines meet the 16384-byte buffers and the 10240-byte line in
// every way that decides a line's end.
struct BoundaryCase {
  // Also the test's name suffix, so it must be unique and made of characters that gtest allows in
  // names.
  const char* name;
  std::string text;
};

// gtest prints a parameter through this overload, which keeps texts of many kilobytes out of the
// test output.
void PrintTo(const BoundaryCase& c, std::ostream* os) { *os << c.name; }

std::string filled(size_t length, char c = 'x') { return std::string(length, c); }

// RuleFile is a plain fixture, so the parameter access is added through WithParamInterface, not
// TestWithParam.
class RuleFileBoundaries : public RuleFile, public ::testing::WithParamInterface<BoundaryCase> {};

TEST_P(RuleFileBoundaries, LinesComeBackWhole) {
  const std::string& text = GetParam().text;
  std::vector<Line> lines = readFile(write("CtxBoundary.ptn", text));
  EXPECT_EQ(lines, expectedLines(text));
}

// The case lengths are computed from this constant, so the line ends stay on the buffer edges if
// the buffer size changes. The lengths around 10239 are literal and follow the line capacity.
constexpr size_t kBuffer = QXUF_PTN_BUFFER_SIZE;

// In CrEndsBuffer, 100 + 1 + 16282 = 16383 bytes precede the CR, which is byte 16384, and its LF
// opens the next buffer. In the FullLine cases, 6143 + 1 + 10239 = 16383 does the same after a
// line that just fits. FullLineCrThenCrLf drops only the CR next to the LF: 10239 bytes and one CR
// remain, 10240 in all, so it comes as a cut piece of 10239 and a line holding just the CR.
// LineOverThreeBuffers gives four cut pieces and a rest of 49152 - 40956 = 8196 bytes.
INSTANTIATE_TEST_SUITE_P(
    Cases, RuleFileBoundaries,
    ::testing::Values(
        // CR as the last byte of a buffer, its LF the first of the next.
        BoundaryCase{"CrEndsBuffer", filled(100) + "\n" + filled(kBuffer - 102) + "\r\n" +
                                         "next line\r\n"},
        BoundaryCase{"LfEndsBuffer", filled(kBuffer - 1) + "\n" + "second\n"},
        BoundaryCase{"LfStartsBuffer", filled(kBuffer) + "\n" + "second\n"},
        BoundaryCase{"LineOverThreeBuffers", filled(200) + "\n" + filled(3 * kBuffer, 'y') +
                                                 "\r\n" + "tail"},
        BoundaryCase{"Line15000", filled(15000) + "\n" + "after\n"},
        BoundaryCase{"LineOf10239", filled(10239) + "\r\n" + filled(10240) + "\n"},
        // A line of 10239 bytes whose CR ends a buffer and whose LF begins the next.
        BoundaryCase{"FullLineCrEndsBuffer", filled(kBuffer - 10241) + "\n" + filled(10239) +
                                                 "\r\n" + "after\n"},
        // The same CR followed by more of the line, and as the text's last byte.
        BoundaryCase{"FullLineCrInsideLine", filled(kBuffer - 10241) + "\n" + filled(10239) +
                                                 "\rmore\n" + "after"},
        BoundaryCase{"FullLineCrEndsText", filled(kBuffer - 10241) + "\n" + filled(10239) + "\r"},
        BoundaryCase{"FullLineCrThenCrLf", filled(kBuffer - 10241) + "\n" + filled(10239) +
                                               "\r\r\n" + "after\n"},
        BoundaryCase{"ExactBuffersWithLf", filled(kBuffer - 1) + "\n" + filled(kBuffer - 1) + "\n"},
        BoundaryCase{"ExactBufferShortLastLine", filled(kBuffer - 5) + "\n" + "abcd"},
        BoundaryCase{"ExactBuffersWithoutLf", filled(kBuffer - 1) + "\n" + filled(kBuffer, 'z')},
        BoundaryCase{"EmptyLines", "\n\r\n\n" + std::string("a") + "\n\n"},
        BoundaryCase{"LastLineWithoutLf", "one\r\ntwo"},
        BoundaryCase{"LastLineEndsInCr", "one\ntwo\r"},
        BoundaryCase{"EmptyText", ""}),
    [](const ::testing::TestParamInfo<BoundaryCase>& info) { return info.param.name; });

// The code -6 marks a piece whose line goes on in the next read, and 0 marks its final piece:
// 15000 - 10239 = 4761 bytes. A caller must join the pieces to get the line.
TEST_F(RuleFile, LongLineComesInTwoParts) {
  QXUF_PTN_FILE* file = nullptr;
  ASSERT_EQ(qxuf_openPatternFile(wide(write("CtxLong.ptn", filled(15000) + "\n")).c_str(), &file),
            0);
  std::vector<char> line(QXUF_PTN_LINE_CAPACITY);
  uint64_t length = 0;
  EXPECT_EQ(qxuf_readlinePatternFile(file, line.data(), &length), -6);
  EXPECT_EQ(length, 10239u);
  EXPECT_EQ(qxuf_readlinePatternFile(file, line.data(), &length), 0);
  EXPECT_EQ(length, 4761u);
  // The length output is optional; a null pointer is accepted and the end is still reported as 2.
  EXPECT_EQ(qxuf_readlinePatternFile(file, line.data(), nullptr), 2);
  EXPECT_EQ(qxuf_closePatternFile(&file), 0);
}

TEST_F(RuleFile, LargeBodyAcrossManyInputChunks) {
  // Random text compresses poorly, so the body spans many 16384-byte input
  // chunks, with the last one short.
  const std::string text = mixedText(99, 6000);
  Options options;
  options.lzmaPreset = 1;
  EXPECT_EQ(readFile(write("CtxLarge.ptn", text, options)), expectedLines(text));
}

// Files that open but fail while their body is decoded.
TEST_F(RuleFile, BodyFailuresEndTheReading) {
  const std::string text = mixedText(3, 400);
  LogCapture log;
  struct Case {
    const char* name;
    Options options;
    int32_t code;
    const char* message;
  };
  // Deciphering with another key still yields whole blocks, so nothing is noticed until the
  // decoder rejects the bytes with -9.
  Options wrongKey;
  wrongKey.key = {1, 2, 3, 4, 5, 6, 7, 8};
  // DES works on blocks of 8 bytes, so a body short by 3 bytes ends in a partial block and fails
  // as -7 in deciphering, before the decoder sees that block.
  Options oddLength;
  oddLength.cutEnciphered = 3;
  // Here the cut is in the compressed stream, not in the enciphered bytes, so the failure is the
  // decoder's -9 and not the block check's -7.
  Options cutStream;
  cutStream.cutCompressed = 40;
  const Case cases[] = {
      {"wrong key", wrongKey, -9, nullptr},
      {"not whole blocks", oddLength, -7, "Decrypt PtnFile for size ("},
      {"stream cut before its end mark", cutStream, -9, nullptr},
  };
  for (const Case& c : cases) {
    // Two cases expect the same -9 message; without clearing, the first one's log entry would
    // satisfy the later one.
    log.clear();
    // readFile expects the open to succeed, which pins these failures to the reading. Lines
    // decoded before the damage may precede the failure, so only the last status is compared.
    std::vector<Line> lines = readFile(write("CtxBad.ptn", text, c.options));
    ASSERT_FALSE(lines.empty()) << c.name;
    EXPECT_EQ(lines.back().status, c.code) << c.name;
    EXPECT_TRUE(log.contains("Read ptnfile failed! ErrCode: " + std::to_string(c.code))) << c.name;
    if (c.message != nullptr) {
      EXPECT_TRUE(log.contains(c.message)) << c.name;
    }
  }
}

// Files that the open refuses, with the code and the message.
TEST_F(RuleFile, OpenRefusals) {
  LogCapture log;
  struct Case {
    const char* name;
    Options options;
    int32_t code;
    const char* message;
  };
  // The LZMA properties byte is lc + 9 * (lp + 5 * pb). Its greatest value is 8 + 9 * (4 + 5 * 4)
  // = 224, so 225 is the first that encodes nothing.
  Options badProperties;
  badProperties.properties = 225;
  Options wideLiterals;
  wideLiterals.properties = 4 + 9 * 1;  // lc 4, lp 1: more than the decoder takes
  // Almost 4 GiB. The properties are valid here, so the decoder refuses for memory, with ErrCode 2
  // where the bad properties give 4.
  Options hugeDictionary;
  hugeDictionary.dictionary = 0xFFFFFFFFu;
  // A body of no bytes differs from an empty text: the compressed form of an empty text opens and
  // yields no lines, as the EmptyText case shows, while this file is refused by the open with 2,
  // the code that otherwise marks the end of reading.
  Options empty;
  empty.emptyBody = true;
  Options damaged;
  damaged.damageBody = true;
  Options noBody;
  noBody.noBody = true;
  const Case cases[] = {
      {"properties byte 225", badProperties, -8, "Alloc Decompress handle failed! ErrCode: 4"},
      {"lc + lp above 4", wideLiterals, -8, "Alloc Decompress handle failed! ErrCode: 4"},
      {"dictionary over the memory limit", hugeDictionary, -8,
       "Alloc Decompress handle failed! ErrCode: 2"},
      {"empty body", empty, 2, "Read binfile EOF! ErrCode: 2"},
      {"damaged body", damaged, -2, "Seek binfile failed! ErrCode: -2"},
      {"no body section", noBody, -1, "Seek binfile failed! ErrCode: -1"},
  };
  for (const Case& c : cases) {
    log.clear();
    fs::path path = write("CtxRefused.ptn", "rule\n", c.options);
    // Starts as a non-null value that is no real file, so the null check below proves that a
    // failed open clears the handle itself.
    QXUF_PTN_FILE* file = reinterpret_cast<QXUF_PTN_FILE*>(1);
    EXPECT_EQ(qxuf_openPatternFile(wide(path).c_str(), &file), c.code) << c.name;
    EXPECT_EQ(file, nullptr) << c.name;
    EXPECT_TRUE(log.has(c.message, 2)) << c.name;
  }
}

// The limit applies to the dictionary size the header declares, not to what the text needs: the
// few bytes of "rule" are refused because 1 GiB is above 256 MiB.
TEST_F(RuleFile, DictionaryOverTheMemoryLimitIsNamed) {
  LogCapture log;
  Options options;
  options.dictionary = 0x40000000u;  // 1 GiB
  QXUF_PTN_FILE* file = nullptr;
  EXPECT_EQ(qxuf_openPatternFile(wide(write("CtxHuge.ptn", "rule\n", options)).c_str(), &file),
            -8);
  EXPECT_TRUE(log.has("The dictionary (1073741824 bytes) of the rule file exceeds the decoder's "
                      "memory limit (268435456 bytes)",
                      2));
  // A dictionary below the decoder's least (4096 bytes) is taken as that least.
  options.dictionary = 1;
  // The declared size of 1 must not reach the decoder as it stands; the two lines read back whole.
  EXPECT_EQ(readFile(write("CtxTiny.ptn", "rule\nsecond\n", options)),
            expectedLines("rule\nsecond\n"));
}

TEST_F(RuleFile, ArgumentRefusals) {
  LogCapture log;
  QXUF_PTN_FILE* file = nullptr;
  // The path doesn't exist either, so getting -2 and not -1 shows that the null output is checked
  // before the file is opened.
  EXPECT_EQ(qxuf_openPatternFile(u"/nonexistent/CtxX.ptn", nullptr), -2);
  EXPECT_TRUE(log.has("PtnFileInfo is NULL! Please check.", 0));
  EXPECT_EQ(qxuf_openPatternFile(u"/nonexistent/CtxX.ptn", &file), -1);
  EXPECT_TRUE(log.has("Open binfile failed! ErrCode: -1", 2));
  char line[QXUF_PTN_LINE_CAPACITY];
  EXPECT_EQ(qxuf_readlinePatternFile(nullptr, line, nullptr), -2);
  EXPECT_EQ(qxuf_closePatternFile(nullptr), -2);
  // The failed open left the handle null, and closing a null handle is an error here, so a second
  // close of the same variable also returns -2.
  EXPECT_EQ(qxuf_closePatternFile(&file), -2);
}

TEST_F(RuleFile, EachOpenFileHasItsOwnCipher) {
  // Closing one file must not take the cipher of another that is still open.
  const std::string first = mixedText(11, 300), second = mixedText(12, 300);
  // Both files are open at once, and the first is closed before the second is read. If they shared
  // cipher state, the lines of b would come out wrong or fail.
  QXUF_PTN_FILE* a = nullptr;
  QXUF_PTN_FILE* b = nullptr;
  ASSERT_EQ(qxuf_openPatternFile(wide(write("CtxA.ptn", first)).c_str(), &a), 0);
  ASSERT_EQ(qxuf_openPatternFile(wide(write("CtxB.ptn", second)).c_str(), &b), 0);
  EXPECT_EQ(qxuf_closePatternFile(&a), 0);
  EXPECT_EQ(readLines(b), expectedLines(second));
  EXPECT_EQ(qxuf_closePatternFile(&b), 0);
}

// Versions compare by engine, then minor, then patch, and as numbers: patch 9 is below patch 10,
// although as text "9" would sort after "10".
TEST(RuleFileVersion, OrderAndHeader) {
  const QXUF_PTN_VERSION older{3, 1, 20}, newer{3, 2, 1}, same{3, 1, 20};
  EXPECT_LT(qxuf_comparePtnVersion(older, newer), 0);
  EXPECT_GT(qxuf_comparePtnVersion(newer, older), 0);
  EXPECT_EQ(qxuf_comparePtnVersion(older, same), 0);
  EXPECT_LT(qxuf_comparePtnVersion({3, 1, 9}, {3, 1, 10}), 0);
  EXPECT_LT(qxuf_comparePtnVersion({0, 0, 0}, {3, 0, 0}), 0);   // an empty slot is oldest
  EXPECT_GT(qxuf_comparePtnVersion({4, 0, 0}, {3, 99, 0}), 0);  // other engines by engine
  // Three 32-bit fields, least significant byte first: 10 01 00 00 is 0x110, and 39 30 00 00 is
  // 0x3039 = 12345.
  const uint8_t header[12] = {3, 0, 0, 0, 0x10, 0x01, 0, 0, 0x39, 0x30, 0, 0};
  QXUF_PTN_VERSION version = qxuf_ptnVersionOf(header);
  EXPECT_EQ(version.engine, 3u);
  EXPECT_EQ(version.minor, 0x110u);
  EXPECT_EQ(version.patch, 12345u);
}

// A pattern folder with rule files of several versions and files that must
// not count.
class RuleFolder : public RuleFile {
 protected:
  // One Options object is changed from write to write, so a value stays in force until it is set
  // again; the order of these lines matters. The files that must not count get minor version 9,
  // above the real ones, so one wrongly accepted as engine 3 would take the first place and show
  // up in the tests. Four files can rank: 3.2.1, 3.1.20, 3.1.10 and 3.1.5.
  void SetUp() override {
    Options v;
    v.minor = 1, v.patch = 10;
    write("Ctx_3.001.00010.ptn", "a\n", v);
    v.minor = 9, v.patch = 0;
    write("CtxCache.bin", "cache\n", v);   // never a rule file, whatever it holds
    write("UrlRules.ptn", "url\n", v);     // not "Ctx"
    v.engine = 2, v.minor = 9;
    write("CtxOldEngine.ptn", "old\n", v);
    // The version reads 3.9.0, which would be the newest, but the open refuses the damaged body
    // and the file is left out.
    v.engine = 3, v.damageBody = true;
    write("CtxDamaged.ptn", "bad\n", v);
    v.engine = 0, v.damageBody = false;
    write("CtxZero.ptn", "zero\n", v);
    // damageBody was set back to false above, so the empty body is this file's only peculiarity.
    v.engine = 3, v.minor = 1, v.patch = 5, v.emptyBody = true;
    write("ctxEmptyBody.ptn", "", v);      // lower-case prefix, empty body: still ranked
    writeWithPython(dir_, {{"python", dir_.path() / "Ctx_3.002.00001.ptn", "b\n", {3, 2, 1}},
                           {"cli", dir_.path() / "CTX_3.001.00020.ptn", "c\n", {3, 1, 20}}});
    folder_ = wide(dir_.path());
  }
  std::vector<std::string> ruleFiles() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir_.path())) {
      std::string name = entry.path().filename().string();
      // Leaves out the job list and text files that writeWithPython puts into the same folder.
      if (name.rfind("text", 0) != 0 && name != "jobs.txt") names.push_back(name);
    }
    // Directory order is unspecified, so the names are sorted by byte value. That puts "CTX_"
    // before "Ctx", and "CtxZero" before "Ctx_" because 'Z' is below '_'. Expected lists must be
    // written in this order.
    std::sort(names.begin(), names.end());
    return names;
  }
  // Kept as a member so that the pointers from c_str() stay valid through the calls.
  std::u16string folder_;
};

// The path belongs to the first slot, the newest version. Files that can't be used are logged and
// skipped; they don't make the search fail.
TEST_F(RuleFolder, NewestTwoNewestFirstWithPath) {
  LogCapture log;
  QXUF_PTN_VERSION versions[2];
  QX_WCHAR path[2048];
  ASSERT_EQ(qxuf_getNLatestPatchPatternInfo(folder_.c_str(), path, 2048, 2, versions), 0);
  EXPECT_EQ(qxuf_comparePtnVersion(versions[0], {3, 2, 1}), 0);
  EXPECT_EQ(qxuf_comparePtnVersion(versions[1], {3, 1, 20}), 0);
  EXPECT_EQ(std::u16string(path), wide(dir_.path() / "Ctx_3.002.00001.ptn"));
  EXPECT_TRUE(log.has("The engine version (2) of the pattern file (CtxOldEngine.ptn) isn't "
                      "supported in this QXUFE version. Ignore this pattern.",
                      4));
  EXPECT_TRUE(log.has("Open ptnfile failed! ErrCode: -2", 2));  // the damaged file
}

TEST_F(RuleFolder, AllVersionsAndEmptySlots) {
  QXUF_PTN_VERSION versions[6];
  // A caller that wants only versions passes a null path with size 0. Four files rank, so the last
  // two of the six slots stay at 0.0.0.
  ASSERT_EQ(qxuf_getNLatestPatchPatternInfo(folder_.c_str(), nullptr, 0, 6, versions), 0);
  const QXUF_PTN_VERSION expected[6] = {{3, 2, 1}, {3, 1, 20}, {3, 1, 10}, {3, 1, 5},
                                        {0, 0, 0}, {0, 0, 0}};
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(qxuf_comparePtnVersion(versions[i], expected[i]), 0) << i;
  }
}

TEST_F(RuleFolder, NewestPathMustFitWhole) {
  // The full path, never a cut one that would name another file.
  std::u16string expected = wide(dir_.path() / "Ctx_3.002.00001.ptn");
  QXUF_PTN_VERSION versions[1];
  // The size counts characters and includes the terminator, so length + 1 is the least that fits.
  // The '#' filling ensures that the terminator found afterwards was written by the call.
  std::vector<QX_WCHAR> path(expected.size() + 1, u'#');
  ASSERT_EQ(qxuf_getNLatestPatchPatternInfo(folder_.c_str(), path.data(), uint32_t(path.size()),
                                            1, versions), 0);
  EXPECT_EQ(std::u16string(path.data()), expected);
  // One character less gives -3 and an empty path, yet the versions are still filled in: a caller
  // may use them after this code, but not the path.
  EXPECT_EQ(qxuf_getNLatestPatchPatternInfo(folder_.c_str(), path.data(),
                                            uint32_t(expected.size()), 1, versions),
            -3);
  EXPECT_EQ(path[0], 0);
  EXPECT_EQ(qxuf_comparePtnVersion(versions[0], {3, 2, 1}), 0);
}

// The given version is itself kept; only lower ones are deleted. Files that the search would not
// rank stay whatever their version, such as CtxOldEngine.ptn with 2.9.0.
TEST_F(RuleFolder, PurgeKeepsFromTheGivenVersion) {
  LogCapture log;
  const QXUF_PTN_VERSION keepFrom{3, 1, 20};
  ASSERT_EQ(qxuf_purgePatternInDir(folder_.c_str(), &keepFrom), 0);
  const std::vector<std::string> left = {"CTX_3.001.00020.ptn", "CtxCache.bin", "CtxDamaged.ptn",
                                         "CtxOldEngine.ptn",    "CtxZero.ptn",  "Ctx_3.002.00001.ptn",
                                         "UrlRules.ptn"};
  EXPECT_EQ(ruleFiles(), left);  // 3.001.00010 and the empty-bodied 3.001.00005 went
  EXPECT_TRUE(log.has("Purge an old pattern file, Version: 3.001.00010", 4));
  EXPECT_TRUE(log.has("Purge an old pattern file, Version: 3.001.00005", 4));
  EXPECT_TRUE(log.has("The engine version of the pattern file (CtxZero.ptn) is zero! Ignore "
                      "this invalid pattern.",
                      2));
}

// No ranked file is below 0.0.0, so passing on an unfilled slot from the search deletes nothing. A
// null version is the opposite: it removes the four ranked files and leaves the five others, so a
// caller must not mix up the two.
TEST_F(RuleFolder, PurgeWithoutVersionAndBelowAnEmptySlot) {
  // An empty slot (fewer files than asked for) purges nothing.
  const QXUF_PTN_VERSION empty{0, 0, 0};
  ASSERT_EQ(qxuf_purgePatternInDir(folder_.c_str(), &empty), 0);
  EXPECT_EQ(ruleFiles().size(), 9u);
  ASSERT_EQ(qxuf_purgePatternInDir(folder_.c_str(), nullptr), 0);
  const std::vector<std::string> left = {"CtxCache.bin", "CtxDamaged.ptn", "CtxOldEngine.ptn",
                                         "CtxZero.ptn", "UrlRules.ptn"};
  EXPECT_EQ(ruleFiles(), left);
}

TEST(RuleFolderArguments, Refusals) {
  LogCapture log;
  TempDir dir;
  std::u16string folder = wide(dir.path());
  QXUF_PTN_VERSION versions[2];
  QX_WCHAR path[16];
  EXPECT_EQ(qxuf_getNLatestPatchPatternInfo(nullptr, path, 16, 2, versions), -2);
  EXPECT_EQ(qxuf_getNLatestPatchPatternInfo(u"", path, 16, 2, versions), -2);
  EXPECT_EQ(qxuf_getNLatestPatchPatternInfo(folder.c_str(), path, 16, 0, versions), -2);
  EXPECT_EQ(qxuf_getNLatestPatchPatternInfo(folder.c_str(), path, 16, 2, nullptr), -2);
  EXPECT_EQ(qxuf_purgePatternInDir(nullptr, nullptr), -2);
  EXPECT_TRUE(log.has("NULL data is not acceptable!", 0));

  // The slash and 1023 letters make 1024 characters, one more than allowed. The folder doesn't
  // exist, so -3 in place of -4 shows that the length is checked first.
  std::u16string tooLong = u"/" + std::u16string(1023, u'a');
  EXPECT_EQ(qxuf_getNLatestPatchPatternInfo(tooLong.c_str(), path, 16, 2, versions), -3);
  EXPECT_EQ(qxuf_purgePatternInDir(tooLong.c_str(), nullptr), -3);
  EXPECT_TRUE(log.has("The Pattern Folder is too long (1024)! Acceptable length (not including "
                      "null terminator) is 1023.",
                      0));
  std::u16string missing = folder + u"/gone";
  EXPECT_EQ(qxuf_getNLatestPatchPatternInfo(missing.c_str(), path, 16, 2, versions), -4);
  EXPECT_EQ(qxuf_purgePatternInDir(missing.c_str(), nullptr), -4);
  EXPECT_TRUE(log.has("The specified folder (" + (dir.path() / "gone").string() +
                          ") does not exist!",
                      0));

  // An empty folder: empty slots and the empty path.
  path[0] = u'#';
  // Finding no rule file is a success, not an error. A caller has to recognise it by the 0.0.0 in
  // the first slot or by the empty path.
  ASSERT_EQ(qxuf_getNLatestPatchPatternInfo(folder.c_str(), path, 16, 2, versions), 0);
  EXPECT_EQ(path[0], 0);
  EXPECT_EQ(qxuf_comparePtnVersion(versions[0], {0, 0, 0}), 0);
}

}  // namespace
