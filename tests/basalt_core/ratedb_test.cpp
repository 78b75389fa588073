// Creating and releasing rating databases: the options and their refusals,
// the kind chosen by the flags (and known by the add slot), the index and
// store sizes each kind takes from the options, and the category classes.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "ratedb_fixture.h"

namespace {

using qxuf_test::LogCapture;
using ratedb_test::options;
using ratedb_test::RateDBHolder;

// An option set that init must refuse, with the log text and level the refusal must carry. The
// level matters because a field out of range is logged as an error, while flags that name no kind
// are fatal.
struct RefusedOption {
  VKT_RateDBOpt opt;
  const char* message;
  int32_t level;
};

TEST(RateDBInit, RefusesOptionsOutOfRange) {
  // The arguments of options are, in order, the flags, extended index size, single data size, data
  // count, extended data count, expression count and load factor. Apart from the row with several
  // faults, a row breaks one field and keeps the others acceptable, so its message can come from
  // that field alone. The two flag rows fail because neither 0 nor 32 has any of the bits 1 to 16.
  const RefusedOption cases[] = {
      {options(4, -2, 0, 4, 0, 0, 0), "invalid extended index size(-2) in opt", QXUF_LOG_ERROR},
      {options(4, 0, -1, 4, 0, 0, 0), "invalid single data size(-1) in opt, must be in (0) - (1073741823) bytes",
       QXUF_LOG_ERROR},
      {options(4, 0, 1073741823, 4, 0, 0, 0),
       "invalid single data size(1073741823) in opt, must be in (0) - (1073741823) bytes", QXUF_LOG_ERROR},
      {options(4, 0, 0, -1, 0, 0, 0), "invalid data count(-1) in opt, must be in (0) - (8388605)", QXUF_LOG_ERROR},
      {options(4, 0, 0, 8388606, 0, 0, 0), "invalid data count(8388606) in opt, must be in (0) - (8388605)",
       QXUF_LOG_ERROR},
      {options(4, 0, 0, 4, -1, 0, 0), "invalid extended data count(-1) in opt, must be in (0) - (8388606)",
       QXUF_LOG_ERROR},
      {options(4, 0, 0, 4, 8388607, 0, 0), "invalid extended data count(8388607) in opt, must be in (0) - (8388606)",
       QXUF_LOG_ERROR},
      {options(4, 0, 0, 4, 0, -1, 0), "invalid regular expression count(-1) in opt, must be in (0) - (65533)",
       QXUF_LOG_ERROR},
      {options(4, 0, 0, 4, 0, 65534, 0), "invalid regular expression count(65534) in opt, must be in (0) - (65533)",
       QXUF_LOG_ERROR},
      {options(4, 0, 0, 4, 0, 0, -1), "invalid load factor(-1) in opt", QXUF_LOG_ERROR},
      {options(4, 0, 0, 4, 0, 0, 101), "invalid load factor(101) in opt", QXUF_LOG_ERROR},
      // Fields are checked in order: the first fault is the one reported.
      {options(4, -2, -1, -1, -1, -1, -1), "invalid extended index size(-2) in opt", QXUF_LOG_ERROR},
      {options(0, 0, 0, 4, 0, 0, 0), "Unkonw initial flags in RateDB options(0)", QXUF_LOG_FATAL},
      {options(32, 0, 0, 4, 0, 0, 0), "Unkonw initial flags in RateDB options(32)", QXUF_LOG_FATAL},
  };
  for (const RefusedOption& c : cases) {
    SCOPED_TRACE(c.message);
    LogCapture log;
    // The pointer starts as a bogus non-null value so that the check below proves init itself
    // cleared it. It must never be dereferenced.
    VKT_RateDB* db = reinterpret_cast<VKT_RateDB*>(0x1);
    EXPECT_EQ(VKT_RateDB_init(&db, 8, &c.opt), -1);
    EXPECT_EQ(db, nullptr);
    // Exactly one message shows that checking stops at the first fault, even in the row where six
    // fields are wrong.
    ASSERT_EQ(log.count(), 1u);
    EXPECT_TRUE(log.has(c.message, c.level));
  }
  LogCapture log;
  VKT_RateDB* db = reinterpret_cast<VKT_RateDB*>(0x1);
  // Null options are acceptable and select the defaults, so it is the index count of 0 that is
  // refused here. The output pointer is cleared on this path too.
  EXPECT_EQ(VKT_RateDB_init(&db, 0, nullptr), -1);
  EXPECT_EQ(db, nullptr);
  EXPECT_EQ(VKT_RateDB_init(nullptr, 8, nullptr), -1);
  EXPECT_EQ(log.texts(), (std::vector<std::string>{"invalid parameters", "invalid parameters"}));
}

// These are the values next to the refused ones: 1073741822 is one below the refused data size,
// 8388606 and 65533 are one below the refused counts, and 1 and 100 are the ends of the load
// factor. The last row repeats the expression limit for the kind that builds an expression store
// from it.
TEST(RateDBInit, AcceptsTheLimitsOfTheOptions) {
  const VKT_RateDBOpt accepted[] = {
      options(4, -1, 1073741822, 4, 0, 0, 100),
      options(4, 0, 0, 4, 8388606, 65533, 1),
      options(16, 0, 0, 4, 4, 65533, 100),
  };
  for (const VKT_RateDBOpt& opt : accepted) {
    RateDBHolder holder;
    EXPECT_EQ(VKT_RateDB_init(&holder.db, 8, &opt), 0);
    EXPECT_NE(holder.db, nullptr);
  }
}

struct KindCase {
  uint32_t flags;
  uint32_t kind;
  VKT_RateDBAddFunc add;
  VKT_RateDBLookupFunc lookup;
};

// The highest of 16, 8, 4, 2, 1 wins; the add slot names the kind.
TEST(RateDBInit, TheHighestKindFlagWins) {
  // The flags are tested as bits, not as a whole value. 3 is 2 + 1 and gives hash, 6 is 4 + 2 and
  // gives info, and 0x2C is 32 + 8 + 4 and gives infoEx. Bit 32 is ignored there because a known
  // bit is present, whereas alone it is refused.
  const KindCase cases[] = {
      {1, VKT_RATEDB_KIND_DEF, _addImpl_def, _lookupImpl_def},
      {2, VKT_RATEDB_KIND_HASH, _addImpl_hash, _lookupImpl_hash},
      {3, VKT_RATEDB_KIND_HASH, _addImpl_hash, _lookupImpl_hash},
      {6, VKT_RATEDB_KIND_INFO, _addImpl_info, _lookupImpl_info},
      {0x2C, VKT_RATEDB_KIND_INFOEX, _addImpl_infoEx, _lookupImpl_infoEx},
      {0xFFFFFFFF, VKT_RATEDB_KIND_RE, _addImpl_re, _lookupImpl_re},
  };
  for (const KindCase& c : cases) {
    SCOPED_TRACE(c.flags);
    RateDBHolder holder;
    const VKT_RateDBOpt opt = options(c.flags, 0, 8, 16, 0, 0, 0);
    ASSERT_EQ(VKT_RateDB_init(&holder.db, 8, &opt), 0);
    EXPECT_EQ(vkt_rateDBKind(holder.db), int32_t(c.kind));
    EXPECT_EQ(holder.db->add, c.add);
    EXPECT_EQ(holder.db->lookup, c.lookup);
  }
  // Null options give the def kind with a data size of 0, which means records of varying length,
  // so the store's object size is the fixed VKT_RATEDB_VAR_OBJ_SIZE instead of a record's size.
  RateDBHolder byDefault;
  ASSERT_EQ(VKT_RateDB_init(&byDefault.db, 8, nullptr), 0);
  EXPECT_EQ(vkt_rateDBKind(byDefault.db), int32_t(VKT_RATEDB_KIND_DEF));
  EXPECT_EQ(static_cast<VKT_RateDBDef*>(byDefault.db)->i32DataSize, 0);
  EXPECT_EQ(static_cast<VKT_RateDBDef*>(byDefault.db)->data.objSize, VKT_RATEDB_VAR_OBJ_SIZE);
}

TEST(RateDBInit, SlotsAreDistinctAndCheckTheirArguments) {
  // A set drops duplicates, so five entries prove five different functions. The add functions must
  // stay distinct because the kind of a database is recognised by its add slot; two kinds sharing
  // one could not be told apart.
  const std::set<VKT_RateDBAddFunc> adds = {_addImpl_def, _addImpl_hash, _addImpl_info, _addImpl_infoEx, _addImpl_re};
  const std::set<VKT_RateDBLookupFunc> lookups = {_lookupImpl_def, _lookupImpl_hash, _lookupImpl_info,
                                                  _lookupImpl_infoEx, _lookupImpl_re};
  EXPECT_EQ(adds.size(), 5u);
  EXPECT_EQ(lookups.size(), 5u);
  RateDBHolder holder;
  const VKT_RateDBOpt opt = options(2, 0, 16, 16, 0, 0, 0);
  ASSERT_EQ(VKT_RateDB_init(&holder.db, 8, &opt), 0);
  LogCapture log;
  // The slots are called directly, past the public functions, so the refusals of a null key and of
  // a key length of 0 are the slots' own.
  EXPECT_EQ(holder.db->add(holder.db, 2, nullptr, 16, "0123456789abcdef", 16), -1);
  EXPECT_EQ(holder.db->lookup(holder.db, 0, "k", 0, nullptr), -1);
  EXPECT_EQ(log.texts(), (std::vector<std::string>{"invalid parameters", "invalid parameters"}));
  // The same calls with a usable key succeed, which ties the refusals to the arguments. The null
  // result shows that a lookup can be made for its verdict alone.
  EXPECT_EQ(holder.db->add(holder.db, 2, "0123456789abcdef", 16, "0123456789abcdef", 16), 0);
  EXPECT_EQ(holder.db->lookup(holder.db, 0, "0123456789abcdef", 16, nullptr), 0);
}

TEST(RateDBInit, IndexSizeFollowsTheLoadFactor) {
  struct Case {
    int32_t count;
    int32_t loadFactor;
    int32_t size;
  };
  // The size is count * 100 / loadFactor, rounded down: 3 at 40 gives 300 / 40 = 7. When count *
  // 100 would not fit in 32 bits, the division comes first and loses its remainder: 21474837 at 2
  // gives 10737418 * 100 = 1073741800, not 1073741850. Small counts need the multiplication first,
  // since 1 / 100 would already be 0.
  const Case cases[] = {
      {1000, 80, 1250}, {1000, 100, 1000}, {1000, 1, 100000},    {21474836, 1, 2147483600},
      {21474837, 2, 1073741800}, {1, 100, 1}, {3, 40, 7},
  };
  for (const Case& c : cases) EXPECT_EQ(vkt_rateDBIndexSize(c.count, c.loadFactor), c.size) << c.count;
  LogCapture log;
  // Here even dividing first overflows: 2000000000 / 50 * 100 is 4000000000, so the size is capped
  // at INT32_MAX. Both capped calls log a warning, hence the count of 2 below.
  EXPECT_EQ(vkt_rateDBIndexSize(2000000000, 50), INT32_MAX);
  EXPECT_EQ(vkt_rateDBIndexSize(21474837, 1), INT32_MAX);
  EXPECT_TRUE(log.has("index conut(2000000000) with load factor(50) will over flow, adjust index count to "
                      "max(2147483647)",
                      QXUF_LOG_WARN));
  EXPECT_EQ(log.count(), 2u);

  RateDBHolder holder;
  // A load factor of 0 stands for the default of 80, so 1000 entries give 1250 index slots.
  const VKT_RateDBOpt opt = options(4, 0, 0, 16, 0, 0, 0);
  ASSERT_EQ(VKT_RateDB_init(&holder.db, 1000, &opt), 0);
  EXPECT_EQ(holder.db->index.indexCount, 1250);
}

// The extended index: -1 none, 0 the index count, else the given count.
TEST(RateDBInit, ExtendedIndexSizeFollowsTheOption) {
  struct Case {
    int32_t ext;
    int8_t itemSize;
    int32_t perPage;
    int32_t pages;
  };
  // A page holds count / pages + 1 items: 100 / 1 + 1 = 101 when the size is taken from the index,
  // and 5000 / 8 + 1 = 626 when it is given. An index item grows from 8 to 12 bytes when there is
  // an extended index.
  const Case cases[] = {{-1, 8, 0, 0}, {0, 12, 101, 1}, {5000, 12, 626, 8}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ext);
    RateDBHolder holder;
    // The load factor of 100 keeps the index at exactly 100 slots, the number the row with size 0
    // inherits.
    const VKT_RateDBOpt opt = options(4, c.ext, 0, 16, 0, 0, 100);
    ASSERT_EQ(VKT_RateDB_init(&holder.db, 100, &opt), 0);
    EXPECT_EQ(holder.db->index.indexCount, 100);
    EXPECT_EQ(holder.db->index.itemSize, c.itemSize);
    // Without an extended index the pointer is null, so the page checks below must be skipped.
    if (c.itemSize == 8) {
      EXPECT_EQ(holder.db->index.extIndex, nullptr);
      continue;
    }
    ASSERT_NE(holder.db->index.extIndex, nullptr);
    EXPECT_EQ(holder.db->index.extIndex->maxObjInPage, c.perPage);
    EXPECT_EQ(holder.db->index.extIndex->maxPage, c.pages);
  }
}

