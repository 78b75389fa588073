// The expression list: adding (duplicates, capacity, texts PCRE refuses),
// matching (case, captures, subjects that are not UTF-8), dump and load
// round trips, and dumps whose compiled code Debian's libpcre3 made for the
// Python writer.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "basalt_core/regexp/regexp_pcre.h"
#include "ratedb_fixture.h"

namespace {

using datastore_test::dumpBytes;
using datastore_test::loadBytes;
using qxuf_test::LogCapture;
using ratedb_test::RateDBHolder;
using ratedb_test::RegExpHolder;
using ratedb_test::writerBytes;

uint32_t addOk(VKT_RegExp* list, const std::string& text, int32_t expected = 0) {
  uint32_t index = 0xFFFFFFFF;
  EXPECT_EQ(VKT_RegExp_add(list, text.data(), int32_t(text.size()), &index), expected) << text;
  return index;
}

// Runs expression `index` on a heap copy of exactly the subject's bytes, so
// that a read past the subject is caught by the sanitizer build.
int32_t match(const VKT_RegExp* list, int32_t index, const std::string& subject, VKT_RegExpMatch* out = nullptr) {
  std::unique_ptr<char[]> copy(new char[subject.size()]);
  std::memcpy(copy.get(), subject.data(), subject.size());
  return VKT_RegExp_matchById(list, index, copy.get(), int32_t(subject.size()), out);
}

TEST(RegExp, InitTakesTheDefaultCapacityAndRefusesBadOnes) {
  RegExpHolder holder;
  LogCapture log;
  ASSERT_EQ(VKT_RegExp_init(&holder.list, 0), 0);
  EXPECT_EQ(holder.list.capacity, VKT_REGEXP_DEFAULT_CAPACITY);
  EXPECT_EQ(holder.list.count, 0);
  EXPECT_EQ(holder.list.texts, nullptr);
  EXPECT_TRUE(log.has("i32nExp set to default (512)", QXUF_LOG_DEBUG));
  VKT_RegExp_uninit(&holder.list);
  for (int32_t capacity : {-1, VKT_REGEXP_MAX_CAPACITY + 1}) {
    log.clear();
    EXPECT_EQ(VKT_RegExp_init(&holder.list, capacity), -1) << capacity;
    EXPECT_EQ(holder.list.infos, nullptr);
    EXPECT_TRUE(log.has("invalid parameters", QXUF_LOG_ERROR));
  }
  ASSERT_EQ(VKT_RegExp_init(&holder.list, VKT_REGEXP_MAX_CAPACITY), 0);
  EXPECT_EQ(holder.list.capacity, VKT_REGEXP_MAX_CAPACITY);
}

TEST(RegExp, SameTextIsStoredOnceAndPrefixesAreTheirOwn) {
  RegExpHolder holder;
  ASSERT_EQ(VKT_RegExp_init(&holder.list, 8), 0);
  EXPECT_EQ(addOk(&holder.list, "abc"), 0u);
  EXPECT_EQ(addOk(&holder.list, "abc", VKT_REGEXP_EXISTS), 0u);
  EXPECT_EQ(addOk(&holder.list, "ab"), 1u);
  EXPECT_EQ(addOk(&holder.list, "abcd"), 2u);
  EXPECT_EQ(addOk(&holder.list, "ab", VKT_REGEXP_EXISTS), 1u);
  EXPECT_EQ(holder.list.count, 3);
  EXPECT_STREQ(holder.list.texts[1], "ab");
}

TEST(RegExp, AddAtCapacityGivesMinus3AndChangesNothing) {
  RegExpHolder holder;
  ASSERT_EQ(VKT_RegExp_init(&holder.list, 2), 0);
  addOk(&holder.list, "a+");
  addOk(&holder.list, "b+");
  LogCapture log;
  uint32_t index = 77;
  EXPECT_EQ(VKT_RegExp_add(&holder.list, "c+", 2, &index), VKT_REGEXP_FULL);
  EXPECT_EQ(index, 77u);
  EXPECT_EQ(log.count(), 0u);
  EXPECT_EQ(holder.list.count, 2);
  EXPECT_EQ(holder.list.texts[2 - 1], std::string("b+"));
  // A stored text is still found in a full list.
  EXPECT_EQ(addOk(&holder.list, "b+", VKT_REGEXP_EXISTS), 1u);
}

TEST(RegExp, RefusedTextsLogAndStoreNothing) {
  RegExpHolder holder;
  ASSERT_EQ(VKT_RegExp_init(&holder.list, 4), 0);
  LogCapture log;
  uint32_t index = 0;
  EXPECT_EQ(VKT_RegExp_add(&holder.list, "a(b", 3, &index), -1);
  EXPECT_TRUE(log.has("failed to compile regexp on offset(3) of 'a(b': missing )", QXUF_LOG_ERROR));
  EXPECT_EQ(VKT_RegExp_add(&holder.list, "ab\0cd", 5, &index), -1);
  EXPECT_TRUE(log.contains("holds a NUL byte"));
  const std::string longText(VKT_REGEXP_MAX_TEXT + 1, 'a');
  EXPECT_EQ(VKT_RegExp_add(&holder.list, longText.data(), int32_t(longText.size()), &index), -1);
  EXPECT_EQ(VKT_RegExp_add(&holder.list, "a", 0, &index), -1);
  EXPECT_EQ(VKT_RegExp_add(&holder.list, nullptr, 1, &index), -1);
  EXPECT_EQ(VKT_RegExp_add(&holder.list, "a", 1, nullptr), -1);
  EXPECT_EQ(holder.list.count, 0);
}

TEST(RegExp, MatchingIsCaselessAndCapturesGroups) {
  RegExpHolder holder;
  ASSERT_EQ(VKT_RegExp_init(&holder.list, 4), 0);
  addOk(&holder.list, "abc");
  addOk(&holder.list, "id=([0-9]+)&(x)?");
  EXPECT_EQ(match(&holder.list, 0, "ABC"), 0);
  EXPECT_EQ(match(&holder.list, 0, "xaBcx"), 0);
  EXPECT_EQ(match(&holder.list, 0, "ab"), VKT_REGEXP_NO_MATCH);

  int32_t vector[(9 + 1) * 3] = {};
  VKT_RegExpMatch result = {vector, 9, 0};
  ASSERT_EQ(match(&holder.list, 1, "q=1&id=4711&x", &result), 0);
  EXPECT_EQ(result.matchedCount, 3);
  EXPECT_EQ(vector[2], 7);   // group 1: "4711"
  EXPECT_EQ(vector[3], 11);
  EXPECT_EQ(vector[4], 12);  // group 2: "x"
  EXPECT_EQ(vector[5], 13);

  LogCapture log;
  int32_t small[3] = {};
  VKT_RegExpMatch tooSmall = {small, 0, 0};
  ASSERT_EQ(match(&holder.list, 1, "id=5&x", &tooSmall), 0);
  EXPECT_EQ(tooSmall.matchedCount, 1);
  EXPECT_TRUE(log.has("matched subTokens are more then 0, but we only catched 0 because we run out of buffer",
                      QXUF_LOG_DEBUG));
}

// A group at or beyond the matched count is unset whatever its pair in the
// vector holds: PCRE never wrote it. Every pair is pre-filled with offsets
// that would pass the range checks, so a group read past the count shows.
TEST(RegExp, GroupsBeyondTheMatchedCountAreUnset) {
  struct Case {
    int16_t matchedCount;
    uint32_t group;
    std::vector<int32_t> pair;  // the group's pair when not the pre-filled {2, 5}
    bool set;
  } cases[] = {
      {2, 0, {}, true},         {2, 1, {}, true},          {2, 2, {}, false},  // the pair past the count
      {2, 9, {}, false},        {1, 1, {}, false},         {10, 9, {}, true},  // a vector run out of room
      {10, 10, {}, false},      {3, 1, {-1, -1}, false},   {3, 1, {6, 3}, false},
      {3, 1, {3, 9}, false},    {3, 1, {8, 8}, true},      {0, 0, {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "count " << c.matchedCount << " group " << c.group);
    int32_t vector[(9 + 1) * 3];
    for (size_t i = 0; i + 1 < std::size(vector); i += 2) {
      vector[i] = 2;
      vector[i + 1] = 5;
    }
    if (!c.pair.empty()) {
      vector[2 * c.group] = c.pair[0];
      vector[2 * c.group + 1] = c.pair[1];
    }
    const VKT_RegExpMatch match = {vector, 9, c.matchedCount};
    int32_t begin = -7;
    int32_t end = -7;
    ASSERT_EQ(VKT_RegExp_group(&match, c.group, 8, &begin, &end), c.set);
    if (c.set) {
      EXPECT_EQ(begin, vector[2 * c.group]);
      EXPECT_EQ(end, vector[2 * c.group + 1]);
    } else {
      EXPECT_EQ(begin, -7) << "nothing written for an unset group";
    }
  }
  // A real match leaves the pairs past its count as they were.
  RegExpHolder holder;
  ASSERT_EQ(VKT_RegExp_init(&holder.list, 2), 0);
  addOk(&holder.list, "u=([a-z]+)");
  int32_t vector[(9 + 1) * 3];
  std::fill(std::begin(vector), std::end(vector), 1);
  VKT_RegExpMatch found = {vector, 9, 0};
  ASSERT_EQ(match(&holder.list, 0, "u=xyz", &found), 0);
  ASSERT_EQ(found.matchedCount, 2);
  EXPECT_EQ(vector[4], 1) << "PCRE wrote no pair for group 2";
  int32_t begin = 0;
  int32_t end = 0;
  ASSERT_TRUE(VKT_RegExp_group(&found, 1, 5, &begin, &end));
  EXPECT_EQ(begin, 2);
  EXPECT_EQ(end, 5);
  EXPECT_FALSE(VKT_RegExp_group(&found, 2, 5, &begin, &end));
}

TEST(RegExp, SubjectsThatAreNotUtf8DoNotMatch) {
  RegExpHolder holder;
  ASSERT_EQ(VKT_RegExp_init(&holder.list, 4), 0);
  addOk(&holder.list, ".");
  addOk(&holder.list, "^\\x{e9}$");
  LogCapture log;
  // A lone lead byte of a three-byte sequence, a stray continuation byte, an
  // overlong form and an encoded surrogate.
  for (const std::string subject : {"\xE9", "a\x80", "\xC0\xAF", "\xED\xA0\x80"}) {
    EXPECT_EQ(match(&holder.list, 0, subject), VKT_REGEXP_NO_MATCH) << datastore_test::hexOf(subject);
  }
  EXPECT_EQ(log.count(), 0u);
  EXPECT_EQ(match(&holder.list, 1, "\xC3\xA9"), 0);
  EXPECT_EQ(match(&holder.list, 1, "\xC3\x89"), 0);  // caseless also beyond ASCII
  EXPECT_EQ(match(&holder.list, 1, "\xE9"), VKT_REGEXP_NO_MATCH);
}

TEST(RegExp, MatchRefusesBadArguments) {
  RegExpHolder holder;
  ASSERT_EQ(VKT_RegExp_init(&holder.list, 4), 0);
  addOk(&holder.list, "a");
  LogCapture log;
  EXPECT_EQ(match(&holder.list, 1, "a"), -1);
  EXPECT_TRUE(log.has("regexp info of ID(1) isn't exist", QXUF_LOG_ERROR));
  EXPECT_EQ(match(&holder.list, -1, "a"), -1);
  EXPECT_EQ(VKT_RegExp_matchById(&holder.list, 0, "a", 0, nullptr), -1);
  VKT_RegExpMatch noVector = {nullptr, 3, 0};
  EXPECT_EQ(match(&holder.list, 0, "a", &noVector), -1);
  int32_t vector[3] = {};
  VKT_RegExpMatch negative = {vector, -1, 0};
  EXPECT_EQ(match(&holder.list, 0, "a", &negative), -1);
}

// Every stored expression matches with PCRE's default tables, which its
// extra block names, and with its study data when it has some.
TEST(RegExp, BlocksCarryTheDefaultTablesAndTheStudyData) {
  RegExpHolder holder;
  ASSERT_EQ(VKT_RegExp_init(&holder.list, 4), 0);
  addOk(&holder.list, "abc");
  addOk(&holder.list, "x*");
  const VKT_PcreFacts* facts = vkt_pcreFacts();
  ASSERT_TRUE(facts->ready);
  for (int32_t i = 0; i < 2; ++i) {
    const VKT_RegExpInfo& info = holder.list.infos[i];
    ASSERT_NE(info.extra, nullptr);
    EXPECT_NE(info.extra->flags & PCRE_EXTRA_TABLES, 0u);
    EXPECT_EQ(info.extra->tables, facts->defaultTables);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(info.extra) % alignof(pcre_extra), 0u);
  }
  EXPECT_EQ(holder.list.infos[0].studySize, facts->studySize);
  EXPECT_NE(holder.list.infos[0].extra->flags & PCRE_EXTRA_STUDY_DATA, 0u);
  EXPECT_EQ(holder.list.infos[1].studySize, 0u);  // PCRE has nothing to study in x*
  EXPECT_EQ(holder.list.infos[1].extra->flags & PCRE_EXTRA_STUDY_DATA, 0u);
}

TEST(RegExp, EmptyListDumpsToEightBytesAndLoadsWithItsCapacity) {
  RegExpHolder holder;
  ASSERT_EQ(VKT_RegExp_init(&holder.list, 7), 0);
  const std::string dump = dumpBytes(VKT_RegExp_dump, &holder.list);
  EXPECT_EQ(datastore_test::hexOf(dump), "0000000007000000");
  RegExpHolder loaded;
  ASSERT_EQ(loadBytes(VKT_RegExp_load, &loaded.list, dump), 0);
  EXPECT_EQ(loaded.list.count, 0);
  EXPECT_EQ(loaded.list.capacity, 7);
}

// The list's dump of PCRE's bytes equals the Python writer's, which takes
// the compiled code and study data from libpcre3 itself; loading either
// gives expressions that match without compiling again.
TEST(RegExp, DumpEqualsTheWriterAndLoadedExpressionsMatch) {
  const char* texts[] = {"abc", "x*", "(?<name>[a-z]+)=([0-9]{2,})", "^\\Qa.b\\E$"};
  RegExpHolder holder;
  ASSERT_EQ(VKT_RegExp_init(&holder.list, 6), 0);
  for (const char* text : texts) addOk(&holder.list, text);
  const std::string dump = dumpBytes(VKT_RegExp_dump, &holder.list);
  const std::string golden = writerBytes(
      "p = w.Pcre()\nl = w.RegExpList(6)\n"
      "for t in [b'abc', b'x*', b'(?<name>[a-z]+)=([0-9]{2,})', b'^\\\\Qa.b\\\\E$']: l.add(*p.compile(t))\n" +
      ratedb_test::writerHex("l.dump()"));
  EXPECT_EQ(datastore_test::hexOf(dump), datastore_test::hexOf(golden));

  RegExpHolder loaded;
  ASSERT_EQ(loadBytes(VKT_RegExp_load, &loaded.list, golden), 0);
  ASSERT_EQ(loaded.list.count, 4);
  EXPECT_EQ(loaded.list.texts, nullptr);
  EXPECT_EQ(match(&loaded.list, 0, "zABCz"), 0);
  EXPECT_EQ(match(&loaded.list, 1, "anything"), 0);
  int32_t vector[(2 + 1) * 3] = {};
  VKT_RegExpMatch result = {vector, 2, 0};
  ASSERT_EQ(match(&loaded.list, 2, "&Key=123", &result), 0);
  EXPECT_EQ(result.matchedCount, 3);
  EXPECT_EQ(vector[2], 1);
  EXPECT_EQ(vector[3], 4);
  EXPECT_EQ(match(&loaded.list, 3, "a.b"), 0);
  EXPECT_EQ(match(&loaded.list, 3, "axb"), VKT_REGEXP_NO_MATCH);
  EXPECT_EQ(dumpBytes(VKT_RegExp_dump, &loaded.list), golden);
}

// What group 0 of each subject's match took (null for no match) and the
// whole output vector, for expression `index` of `list`.
struct Outcome {
  const char* subject;
  const char* found;  // the matched text, or null for no match
};

std::vector<int32_t> runOutcome(const VKT_RegExp* list, int32_t index, const Outcome& o) {
  const std::string subject = o.subject;
  std::vector<int32_t> vector((9 + 1) * 3, -7);
  VKT_RegExpMatch found = {vector.data(), 9, 0};
  const int32_t result = match(list, index, subject, &found);
  if (o.found == nullptr) {
    EXPECT_EQ(result, VKT_REGEXP_NO_MATCH) << datastore_test::hexOf(subject);
  } else if (result != 0) {
    ADD_FAILURE() << "no match of " << datastore_test::hexOf(subject) << ": " << result;
  } else {
    EXPECT_EQ(subject.substr(size_t(vector[0]), size_t(vector[1] - vector[0])), o.found)
        << datastore_test::hexOf(subject);
  }
  vector.push_back(result);
  vector.push_back(found.matchedCount);
  return vector;
}

// Expressions that set options of their own at their start, inline or as
// newline and \R conventions, compile through the add path, and their dumps
// load again, as a list and inside a rating database (the payload of pattern
// files and of the pattern cache file): each expression then matches every
// subject as before the dump, and as its options say.
TEST(RegExp, ExpressionsWithOptionsOfTheirOwnSurviveDumpAndLoad) {
  struct Case {
    const char* text;
    std::vector<Outcome> outcomes;
  };
  const Case cases[] = {
      {"(?-i)abc", {{"xabcx", "abc"}, {"xABCx", nullptr}}},
      {"(?s)a.b", {{"a\nb", "a\nb"}, {"A\rB", "A\rB"}}},
      {"(?m)^b$", {{"a\nb\nc", "b"}, {"ab", nullptr}}},
      {"(?x)a b c # spaces and a comment", {{"xABC", "ABC"}, {"a b c", nullptr}}},
      {"(?U)a+", {{"aaa", "a"}}},
      {"(?U)a+?b", {{"aaab", "aaab"}}},
      {"(?X)a-b", {{"A-B", "A-B"}}},
      {"(?J)(?<n>a)|(?<n>b)\\k<n>", {{"bb", "bb"}, {"b", nullptr}}},
      {"(?im-sx)^a.b$", {{"q\nA+B", "A+B"}, {"a\nb", nullptr}}},
      {"(?-i)(?s)(?m)^A.B$", {{"x\nA\nB", "A\nB"}, {"a\nb", nullptr}}},
      {"(*LF)(?m)^b$", {{"a\nb", "b"}, {"a\rb", nullptr}}},
      {"(*CRLF)(?m)^b$", {{"a\r\nb", "b"}, {"a\nb", nullptr}}},
      {"(*CR)a$", {{"a\r", "a"}, {"a\n", nullptr}}},
      {"(*LF)a$", {{"a\n", "a"}, {"a\r", nullptr}}},
      {"(*ANY)(?m)^b", {{"a\rb", "b"}, {"a\nb", "b"}}},
      {"(*ANYCRLF)(?m)a$", {{"a\r\nb", "a"}, {"a\x0B", nullptr}}},
      {"(*CRLF)(*BSR_ANYCRLF)a\\Rb", {{"a\r\nb", "a\r\nb"}, {"a\x0B" "b", nullptr}}},
      {"(*BSR_UNICODE)(*LF)a\\Rb", {{"a\x0B" "b", "a\x0B" "b"}}},
      {"(*LF)(*UCP)(?-i)\\w+", {{"-\xC3\xA9-", "\xC3\xA9"}}},
      {"(*UTF8)(*NO_START_OPT)(*CRLF)(?-i)a$", {{"a\r\n", "a"}, {"A", nullptr}, {"a\n", nullptr}}},
      {"(*NO_AUTO_POSSESS)(*LF)(?x) a+ b", {{"aab", "aab"}}},
      {"(*LIMIT_MATCH=100)(*CRLF)(?s)a.b", {{"a\nb", "a\nb"}}},
  };
  RegExpHolder holder;
  ASSERT_EQ(VKT_RegExp_init(&holder.list, 32), 0);
  RateDBHolder db;
  db.db = ratedb_test::infoDB(VKT_RATEDB_FLAG_RE, 32);
  ASSERT_NE(db.db, nullptr);
  std::vector<std::vector<std::vector<int32_t>>> before;
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].text);
    ASSERT_EQ(addOk(&holder.list, cases[i].text), uint32_t(i));
    VKT_RateData data = ratedb_test::rateData(ratedb_test::kClass1, uint8_t(i));
    data.regExp = cases[i].text;
    data.regExpLength = uint16_t(std::strlen(cases[i].text));
    ASSERT_EQ(ratedb_test::addKey(db.db, VKT_RATEDB_ACT_ADD, "h.e/p" + std::to_string(i), &data), 0);
    before.emplace_back();
    for (const Outcome& o : cases[i].outcomes) before.back().push_back(runOutcome(&holder.list, int32_t(i), o));
  }
  const std::string dump = dumpBytes(VKT_RegExp_dump, &holder.list);
  RegExpHolder loaded;
  LogCapture log;
  ASSERT_EQ(loadBytes(VKT_RegExp_load, &loaded.list, dump), 0) << testing::PrintToString(log.texts());
  EXPECT_EQ(dumpBytes(VKT_RegExp_dump, &loaded.list), dump);
  const std::string dbDump = ratedb_test::dumpDB(db.db);
  RateDBHolder loadedDB;
  ASSERT_EQ(ratedb_test::loadDB(&loadedDB, dbDump), 0) << testing::PrintToString(log.texts());
  EXPECT_EQ(ratedb_test::dumpDB(loadedDB.db), dbDump);
  const VKT_RegExp* dbList = &static_cast<VKT_RateDBRe*>(loadedDB.db)->regExp;
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].text);
    VKT_RateDBRecord record;
    ASSERT_TRUE(ratedb_test::storedRecord(loadedDB.db, "h.e/p" + std::to_string(i), &record));
    ASSERT_NE(record.ex, nullptr);
    ASSERT_GE(record.ex->regExpId, 1);
    for (size_t k = 0; k < cases[i].outcomes.size(); ++k) {
      const Outcome& o = cases[i].outcomes[k];
      EXPECT_EQ(runOutcome(&loaded.list, int32_t(i), o), before[i][k]) << datastore_test::hexOf(o.subject);
      EXPECT_EQ(runOutcome(dbList, record.ex->regExpId - 1, o), before[i][k]) << datastore_test::hexOf(o.subject);
    }
  }
}

