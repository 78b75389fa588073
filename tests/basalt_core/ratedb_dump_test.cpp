// Dumps and loads of rating databases against the independent Python writer:
// empty databases of the five kinds dump to the writer's bytes, filled dumps
// that the writer assembled load with every key and record in place (and
// with expressions that match), the byte counts agree, the kind index comes
// from the add slot, and the descriptor callbacks carry a dump through a file.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "basalt_core/datainfo/datainfo.h"
#include "ratedb_fixture.h"

namespace {

using datastore_test::fromHexLine;
using datastore_test::hexOf;
using datastore_test::le32At;
using qxuf_test::LogCapture;
using ratedb_test::dumpDB;
using ratedb_test::loadDB;
using ratedb_test::options;
using ratedb_test::RateDBHolder;
using ratedb_test::writerBytes;
using ratedb_test::writerHex;

TEST(RateDBDump, EmptyInfoDatabaseOf127Bytes) {
  RateDBHolder holder;
  // The options are, in order, the kind flag, extended index entries, record size, record count,
  // extended record count, expression count and load factor.
  const VKT_RateDBOpt opt = options(VKT_RATEDB_FLAG_INFO, -1, 0, 4, 0, 0, 100);
  ASSERT_EQ(VKT_RateDB_init(&holder.db, 8, &opt), 0);
  const std::string dump = dumpDB(holder.db);
  ASSERT_EQ(dump.size(), 127u);
  // The dump opens with the kind index as a little-endian 32-bit number, which is 2 for the info
  // kind.
  EXPECT_EQ(hexOf(dump.substr(0, 9)), "020000000800000008");
  // No rating was added, so nothing has raised the settings and their bytes are zero.
  EXPECT_EQ(dump.substr(9 + 64, 12), std::string(12, '\0'));  // the cascade level settings
  const std::string golden = writerBytes(writerHex("w.RateDB('info', 8, ext=-1, n_data=4, load_factor=100).dump()"));
  EXPECT_EQ(hexOf(dump), hexOf(golden));

  RateDBHolder loaded;
  uint64_t used = 0;
  ASSERT_EQ(loadDB(&loaded, golden, &used), 0);
  // The loader reports how many bytes it took; 127 means that it read the dump to its end and no
  // further.
  EXPECT_EQ(used, 127u);
  EXPECT_EQ(vkt_rateDBKind(loaded.db), int32_t(VKT_RATEDB_KIND_INFO));
  // Lookups in an empty loaded index must end cleanly, for host keys, URL keys and a key without a
  // slash.
  for (const char* key : {"a.b.c/", "a.b.c/x/y.html", "k"}) {
    EXPECT_EQ(VKT_URLHash_lookup(&loaded.db->index, key, int32_t(std::strlen(key)), nullptr), VKT_URLHASH_NOT_FOUND);
  }
  EXPECT_EQ(dumpDB(loaded.db), golden);
}

// One empty database described twice. opt and writer must be kept in step: an argument that the
// writer call leaves out is 0 in opt, so a change to one side needs the same change on the other.
struct EmptyCase {
  const char* name;
  int32_t indexCount;
  VKT_RateDBOpt opt;
  const char* writer;  // the same database in the writer's terms
};

// The library's dump of each empty kind equals the writer's, field for
// field; the writer's dump loads into a database that dumps it again.
TEST(RateDBDump, EmptyDatabasesOfEveryKindEqualTheWriter) {
  const EmptyCase cases[] = {
      {"def, fixed", 10, options(1, 0, 16, 100, 0, 0, 0), "w.RateDB('def', 10, data_size=16, n_data=100)"},
      {"def, variable", 10, options(1, -1, 0, 2000, 0, 0, 50),
       "w.RateDB('def', 10, ext=-1, n_data=2000, load_factor=50)"},
      {"hash, fixed", 12, options(2, 20, 16, 30, 0, 0, 0), "w.RateDB('hash', 12, ext=20, data_size=16, n_data=30)"},
      {"hash, variable", 12, options(2, -1, 0, 30, 0, 0, 0), "w.RateDB('hash', 12, ext=-1, n_data=30)"},
      {"info", 20, options(4, -1, 0, 50, 0, 0, 50), "w.RateDB('info', 20, ext=-1, n_data=50, load_factor=50)"},
      {"infoEx", 16, options(8, 0, 0, 40, 10, 0, 0), "w.RateDB('infoex', 16, n_data=40, n_data_ex=10)"},
      {"infoEx, default extended count", 16, options(8, 0, 0, 40, 0, 0, 0), "w.RateDB('infoex', 16, n_data=40)"},
      {"re", 16, options(16, 0, 0, 40, 0, 7, 90), "w.RateDB('re', 16, n_data=40, n_exp=7, load_factor=90)"},
      {"re, default expression count", 16, options(16, -1, 0, 40, 12, 0, 0),
       "w.RateDB('re', 16, ext=-1, n_data=40, n_data_ex=12)"},
  };
  for (const EmptyCase& c : cases) {
    SCOPED_TRACE(c.name);
    RateDBHolder holder;
    ASSERT_EQ(VKT_RateDB_init(&holder.db, c.indexCount, &c.opt), 0);
    const std::string dump = dumpDB(holder.db);
    const std::string golden = writerBytes(writerHex(std::string(c.writer) + ".dump()"));
    // The sizes are compared first, so a missing or extra field stops the case before the contents
    // are compared.
    ASSERT_EQ(dump.size(), golden.size());
    EXPECT_EQ(dump, golden);
    EXPECT_EQ(le32At(dump, 0), vkt_rateDBKind(holder.db));
    RateDBHolder loaded;
    uint64_t used = 0;
    ASSERT_EQ(loadDB(&loaded, golden, &used), 0);
    EXPECT_EQ(used, golden.size());
    // Function addresses can't be taken from a dump. The loader has to set the slots from the kind
    // index, and they must be the ones that init sets for that kind.
    EXPECT_EQ(loaded.db->add, holder.db->add);
    EXPECT_EQ(loaded.db->lookup, holder.db->lookup);
    EXPECT_EQ(dumpDB(loaded.db), golden);
  }
}

// Writer scripts that fill a database of each kind and print its dump, then
// one line per key: the key, its data id and its record, in hex.
const char* const kRows =
    "print(d.dump().hex())\n"
    "for key, data_id, record in rows: print(key.hex(), data_id, record.hex())\n";

// Writes 14 raw records through the writer's page store. A fixed record takes one object; a
// variable one takes an object for its length and one for each 4 bytes begun, so "r7" (i = 7)
// takes 1 + (2 + 3) // 4 = 2. The index stores the object number plus 1, which recordOf takes off
// again.
std::string defScript(bool variable) {
  return std::string("d = w.RateDB('def', 16, data_size=") + (variable ? "0" : "8") +
         ", n_data=200)\nrows = []\n"
         "for i in range(14):\n"
         "    key, record = b'key%d' % i, (b'r' * (i % 6) + b'%d' % i) if " + (variable ? "True" : "False") +
         " else b'rec%05d' % i\n"
         "    stored = w.le32(len(record)) + record if d.data_size == 0 else record\n"
         "    obj = d.data.alloc(1 if d.data_size else 1 + (len(record) + 3) // 4)\n"
         "    d.data.write(obj, stored)\n"
         "    d.index.add(key, obj + 1)\n"
         "    rows.append((key, obj + 1, record))\n" +
         kRows;
}

// Writes 14 keys of 32 hex digits. With fixed records the text repeats after nine, so i = 0 and i
// = 9 both add "rec00000". Each row therefore keeps the id that add returned and does not assume
// one id per key.
std::string hashScript(bool variable) {
  return std::string("d = w.RateDB('hash', 16, ext=0, data_size=") + (variable ? "0" : "8") +
         ", n_data=20)\nrows = []\n"
         "for i in range(14):\n"
         "    key = b'%032x' % (i * 7919)\n"
         "    record = (b'v' * (i % 5) + b'%d' % (i % 9)) if d.data_size == 0 else b'rec%05d' % (i % 9)\n"
         "    rows.append((key, d.data.add(record), record))\n"
         "    d.index.add(key, rows[-1][1])\n" +
         kRows;
}

// Info kinds: host keys and URL keys with ratings, entry flags on the host
// records, extended records with ASN lists and expressions, and settings.
const char* const kInfoBody =
    "d.settings = [2, 1, 3]\nrows = []\n"
    "for i in range(12):\n"
    "    host = b'h%d.example.com/' % (i % 4)\n"
    "    key = host if i < 4 else host + b'p%d/f.html' % i\n"
    "    r = w.rating(0x7F7F0100 | i, flags=i % 8, ttl=60 * i, score=i * 8, level=i % 4, factor_count=i % 9,\n"
    "                 factors=0x55555555 & ((1 << (4 * (i % 9))) - 1))\n"
    "    if i % 3 == 2 and d.kind != 'info':\n"
    "        asn = d.asn.add(w.struct.pack('<3H', 13335, 15169, i)) if i < 4 else 0\n"
    "        regexp_id = (i % 2) + 1 if d.kind == 're' else 0\n"
    "        record = w.rate_info_ex(r, digit=i % 10, regexp_id=regexp_id, asn_id=asn)\n"
    "        data_id = d.info_ex.add(record) | 0x800000\n"
    "    else:\n"
    "        record = w.rate_info(r, entry_flags=0x02 | (i % 3) * 4 if i < 4 else 0)\n"
    "        data_id = d.info.add(record)\n"
    "    d.index.add(key, data_id)\n"
    "    rows.append((key, data_id, record))\n";

// Builds the script for an info kind. The expressions of the re kind must be added before the
// common body runs, because its records refer to them by the ids 1 and 2.
std::string infoScript(const char* kind) {
  std::string script = std::string("d = w.RateDB('") + kind + "', 16, ext=0, n_data=20, n_data_ex=10, n_exp=5)\n";
  if (std::string(kind) == "re") {
    script += "p = w.Pcre()\nfor t in [b'id=([0-9]+)', b'x*', b'(?<t>tok)[a-z]{3}']: d.regexp.add(*p.compile(t))\n";
  }
  return script + kInfoBody + kRows;
}

// What the writer says about one key: the data id its index holds and the bytes stored under that
// id.
struct Row {
  std::string key;
  uint32_t dataId;
  std::string record;
};

std::vector<Row> parseRows(const std::vector<std::string>& lines) {
  std::vector<Row> rows;
  for (size_t i = 1; i < lines.size(); ++i) {
    std::istringstream in(lines[i]);
    std::string key;
    std::string record;
    uint32_t dataId = 0;
    in >> key >> dataId >> record;
    rows.push_back({fromHexLine(key), dataId, fromHexLine(record)});
  }
  return rows;
}

// The stored record of `dataId` as its kind reads it.
std::string recordOf(const VKT_RateDB* db, uint32_t dataId) {
  const void* bytes = nullptr;
  uint32_t length = 0;
  switch (vkt_rateDBKind(db)) {
    case VKT_RATEDB_KIND_DEF: {
      const auto* def = static_cast<const VKT_RateDBDef*>(db);
      void* object = nullptr;
      // The def kind keeps the object number plus 1 as data id, so 1 is taken off to reach the
      // object.
      EXPECT_EQ(VKT_MemPage_getObjById(&def->data, dataId - 1, &object), 0);
      if (object == nullptr) return "";
      if (def->i32DataSize != 0) return std::string(static_cast<const char*>(object), size_t(def->i32DataSize));
      // Variable records start with their length as a little-endian 32-bit number, and the bytes
      // follow 4 further on.
      length = le32At(std::string(static_cast<const char*>(object), 4), 0);
      return std::string(static_cast<const char*>(object) + 4, length);
    }
    case VKT_RATEDB_KIND_HASH: {
      const auto* hash = static_cast<const VKT_RateDBHash*>(db);
      const bool variable = hash->i32DataSize == 0;
      // The length is only asked for when records vary; for a fixed size it comes from the
      // database itself.
      EXPECT_EQ(VKT_DataHash_getById(&hash->data, dataId, &bytes, variable ? &length : nullptr), 0);
      return std::string(static_cast<const char*>(bytes), variable ? length : uint32_t(hash->i32DataSize));
    }
    default: {
      const auto* info = static_cast<const VKT_RateDBInfo*>(db);
      // The flag bit selects the table. Ids without it belong to the plain records that the info,
      // infoEx and re kinds share.
      if ((dataId & VKT_RATEDB_EXT_DATA_ID) == 0) {
        EXPECT_EQ(VKT_DataHash_getById(&info->info, dataId, &bytes, nullptr), 0);
        return std::string(static_cast<const char*>(bytes), sizeof(VKT_RateInfo));
      }
      const auto* ex = static_cast<const VKT_RateDBInfoEx*>(db);
      // The bit is no part of the id within the extended table and has to be masked off first.
      EXPECT_EQ(VKT_DataHash_getById(&ex->infoEx, dataId & ~VKT_RATEDB_EXT_DATA_ID, &bytes, nullptr), 0);
      return std::string(static_cast<const char*>(bytes), 28);
    }
  }
}

TEST(RateDBDump, FilledDumpsOfTheWriterLoadWithEveryKey) {
  struct Filled {
    const char* name;
    std::string script;
    uint32_t kind;
  };
  const Filled cases[] = {
      {"def, fixed", defScript(false), VKT_RATEDB_KIND_DEF},
      {"def, variable", defScript(true), VKT_RATEDB_KIND_DEF},
      {"hash, fixed", hashScript(false), VKT_RATEDB_KIND_HASH},
      {"hash, variable", hashScript(true), VKT_RATEDB_KIND_HASH},
      {"info", infoScript("info"), VKT_RATEDB_KIND_INFO},
      {"infoEx", infoScript("infoex"), VKT_RATEDB_KIND_INFOEX},
      {"re", infoScript("re"), VKT_RATEDB_KIND_RE},
  };
  for (const Filled& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<std::string> lines = datastore_test::runWriter(c.script);
    // A writer that failed or printed no rows must stop the test here, before lines[0] is read or
    // the row loop passes without checking anything.
    ASSERT_GT(lines.size(), 1u);
    const std::string golden = fromHexLine(lines[0]);
    RateDBHolder loaded;
    uint64_t used = 0;
    ASSERT_EQ(loadDB(&loaded, golden, &used), 0);
    EXPECT_EQ(used, golden.size());
    EXPECT_EQ(vkt_rateDBKind(loaded.db), int32_t(c.kind));
    for (const Row& row : parseRows(lines)) {
      uint32_t dataId = 0;
      // Looking the key up in the index and then reading the record behind the id checks both
      // halves of the load: index entries and data tables.
      ASSERT_EQ(VKT_URLHash_lookup(&loaded.db->index, row.key.data(), int32_t(row.key.size()), &dataId), 0);
      EXPECT_EQ(dataId, row.dataId);
      EXPECT_EQ(hexOf(recordOf(loaded.db, dataId)), hexOf(row.record));
    }
    // The comparison relies on the order of the kinds, with def and hash ahead of the info kinds;
    // those two have no cascade settings.
    if (c.kind >= VKT_RATEDB_KIND_INFO) {
      const auto* info = static_cast<const VKT_RateDBInfo*>(loaded.db);
      // The writer's settings [2, 1, 3] are read back in this order.
      EXPECT_EQ(info->cascade.class1Depth, 2);
      EXPECT_EQ(info->cascade.class2Depth, 1);
      EXPECT_EQ(info->cascade.labelCount, 3);
    }
    // Dumping the loaded database must give the writer's bytes again, which also covers fields
    // that the checks above don't read.
    EXPECT_EQ(dumpDB(loaded.db), golden);
  }
}

// Expressions of a loaded re database match without being compiled again.
TEST(RateDBDump, ExpressionsOfALoadedReDatabaseMatch) {
  const std::vector<std::string> lines = datastore_test::runWriter(infoScript("re"));
  ASSERT_FALSE(lines.empty());
  RateDBHolder loaded;
  ASSERT_EQ(loadDB(&loaded, fromHexLine(lines[0])), 0);
  const VKT_RegExp* list = &static_cast<VKT_RateDBRe*>(loaded.db)->regExp;
  ASSERT_EQ(list->count, 3);
  // The capacity comes from the script's n_exp=5, not from the three expressions in use.
  EXPECT_EQ(list->capacity, 5);
  // A loaded list holds the compiled expressions without their texts.
  EXPECT_EQ(list->texts, nullptr);
  // Three numbers each for the whole match and up to 9 groups, the layout that PCRE needs: two
  // offsets and a third of working space.
  int32_t vector[(9 + 1) * 3] = {};
  VKT_RegExpMatch match = {vector, 9, 0};
  // "id=([0-9]+)" matches "ID=42" from offset 4, so case is ignored. The count of 2 is the whole
  // match and one group, and the group "42" runs from offset 7 up to 9.
  ASSERT_EQ(VKT_RegExp_matchById(list, 0, "a=1&ID=42", 9, &match), 0);
  EXPECT_EQ(match.matchedCount, 2);
  EXPECT_EQ(vector[2], 7);
  EXPECT_EQ(vector[3], 9);
  // List positions start at 0, so 2 is the third expression: "tok" and three letters. "xTOKabc"
  // has them, "xTOKab" is one letter short. The match argument may be null when only the answer
  // matters.
  EXPECT_EQ(VKT_RegExp_matchById(list, 2, "xTOKabc", 7, nullptr), 0);
  EXPECT_EQ(VKT_RegExp_matchById(list, 2, "xTOKab", 6, nullptr), VKT_REGEXP_NO_MATCH);
}

// A database the library filled through its modules round-trips, and the
// byte counts of dump and load agree with the bytes.
TEST(RateDBDump, LibraryFilledDatabaseRoundTrips) {
  RateDBHolder holder;
  const VKT_RateDBOpt opt = options(VKT_RATEDB_FLAG_RE, 0, 0, 20, 10, 4, 0);
  ASSERT_EQ(VKT_RateDB_init(&holder.db, 16, &opt), 0);
  auto* re = static_cast<VKT_RateDBRe*>(holder.db);
  uint32_t index = 0;
  ASSERT_EQ(VKT_RegExp_add(&re->regExp, "q=(\\d+)", 7, &index), 0);
  VKT_RateInfo info = {};
  info.rating.categories = 0x7F7F7F05;
  info.rating.score = 60;
  uint32_t id = 0;
  ASSERT_EQ(VKT_DataInfo_add(&re->info, &info, &id), 0);
  ASSERT_EQ(VKT_URLHash_add(&re->index, "a.b/", 4, id, 0), 0);
  // Calling the modules directly goes around VKT_RateDB_add, which would raise the settings, so
  // they are set by hand to have something other than zero in the dump.
  re->cascade = {1, 0, 2};
  const std::string dump = dumpDB(holder.db);
  RateDBHolder loaded;
  uint64_t used = 0;
  ASSERT_EQ(loadDB(&loaded, dump, &used), 0);
  EXPECT_EQ(used, dump.size());
  EXPECT_EQ(dumpDB(loaded.db), dump);
  const VKT_RegExp* list = &static_cast<VKT_RateDBRe*>(loaded.db)->regExp;
  // The expression was compiled by the library this time, and must still match after the dump and
  // load.
  EXPECT_EQ(VKT_RegExp_matchById(list, 0, "q=12", 4, nullptr), 0);
}

// Has the signature of an add slot but belongs to no kind, so a dump can't map it to a kind index.
int32_t notAKind(VKT_RateDB*, uint32_t, const void*, int32_t, const void*, int32_t) { return 0; }

TEST(RateDBDump, TheKindIndexComesFromTheAddSlot) {
  for (uint32_t flag : {1u, 2u, 4u, 8u, 16u}) {
    RateDBHolder holder;
    const VKT_RateDBOpt opt = options(flag, -1, 8, 8, 0, 0, 0);
    ASSERT_EQ(VKT_RateDB_init(&holder.db, 4, &opt), 0);
    const std::string dump = dumpDB(holder.db);
    // The index is the position of the flag's bit: 1 gives 0, 4 gives 2 and 16 gives 4.
    EXPECT_EQ(le32At(dump, 0), uint32_t(__builtin_ctz(flag))) << flag;
  }
  RateDBHolder holder;
  const VKT_RateDBOpt opt = options(VKT_RATEDB_FLAG_INFO, -1, 0, 8, 0, 0, 0);
  ASSERT_EQ(VKT_RateDB_init(&holder.db, 4, &opt), 0);
  holder.db->add = notAKind;
  LogCapture log;
  std::string out;
  EXPECT_EQ(VKT_RateDB_dumpPtn(&holder.db, nullptr, datastore_test::appendToString, &out), -1);
  // The kind is the first thing in a dump, so when it can't be determined no byte may reach the
  // output.
  EXPECT_TRUE(out.empty());
  EXPECT_TRUE(log.has("dump add function number failed", QXUF_LOG_ERROR));
  // The real slot is put back before the holder goes out of scope, so that the database is an info
  // database again.
  holder.db->add = _addImpl_info;
}

TEST(RateDBDump, RefusesBadArguments) {
  LogCapture log;
  std::string out;
  VKT_RateDB* none = nullptr;
  EXPECT_EQ(VKT_RateDB_dumpPtn(&none, nullptr, datastore_test::appendToString, &out), -1);
  EXPECT_EQ(VKT_RateDB_dumpPtn(nullptr, nullptr, datastore_test::appendToString, &out), -1);
  RateDBHolder holder;
  // Null options are accepted by init, so the refusal that follows is due to the missing write
  // callback alone.
  ASSERT_EQ(VKT_RateDB_init(&holder.db, 4, nullptr), 0);
  EXPECT_EQ(VKT_RateDB_dumpPtn(&holder.db, nullptr, nullptr, &out), -1);
  // A handle that is not null beforehand shows that a refused load overwrites it with null and
  // doesn't leave an old value behind.
  VKT_RateDB* db = reinterpret_cast<VKT_RateDB*>(0x1);
  EXPECT_EQ(VKT_RateDB_initFromPtn(&db, nullptr, nullptr, nullptr), -1);
  EXPECT_EQ(db, nullptr);
  EXPECT_EQ(VKT_RateDB_initFromPtn(nullptr, nullptr, vkt_memStreamRead, nullptr), -1);
  // One line for each of the five refused calls, and none from the init with null options.
  EXPECT_EQ(log.texts(), std::vector<std::string>(5, "invalid parameters"));
}

// A write step that fails at any point fails the dump with a log line.
struct FailingStream {
  // The number of write calls that succeed before one fails.
  int stepsLeft;
  std::string bytes;
};

int32_t failingWrite(void* context, void* buffer, uint64_t length, uint64_t* count) {
  auto* stream = static_cast<FailingStream*>(context);
  // With stepsLeft at 0 the first call fails. The counter then goes negative and later calls would
  // succeed, so the dump must report this one failure and can't count on a further one.
  if (stream->stepsLeft-- == 0) return -1;
  stream->bytes.append(static_cast<const char*>(buffer), length);
  *count = length;
  return 0;
}

TEST(RateDBDump, AFailedWriteStepFailsTheDump) {
  RateDBHolder holder;
  const VKT_RateDBOpt opt = options(VKT_RATEDB_FLAG_RE, 0, 0, 20, 10, 4, 0);
  ASSERT_EQ(VKT_RateDB_init(&holder.db, 16, &opt), 0);
  uint32_t index = 0;
  // An expression is added so that the steps which write compiled expressions can fail too.
  ASSERT_EQ(VKT_RegExp_add(&static_cast<VKT_RateDBRe*>(holder.db)->regExp, "abc", 3, &index), 0);
  const std::string whole = dumpDB(holder.db);
  // Each round lets one more write succeed. The loop ends when the dump gets through, which is
  // when steps equals the number of writes that a whole dump takes.
  for (int steps = 0;; ++steps) {
    FailingStream stream = {steps, ""};
    // A new capture in each round, so the line counted below belongs to this round's failure.
    LogCapture log;
    uint64_t size = 0;
    if (VKT_RateDB_dumpPtn(&holder.db, &size, failingWrite, &stream) == 0) {
      EXPECT_EQ(stream.bytes, whole);
      EXPECT_EQ(size, whole.size());
      // Guards the test itself: a dump made in a few large writes would leave hardly any failure
      // points to try.
      EXPECT_GT(steps, 10);
      break;
    }
    EXPECT_GT(log.count(), 0u) << steps;
    // Stops the loop if the dump never succeeds.
    ASSERT_LT(steps, 100);
  }
}

TEST(RateDBDump, DescriptorCallbacksCarryADumpThroughAFile) {
  RateDBHolder holder;
  const VKT_RateDBOpt opt = options(VKT_RATEDB_FLAG_INFOEX, 0, 0, 20, 10, 0, 0);
  ASSERT_EQ(VKT_RateDB_init(&holder.db, 16, &opt), 0);
  const std::string dump = dumpDB(holder.db);
  TempDir dir;
  const std::string path = dir.pathOf("db.bin");
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(fd, 0);
  uint64_t written = 0;
  // The context of the descriptor callbacks is a pointer to the descriptor, not the descriptor's
  // value.
  EXPECT_EQ(VKT_RateDB_dumpPtn(&holder.db, &written, VKT_RateDB_fdWrite, &fd), 0);
  ::close(fd);
  EXPECT_EQ(written, dump.size());
  EXPECT_EQ(qxuf_test::readFileBytes(path), dump);

  fd = ::open(path.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  RateDBHolder loaded;
  uint64_t read = 0;
  EXPECT_EQ(VKT_RateDB_initFromPtn(&loaded.db, &read, VKT_RateDB_fdRead, &fd), 0);
  ::close(fd);
  EXPECT_EQ(read, dump.size());
  ASSERT_NE(loaded.db, nullptr);
  EXPECT_EQ(dumpDB(loaded.db), dump);

  // A file cut short gives short reads; a descriptor that is not open fails.
  qxuf_test::writeFileBytes(path, dump.substr(0, dump.size() - 1));
  fd = ::open(path.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  RateDBHolder cut;
  LogCapture log;
  // Just the last byte is missing, so the load gets almost to the end before it fails, and the
  // handle must still be null afterwards.
  EXPECT_EQ(VKT_RateDB_initFromPtn(&cut.db, nullptr, VKT_RateDB_fdRead, &fd), -1);
  ::close(fd);
  EXPECT_EQ(cut.db, nullptr);
  // The number of the descriptor closed above, so the read and write calls of the system refuse
  // it.
  int closed = fd;
  EXPECT_EQ(VKT_RateDB_dumpPtn(&holder.db, nullptr, VKT_RateDB_fdWrite, &closed), -1);
  EXPECT_EQ(VKT_RateDB_initFromPtn(&cut.db, nullptr, VKT_RateDB_fdRead, &closed), -1);
  uint64_t count = 0;
  char byte = 0;
  // Without a context there is no descriptor to use, and the callbacks must return -1 instead of
  // reading through the null pointer.
  EXPECT_EQ(VKT_RateDB_fdRead(nullptr, &byte, 1, &count), -1);
  EXPECT_EQ(VKT_RateDB_fdWrite(nullptr, &byte, 1, &count), -1);
}

}  // namespace