TEST(RateDBInit, DefStoresSizeTheirPagesFromTheDataCount) {
  struct Case {
    int32_t dataSize;
    int32_t count;
    int32_t objSize;
    int32_t perPage;
    int32_t pages;
  };
  // A data size of 0 still takes 4 bytes per object. A data count of 0 gives the default of 128
  // pages of 131072 objects, while 1048575 gives 1048575 / 8 + 1 = 131072 objects in each of 8
  // pages.
  const Case cases[] = {{16, 1000, 16, 1001, 1}, {0, 1000, 4, 1001, 1}, {8, 0, 8, 131072, 128},
                        {8, 1048575, 8, 131072, 8}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.count);
    RateDBHolder holder;
    const VKT_RateDBOpt opt = options(1, -1, c.dataSize, c.count, 0, 0, 0);
    ASSERT_EQ(VKT_RateDB_init(&holder.db, 8, &opt), 0);
    const auto* def = static_cast<VKT_RateDBDef*>(holder.db);
    EXPECT_EQ(def->i32DataSize, c.dataSize);
    EXPECT_EQ(def->data.objSize, c.objSize);
    EXPECT_EQ(def->data.maxObjInPage, c.perPage);
    EXPECT_EQ(def->data.maxPage, c.pages);
  }
}

TEST(RateDBInit, DataStoresOfTheInfoKindsFollowTheOptions) {
  RateDBHolder hash;
  VKT_RateDBOpt opt = options(2, -1, 16, 24, 0, 0, 0);
  ASSERT_EQ(VKT_RateDB_init(&hash.db, 8, &opt), 0);
  EXPECT_EQ(static_cast<VKT_RateDBHash*>(hash.db)->data.indexCount, 24);
  EXPECT_EQ(static_cast<VKT_RateDBHash*>(hash.db)->data.recordSize, 16);
  EXPECT_EQ(static_cast<VKT_RateDBHash*>(hash.db)->i32DataSize, 16);

  RateDBHolder info;
  // The info kind stores fixed records of 24 bytes, so the data size of 16 passed here has no
  // effect, unlike in the hash kind above.
  opt = options(4, -1, 16, 24, 0, 0, 0);
  ASSERT_EQ(VKT_RateDB_init(&info.db, 8, &opt), 0);
  EXPECT_EQ(static_cast<VKT_RateDBInfo*>(info.db)->info.indexCount, 24);
  EXPECT_EQ(static_cast<VKT_RateDBInfo*>(info.db)->info.recordSize, 24);

  struct Case {
    uint32_t flags;
    int32_t nData;
    int32_t nDataEx;
    int32_t nExp;
    int32_t exCount;
    int32_t capacity;
  };
  // An extended data count of 0 falls back to the data count, so 24 appears twice, and an
  // expression count of 0 gives room for 64. The capacity of the rows with flag 8 is a filler that
  // is not compared.
  const Case cases[] = {{8, 24, 0, 0, 24, 0}, {8, 24, 7, 0, 7, 0}, {16, 24, 0, 0, 24, 64}, {16, 24, 5, 3, 5, 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.flags << " " << c.nDataEx << " " << c.nExp);
    RateDBHolder holder;
    opt = options(c.flags, -1, 0, c.nData, c.nDataEx, c.nExp, 0);
    ASSERT_EQ(VKT_RateDB_init(&holder.db, 8, &opt), 0);
    const auto* ex = static_cast<VKT_RateDBInfoEx*>(holder.db);
    EXPECT_EQ(ex->info.indexCount, c.nData);
    EXPECT_EQ(ex->info.recordSize, 24);
    EXPECT_EQ(ex->infoEx.indexCount, c.exCount);
    EXPECT_EQ(ex->infoEx.recordSize, 28);
    // The ASN store takes its size from a constant, whatever the options say.
    EXPECT_EQ(ex->asn.indexCount, VKT_RATEDB_ASN_LIST_COUNT);
    EXPECT_EQ(ex->asn.recordSize, 0);
    // The depths and the label count start at 0 and rise as cascading ratings are added, so a new
    // database has nothing to cascade through.
    EXPECT_EQ(ex->cascade.class1Depth + ex->cascade.class2Depth + ex->cascade.labelCount, 0);
    // The cast down to VKT_RateDBRe is valid only for a database created with this flag; an infoEx
    // database has no expression store to read.
    if (c.flags == VKT_RATEDB_FLAG_RE) {
      EXPECT_EQ(static_cast<const VKT_RateDBRe*>(ex)->regExp.capacity, c.capacity);
    }
  }
}

