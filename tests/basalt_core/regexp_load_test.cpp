// Loads of damaged and crafted expression-list dumps: every truncation,
// counts and sizes out of range, and compiled code whose PCRE header fields
// were changed are refused with -1, a cleared list and a log line; no
// expression of a refused dump is ever run (a PCRE callout counts runs).
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "basalt_core/regexp/regexp_pcre.h"
#include "ratedb_fixture.h"

namespace {

using datastore_test::dumpBytes;
using datastore_test::le32Bytes;
using datastore_test::loadBytes;
using qxuf_test::LogCapture;
using ratedb_test::RegExpHolder;

// Offsets of fields in PCRE 8's compiled-code header (real_pcre).
constexpr size_t kMagic = 0;
// These offsets count from the start of one expression's compiled block, so a test adds them to
// expressionAt() + 8. The size, options and flags are four bytes wide; the fields from kFirstChar
// down are two bytes wide and are changed with put16. A wrong width would also overwrite the
// neighbouring field.
constexpr size_t kSize = 4;
constexpr size_t kOptions = 8;
constexpr size_t kFlags = 12;
constexpr size_t kFirstChar = 24;
constexpr size_t kReqChar = 26;
constexpr size_t kTopBracket = 30;
constexpr size_t kTopBackref = 32;
constexpr size_t kNameTableOffset = 34;
constexpr size_t kNameEntrySize = 36;
constexpr size_t kNameCount = 38;

// Builds the shared base dump and wraps the load with the checks that hold for a refusal. gtest
// makes a new fixture object for each test, so callout counts do not carry over from one test to
// the next.
class RegExpLoad : public ::testing::Test {
 protected:
  // The dump of a callout expression with study data, one without, and one
  // with named groups and a back reference.
  static std::string baseDump() {
    RegExpHolder holder;
    EXPECT_EQ(VKT_RegExp_init(&holder.list, 4), 0);
    // Each expression opens with a callout, so an attempt to match it can be counted. The third
    // has two groups and refers back to group 1, which gives the header tests a highest group of 2
    // and a highest back reference of 1 to contradict.
    for (const char* text : {"(?C1)abc", "(?C2)x*", "(?C3)(?<n>a)(?<m>b)\\1"}) {
      uint32_t index = 0;
      EXPECT_EQ(VKT_RegExp_add(&holder.list, text, int32_t(std::strlen(text)), &index), 0);
    }
    // The header and size tests rely on this mix. Without study data in the first expression, the
    // offset just past its code would hold the sizes of the second expression instead of a study
    // block.
    EXPECT_GT(holder.list.infos[0].studySize, 0u);
    EXPECT_EQ(holder.list.infos[1].studySize, 0u);
    return dumpBytes(VKT_RegExp_dump, &holder.list);
  }

  // Loads `bytes`; a refused load must leave the list cleared, run nothing
  // and log `message` (a prefix of one error line) when given.
  int32_t load(const std::string& bytes, const std::string& message, uint64_t* used = nullptr) {
    RegExpHolder holder;
    LogCapture log;
    int32_t result = loadBytes(VKT_RegExp_load, &holder.list, bytes, used);
    if (result != 0) {
      EXPECT_EQ(holder.list.infos, nullptr);
      EXPECT_EQ(holder.list.count, 0);
      EXPECT_EQ(holder.list.capacity, 0);
      // An empty `message` accepts a refusal for whatever reason, without requiring a log line.
      // Otherwise one error-level line must start with `message`; rfind with position 0 compares
      // only the start of the line, so callers may leave out a variable tail.
      bool found = message.empty();
      for (const CapturedLine& line : log.lines()) {
        found = found || (line.level == QXUF_LOG_ERROR && line.text.rfind(message, 0) == 0);
      }
      EXPECT_TRUE(found) << message;
    }
    // Checked after a successful load as well, since loading must not run an expression either.
    EXPECT_EQ(callouts_.count(), 0);
    return result;
  }