// Offsets in PCRE 8's compiled-code header of the name table's place, entry
// size and count (host order), and the opcodes the pattern's group uses.
constexpr size_t kNameTableAt = 34;
constexpr size_t kNameEntrySizeAt = 36;
constexpr size_t kNameCountAt = 38;
constexpr uint8_t kOpBra = 131;
constexpr uint8_t kOpAlt = 119;
constexpr uint8_t kOpKet = 120;

// Which bytes of compiled code PCRE's compiler writes: the header, each
// name-table entry up to its name's terminator, and the opcodes up to the
// end opcode behind the pattern group's ket, reached by the group's branch
// links (big-endian u16 behind each opcode).
std::vector<bool> writtenBytes(const std::string& code) {
  const auto u16 = [&](size_t at) { return size_t(uint8_t(code[at])) | size_t(uint8_t(code[at + 1])) << 8; };
  const size_t names = u16(kNameTableAt);
  const size_t entrySize = u16(kNameEntrySizeAt);
  const size_t opcodes = names + entrySize * u16(kNameCountAt);
  std::vector<bool> written(code.size(), false);
  std::fill(written.begin(), written.begin() + std::ptrdiff_t(names), true);
  for (size_t entry = names; entry < opcodes; entry += entrySize) {
    for (size_t at = entry; at < entry + entrySize; ++at) {
      written[at] = true;
      if (at >= entry + 2 && code[at] == '\0') break;
    }
  }
  EXPECT_EQ(uint8_t(code.at(opcodes)), kOpBra);
  size_t at = opcodes;
  do {
    at += size_t(uint8_t(code.at(at + 1))) << 8 | uint8_t(code.at(at + 2));
  } while (uint8_t(code.at(at)) == kOpAlt);
  EXPECT_EQ(uint8_t(code.at(at)), kOpKet);
  EXPECT_EQ(code.at(at + 3), '\0') << "the end opcode";
  std::fill(written.begin() + std::ptrdiff_t(opcodes), written.begin() + std::ptrdiff_t(at + 4), true);
  return written;
}

