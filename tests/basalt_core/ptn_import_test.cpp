// The tagged text pattern import: a whole pattern through a ZIP archive made
// by Python's zipfile, the records its state machine assembles, the default
// record callback adding them to a rating database, the action map and the
// default score by level, and the lines the import refuses, warns about or
// stops at.
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "basalt_core/PatternUtils/vkt_file_reader_text.h"
#include "basalt_core/PatternUtils/vkt_ptn_reader.h"
#include "basalt_core/datainfo/datainfo.h"
#include "ptn_file_fixture.h"
#include "qxufurl/qxuf_url.h"
#include "ratedb_fixture.h"

namespace {

using ptn_test::pyPath;
using ptn_test::runTool;
using ptn_test::wide;
using qxuf_test::LogCapture;
using ratedb_test::RateDBHolder;

// One record as the callback saw it.
struct Record {
  uint32_t action;
  std::string key;
  uint32_t categories;
  uint8_t categoryCount;
  uint8_t flags;
  uint32_t ttl;
  uint8_t score;
  uint8_t level;
  uint8_t factorCount;
  uint32_t factors;
  std::vector<uint16_t> asns;
  std::string regExp;
  uint8_t digit;
};

// Records what it sees; answers `codes[i]` for record i (0 past the end).
struct Recorder {
  std::vector<Record> records;
  std::vector<int32_t> codes;

  // It is static so that it can serve as a plain callback pointer, and `param` brings the Recorder
  // back. Key, expression and ASNs are copied out of `rec`, so a test can compare them after the
  // import has returned and its buffers are gone.
  static int32_t take(void* param, VKT_RecInfo* rec) {
    auto* self = static_cast<Recorder*>(param);
    const VKT_Rating& r = rec->data.rating;
    // The initializer is positional and must follow the field order of Record; swapping two
    // integer fields there would compile and mix up the values. The ASN list and the expression
    // start empty and are filled below.
    Record record{rec->action,
                  std::string(rec->key, rec->keyLength),
                  r.categories,
                  rec->categoryCount,
                  r.flags,
                  r.ttl,
                  r.score,
                  r.credLevel,
                  r.factorCount,
                  r.factors,
                  {},
                  "",
                  rec->data.regExpDigit};
    // The ASNs arrive as raw bytes, two for each value, so value i starts at byte 2 * i. The copy
    // through memcpy is needed because the list may start at an odd address.
    for (uint16_t i = 0; i < rec->data.asnCount; ++i) {
      uint16_t asn = 0;
      std::memcpy(&asn, rec->data.asnList + 2 * i, sizeof asn);
      record.asns.push_back(asn);
    }
    // A null pointer means the record has no expression, which shows here as an empty string. The
    // text is taken by its length and not up to a terminator.
    if (rec->data.regExp != nullptr) record.regExp.assign(rec->data.regExp, rec->data.regExpLength);
    // The index is taken before the push, so codes[0] answers the first record. With `codes` left
    // empty, each record is answered with 0, which the import takes as success.
    const size_t index = self->records.size();
    self->records.push_back(record);
    return index < self->codes.size() ? self->codes[index] : 0;
  }
};

// The last line gets its line feed too, so the text ends with a complete line.
std::string joined(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& line : lines) out += line + "\n";
  return out;
}

class PtnImport : public ::testing::Test {
 protected:
  // Imports `text` through a text source with `callback` and `param`.
  int32_t importText(const std::string& text, VKT_PtnRecCallback callback, void* param) {
    // Repeated calls within one test write to the same name, so a loop over cases leaves one file
    // holding the latest text.
    const std::string file = dir_.pathOf("pattern.txt");
    qxuf_test::writeFileBytes(file, text);
    // The reader is a table of functions for plain text: open, read a line, close. The import goes
    // through these pointers, which is how the same state machine can also be fed from a ZIP
    // archive.
    VKT_PtnFileReader reader = {0, nullptr, 0, VKT_openPtnFileText, VKT_readlinePtnFileText, VKT_closePtnFileText};
    const std::u16string name = wide(file);
    // This is EXPECT and not ASSERT because the ASSERT macros return without a value and so cannot
    // be used in a function that returns a number.
    EXPECT_EQ(reader.open(name.c_str(), &reader), 0);
    const VKT_PtnImportCtx ctx = {nullptr, nullptr, callback, param};
    // The import gets a reader that is already open, so opening and closing are left to this
    // helper. The result is kept until the reader has been closed.
    const int32_t result = _processOnePattern(&reader, &ctx);
    reader.close(&reader);
    return result;
  }