  // A member, so that it exists before the test body starts and outlives every list the body
  // creates.
  ratedb_test::CalloutCounter callouts_;
};

// Where expression `number` of the base dump starts (its two sizes).
size_t expressionAt(const std::string& dump, int number) {
  // The first 8 bytes are the list's count and capacity. An expression then takes two 4-byte
  // sizes, its code and its study data: with sizes 100 and 44, expression 1 starts at 8 + 8 + 100
  // + 44 = 160. The sizes are read from the dump, so pass an unchanged one.
  size_t at = 8;
  for (int i = 0; i < number; ++i) at += 8 + datastore_test::le32At(dump, at) + datastore_test::le32At(dump, at + 4);
  return at;
}

// Writes the low byte first, so 0x161 becomes the bytes 61 01. The dump keeps its length, and
// offsets computed earlier stay valid.
void put16(std::string* bytes, size_t at, uint16_t value) {
  (*bytes)[at] = char(value);
  (*bytes)[at + 1] = char(value >> 8);
}

// Replaces four bytes with four, so nothing after the field moves.
void put32(std::string* bytes, size_t at, uint32_t value) { bytes->replace(at, 4, le32Bytes(value)); }

TEST_F(RegExpLoad, TheBaseDumpLoadsAndItsExpressionsRun) {
  const std::string dump = baseDump();
  RegExpHolder holder;
  ASSERT_EQ(loadBytes(VKT_RegExp_load, &holder.list, dump), 0);
  EXPECT_EQ(callouts_.count(), 0);  // loading runs nothing
  // Matches "ABC" at offset 1 because the list compiles its expressions caseless. The null last
  // argument asks for no captured offsets.
  EXPECT_EQ(VKT_RegExp_matchById(&holder.list, 0, "xABCx", 5, nullptr), 0);
  EXPECT_EQ(VKT_RegExp_matchById(&holder.list, 2, "aba", 3, nullptr), 0);
  // Only a lower bound: two matches reach at least one callout each, but the exact number depends
  // on how many start positions PCRE tries.
  EXPECT_GE(callouts_.count(), 2);
}

TEST_F(RegExpLoad, EveryTruncationIsRefused) {
  const std::string dump = baseDump();
  const std::vector<std::string> messages = {
      "failed to load count value of current list or max list", "failed to load size value of pcre and pcre_extra",
      "failed to load pre-compile data", "read to load pre-compile data", "failed to load study data"};
  // Stops one byte short of the whole dump, which does load. Lengths 0 to 7 cut the count or the
  // capacity and 8 to 15 the first expression's sizes; longer ones end in code, study data or the
  // sizes of a later expression.
  for (size_t length = 0; length < dump.size(); ++length) {
    RegExpHolder holder;
    LogCapture log;
    ASSERT_EQ(loadBytes(VKT_RegExp_load, &holder.list, dump.substr(0, length)), -1) << length;
    ASSERT_EQ(holder.list.infos, nullptr) << length;
    std::vector<std::string> texts = log.texts();
    ASSERT_FALSE(texts.empty()) << length;
    bool known = false;
    // The place of the cut decides which read fails, so any of the stage messages will do, but the
    // last line logged must equal one of them exactly.
    for (const std::string& message : messages) known = known || texts.back() == message;
    EXPECT_TRUE(known) << length << ": " << texts.back();
  }
  EXPECT_EQ(callouts_.count(), 0);
}

TEST_F(RegExpLoad, CountsOutOfRangeAreRefused) {
  const std::string message = "failed to load count value of current list or max list";
  // The first value is the count and the second the capacity: here three expressions in a list of
  // two. The next lines try a zero capacity, a count that is -1 when read as signed, a capacity
  // one above the limit, and one that is negative when read as signed.
  EXPECT_EQ(load(le32Bytes(3) + le32Bytes(2), message), -1);
  EXPECT_EQ(load(le32Bytes(0) + le32Bytes(0), message), -1);
  EXPECT_EQ(load(le32Bytes(0xFFFFFFFF) + le32Bytes(2), message), -1);
  EXPECT_EQ(load(le32Bytes(0) + le32Bytes(VKT_REGEXP_MAX_CAPACITY + 1), message), -1);
  EXPECT_EQ(load(le32Bytes(0) + le32Bytes(0x80000000u), message), -1);
  // The limit itself is allowed, and a list without expressions is complete after these 8 bytes.
  EXPECT_EQ(load(le32Bytes(0) + le32Bytes(VKT_REGEXP_MAX_CAPACITY), ""), 0);
}

// Sizes are refused before anything is read or allocated for the code: a
// compiled size below the shortest compiled pattern never reaches
// pcre_fullinfo, which would read a header that is not there.
TEST_F(RegExpLoad, SizesOutOfRangeAreRefusedBeforeTheCode) {
  const VKT_PcreFacts* facts = vkt_pcreFacts();
  ASSERT_TRUE(facts->ready);
  // Filler long enough to hold the shortest code and a study block, so that a refusal comes from
  // the size itself and not from a dump that ends early.
  const std::string code(facts->minCompiledSize + 64, 'E');
  struct Case {
    uint32_t compiledSize;
    uint32_t studySize;
    const char* message;
  };
  // Study data may have size 0 or exactly facts->studySize, so one byte less and one byte more are
  // both tried. Rows whose size comes from the facts give only the start of the message, while
  // 1048577 is VKT_REGEXP_MAX_COMPILED_SIZE + 1 written out and must follow that constant.
  const Case cases[] = {
      {0, 0, "invalid size(0) of pre-compiled data of expression No(0)"},
      {16, 0, "invalid size(16) of pre-compiled data of expression No(0)"},
      {facts->minCompiledSize - 1, 0, "invalid size("},
      {VKT_REGEXP_MAX_COMPILED_SIZE + 1, 0, "invalid size(1048577) of pre-compiled data"},
      {0xFFFFFFFFu, 0, "invalid size(4294967295) of pre-compiled data"},
      {facts->minCompiledSize, facts->studySize - 1, "invalid size("},
      {facts->minCompiledSize, facts->studySize + 1, "invalid size("},
      {facts->minCompiledSize, 0xFFFFFFFFu, "invalid size(4294967295) of study data"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    uint64_t used = 0;
    const std::string dump = le32Bytes(1) + le32Bytes(1) + le32Bytes(c.compiledSize) + le32Bytes(c.studySize) + code;
    EXPECT_EQ(load(dump, c.message, &used), -1);
    // 16 is the count, the capacity and the two sizes, four bytes each; a higher value would mean
    // that the code had been read.
    EXPECT_EQ(used, 16u);
  }
}

TEST_F(RegExpLoad, ChangedHeaderFieldsAreRefused) {
  const std::string base = baseDump();
  // The 8 skips the expression's two sizes, so `first` and `third` point at the PCRE headers.
  const size_t first = expressionAt(base, 0) + 8;
  const size_t third = expressionAt(base, 2) + 8;
  const uint32_t firstSize = datastore_test::le32At(base, first - 8);
  const size_t study = first + firstSize;  // the study data of the first expression
  struct Case {
    const char* name;
    size_t at;
    std::function<void(std::string*, size_t)> change;
    const char* reason;
  };
  // Options that the list's compile path never gives the header: the
  // inline ones stay out of it even at the pattern's start, and the newline
  // and \R conventions take one value each.
  const auto orOptions = [](uint32_t bits) {
    // `bits` is captured by value because the returned function is called after orOptions has
    // ended. The OR keeps the options already set, so a case adds its option to an otherwise valid
    // header.
    return [bits](std::string* b, size_t at) { put32(b, at, datastore_test::le32At(*b, at) | bits); };
  };
  // Option bytes are little-endian, so 0x08 in the byte at + 1 is option bit 0x0800, PCRE_UTF8.
  // The newline convention is a number within the options: LF is 2 and ANY is 4, so setting both
  // gives 6, which names no convention. 0x161 and 0x163 are 'a' and 'c' with a high byte added, so
  // only the range of the character is wrong.
  const Case cases[] = {
      {"magic number", first + kMagic, [](std::string* b, size_t at) { (*b)[at] ^= 1; },
       "not compiled code (magic number)"},
      {"magic number of the other byte order", first + kMagic,
       [](std::string* b, size_t at) { put32(b, at, __builtin_bswap32(datastore_test::le32At(*b, at))); },
       "compiled on a host of the other byte order"},
      {"size in the code", first + kSize,
       [](std::string* b, size_t at) { put32(b, at, datastore_test::le32At(*b, at) - 1); },
       "compiled size differs from the size in the code"},
      {"16-bit mode", first + kFlags, [](std::string* b, size_t at) { (*b)[at] = char(((*b)[at] & ~1) | 2); },
       "not compiled for 8-bit code units"},
      {"no UTF-8 option", first + kOptions, [](std::string* b, size_t at) { (*b)[at + 1] &= ~0x08; },
       "compile options the list never uses"},
      {"caseless option cleared", first + kOptions, [](std::string* b, size_t at) { (*b)[at] &= ~0x01; },
       "compile options the list never uses"},
      {"automatic callouts", first + kOptions, [](std::string* b, size_t at) { (*b)[at + 1] |= 0x40; },
       "compile options the list never uses"},
      {"no UTF-8 check", first + kOptions, [](std::string* b, size_t at) { (*b)[at + 1] |= 0x20; },
       "compile options the list never uses"},
      {"multi-line option", first + kOptions, orOptions(PCRE_MULTILINE), "compile options the list never uses"},
      {"dot-all option", first + kOptions, orOptions(PCRE_DOTALL), "compile options the list never uses"},
      {"extended option", first + kOptions, orOptions(PCRE_EXTENDED), "compile options the list never uses"},
      {"ungreedy option", first + kOptions, orOptions(PCRE_UNGREEDY), "compile options the list never uses"},
      {"extra option", first + kOptions, orOptions(PCRE_EXTRA), "compile options the list never uses"},
      {"duplicate names option", first + kOptions, orOptions(PCRE_DUPNAMES), "compile options the list never uses"},
      {"dollar at the end only", first + kOptions, orOptions(PCRE_DOLLAR_ENDONLY),
       "compile options the list never uses"},
      {"first line only", first + kOptions, orOptions(PCRE_FIRSTLINE), "compile options the list never uses"},
      {"no automatic capture", first + kOptions, orOptions(PCRE_NO_AUTO_CAPTURE), "compile options the list never uses"},
      {"JavaScript compatibility", first + kOptions, orOptions(PCRE_JAVASCRIPT_COMPAT),
       "compile options the list never uses"},
      {"newline convention 6", first + kOptions, orOptions(PCRE_NEWLINE_LF | PCRE_NEWLINE_ANY),
       "compile options the list never uses"},
      {"newline convention 7", first + kOptions, orOptions(PCRE_NEWLINE_CRLF | PCRE_NEWLINE_ANY),
       "compile options the list never uses"},
      {"both \\R conventions", first + kOptions, orOptions(PCRE_BSR_ANYCRLF | PCRE_BSR_UNICODE),
       "compile options the list never uses"},
      {"first character past 8 bits", first + kFirstChar, [](std::string* b, size_t at) { put16(b, at, 0x161); },
       "first or required character beyond 8 bits"},
      {"required character past 8 bits", first + kReqChar, [](std::string* b, size_t at) { put16(b, at, 0x163); },
       "first or required character beyond 8 bits"},
      {"back reference past the groups", first + kTopBackref, [](std::string* b, size_t at) { put16(b, at, 1); },
       "back reference beyond the groups"},
      {"no group for the back reference", third + kTopBracket, [](std::string* b, size_t at) { put16(b, at, 0); },
       "back reference beyond the groups"},
      {"name table moved", first + kNameTableOffset, [](std::string* b, size_t at) { put16(b, at, 0x41); },
       "name table outside the code"},
      {"name table moved far", third + kNameTableOffset, [](std::string* b, size_t at) { put16(b, at, 0xFFFF); },
       "name table outside the code"},
      {"names past the code", third + kNameCount, [](std::string* b, size_t at) { put16(b, at, 0xFFFF); },
       "name table outside the code"},
      {"name entries past the code", first + kNameEntrySize,
       [](std::string* b, size_t at) {
         // Sets the entry size to 256 and, two bytes on, the name count to 1. Both are needed: a
         // size without names or names without a size is refused for another reason, and only
         // together do they describe a table that runs past this short code.
         put16(b, at, 0x100);
         put16(b, at + 2, 1);
       },
       "name table outside the code"},
      {"names without an entry size", first + kNameCount, [](std::string* b, size_t at) { put16(b, at, 1); },
       "name entries unlike compiled ones"},
      {"an entry size without names", first + kNameEntrySize, [](std::string* b, size_t at) { put16(b, at, 3); },
       "name entries unlike compiled ones"},
      {"entries too short for a name", third + kNameEntrySize, [](std::string* b, size_t at) { put16(b, at, 2); },
       "name entries unlike compiled ones"},
      {"size field of the study data", study, [](std::string* b, size_t at) { put32(b, at, 0x10000); },
       "study size differs from the study data"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string dump = base;
    c.change(&dump, c.at);
    // Catches a change that did nothing, such as setting an option bit that was already set; the
    // dump would then simply load.
    ASSERT_NE(dump, base);
    // Offsets from `third` on belong to expression 2. All other cases, the study data included,
    // lie in expression 0, and none touches expression 1.
    const std::string number = c.at >= third ? "2" : "0";
    EXPECT_EQ(load(dump, "refused pre-compiled data of expression No(" + number + "): " + c.reason), -1);
  }
}

// A changed compiled size takes bytes of the next field as code: the sizes
// no longer agree and the load stops there.
TEST_F(RegExpLoad, FlippedSizeFieldsAreRefused) {
  const std::string base = baseDump();
  for (int number = 0; number < 3; ++number) {
    for (uint32_t bit = 0; bit < 32; ++bit) {
      // Field 0 is the compiled size and field 4 the study size. A flipped study size cannot
      // become the other accepted value: 44 has three bits set, so no single flip turns it into 0
      // or turns 0 into it.
      for (size_t field : {size_t(0), size_t(4)}) {
        std::string dump = base;
        const size_t at = expressionAt(base, number) + field;
        put32(&dump, at, datastore_test::le32At(base, at) ^ (1u << bit));
        SCOPED_TRACE(testing::Message() << "expression " << number << " field " << field << " bit " << bit);
        // No message is given because the reason varies with the bit: a high bit puts the size out
        // of range, while a low bit of the compiled size can leave it in range but in conflict
        // with the code.
        EXPECT_EQ(load(dump, ""), -1);
      }
    }
  }
}

}  // namespace