// The compiled code of each expression of a list's dump.
std::vector<std::string> codesOf(const std::string& dump) {
  std::vector<std::string> codes;
  for (size_t at = 8; at < dump.size();) {
    const uint32_t size = datastore_test::le32At(dump, at);
    codes.push_back(dump.substr(at + 8, size));
    at += 8 + size + datastore_test::le32At(dump, at + 4);
  }
  return codes;
}

// Leaves freed heap blocks of `size` bytes filled with `fill`, the blocks
// the allocator hands out next for that size.
void fillFreedHeap(size_t size, uint8_t fill) {
  std::vector<void*> blocks(16);
  for (void*& block : blocks) {
    block = std::malloc(size);
    ASSERT_NE(block, nullptr);
    std::memset(block, fill, size);
    asm volatile("" : : "r"(block) : "memory");  // keep the fill
  }
  for (void* block : blocks) std::free(block);
}

// Compiles `texts` into a new list, each over freed heap of its compiled
// size filled with `fill`, and returns the list's dump.
std::string dumpOverFilledHeap(const std::vector<std::string>& texts, uint8_t fill) {
  RegExpHolder holder;
  EXPECT_EQ(VKT_RegExp_init(&holder.list, 8), 0);
  for (const std::string& text : texts) {
    RegExpHolder sizing;
    EXPECT_EQ(VKT_RegExp_init(&sizing.list, 1), 0);
    addOk(&sizing.list, text);
    fillFreedHeap(sizing.list.infos[0].compiledSize, fill);
    addOk(&holder.list, text);
  }
  return dumpBytes(VKT_RegExp_dump, &holder.list);
}