  // Shorthand for the tests that inspect records: the Recorder is passed as the callback's
  // parameter, which is the type `take` casts it back to.
  int32_t importText(const std::string& text, Recorder* recorder) { return importText(text, Recorder::take, recorder); }

  qxuf_test::TempDir dir_;
};

// This pattern yields three records. The first <h> has no action of its own and contributes one
// path record through its <dir>; the second has act="A" and contributes one host record for each
// of its two <p> blocks. The spaces, the tab and the blanks around 39 check that indentation and
// padding are tolerated.
const std::vector<std::string> kPattern = {
    "<data>",
    "  <h>",
    "    <n>hTTp://Example.COM</n>",
    "    <p val=\"80\">",
    "      <dir act=\"A\" cas=\"true\" doPhish=\"true\" ttl=\"600\">",
    "        <n>/index.html</n>",
    "        <r>5</r>",
    "        <r> 39 </r>",
    "        <score>20</score>",
    "        <cre>2</cre>",
    "        <vs>1</vs>",
    "        <factor>-5:10:0</factor>",
    "        <qre>",
    "          <n>u=([a-z]+)</n>",
    "        </qre>",
    "        <l>1</l>",
    "      </dir>",
    "    </p>",
    "  </h>",
    "\t<h act=\"A\">",
    "    <n>host.test</n>",
    "    <p val=\"443\" doPharm=\"true\">",
    "      <asn>100</asn>",
    "      <asn>64512</asn>",
    "    </p>",
    "    <p val=\"8080\">",
    "      <asn>7</asn>",
    "    </p>",
    "  </h>",
    "</data>",
};

TEST_F(PtnImport, PatternThroughAZipArchive) {
  const std::string archive = dir_.pathOf("pattern.zip");
  // The archive is made by an independent ZIP writer and holds a single entry, so the reading side
  // is not merely checked against its own idea of the format.
  runTool("t.zip_python(" + pyPath(archive) + ", 'pattern.txt', " + ptn_test::py(joined(kPattern)) + ")\n");
  LogCapture log;
  Recorder recorder;
  VKT_PtnImportCtx ctx = {nullptr, nullptr, Recorder::take, &recorder};
  const std::u16string name = wide(archive);
  // This entry point opens the archive itself, unlike importText, which hands over an open reader.
  // The context travels as its last argument.
  ASSERT_EQ(_processOnePatternCallback(name.c_str(), nullptr, nullptr, &ctx), 0);
  // ASSERT stops the test here when the count is wrong, because the lines below index the records
  // directly.
  ASSERT_EQ(recorder.records.size(), 3u);
  const Record& path = recorder.records[0];
  EXPECT_EQ(path.action, VKT_REC_PATH_ADD);
  // The scheme is removed even in mixed case, while the host keeps its spelling: lowercasing is
  // left to the callback. The port and the path are then appended to form the key.
  EXPECT_EQ(path.key, "Example.COM:80/index.html");
  // Slots 5 and 39 keep their top bits; the cascade clears bit 31.
  EXPECT_EQ(path.categories, 0x7FFFA785u);
  // The value above reads from its lowest byte: 5 is stored as 0x85 and 39 (0x27) as 0xA7, each
  // with its top bit set. The two unused slots stay 0xFF, and cas="true" turns the highest one
  // into 0x7F. Only the used slots are counted.
  EXPECT_EQ(path.categoryCount, 2u);
  // doPhish="true" on <dir> gives the first flag and <vs>1</vs> the second, so attributes and
  // child tags end up in the same flag byte.
  EXPECT_EQ(path.flags, VKT_RATING_FLAG_PHISH | VKT_RATING_FLAG_VS);
  EXPECT_EQ(path.ttl, 600u);
  EXPECT_EQ(path.score, 20u);
  EXPECT_EQ(path.level, 2u);
  EXPECT_EQ(path.factorCount, 3u);
  // Each factor is stored plus 5 in four bits, the first one lowest: -5, 10 and 0 become 0, 15 and
  // 5, which gives 0x5F0. A zero nibble therefore means -5 and not an absent factor, so the count
  // above is needed to read the word.
  EXPECT_EQ(path.factors, 0x5F0u);
  EXPECT_EQ(path.regExp, "u=([a-z]+)");
  EXPECT_EQ(path.digit, 1u);
  EXPECT_TRUE(path.asns.empty());
  const Record& first = recorder.records[1];
  EXPECT_EQ(first.action, VKT_REC_HOST_ADD);
  // A host record has no path, so its key ends with the slash right after the port.
  EXPECT_EQ(first.key, "host.test:443/");
  EXPECT_EQ(first.flags, VKT_RATING_FLAG_PHARM);
  // A host record carries ASNs and no rating of its own, so its score stays at the marker for
  // none.
  EXPECT_EQ(first.score, VKT_RATING_NO_SCORE);
  EXPECT_EQ(first.asns, (std::vector<uint16_t>{100, 64512}));
  const Record& second = recorder.records[2];
  // The second <p> under the same <h> makes its own record, with the host name carried over. Its
  // list holds 7 alone, so nothing is left of the first port's ASNs.
  EXPECT_EQ(second.key, "host.test:8080/");
  EXPECT_EQ(second.asns, std::vector<uint16_t>{7});
  // Start and success are both logged as warnings, and both name the archive.
  EXPECT_TRUE(log.has("Start importing the pattern file - " + archive + " ...", QXUF_LOG_WARN));
  EXPECT_TRUE(log.has("Import the pattern file, " + archive + ", successfully.", QXUF_LOG_WARN));
}

