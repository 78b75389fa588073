// Loads of damaged and crafted rating-database dumps: every truncation of a
// filled dump of each kind, stores whose sizes do not fit the kind (written
// by the independent Python writer), bad kind indexes, sizes and settings,
// and compiled expressions whose PCRE header was changed are refused with
// -1, a null database and the expected log lines; no expression of a
// refused dump ever runs.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "basalt_core/datainfo/datainfo.h"
#include "basalt_core/datainfoex/datainfoex.h"
#include "ratedb_fixture.h"

namespace {

using datastore_test::dumpBytes;
using qxuf_test::LogCapture;
using ratedb_test::dumpDB;
using ratedb_test::loadDB;
using ratedb_test::options;
using ratedb_test::RateDBHolder;
using ratedb_test::writerBytes;

// Keeps the order of the log and drops lines whose level is numerically above QXUF_LOG_ERROR, so
// callers can compare the result with an exact list without less severe lines disturbing it.
std::vector<std::string> errorTexts(const LogCapture& log) {
  std::vector<std::string> texts;
  for (const CapturedLine& line : log.lines()) {
    if (line.level <= QXUF_LOG_ERROR) texts.push_back(line.text);
  }
  return texts;
}

// One load case. A result of 0 goes with an empty message list, since the test compares the error
// lines exactly in both outcomes.
struct Crafted {
  const char* name;
  std::string script;  // builds `d` (or the bytes `b`) in the writer's terms
  int32_t result;
  std::vector<std::string> messages;  // error lines of the load, in order
};

// The script must leave its final bytes in `b`. The bytes() call lets `b` be either a bytes object
// or the bytearray that a script needs to change a single byte in place.
std::string dumpOf(const std::string& script) { return writerBytes(script + "print(bytes(b).hex())\n"); }

// Each script is joined from a constructor line, usually one line that replaces a store or a
// setting, and the dump line. The replacement has to come before the dump, or it would not reach
// the bytes; the kind-index cases instead edit `b` after dumping.
std::vector<Crafted> craftedCases() {
  const std::string info = "d = w.RateDB('info', 4, ext=-1, n_data=4)\n";
  const std::string infoEx = "d = w.RateDB('infoex', 4, ext=-1, n_data=4)\n";
  const std::string re = "d = w.RateDB('re', 4, ext=-1, n_data=4, n_exp=2)\n";
  const std::string dump = "b = d.dump()\n";
  const std::string settings = "failed to load all cascade level settings";
  // Where two messages are listed, the inner store reports first and the module that loads it
  // second. The two cases with result 0 are counterparts to refused ones: 8-byte objects match
  // data size 8, and extended entries are accepted when their object size is left alone. A kind
  // index of 5, one of 0xFFFFFFFF and a dump shorter than the four index bytes all give the same
  // message.
  return {
      {"info records of 16 bytes", info + "d.info = w.DataHash(4, 16)\n" + dump, -1,
       {"invalid record size(16) of data info, must be (24)"}},
      {"info records of 28 bytes", info + "d.info = w.DataHash(4, 28)\n" + dump, -1,
       {"invalid record size(28) of data info, must be (24)"}},
      {"info records of variable size", info + "d.info = w.DataHash(4, 0)\n" + dump, -1,
       {"invalid record size(0) of data info, must be (24)"}},
      {"infoEx records of 24 bytes", infoEx + "d.info_ex = w.DataHash(4, 24)\n" + dump, -1,
       {"invalid record size(24) of data infoEx, must be (28)", "failed to load data infoEx list"}},
      {"ASN lists of fixed size", infoEx + "d.asn = w.DataHash(8, 4)\n" + dump, -1,
       {"invalid record size(4) of Domain ASN data, must be (0)", "failed to load Domain ASN data module"}},
      {"info records of 28 bytes in an infoEx database", infoEx + "d.info = w.DataHash(4, 28)\n" + dump, -1,
       {"invalid record size(28) of data info, must be (24)"}},
      {"re database with ASN lists of fixed size", re + "d.asn = w.DataHash(8, 2)\n" + dump, -1,
       {"invalid record size(2) of Domain ASN data, must be (0)", "failed to load Domain ASN data module"}},
      {"def data size 8 over 4-byte objects",
       "d = w.RateDB('def', 4, ext=-1, data_size=8, n_data=4)\nd.data = w.MemPage(4, 5, 1)\n" + dump, -1,
       {"invalid object size(4) of data pages for data size(8)"}},
      {"def variable size over 8-byte objects",
       "d = w.RateDB('def', 4, ext=-1, data_size=0, n_data=4)\nd.data = w.MemPage(8, 5, 1)\n" + dump, -1,
       {"invalid object size(8) of data pages for data size(0)"}},
      {"def data size that fits",
       "d = w.RateDB('def', 4, ext=-1, data_size=8, n_data=4)\nd.data = w.MemPage(8, 9, 3)\n" + dump, 0, {}},
      {"hash data size 16 over 8-byte records",
       "d = w.RateDB('hash', 4, ext=-1, data_size=16, n_data=4)\nd.data = w.DataHash(4, 8)\n" + dump, -1,
       {"invalid record size(8) of data hash, must be (16)"}},
      {"hash variable size over fixed records",
       "d = w.RateDB('hash', 4, ext=-1, data_size=0, n_data=4)\nd.data = w.DataHash(4, 16)\n" + dump, -1,
       {"invalid record size(16) of data hash, must be (0)"}},
      {"negative data size", "d = w.RateDB('hash', 4, ext=-1, data_size=16, n_data=4)\nd.data_size = -16\n" + dump,
       -1, {"failed to load data size value"}},
      {"negative first setting", info + "d.settings = [-1, 0, 0]\n" + dump, -1, {settings}},
      {"negative second setting", infoEx + "d.settings = [0, -1, 0]\n" + dump, -1, {settings}},
      {"negative third setting", re + "d.settings = [3, 2, -2147483648]\n" + dump, -1, {settings}},
      {"kind index 5", info + "b = bytearray(d.dump())\nb[0] = 5\n", -1, {"load add function number failed"}},
      {"kind index 0xFFFFFFFF", info + "b = b'\\xff\\xff\\xff\\xff' + d.dump()[4:]\n", -1,
       {"load add function number failed"}},
      {"three bytes", "b = b'\\x02\\x00\\x00'\n", -1, {"load add function number failed"}},
      {"expression list without capacity", re + "d.regexp.capacity = 0\n" + dump, -1,
       {"failed to load count value of current list or max list", "failed to load RegExp module"}},
      {"info data pages of another object size", info + "d.info.data = w.MemPage(16, 5, 1)\n" + dump, -1,
       {"failed to load data buffer"}},
      {"URL hash extended objects of 8 bytes",
       "d = w.RateDB('info', 4, ext=4, n_data=4)\nd.index.ext = w.MemPage(8, 5, 1)\n" + dump, -1,
       {"failed to load Extended index table"}},
      {"data hash extended objects of 12 bytes",
       info + "d.info = w.DataHash(4, 24, 6, 5, 1)\nd.info.ext = w.MemPage(12, 5, 1)\n" + dump, -1,
       {"failed to load Extended index table"}},
      {"data hash with extended entries", info + "d.info = w.DataHash(4, 24, 6, 5, 1)\n" + dump, 0, {}},
  };
}

TEST(RateDBLoad, CraftedDumpsAreRefused) {
  for (const Crafted& c : craftedCases()) {
    SCOPED_TRACE(c.name);
    const std::string bytes = dumpOf(c.script);
    // An empty string would be refused as a truncated dump, so a script that printed nothing must
    // stop the test here rather than pass for a damaged dump.
    ASSERT_FALSE(bytes.empty());
    RateDBHolder holder;
    LogCapture log;
    EXPECT_EQ(loadDB(&holder, bytes), c.result);
    // Whole-list equality also fails on an additional, missing or reordered line, and requires
    // silence at error level from the accepted cases.
    EXPECT_EQ(errorTexts(log), c.messages);
  }
}

// A filled database of each kind, built through the modules.
std::string filledDump(uint32_t flag, const char* expression = "(?C1)id=([0-9]+)") {
  RateDBHolder holder;
  // Only the def and hash kinds take a caller-chosen data size, here 8. The comparison relies on
  // their flags being the lowest values.
  const VKT_RateDBOpt opt = options(flag, 0, flag <= VKT_RATEDB_FLAG_HASH ? 8 : 0, 20, 10, 4, 0);
  EXPECT_EQ(VKT_RateDB_init(&holder.db, 16, &opt), 0);
  // The six keys share three hosts, for example h1.example/1 and h1.example/4. Each record,
  // "rec10000" to "rec10005", is exactly 8 bytes long to match the data size above.
  for (uint32_t i = 0; i < 6; ++i) {
    const std::string key = "h" + std::to_string(i % 3) + ".example/" + std::to_string(i);
    const std::string record = "rec" + std::to_string(10000 + i);
    uint32_t id = 0;
    switch (vkt_rateDBKind(holder.db)) {
      case VKT_RATEDB_KIND_DEF: {
        // The push takes no length, so the record must supply a whole object. The index gets the
        // returned id plus one for this kind, while the hash kind stores its id unchanged.
        EXPECT_EQ(VKT_MemPage_push(&static_cast<VKT_RateDBDef*>(holder.db)->data, record.data(), &id), 0);
        ++id;
        break;
      }
      case VKT_RATEDB_KIND_HASH:
        EXPECT_EQ(VKT_DataHash_add(&static_cast<VKT_RateDBHash*>(holder.db)->data, record.data(), 8, &id), 0);
        break;
      default: {
        auto* info = static_cast<VKT_RateDBInfo*>(holder.db);
        VKT_RateInfo rateInfo = {};
        rateInfo.rating.categories = 0x7F7F7F00 | i;
        EXPECT_EQ(VKT_DataInfo_add(&info->info, &rateInfo, &id), 0);
        // Odd records of the infoex and re kinds (1, 3 and 5) also get an extended record. Its id
        // replaces the plain one, so the index names the extended record and the plain one stays
        // in the store without a key.
        if (flag >= VKT_RATEDB_FLAG_INFOEX && i % 2 == 1) {
          auto* ex = static_cast<VKT_RateDBInfoEx*>(holder.db);
          const uint8_t asn[4] = {0x17, 0x34, uint8_t(i), 0};
          uint32_t asnId = 0;
          EXPECT_EQ(VKT_DataHash_add(&ex->asn, asn, sizeof asn, &asnId), 0);
          VKT_RateInfoEx record = {};
          record.rating = rateInfo.rating;
          record.asnListId = uint16_t(asnId);
          // The number is one-based, with 0 for no expression: 1 means the entry that
          // VKT_RegExp_matchById knows as 0. That entry joins the list only after this loop.
          record.regExpId = flag == VKT_RATEDB_FLAG_RE ? 1 : 0;
          EXPECT_EQ(VKT_DataInfoEx_add(&ex->infoEx, &record, &id), 0);
          // Marks the id as one of the extended store, since ids of the two stores could otherwise
          // coincide in the index.
          id |= VKT_RATEDB_EXT_DATA_ID;
        }
        info->cascade = {1, 2, 3};
      }
    }
    EXPECT_EQ(VKT_URLHash_add(&holder.db->index, key.data(), int32_t(key.size()), id, 0), 0);
  }
  if (flag == VKT_RATEDB_FLAG_RE) {
    uint32_t index = 0;
    VKT_RegExp* list = &static_cast<VKT_RateDBRe*>(holder.db)->regExp;
    EXPECT_EQ(VKT_RegExp_add(list, expression, int32_t(std::strlen(expression)), &index), 0);
    // This expression can match the empty string, so running it reaches the callout whatever the
    // subject is. The length 7 counts the whole pattern, callout included.
    EXPECT_EQ(VKT_RegExp_add(list, "(?C2)x*", 7, &index), 0);
  }
  return dumpDB(holder.db);
}

// Where the ASN data hash's table lies in a dump (empty when there is none):
// truncations inside it are sampled, those around it all tried.
struct Span {
  // Offsets from the start of the dump, `end` exclusive.
  size_t begin;
  size_t end;
};

Span asnTable(const VKT_RateDB* db) {
  const int32_t kind = vkt_rateDBKind(db);
  // This check must precede the cast below, which is valid only for the infoex and re kinds.
  if (kind < int32_t(VKT_RATEDB_KIND_INFOEX)) return {0, 0};
  const auto* ex = static_cast<const VKT_RateDBInfoEx*>(db);
  // The parts ahead of the table are measured by dumping each one again, after the 4 bytes of the
  // kind index. The order of the additions is not the order in the dump: the expression list
  // directly follows the URL hash.
  size_t at = 4 + dumpBytes(VKT_URLHash_dump, &db->index).size() + dumpBytes(VKT_DataHash_dump, &ex->infoEx).size();
  if (kind == int32_t(VKT_RATEDB_KIND_RE)) {
    at += dumpBytes(VKT_RegExp_dump, &static_cast<const VKT_RateDBRe*>(db)->regExp).size();
  }
  return {at, at + 9 + 3 * VKT_RATEDB_ASN_LIST_COUNT + 1};
}

// Expressions in these dumps begin with a callout, so that any run of one
// is counted.
class RateDBLoadRuns : public ::testing::Test {
 protected:
  // As a fixture member it is in place before a test builds its first dump, starts each test at
  // zero and puts the previous hook back afterwards.
  ratedb_test::CalloutCounter callouts_;
};

TEST_F(RateDBLoadRuns, EveryTruncationIsRefused) {
  for (uint32_t flag : {1u, 2u, 4u, 8u, 16u}) {
    SCOPED_TRACE(flag);
    const std::string dump = filledDump(flag);
    RateDBHolder whole;
    // The complete dump has to load first, so that the refusals below can only come from the cut.
    // The loaded database also supplies the span to sample.
    ASSERT_EQ(loadDB(&whole, dump), 0);
    const Span skip = asnTable(whole.db);
    for (size_t length = 0; length < dump.size(); ++length) {
      // With a span of 1000 to 50000, every length up to 1064 and from 49936 on is tried, and only
      // multiples of 4093 between them. Adding 64 to `length` instead of subtracting it from `end`
      // avoids unsigned wrap-around for the empty span {0, 0}, which skips nothing.
      if (length > skip.begin + 64 && length + 64 < skip.end && length % 4093 != 0) continue;
      RateDBHolder holder;
      LogCapture log;
      ASSERT_EQ(loadDB(&holder, dump.substr(0, length)), -1) << length;
      // Which message appears depends on where the cut falls, so only its presence is checked.
      ASSERT_FALSE(errorTexts(log).empty()) << length;
    }
  }
  EXPECT_EQ(callouts_.count(), 0);
}

// Compiled code whose header fields changed is refused inside a database
// too, before any expression could run; the unchanged dump's expressions run.
TEST_F(RateDBLoadRuns, ChangedCompiledExpressionsAreRefused) {
  const std::string dump = filledDump(VKT_RATEDB_FLAG_RE);
  RateDBHolder reference;
  ASSERT_EQ(loadDB(&reference, dump), 0);
  // The list's header and the first expression's two sizes come before its code.
  const size_t code = 4 + dumpBytes(VKT_URLHash_dump, &reference.db->index).size() + 8 + 8;
  struct Change {
    const char* name;
    size_t offset;  // into the compiled code
    uint8_t mask;
    const char* reason;
  };
  // Offsets are into PCRE's little-endian header, and each mask flips one bit. Offset 9 with 0x08
  // flips 0x800, the UTF-8 bit of the options word at 8. Offset 39 with 0x80 hits the high byte of
  // the name count, turning 0 into 32768.
  const Change changes[] = {
      {"magic number", 0, 0x01, "not compiled code (magic number)"},
      {"size in the code", 4, 0x02, "compiled size differs from the size in the code"},
      {"UTF-8 option", 9, 0x08, "compile options the list never uses"},
      {"code-unit mode", 12, 0x01, "not compiled for 8-bit code units"},
      {"name table offset", 34, 0x01, "name table outside the code"},
      {"name count", 39, 0x80, "name entries unlike compiled ones"},
  };
  for (const Change& c : changes) {
    SCOPED_TRACE(c.name);
    std::string changed = dump;
    // Exclusive or guarantees a byte unlike the original, which writing a fixed value would not.
    // Each change starts from a fresh copy, so only one field is wrong at a time.
    changed[code + c.offset] = char(changed[code + c.offset] ^ c.mask);
    RateDBHolder holder;
    LogCapture log;
    EXPECT_EQ(loadDB(&holder, changed), -1);
    const std::vector<std::string> expected = {
        std::string("refused pre-compiled data of expression No(0): ") + c.reason, "failed to load RegExp module"};
    EXPECT_EQ(errorTexts(log), expected);
  }
  EXPECT_EQ(callouts_.count(), 0);
  RateDBHolder holder;
  ASSERT_EQ(loadDB(&holder, dump), 0);
  EXPECT_EQ(callouts_.count(), 0);
  // Shows that the counter does register a run of a loaded expression; without this, the zero
  // counts above would prove nothing. It must stay after them, because the count is not reset
  // within a test.
  EXPECT_EQ(VKT_RegExp_matchById(&static_cast<VKT_RateDBRe*>(holder.db)->regExp, 0, "id=7", 4, nullptr), 0);
  EXPECT_GT(callouts_.count(), 0);
}

}  // namespace