// PCRE leaves bytes of its compiled code unwritten: room its compiler
// estimated behind the end opcode (a repeat {0} is counted, then dropped)
// and the tails of name-table entries shorter than the longest. Compiled
// over heap filled with a pattern, the expressions dump zeros there and
// PCRE's written bytes elsewhere (the Python writer's), the same bytes
// whatever the heap held; a text compiled again finds its loaded
// expression.
TEST(RegExp, DumpsHoldNoBytesThatPcreLeftUnwritten) {
  const std::vector<std::string> texts = {"a{0}b", "\\x{10ffff}{0}x", "(?<n>x)|(?<longer>y)",
                                          "(?<name>a)(?<longername>b){0}c", "abc"};
  const std::string dump = dumpOverFilledHeap(texts, 0xA5);
  EXPECT_EQ(datastore_test::hexOf(dumpOverFilledHeap(texts, 0x5A)), datastore_test::hexOf(dump));
  std::string golden = writerBytes(
      "p = w.Pcre()\nl = w.RegExpList(8)\n"
      "for t in [rb'a{0}b', rb'\\x{10ffff}{0}x', rb'(?<n>x)|(?<longer>y)', rb'(?<name>a)(?<longername>b){0}c', "
      "rb'abc']: l.add(*p.compile(t))\n" +
      ratedb_test::writerHex("l.dump()"));
  ASSERT_EQ(golden.size(), dump.size());
  const std::vector<std::string> codes = codesOf(dump);
  ASSERT_EQ(codes.size(), texts.size());
  size_t codeAt = 16;
  for (size_t i = 0; i < codes.size(); ++i) {
    SCOPED_TRACE(texts[i]);
    const std::vector<bool> written = writtenBytes(codes[i]);
    size_t unwritten = 0;
    for (size_t at = 0; at < codes[i].size(); ++at) {
      if (written[at]) continue;
      ++unwritten;
      EXPECT_EQ(codes[i][at], '\0') << "byte " << at;
      golden[codeAt + at] = '\0';
    }
    EXPECT_EQ(unwritten > 0, texts[i] != "abc");
    codeAt += codes[i].size() + 8 + datastore_test::le32At(dump, codeAt + codes[i].size());
  }
  EXPECT_EQ(datastore_test::hexOf(dump), datastore_test::hexOf(golden));

  RegExpHolder loaded;
  ASSERT_EQ(loadBytes(VKT_RegExp_load, &loaded.list, dump), 0);
  EXPECT_EQ(dumpBytes(VKT_RegExp_dump, &loaded.list), dump);
  for (size_t i = 0; i < texts.size(); ++i) {
    fillFreedHeap(loaded.list.infos[i].compiledSize, 0x3C);
    EXPECT_EQ(addOk(&loaded.list, texts[i], VKT_REGEXP_EXISTS), uint32_t(i));
  }
  EXPECT_EQ(loaded.list.count, int32_t(texts.size()));
}