TEST_F(PtnImport, MissingArchiveIsReported) {
  LogCapture log;
  Recorder recorder;
  VKT_PtnImportCtx ctx = {nullptr, nullptr, Recorder::take, &recorder};
  const std::string archive = dir_.pathOf("missing.zip");
  const std::u16string name = wide(archive);
  EXPECT_EQ(_processOnePatternCallback(name.c_str(), nullptr, nullptr, &ctx), -1);
  // The open fails before a line is read, so the caller gets -1 and the log names the path at the
  // fatal level.
  EXPECT_TRUE(log.has("Open the pattern file, " + archive + ", failed!", QXUF_LOG_FATAL));
}

// The key as the default callback normalizes it (raw URL form, no options).
std::string normalized(const std::string& key) {
  NormalizedUrlParts parts;
  // A key that does not normalize is reported together with its text. The function returns a
  // value, so the check cannot end the test by itself.
  EXPECT_EQ(qxuf_normalizeURL(QXUF_URL_REQUEST_RAW, key.data(), key.size(), 0, &parts), 0) << key;
  return std::string(parts.szNormalizedURL, parts.ui64NormalizedURLLen);
}

// A path record of one <h> block.
std::string pathBlock(const std::string& act, const std::string& host, const std::string& path,
                      const std::string& inner) {
  // The block takes eight lines plus those of `inner`, and its record is completed at </dir>.
  // Tests that expect a line number in a message count on this layout, so an added line here
  // shifts those numbers.
  return "<h>\n<n>" + host + "</n>\n<p val=\"80\">\n<dir act=\"" + act + "\">\n<n>" + path + "</n>\n" + inner +
         "</dir>\n</p>\n</h>\n";
}