// A store that cannot be made fails the whole creation and leaves nothing
// (the sanitizer build checks for leaks of the index).
TEST(RateDBInit, AFailedStoreLeavesNothing) {
  LogCapture log;
  VKT_RateDB* db = reinterpret_cast<VKT_RateDB*>(0x1);
  // The data size passes the option check, whose limit is far higher, and is refused later by the
  // store. This reaches the path where creation has to be undone, which an option out of range
  // would not.
  const VKT_RateDBOpt opt = options(2, 0, 16777215, 4, 0, 0, 0);  // beyond what a data hash stores
  EXPECT_EQ(VKT_RateDB_init(&db, 8, &opt), -1);
  EXPECT_EQ(db, nullptr);
  EXPECT_TRUE(log.has("initial data module failed: nData(4)", QXUF_LOG_FATAL));
}

TEST(RateDBInit, UninitLeavesTheCallersPointer) {
  VKT_RateDB* db = nullptr;
  ASSERT_EQ(VKT_RateDB_init(&db, 8, nullptr), 0);
  // Uninit takes the address of the pointer but does not clear it. Afterwards the value may be
  // compared, as here, but not used or released again; a caller who wants null must set it.
  VKT_RateDB* const kept = db;
  EXPECT_EQ(VKT_RateDB_uninit(&db), 0);
  EXPECT_EQ(db, kept);
  LogCapture log;
  VKT_RateDB* none = nullptr;
  EXPECT_EQ(VKT_RateDB_uninit(&none), -1);
  EXPECT_EQ(VKT_RateDB_uninit(nullptr), -1);
  EXPECT_EQ(log.texts(), (std::vector<std::string>{"invalid parameters", "invalid parameters"}));
}