// Every run is held to the limits, for compiled and for loaded expressions
// alike: a run that reaches one does not match and says which limit it was;
// the same expressions on short subjects match as before.
TEST(RegExp, RunsStopAtTheirLimitsAsNoMatch) {
  const VKT_PcreFacts* facts = vkt_pcreFacts();
  ASSERT_GE(facts->recursionLimit, 64u);
  // PCRE's measure of its frame: the levels allowed fill at most half of a
  // 256 KiB stack.
  const int frame = -pcre_exec(nullptr, nullptr, nullptr, -999, -999, 0, nullptr, 0);
  ASSERT_GT(frame, 0);
  EXPECT_LE(facts->recursionLimit * unsigned(frame), 128u * 1024);
  const std::string ab = [] {
    std::string text;
    for (int i = 0; i < 2298; ++i) text += i % 2 != 0 ? 'a' : 'b';
    return text;
  }();
  struct Case {
    uint32_t index;
    std::string subject;
    int32_t result;
    std::string line;  // of the limit reached, or none
  } cases[] = {
      // Deeper than the recursion limit: one level or more per repeated group.
      {0, "u=" + ab + "x", VKT_REGEXP_NO_MATCH,
       "pcre_exec() reached its recursion limit (" + std::to_string(facts->recursionLimit) +
           ") on a subject of 2301 bytes: no match"},
      {0, "u=" + ab.substr(0, 60) + "x", 0, ""},
      // Backtracking without end: more calls than the match limit.
      {1, std::string(2300, 'a'), VKT_REGEXP_NO_MATCH,
       "pcre_exec() reached its match limit (" + std::to_string(facts->matchLimit) +
           ") on a subject of 2300 bytes: no match"},
      {1, std::string(20, 'a') + "b", 0, ""},
  };
  RegExpHolder compiled;
  ASSERT_EQ(VKT_RegExp_init(&compiled.list, 2), 0);
  addOk(&compiled.list, "u=((?:a|b)*)x");
  addOk(&compiled.list, "(?:a+)+b");
  RegExpHolder loaded;
  ASSERT_EQ(loadBytes(VKT_RegExp_load, &loaded.list,
                      writerBytes("p = w.Pcre()\nl = w.RegExpList(2)\n"
                                  "for t in [b'u=((?:a|b)*)x', b'(?:a+)+b']: l.add(*p.compile(t))\n" +
                                  ratedb_test::writerHex("l.dump()"))),
            0);
  for (const VKT_RegExp* list : {&compiled.list, &loaded.list}) {
    SCOPED_TRACE(list == &compiled.list ? "compiled" : "loaded");
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << c.index << " on " << c.subject.size() << " bytes");
      LogCapture log;
      int32_t vector[(9 + 1) * 3];
      VKT_RegExpMatch found = {vector, 9, 0};
      EXPECT_EQ(match(list, int32_t(c.index), c.subject, &found), c.result);
      if (c.line.empty()) {
        EXPECT_EQ(log.count(), 0u) << testing::PrintToString(log.texts());
      } else {
        EXPECT_EQ(log.texts(), std::vector<std::string>{c.line});
        EXPECT_TRUE(log.has(c.line, QXUF_LOG_WARN));
      }
    }
  }
}