// The import runs against a real database here: one text adds records, a second updates and
// deletes some of them, and lookups in between show what was stored.
TEST_F(PtnImport, DefaultCallbackAddsUpdatesAndDeletes) {
  // One label of 64 bytes, one more than the limit, makes a record that passes the import's own
  // checks but fails in the callback.
  const std::string kLongLabel = std::string(64, 'l') + ".test";
  RateDBHolder db;
  db.db = ratedb_test::infoDB(VKT_RATEDB_FLAG_INFOEX);
  const std::string add =
      "<data>\n" + pathBlock("A", "A.Test", "/", "<r>5</r>\n") +
      pathBlock("A", "a.test", "/x", "<r>5</r>\n<score>30</score>\n") +
      "<h act=\"A\">\n<n>a.test</n>\n<p val=\"80\" doPharm=\"true\">\n<asn>100</asn>\n</p>\n</h>\n" +
      pathBlock("A", kLongLabel, "/y", "<r>5</r>\n") + "</data>\n";
  LogCapture log;
  // For the default callback the parameter is the database handle. The import returns 0 although
  // its last record fails, because a callback result of -1 does not stop it.
  ASSERT_EQ(importText(add, _defProcRecCallback, db.db), 0);
  // A failed lookup gives its own code and a successful one the stored score, so the checks below
  // can compare the same call with a score or with VKT_RATEDB_NOT_FOUND.
  auto scoreOf = [&](const std::string& key) {
    VKT_RateDBResult result;
    // Lookups need the key in the form in which the callback stored it, so the readable key is
    // normalized the same way first.
    const std::string text = normalized(key);
    const int32_t found = VKT_RateDB_lookup(&db.db, VKT_RATEDB_LOOKUP_CASCADE | VKT_RATEDB_LOOKUP_ASN, text.data(),
                                            int32_t(text.size()), &result);
    return found != 0 ? found : static_cast<const VKT_RateInfo*>(result.info)->rating.score;
  };
  // The record was added as "A.Test" and is found as "a.test", so normalization evens out the case
  // of the host. Its block gives neither <cre> nor <score>, so level 3 applies and yields 81.
  EXPECT_EQ(scoreOf("a.test:80/"), 81) << "credibility level 3 without a score";
  // The path's own score of 30 wins over the 81 of the root above it.
  EXPECT_EQ(scoreOf("a.test:80/x"), 30);
  VKT_RateDBResult result;
  // No record exists for /other. The lookup still succeeds through the cascade from the root, and
  // it brings the ASN that was added for the host and port.
  const std::string host = normalized("a.test:80/other");
  ASSERT_EQ(VKT_RateDB_lookup(&db.db, VKT_RATEDB_LOOKUP_CASCADE | VKT_RATEDB_LOOKUP_ASN, host.data(),
                              int32_t(host.size()), &result),
            0);
  ASSERT_EQ(result.asnCount, 1u);
  EXPECT_EQ(result.asnList[0], 100u);
  // A host label over 63 bytes does not normalize.
  EXPECT_TRUE(log.has("Normalized URL failed for [" + kLongLabel + ":80/y]. ErrCode:-1011", QXUF_LOG_WARN));
  EXPECT_TRUE(log.has("Callback of processing rating data record info return non-success for [" + kLongLabel +
                      ":80/y] at line 33. ErrCode:-1"));

  // The delete block has an empty `inner`: a delete needs no category, while an add without one is
  // dropped.
  const std::string change = "<data>\n" + pathBlock("U", "a.test", "/x", "<r>5</r>\n<score>35</score>\n") +
                             pathBlock("D", "a.test", "/", "") + "</data>\n";
  ASSERT_EQ(importText(change, _defProcRecCallback, db.db), 0);
  EXPECT_EQ(scoreOf("a.test:80/x"), 35);
  // Deleting the root leaves /x in place, as the 35 above shows, since both lookups run after the
  // whole change was imported.
  EXPECT_EQ(scoreOf("a.test:80/"), VKT_RATEDB_NOT_FOUND) << "the host's own rating is gone";
}

// A full database fails every further record alike: the default callback
// passes the add's -5 on, and the import stops there.
TEST_F(PtnImport, DefaultCallbackStopsAtAFullDatabase) {
  RateDBHolder db;
  // The database is kept so small that the eight records below cannot all fit.
  const VKT_RateDBOpt options = {VKT_RATEDB_FLAG_INFO, 0, 0, 4, 0, 0, 0};
  ASSERT_EQ(VKT_RateDB_init(&db.db, 64, &options), 0);
  std::string text = "<data>\n";
  // Each record has a path of its own, so each needs a new entry and none merely updates an
  // earlier one.
  for (int i = 1; i <= 8; ++i) {
    text += pathBlock("A", "a.test", "/" + std::to_string(i), "<r>5</r>\n<score>" + std::to_string(i) + "</score>\n");
  }
  LogCapture log;
  EXPECT_EQ(importText(text + "</data>\n", _defProcRecCallback, db.db), -1);
  size_t added = 0, refused = 0;
  for (const std::string& line : log.texts()) {
    // rfind with position 0 matches at the start of the line only, so it works as a prefix test.
    if (line.rfind("Importing ", 0) == 0) ++added;
    if (line.rfind("Add to rate db failed for [a.test:80/", 0) == 0) ++refused;
  }
  EXPECT_EQ(refused, 1u) << "no record is tried after the first refusal";
  // Fewer than eight records were attempted with success, which shows that the database really
  // filled up and the refusal did not come from somewhere else in the text.
  EXPECT_LT(added, 8u);
  EXPECT_TRUE(log.contains("ErrCode:-5"));
}

