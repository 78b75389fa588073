// Marzel records inserted as JSON text: the stored values, version and type,
// the failures that count as failed records (among them values too long for
// the record step to read back), and a new-domain store that keeps its type.
// Stores are read back straight through LevelDB. The insert that waits for a
// writer of the handle is in marzel_insert_threads_test.cpp.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "marzelutils/marzel_insert_store.h"
#include "marzelutils/qxuf_marzel_insert.h"
#include "marzelutils/qxuf_newdomain_lookup.h"
#include "support/marzel_import_fixture.h"
#include "support/test_util.h"

namespace {

using qxuf_test::LogCapture;
using qxuf_test::marzelDeltaSpec;
using qxuf_test::marzelEntries;
using qxuf_test::marzelFullSpec;
using qxuf_test::MarzelImportFolders;
using qxuf_test::MarzelStoreReader;
using marzel_insert_test::InsertStore;

// A record {"p": <text>, "q": "<n times x>"} whose stored value is `valueLength` bytes.
std::string recordOfValueLength(const std::string& text, size_t valueLength) {
  // The fixed text around the x's is 9 bytes, 7 before them and 2 after, so a length of 2319 takes
  // 2310 x's. A length below 9 would wrap the unsigned subtraction, so callers must pass at least
  // 9.
  const std::string value = "{\"q\": \"" + std::string(valueLength - 9, 'x') + "\"}";
  EXPECT_EQ(value.size(), valueLength);
  // The record carries the same "q" member plus the key in "p". The insert takes "p" out and
  // stores the rest, so the stored value is exactly the text measured above.
  return "{\"p\": \"" + text + "\", \"q\": \"" + std::string(valueLength - 9, 'x') + "\"}";
}

TEST(MarzelInsert, OneRecordIntoAnEmptyStore) {
  InsertStore store;
  EXPECT_EQ(store.insert("{\"p\": \"h.zz:80/\", \"s\": 49}", true), QX_UF_OK);
  // A store without a version gets version 1 from its first successful insert.
  EXPECT_EQ(store.handle()->ui32Version.load(), 1u);
  EXPECT_EQ(store.handle()->i32Type.load(), 1);
  // The handle's fields and the special keys are checked separately, because the next start has
  // only the stored keys to go by.
  MarzelStoreReader read = store.read();
  EXPECT_EQ(read.value("h.zz:80/"), "{\"s\": 49}");
  // The version is stored as eight decimal digits padded with zeros, so 1 becomes "00000001".
  EXPECT_EQ(read.special(MARZELDB_KEY_PTN_VER), "00000001");
  EXPECT_EQ(read.special(MARZELDB_KEY_PTN_TYPE), "1");
}

TEST(MarzelInsert, AnArrayOfRecordsKeepsTheVersion) {
  InsertStore store;
  // Version and type are set first to tell the two apart: the insert must leave a version that is
  // already there, here 100, but replace the type 0.
  ASSERT_EQ(_updateVersionToMarzelDB(store.handle(), 100), QX_UF_OK);
  ASSERT_EQ(_updateTypeToMarzelDB(store.handle(), 0), QX_UF_OK);
  // White space around the array is accepted, and "p" may stand anywhere in a record: the second
  // one has it last and still stores only {"s": 81}.
  EXPECT_EQ(store.insert(" [ {\"p\": \"a.zz:80/\", \"r\": [5], \"f\": 1},\n {\"s\": 81, \"p\": \"b.zz:80/x\"} ]\n", false),
            QX_UF_OK);
  EXPECT_EQ(store.handle()->ui32Version.load(), 100u);
  EXPECT_EQ(store.handle()->i32Type.load(), 1);  // a URL store becomes type 1
  MarzelStoreReader read = store.read();
  EXPECT_EQ(read.value("a.zz:80/"), "{\"r\": [5], \"f\": 1}");
  EXPECT_EQ(read.value("b.zz:80/x"), "{\"s\": 81}");
  EXPECT_EQ(read.special(MARZELDB_KEY_PTN_VER), "00000100");
  EXPECT_EQ(read.special(MARZELDB_KEY_PTN_TYPE), "1");
}

TEST(MarzelInsert, DeletesAndUnknownActions) {
  InsertStore store;
  ASSERT_EQ(store.insert("[{\"p\": \"a.zz:80/\"}, {\"p\": \"b.zz:80/\"}]", false), QX_UF_OK);
  LogCapture log;
  // Action 2 deletes the key. Deleting a key that was never stored, or giving an action that is
  // not known, does not fail the call; the unknown action is only logged.
  EXPECT_EQ(store.insert("[{\"p\": \"a.zz:80/\", \"a\": 2}, {\"p\": \"never.zz:80/\", \"a\": 2},"
                         " {\"p\": \"b.zz:80/\", \"a\": 9}]",
                         false),
            QX_UF_OK);
  EXPECT_TRUE(log.has("Unknown action id: 9"));
  MarzelStoreReader read = store.read();
  EXPECT_FALSE(read.value("a.zz:80/"));
  // The value is still the one from the first insert.
  EXPECT_EQ(read.value("b.zz:80/"), "{}");
  EXPECT_FALSE(read.value("never.zz:80/"));
}

TEST(MarzelInsert, TextsThatAreNotRecords) {
  struct Case {
    const char* name;
    const char* text;
    bool one;
    int32_t result;
    const char* line;
  };
  // An object passed as an array gives the same result as an empty array, because json_array_size
  // returns 0 for anything that is not an array. A bare number ends like broken JSON, since the
  // parser by default takes only an object or an array at the top. An array passed as one record
  // does parse, and fails only at the record step with -402.
  const std::vector<Case> cases = {
      {"single object as array", "{\"p\": \"h.zz:80/\", \"s\": 49}", false, -23,
       "The parameter 'json_array_size(pData)' should not be 0, please check"},
      {"empty array", "[]", false, -23, "The parameter 'json_array_size(pData)' should not be 0, please check"},
      {"two objects on two lines", "{\"p\": \"a\"}\n{\"p\": \"b\"}", false, -1,
       "The parameter 'pTemp' should not be NULL, please check"},
      {"trailing bytes", "[{\"p\": \"a\"}] x", false, -1, "The parameter 'pTemp' should not be NULL, please check"},
      {"a number", "5", true, -1, "The parameter 'pTemp' should not be NULL, please check"},
      {"not JSON", "{p: 1}", true, -1, "The parameter 'pTemp' should not be NULL, please check"},
      {"empty text", "", true, -1, "The content buffer (cpszPtnContentBuffer) should not be empty string."},
      {"an array as one record", "[{\"p\": \"a\"}]", true, -402, "Fail to insert pattern record, err = -402"},
  };
  for (const Case& c : cases) {
    InsertStore store;
    LogCapture log;
    EXPECT_EQ(store.insert(c.text, c.one), c.result) << c.name;
    EXPECT_TRUE(log.has(c.line)) << c.name;
    // A failed call must not give the empty store its version 1.
    EXPECT_EQ(store.handle()->ui32Version.load(), 0u) << c.name;
  }
  LogCapture log;
  InsertStore store;
  EXPECT_EQ(qx_uf_insertMarzelPatternRecords(nullptr, "[]", 0), -1);
  EXPECT_TRUE(log.has("The parameter 'hDB' should not be NULL, please check"));
  EXPECT_EQ(qx_uf_insertMarzelPatternRecords(store.handle(), nullptr, 0), -1);
  EXPECT_TRUE(log.has("The parameter 'cpszPtnContentBuffer' should not be NULL, please check"));
}

TEST(MarzelInsert, AFailedRecordFailsTheCallAndTheOthersAreWritten) {
  struct Case {
    const char* name;
    std::string bad;
  };
  // The three long values start at 2319 bytes, one more than the longest value that can be
  // inserted.
  const std::vector<Case> cases = {
      {"no p", "{\"s\": 1}"},
      {"p not a string", "{\"p\": 17}"},
      {"empty p", "{\"p\": \"\"}"},
      {"not an object", "\"text\""},
      {"value of 2319 bytes", recordOfValueLength("bad.zz:80/", 2319)},
      {"value of 16383 bytes", recordOfValueLength("bad.zz:80/", 16383)},
      {"value of 16384 bytes", recordOfValueLength("bad.zz:80/", 16384)},
  };
  for (const Case& c : cases) {
    InsertStore store;
    LogCapture log;
    // The bad record stands between two good ones, so finding the third shows that the loop goes
    // on after a failure.
    EXPECT_EQ(store.insert("[{\"p\": \"one.zz:80/\"}, " + c.bad + ", {\"p\": \"three.zz:80/\"}]", false),
              QX_UF_ERR_MARZEL_RECORD_FAILED)
        << c.name;
    EXPECT_TRUE(log.contains("Insert ")) << c.name;
    // Two records are in the store by now, yet version and type stay unset: they are written only
    // when no record of the call failed.
    EXPECT_EQ(store.handle()->ui32Version.load(), 0u) << c.name;
    MarzelStoreReader read = store.read();
    EXPECT_EQ(read.value("one.zz:80/"), "{}") << c.name;
    EXPECT_EQ(read.value("three.zz:80/"), "{}") << c.name;
    EXPECT_FALSE(read.value("bad.zz:80/")) << c.name;
    EXPECT_FALSE(read.special(MARZELDB_KEY_PTN_VER)) << c.name;
    EXPECT_FALSE(read.special(MARZELDB_KEY_PTN_TYPE)) << c.name;
  }
}

TEST(MarzelInsert, TheLongestValueTheRecordStepReadsIsWritten) {
  InsertStore store;
  // 2318 bytes is the upper limit; one byte more is among the failing cases above.
  EXPECT_EQ(store.insert(recordOfValueLength("long.zz:80/", 2318), true), QX_UF_OK);
  MarzelStoreReader read = store.read();
  // The value must be present before its size is read through the pointer syntax below.
  ASSERT_TRUE(read.value("long.zz:80/"));
  EXPECT_EQ(read.value("long.zz:80/")->size(), 2318u);
}

TEST(MarzelInsert, AClosedStoreFailsEveryRecord) {
  InsertStore store;
  store.close();
  LogCapture log;
  // The handle itself is still valid, so the call gets past its parameter checks and each record
  // fails by itself, which gives the failed-record result.
  EXPECT_EQ(store.insert("[{\"p\": \"a.zz:80/\"}, {\"p\": \"b.zz:80/\"}]", false), QX_UF_ERR_MARZEL_RECORD_FAILED);
  EXPECT_TRUE(log.has("DB is not open, please check"));
}

// The new-domain handle marks its store with type 2, the one type its
// imports look for: an insert that marked it as type 1 would have the next
// import refuse the store and close the handle.
TEST(MarzelInsert, ANewDomainStoreKeepsItsTypeAndItsImports) {
  // Both starts matter: after an import the store already has type 2, while a newly connected one
  // has no type yet (-1) and the insert must choose 2 from the kind of handle.
  for (const bool imported : {true, false}) {
    SCOPED_TRACE(imported ? "an imported store" : "an empty store");
    MarzelImportFolders folders(QX_UF_MARZEL_NEW_DOMAIN);
    MarzelDBHandle* handle = folders.handle();
    folders.write({{"fndp00000100.ptn", marzelFullSpec(100, {{"zz", "{\"f\": 18}"}, {"k.zz", "{\"f\": 1}"}})}});
    if (imported) {
      ASSERT_EQ(folders.import({2}), QX_UF_OK);
      ASSERT_EQ(handle->i32Type.load(), 2);
    } else {
      ASSERT_EQ(folders.connect(), QX_UF_OK);
      ASSERT_EQ(handle->i32Type.load(), -1);
    }
    EXPECT_EQ(qx_uf_insertMarzelPatternRecords(handle, "{\"p\": \"m.zz\", \"f\": 1}", 1), QX_UF_OK);
    EXPECT_EQ(handle->i32Type.load(), 2);
    // The same rule as for URL stores: an existing version stays, an empty store gets 1.
    EXPECT_EQ(handle->ui32Version.load(), imported ? 100u : 1u);
    // The next import of the new-domain data still takes the store.
    folders.write({{"dndp00000101.ptn", marzelDeltaSpec(101, {{{"n.zz", "{\"f\": 1}"}}})}});
    // The imported store is at 100, so the delta for 101 applies directly. The other one is at 1,
    // older than the full file, so it takes the full file and then the delta. Both end at 101.
    EXPECT_EQ(folders.import({2}), QX_UF_OK);
    EXPECT_TRUE(qx_uf_isMarzelDBOpen(handle));
    EXPECT_EQ(handle->ui32Version.load(), 101u);
    EXPECT_EQ(handle->i32Type.load(), 2);
    if (!imported) continue;  // rebuilt from the full file, without the inserted record
    const std::string knownUrl = "a.m.zz/", newUrl = "a.q.zz/";
    // Only the inserted record "m.zz" makes this host known, so the result also shows that the
    // record outlived the delta import. Nothing was stored for "q.zz", so the second host is
    // reported as unknown with QX_UF_OK.
    EXPECT_EQ(_unknownHostLookupNewDomain(handle, knownUrl.data(), int32_t(knownUrl.size()), 0),
              QX_UF_ERR_NOT_FOUND);
    EXPECT_EQ(_unknownHostLookupNewDomain(handle, newUrl.data(), int32_t(newUrl.size()), 0), QX_UF_OK);
  }
}

// A URL handle marks its store with type 1, whatever type it had.
TEST(MarzelInsert, AUrlStoreBecomesTypeOne) {
  MarzelImportFolders folders;
  folders.write({{"fup00000100.ptn", marzelFullSpec(100, marzelEntries("h", 1, 81))}});
  ASSERT_EQ(folders.import(), QX_UF_OK);
  // A full import leaves type 0, so the 1 below can only come from the insert.
  ASSERT_EQ(folders.handle()->i32Type.load(), 0);
  EXPECT_EQ(qx_uf_insertMarzelPatternRecords(folders.handle(), "{\"p\": \"m.zz:80/\", \"s\": 1}", 1), QX_UF_OK);
  EXPECT_EQ(folders.handle()->i32Type.load(), 1);
  // LevelDB locks an open database, so the handle must let go of the store before the reader opens
  // it.
  folders.close();
  MarzelStoreReader store(folders.store("tessary"));
  EXPECT_EQ(store.special(MARZELDB_KEY_PTN_TYPE), "1");
}

}  // namespace