// Loaded expressions have no texts: adding a text that compiles to a loaded
// expression attaches the text to it; other texts get new indexes.
TEST(RegExp, AddingALoadedExpressionAttachesItsText) {
  RegExpHolder source;
  ASSERT_EQ(VKT_RegExp_init(&source.list, 4), 0);
  addOk(&source.list, "a+b");
  addOk(&source.list, "c");
  RegExpHolder loaded;
  uint64_t used = 0;
  const std::string dump = dumpBytes(VKT_RegExp_dump, &source.list);
  ASSERT_EQ(loadBytes(VKT_RegExp_load, &loaded.list, dump, &used), 0);
  EXPECT_EQ(used, dump.size());
  EXPECT_EQ(addOk(&loaded.list, "c", VKT_REGEXP_EXISTS), 1u);
  ASSERT_NE(loaded.list.texts, nullptr);
  EXPECT_STREQ(loaded.list.texts[1], "c");
  EXPECT_EQ(loaded.list.texts[0], nullptr);
  EXPECT_EQ(addOk(&loaded.list, "c", VKT_REGEXP_EXISTS), 1u);  // now found by its text
  EXPECT_EQ(addOk(&loaded.list, "d"), 2u);
  EXPECT_EQ(addOk(&loaded.list, "a+b", VKT_REGEXP_EXISTS), 0u);
  EXPECT_EQ(loaded.list.count, 3);
}

}  // namespace