TEST(PtnImportTables, ActionMap) {
  // The index is the record's action: 1 to 3 are the path actions add, update and delete, and 4 to
  // 6 the same for hosts, giving 10, 12 and 9. Action 0 and the values past 6 give 0, which stands
  // for no action.
  const uint32_t expected[] = {0, VKT_RATEDB_ACT_ADD, VKT_RATEDB_ACT_UPD, VKT_RATEDB_ACT_DEL, 10, 12, 9, 0, 0};
  for (uint32_t action = 0; action < sizeof expected / sizeof expected[0]; ++action) {
    EXPECT_EQ(vkt_recActionToAddAction(action), expected[action]) << action;
  }
  // The largest value checks that an action far out of range gives 0 as well, and not whatever
  // lies beyond a table.
  EXPECT_EQ(vkt_recActionToAddAction(0xFFFFFFFFu), 0u);
}

TEST(PtnImportTables, DefaultScoreByLevel) {
  // Levels 1, 2 and 3 give 49, 51 and 81. Level 0 and the levels past 3 give 255, the value for no
  // score.
  const uint8_t expected[] = {255, 49, 51, 81, 255, 255};
  // The entries are single bytes, so sizeof is also their count. The level is printed as an int
  // because a uint8_t would come out as a character.
  for (uint8_t level = 0; level < sizeof expected; ++level) {
    EXPECT_EQ(vkt_defaultScoreOfLevel(level), expected[level]) << int(level);
  }
}

// The score a path record gets by its <cre> when it gives no <score>.
TEST_F(PtnImport, ScoreFromTheCredibilityLevel) {
  // The last rows show how refused values behave. A <cre> of 4 is ignored, so the default level 3
  // remains and gives 81. A <score> of 101 is ignored too, and the score then comes from level 2
  // as 51, even though <cre> follows <score>. A valid <score> of 7 wins over the level.
  struct Case {
    const char* inner;
    uint8_t score;
  } cases[] = {{"<cre>0</cre>\n", 255},
               {"<cre>1</cre>\n", 49},
               {"<cre>2</cre>\n", 51},
               {"<cre>3</cre>\n", 81},
               {"", 81},
               {"<cre>1</cre>\n<score>7</score>\n", 7},
               {"<cre>4</cre>\n", 81},
               {"<score>101</score>\n<cre>2</cre>\n", 51}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.inner);
    Recorder recorder;
    // The <r> line is needed, since an add without a category would reach no callback. It is made
    // a std::string because two character pointers cannot be joined with a plus sign.
    ASSERT_EQ(importText("<data>\n" + pathBlock("A", "a.test", "/x", std::string("<r>5</r>\n") + c.inner) + "</data>\n",
                         &recorder),
              0);
    ASSERT_EQ(recorder.records.size(), 1u);
    EXPECT_EQ(recorder.records[0].score, c.score);
  }
}

// Callback results: -3 and -5 (a full database) end the import; others do not.
TEST_F(PtnImport, CallbackResultsThatStopTheImport) {
  const std::string text = "<data>\n" + pathBlock("A", "a.test", "/1", "<r>5</r>\n") +
                           pathBlock("A", "a.test", "/2", "<r>5</r>\n") + pathBlock("A", "a.test", "/3", "<r>5</r>\n") +
                           "<h act=\"A\">\n<n>a.test</n>\n<p val=\"80\">\n<asn>1</asn>\n</p>\n</h>\n</data>\n";
  struct Case {
    int32_t code;
    int32_t result;
    size_t records;
  } cases[] = {{-3, -1, 2}, {-5, -1, 2}, {-1, 0, 4}, {-2, 0, 4}, {-4, 0, 4}, {-13, 0, 4}, {1, 0, 4}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    // Index 1 is a path record and index 3 the host record. Both kinds are tried because they are
    // completed by different tags and report a failing callback in different words.
    for (size_t at : {size_t(1), size_t(3)}) {
      LogCapture log;
      Recorder recorder;
      recorder.codes.assign(4, 0);
      recorder.codes[at] = c.code;
      EXPECT_EQ(importText(text, &recorder), c.result);
      // The record whose callback stops the import has already been recorded, hence the plus one:
      // -3 at index 1 leaves two records. At index 3 the count is 4 either way, and there the
      // result alone shows the stop.
      EXPECT_EQ(recorder.records.size(), c.result == 0 ? 4u : at + 1);
      const std::string message = at == 3 ? "Callback of processing Domain ASN rating data record info return "
                                            "non-success for [a.test:80/] at line 33. ErrCode:"
                                          : "Callback of processing rating data record info return non-success for "
                                            "[a.test:80/2] at line 17. ErrCode:";
      // The message is expected for each nonzero code, including the positive 1, whether or not
      // the import goes on.
      EXPECT_TRUE(log.has(message + std::to_string(c.code), QXUF_LOG_WARN)) << testing::PrintToString(log.texts());
    }
  }
}