TEST(RateDBClass, TheCategoryClassTableWhole) {
  // Codes in neither set are expected to be class 0, such as 0, 2, 48 and 55. A change to the
  // table therefore needs the same change here, for all codes from 0 to 99.
  const std::set<int> classTwo = {39, 74, 75, 77, 78, 79, 80, 81, 82, 83, 84, 85};
  std::set<int> classOne = {1, 3, 4, 5, 6, 8, 9, 11, 14, 15, 16, 20, 21, 22, 25, 27, 29, 40, 42, 43, 45, 46, 47,
                            71, 72, 87, 88, 89};
  for (int code = 31; code <= 38; ++code) classOne.insert(code);
  for (int code = 49; code <= 54; ++code) classOne.insert(code);
  for (int code = 56; code <= 62; ++code) classOne.insert(code);
  for (int code = 64; code <= 69; ++code) classOne.insert(code);
  for (int code = 0; code < 100; ++code) {
    const int expected = classTwo.count(code) != 0 ? 2 : classOne.count(code) != 0 ? 1 : 0;
    EXPECT_EQ(VKT_CatClassTable[code], expected) << code;
  }
}

TEST(RateDBClass, RatingClassOfCategories) {
  struct Case {
    uint32_t categories;
    int32_t ratingClass;
  };
  // The value packs four codes, one per byte, with slot 1 lowest; the low seven bits of a byte are
  // the code. The top bit of slot 4 decides alone whether the rating cascades: 0xFFFFFF27 has it
  // set and gives 0, although slot 1 holds class-2 code 39, while 0x7FFFA7FF has it clear and
  // gives 2 from 0xA7, which is 39 plus the top bit. A class-2 code outranks a class-1 code, as 77
  // does over 1 in 0x4D7F7F01.
  const Case cases[] = {
      {0x7F7F7F7F, 1},  // no category, cascading
      {0xFFFFFFFF, 0},  // no category, not cascading
      {0xFFFFFF27, 0},  // class-2 code, but not cascading
      {0x7F7F7F27, 2},  // code 39 in slot 1
      {0x4D7F7F01, 2},  // code 77 in slot 4
      {0x7FFFA7FF, 2},  // code 39 in slot 2 with its top bit set
      {0x7F7F0103, 1},  // codes of class 1
      {0x7F7F7F64, 1},  // 100 and above are empty slots
      {0x00000000, 1},  // code 0, class 0 in the table: still a cascading rating
  };
  for (const Case& c : cases) {
    EXPECT_EQ(VKT_RateDB_ratingClass(c.categories), c.ratingClass) << std::hex << c.categories;
  }
}

}  // namespace