// Lines the import refuses, warns about, or takes as they are.
TEST_F(PtnImport, LinesAndTheirVerdicts) {
  const std::string dir = "<data>\n<h>\n<n>a.test</n>\n<p val=\"80\">\n<dir act=\"A\">\n<n>/x</n>\n";
  const std::string end = "</dir>\n</p>\n</h>\n</data>\n";
  const std::string hostA = "<data>\n<h act=\"A\">\n<n>a.test</n>\n<p val=\"80\">\n";
  struct Case {
    const char* name;
    std::string text;
    // With -1 the import gave up at that line; with 0 it went on, even when a warning was logged.
    int32_t result;
    // Counts the records that reached the callback. It may be above 0 for a failed import, when
    // the bad line comes after a finished record.
    size_t records;
    // An empty text means that the log is not checked, not that nothing was logged.
    std::string message;  // logged
  } cases[] = {
      {"only the body", "<data>\n</data>\n", 0, 0, ""},
      {"nothing after the end", "<data>\n</data>\n<zzz>\n<n>x</n>\n", 0, 0, ""},
      {"no end at all", "<data>\n", 0, 0, ""},
      {"add without a category", dir + end, 0, 0, "Empty rating for URL[a.test:80/x] at line 7."},
      {"delete without a category", "<data>\n<h>\n<n>a.test</n>\n<p val=\"80\">\n<dir act=\"D\">\n<n>/x</n>\n" + end, 0,
       1, ""},
      {"an empty path", "<data>\n<h>\n<n>a.test</n>\n<p val=\"80\">\n<dir act=\"A\">\n<n></n>\n<r>5</r>\n" + end, 0, 0,
       "Path is null string at line 8."},
      {"five categories", dir + "<r>1</r>\n<r>2</r>\n<r>3</r>\n<r>4</r>\n<r>5</r>\n" + end, -1, 0,
       "The number of <r> is large than four for [a.test:80/x] at line 11."},
      {"category 0", dir + "<r>0</r>\n" + end, -1, 0, "<r> value is invalid (0) at line 7."},
      {"category 100", dir + "<r>100</r>\n" + end, -1, 0, "<r> value is invalid (100) at line 7."},
      {"host delete without ASNs", "<data>\n<h act=\"D\">\n<n>a.test</n>\n<p val=\"80\">\n</p>\n</h>\n</data>\n", 0, 1,
       ""},
      {"host add without ASNs", hostA + "</p>\n</h>\n</data>\n", -1, 0,
       "Empty Domain ASN list for host[a.test:80/] at line 5."},
      {"a tag named hello is <h>", "<data>\n<hello>\n<n>a.test</n>\n<p val=\"80\">\n<dir act=\"D\">\n<n>/x</n>\n" + end,
       0, 1, ""},
      {"an unknown action of <h>", "<data>\n<h act=\"Q\">\n", -1, 0,
       "Action of <h> cannot be recognized at line 2: Q."},
      {"a port above 65535", "<data>\n<h>\n<n>a.test</n>\n<p val=\"70000\">\n", -1, 0, "<p> value is 70000 at line 4."},
      {"a port that is no number", "<data>\n<h>\n<n>a.test</n>\n<p val=\"8x\">\n", -1, 0, "<p> value is 8 at line 4."},
      {"a port without val", "<data>\n<h>\n<n>a.test</n>\n<p>\n", -1, 0, "<p> value is 0 at line 4."},
      {"<n> out of place", "<data>\n<n>a.test</n>\n", -1, 0,
       "Failed while processing tag <n> at line 2. Previous state is 00000002."},
      {"a host without </n>", "<data>\n<h>\n<n>a.test\n", -1, 0,
       "Failed while processing tag <n> at line 3. Previous state is 00000004."},
      {"a host that is only a scheme", "<data>\n<h>\n<n>https://</n>\n", -1, 0,
       "Failed while processing tag <n> at line 3. Previous state is 00000004."},
      {"<data> twice", "<data>\n<data>\n</data>\n", 0, 0,
       "Wrong state while processing tag <data> at line 2. Previous state is 00000002."},
      {"</dir> before <dir>", "<data>\n<h>\n<n>a.test</n>\n<p val=\"80\">\n</dir>\n", -1, 0,
       "Wrong state while processing tag </dir> at line 5. Previous state is 00000007."},
      {"an unknown tag", "<data>\n<zzz>\n</data>\n", 0, 0,
       "Unknown tag is found at line 2 -- [<zzz>]. Ignore it and continue."},
      {"text without a tag", "<data>\n  some text  \n</data>\n", 0, 0,
       "Unknown tag is found at line 2 -- [some text]. Ignore it and continue."},
      {"a lone bracket", "<data>\n</\n</data>\n", 0, 0,
       "Detect malformed tag at line 2 -- [</]. Ignore it and continue."},
      {"an unknown <dir> action", "<data>\n<h>\n<n>a.test</n>\n<p val=\"80\">\n<dir act=\"X\">\n", -1, 0,
       "Action of <dir> cannot be recognized at line 5: X."},
      {"a ttl out of range",
       dir.substr(0, dir.find("<dir")) + "<dir act=\"A\" ttl=\"604801\">\n<n>/x</n>\n<r>5</r>\n" + end, 0, 1,
       "TTL of <dir> is in invalid range 5: 6."},
      {"a ttl that is no number", dir.substr(0, dir.find("<dir")) + "<dir act=\"A\" ttl=\"12x\">\n", -1, 0,
       "TTL of <dir> cannot be recognized at line 5: x."},
      {"a scan stopped before the action",
       dir.substr(0, dir.find("<dir")) + "<dir cas=\"true>\n<dir act=\"D\">\n<n>/x</n>\n" + end, 0, 1,
       "miss action setting while processing tag <dir> at line 5. Previous state is 00000007."},
      {"an unknown vs", dir + "<r>5</r>\n<vs>2</vs>\n" + end, 0, 1,
       "Action of <vs> cannot be recognized at line 8: 2(50)."},
      {"a score out of range", dir + "<r>5</r>\n<score>101</score>\n" + end, 0, 1,
       "<score> value is invalid (101) at line 8."},
      {"a level out of range", dir + "<r>5</r>\n<cre>-1</cre>\n" + end, 0, 1, "<cre> value is invalid (-1) at line 8."},
      {"a digit out of range", dir + "<r>5</r>\n<l>10</l>\n" + end, 0, 1, "<l> value is invalid (10) at line 8."},
      {"a factor out of range", dir + "<r>5</r>\n<factor>1:11</factor>\n" + end, 0, 1,
       "<factor> value is invalid (11) at line 8. it's must beteen (-5) - (10)"},
      {"an expression of 257 bytes", dir + "<qre>\n<n>" + std::string(257, 'e') + "</n>\n", -1, 0,
       "invalid length(257) of regexp expression at line 8: [" + std::string(257, 'e') +
           "]Acceptable length (not including null terminator) is (0) - (256)."},
      {"an empty expression", dir + "<qre>\n<n></n>\n", -1, 0,
       "invalid length(0) of regexp expression at line 8: []Acceptable length (not including null terminator) is (0) "
       "- (256)."},
      {"an ASN of 0", hostA + "<asn>0</asn>\n<asn>1</asn>\n</p>\n</h>\n</data>\n", 0, 1,
       "<asn> value is invalid (0) at line 5."},
      {"an ASN of six characters", hostA + "<asn>000001</asn>\n", -1, 0,
       "Failed while processing tag <asn> at line 5. Previous state is 0000000b."},
      {"an empty ASN", hostA + "<asn></asn>\n<asn>9</asn>\n</p>\n</h>\n</data>\n", 0, 1, ""},
      {"a key longer than its buffer",
       "<data>\n<h>\n<n>" + std::string(100, 'h') + "</n>\n<p val=\"80\">\n<dir act=\"A\">\n<n>/" +
           std::string(8100, 'p') + "</n>\n",
       -1, 0, "Source string is too long(8101) at line 6: [/"},
      {"</qre> out of place", "<data>\n</qre>\n</data>\n", 0, 0,
       "Wrong state while processing tag </qre> at line 2. Previous state is 00000002."},
      // A closing </qre> outside <dir> does not reopen the finished record.
      {"</qre> after the record", dir + "<r>5</r>\n" + "</dir>\n</p>\n</qre>\n<l>1</l>\n</dir>\n</p>\n</h>\n</data>\n",
       -1, 1, "Wrong state while processing tag </qre> at line 10. Previous state is 00000003."},
      {"</qre> with no expression", dir + "<r>5</r>\n<qre>\n</qre>\n<l>2</l>\n" + end, 0, 1,
       "Wrong state while processing tag </qre> at line 9. Previous state is 0000000a."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture log;
    Recorder recorder;
    EXPECT_EQ(importText(c.text, &recorder), c.result);
    EXPECT_EQ(recorder.records.size(), c.records);
    if (!c.message.empty()) {
      bool found = false;
      // The message is compared as a prefix, because some log lines go on with long input: the
      // case with a key too long stops its text after "[/".
      for (const std::string& text : log.texts()) found = found || text.rfind(c.message, 0) == 0;
      EXPECT_TRUE(found) << c.message << " in " << testing::PrintToString(log.texts());
    }
  }
}

// The ASN list starts with 16 inline entries and grows, keeping their order.
TEST_F(PtnImport, AsnListGrows) {
  std::string text = "<data>\n<h act=\"U\">\n<n>a.test</n>\n<p val=\"80\">\n";
  std::vector<uint16_t> expected;
  // 300 values force the list to grow well past its inline space. The largest is 300 * 200 =
  // 60000, which still fits in 16 bits, so the comparison shows no truncation.
  for (uint16_t asn = 1; asn <= 300; ++asn) {
    text += "<asn>" + std::to_string(asn * 200) + "</asn>\n";
    expected.push_back(uint16_t(asn * 200));
  }
  // A second port with a single ASN follows the long list, to show that the grown list is emptied
  // for the next record.
  text += "</p>\n<p val=\"81\">\n<asn>5</asn>\n</p>\n</h>\n</data>\n";
  Recorder recorder;
  ASSERT_EQ(importText(text, &recorder), 0);
  ASSERT_EQ(recorder.records.size(), 2u);
  // act="U" on <h> gives the update action, next to the adds and deletes used in the other tests.
  EXPECT_EQ(recorder.records[0].action, VKT_REC_HOST_UPDATE);
  EXPECT_EQ(recorder.records[0].asns, expected);
  EXPECT_EQ(recorder.records[1].asns, std::vector<uint16_t>{5}) << "each port starts an empty list";
}

// A line the reader refuses ends the import with the reader's code.
TEST_F(PtnImport, FailedReadEndsTheImport) {
  LogCapture log;
  Recorder recorder;
  EXPECT_EQ(importText("<data>\n" + std::string(9000, 'x') + "\n</data>\n", &recorder), -1);
  EXPECT_TRUE(log.has("Get line from file at line 2 failed! Ignore this pattern! ErrCode: -1", QXUF_LOG_FATAL));
}

TEST(PtnImportTables, TagTable) {
  // A name with its closing bracket matches a tag without attributes. One without it matches by
  // its beginning, which is why <hello> is taken as <h>. The list must have an entry for each tag
  // of the table, since the loop below runs to VKT_PTN_TAG_COUNT.
  const char* names[] = {"data>", "h", "n>", "p", "dir", "vs", "r", "score", "cre", "qre>", "l>", "asn>", "factor>"};
  for (uint32_t i = 0; i < VKT_PTN_TAG_COUNT; ++i) {
    EXPECT_STREQ(VKT_PtnTagTable[i].name, names[i]);
    EXPECT_EQ(VKT_PtnTagTable[i].length, std::strlen(names[i]));
    EXPECT_NE(VKT_PtnTagTable[i].handler, nullptr);
  }
  // The entry after the last tag has no name and no handler and marks the end of the table.
  EXPECT_EQ(VKT_PtnTagTable[VKT_PTN_TAG_COUNT].name, nullptr);
  EXPECT_EQ(VKT_PtnTagTable[VKT_PTN_TAG_COUNT].handler, nullptr);
}

}  // namespace
