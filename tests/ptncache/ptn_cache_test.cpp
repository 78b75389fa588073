// The pattern cache: handle and versions, full, delta and cache loads with
// their refusals, the delta record callback, dumps compared with the
// independent generator's cache file, lookups into the engine's rating
// record, and the configuration reader.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "basalt_core/ratedb_fixture.h"
#include "ptn_cache_fixture.h"
#include "support/file_faults.h"
#include "support/rwlock_checks.h"
#include "support/sync_fault.h"
#include "support/test_util.h"

namespace {

using ptncache_test::addPatch;
using ptncache_test::baseDatabase;
using ptncache_test::HandleHolder;
using ptncache_test::Lookup;
using ptncache_test::PtnCacheTest;
using ptncache_test::pyPath;
using ptncache_test::runTool;
using ptncache_test::wide;
using qxuf_test::LogCapture;

// Copies the characters into a std::string, so that EXPECT_EQ compares the text and not the
// address of the array.
std::string text(const QX_UF_PTN_VERINFO& v) { return v.szVersion; }

// "%u%03u%05u" of a version, the text its number is the value of.
std::string numberText(const VKT_PtnVersion& v) {
  char out[40];
  // The widths pad with zeros: engine 3, minor 45, patch 12 give "3", "045", "00012", so
  // "304500012". They are minimum widths, so the text matches the number only while the minor has
  // at most three digits and the patch at most five.
  std::snprintf(out, sizeof out, "%u%03u%05u", v.engine, v.minor, v.patch);
  return out;
}

// ---- handle and versions ----

TEST(PtnCacheHandleLife, NewHandleIsEmptyAndFreeingClearsThePointer) {
  // The pointer starts as its own address, a value that is neither null nor a handle, so the
  // checks below show that the init call overwrites whatever the variable held.
  PtnCacheHandle* handle = reinterpret_cast<PtnCacheHandle*>(&handle);
  ASSERT_EQ(qx_uf_initPtnHandle(&handle), 1);
  ASSERT_NE(handle, nullptr);
  EXPECT_EQ(handle->pRateDB, nullptr);
  EXPECT_EQ(handle->stVerInfo.ui32Number, 0u);
  EXPECT_STREQ(handle->stVerInfo.szVersion, "0.000.00000");
  EXPECT_EQ(handle->bLookupWithIPWhenKnown, 0);
  EXPECT_EQ(handle->bLookupWithIPWhenUnknown, 1);
  EXPECT_NE(handle->pLock, nullptr);
  EXPECT_EQ(qx_uf_uninitPtnHandle(&handle), 1);
  EXPECT_EQ(handle, nullptr);
  // The first call set the pointer to null. Freeing again, or passing no pointer at all, still
  // counts as success, while the init call refuses a null argument with -1.
  EXPECT_EQ(qx_uf_uninitPtnHandle(&handle), 1);
  EXPECT_EQ(qx_uf_uninitPtnHandle(nullptr), 1);
  EXPECT_EQ(qx_uf_initPtnHandle(nullptr), -1);
}

TEST(PtnCacheHandleLife, LockThatCannotBeMadeGivesMinus15) {
  LogCapture log;
  PtnCacheHandle* handle = nullptr;
  {
    // The fault makes the creation of a condition variable fail, which the lock of the handle
    // needs. It lives in its own block, so it has ended before the results are checked, and the
    // caller's pointer must still be null then.
    SyncFault fault(PLAT_SYNC_CALL_COND_INIT, 1);
    EXPECT_EQ(qx_uf_initPtnHandle(&handle), -15);
  }
  EXPECT_EQ(handle, nullptr);
  EXPECT_TRUE(log.has("Fail to create read-write lock for pattern handle", QXUF_LOG_FATAL));
}

TEST(PtnCacheVersion, NumbersAndTextsOfVersionsInAndOutOfRange) {
  // A version's number is engine * 100000000 + minor * 100000 + patch, so the minor may reach 999
  // and the patch 99999. With engine 42 the 32-bit range sets the limit: 4200000000 + 94900000 +
  // 67295 = 4294967295 is the largest value, and a patch one higher no longer fits. Versions that
  // do not fit get number 0 and the zero text.
  struct Case {
    VKT_PtnVersion version;
    bool fits;
    uint32_t number;
    const char* text;
  } cases[] = {
      {{3, 45, 12}, true, 304500012, "3.045.00012"},
      {{3, 0, 0}, true, 300000000, "3.000.00000"},
      {{3, 999, 99999}, true, 399999999, "3.999.99999"},
      {{3, 1000, 0}, false, 0, "0.000.00000"},
      {{3, 45, 100000}, false, 0, "0.000.00000"},
      {{42, 949, 67295}, true, 4294967295u, "42.949.67295"},
      {{42, 949, 67296}, false, 0, "0.000.00000"},
      {{0, 0, 0}, true, 0, "0.000.00000"},
  };
  for (const Case& c : cases) {
    QX_UF_PTN_VERINFO info;
    // Filling the record first shows that a refused version is written as zero as well, and not
    // left as the caller had it.
    std::memset(&info, 0x5A, sizeof info);
    EXPECT_EQ(_verVktToQxufe(&c.version, &info), c.fits) << c.text;
    EXPECT_EQ(qx_uf_ptnVersionFits(c.version), c.fits) << c.text;
    EXPECT_EQ(info.ui32Number, c.number) << c.text;
    EXPECT_STREQ(info.szVersion, c.text);
    if (c.fits) {
      // The number is the decimal value of "%d%03d%05d".
      if (c.version.engine != 0) {
        // Engine 0 is left out because its text has leading zeros: version 0.0.0 gives
        // "000000000", while the number prints as "0".
        EXPECT_EQ(std::to_string(info.ui32Number), numberText(c.version));
      }
      // The starting nines match no minor or patch in the table, so the comparisons below pass
      // only if the way back from the number sets both fields.
      VKT_PtnVersion back = {9, 9, 9};
      _verQxufeToVkt(&info, &back);
      EXPECT_EQ(back.minor, c.version.minor);
      EXPECT_EQ(back.patch, c.version.patch);
    }
  }
  LogCapture log;
  EXPECT_FALSE(_verVktToQxufe(nullptr, nullptr));
  EXPECT_TRUE(log.has("hVer or hVerInfo is NULL, please check.", QXUF_LOG_FATAL));
}

TEST(PtnCacheVersion, CacheFileNameIsJoinedWithOneSeparator) {
  QX_WCHAR out[QX_UF_PTN_PATH_CHARS];
  ASSERT_EQ(_composeFilename(u"/a/b", out), 1);
  EXPECT_EQ(std::u16string(out), u"/a/b/UrlPtnCache.bin");
  ASSERT_EQ(_composeFilename(u"/a/b/", out), 1);
  EXPECT_EQ(std::u16string(out), u"/a/b/UrlPtnCache.bin");
  // 1023 units with the terminator fit; one more does not.
  const std::u16string name = u"/UrlPtnCache.bin";
  // The name with its slash has 16 units, so the folder gets 1024 - 1 - 16 = 1007. Joined they
  // have 1023 and the terminator fills the buffer. The next 'd' makes the folder 1008 units long,
  // the length the log line below reports, and the call gives -11.
  std::u16string longest(QX_UF_PTN_PATH_CHARS - 1 - name.size(), u'd');
  ASSERT_EQ(_composeFilename(longest.c_str(), out), 1);
  EXPECT_EQ(std::u16string(out).size(), QX_UF_PTN_PATH_CHARS - 1);
  longest += u'd';
  LogCapture log;
  EXPECT_EQ(_composeFilename(longest.c_str(), out), -11);
  EXPECT_TRUE(log.has("Buffer size 1024 is too small to compose folder 1008 and filename 15", QXUF_LOG_ERROR));
  EXPECT_EQ(_composeFilename(nullptr, out), -1);
}

// ---- full and delta loads ----

TEST_F(PtnCacheTest, FullThenDeltasGiveTheirVersionsAndApplyThePatchesFromTheLastOne) {
  writeFull("UrlFull.ptn");
  // Patch 2 of the second delta adds p2 again (already there) and q2.
  writeDelta("UrlD2.ptn", "[" + addPatch("p1", 11) + ", " + addPatch("p2", 12) + "]");
  writeDelta("UrlD5.ptn", "[" + addPatch("only1", 91) +
                              ", t.data_lines([t.path_record(b'A', b'p2:80/x', score=12), "
                              "t.path_record(b'A', b'q2:80/x', score=22)]), " +
                              addPatch("p3", 13) + ", " + addPatch("p4", 14) + ", " + addPatch("p5", 15) + "]");
  ASSERT_EQ(loadFull("UrlFull.ptn"), 1);
  EXPECT_EQ(version().ui32Number, 304500000u);
  EXPECT_EQ(scoreOf("a.example.com/index.html"), 20);
  // The key is absent before the delta, so the score found after the load can only come from it.
  EXPECT_EQ(scoreOf("p1/x"), -411);
  ASSERT_EQ(loadDelta("UrlD2.ptn"), 1);
  EXPECT_EQ(version().ui32Number, 304500002u);
  EXPECT_EQ(text(version()), "3.045.00002");
  EXPECT_EQ(scoreOf("p1/x"), 11);
  EXPECT_EQ(scoreOf("p2/x"), 12);
  LogCapture log;
  ASSERT_EQ(loadDelta("UrlD5.ptn"), 1);
  EXPECT_EQ(version().ui32Number, 304500005u);
  EXPECT_EQ(text(version()), "3.045.00005");
  EXPECT_EQ(scoreOf("only1/x"), -411) << "patch 1 is not applied again";
  EXPECT_EQ(scoreOf("q2/x"), 22) << "the database's own last patch is applied again";
  for (const char* host : {"p3/x", "p4/x", "p5/x"}) EXPECT_GT(scoreOf(host), 0) << host;
  EXPECT_TRUE(log.has("Successfully Load delta pattern(3.045.00005) from '" + path("UrlD5.ptn") + "'",
                      QXUF_LOG_INFO));
  EXPECT_EQ(scoreOf("a.example.com/index.html"), 20);
}

TEST_F(PtnCacheTest, DeltasThatDoNotBringTheDatabaseForwardAreRefusedBeforeAnythingIsApplied) {
  writeFull("UrlFull.ptn");
  ASSERT_EQ(loadFull("UrlFull.ptn"), 1);
  // The cases differ from a fitting delta in one way each: a minor of 46 against the database's
  // 45, two patches under a header that says 3, two patches under a header that says 1, and patch
  // 0 with an empty list. All four share the result -412 and one log line.
  struct Case {
    const char* name;
    std::string patches;
    std::string more;  // generator arguments
  } cases[] = {
      {"UrlOtherMinor.ptn", "[" + addPatch("m1", 50) + "]", ", minor=46"},
      {"UrlClaims3.ptn", "[" + addPatch("m2", 50) + ", " + addPatch("m3", 50) + "]", ", minor=45, patch=3"},
      {"UrlClaims1.ptn", "[" + addPatch("m4", 50) + ", " + addPatch("m5", 50) + "]", ", minor=45, patch=1"},
      {"UrlPatch0.ptn", "[]", ", minor=45, patch=0"},
  };
  for (const Case& c : cases) {
    runTool("t.write_delta(keys, " + pyPath(path(c.name)) + ", " + c.patches + c.more + ")\n");
    LogCapture log;
    EXPECT_EQ(loadDelta(c.name), -412) << c.name;
    EXPECT_TRUE(log.has("Pattern '" + path(c.name) + "' is not a delta for DB(3.045.00000)", QXUF_LOG_ERROR));
    EXPECT_EQ(version().ui32Number, 304500000u) << c.name;
    // Every host of the table is looked up after each case, so a record that slipped in from an
    // earlier refused file would show here too.
    for (const char* host : {"m1/x", "m2/x", "m3/x", "m4/x", "m5/x"}) EXPECT_EQ(scoreOf(host), -411) << c.name;
  }
  // A full pattern is no delta either.
  EXPECT_EQ(loadDelta("UrlFull.ptn"), -412);
  EXPECT_EQ(scoreOf("a.example.com/index.html"), 20);
}

TEST_F(PtnCacheTest, DeltaWithoutDatabaseAndMissingFiles) {
  writeDelta("UrlD1.ptn", "[" + addPatch("p1", 11) + "]");
  LogCapture log;
  EXPECT_EQ(loadDelta("UrlD1.ptn"), -413);
  EXPECT_TRUE(log.has("You have to import full pattern before importing delta pattern.", QXUF_LOG_ERROR));
  // There is still no database at this point, yet the answer is -8 and not the -413 above: a
  // missing file is reported ahead of the missing database.
  EXPECT_EQ(loadDelta("UrlNone.ptn"), -8);
  EXPECT_EQ(loadFull("UrlNone.ptn"), -8);
  EXPECT_TRUE(log.has("No such file: " + path("UrlNone.ptn"), QXUF_LOG_INFO));
  qxuf_test::writeFileBytes(path("UrlJunk.ptn"), "not a section file");
  EXPECT_EQ(loadFull("UrlJunk.ptn"), 0) << "a full pattern that does not open gives 0";
  // Null handles and null paths give -1 in the loads tried here, without any file being needed.
  EXPECT_EQ(qx_uf_loadFullPtn(nullptr, u"x", 1), -1);
  EXPECT_EQ(qx_uf_loadFullPtn(handle_.handle, nullptr, 1), -1);
  EXPECT_EQ(qx_uf_loadDeltaPtn(nullptr, u"x"), -1);
  EXPECT_EQ(qx_uf_loadPtnCache(nullptr, u"x", 1), -1);
}

// A full database stops the delta: the records it could not take would be
// lost while the version went on.
TEST_F(PtnCacheTest, DeltaThatFillsTheDatabaseStopsAndDropsIt) {
  writeFull("UrlSmall.ptn", 45,
            "db = t.UrlDB(4, n_data=3)\ndb.put(b'a.example.com:80/index.html', t.rating(score=20))\n");
  std::string records;
  // Six new records go into a database that was built with n_data=3 and already holds one. The
  // patch cannot fit, so the load has to stop in the middle of it.
  for (int i = 0; i < 6; ++i) {
    records += "t.path_record(b'A', b'full" + std::to_string(i) + ":80/x', score=" + std::to_string(60 + i) + "), ";
  }
  writeDelta("UrlFill.ptn", "[t.data_lines([" + records + "])]");
  ASSERT_EQ(loadFull("UrlSmall.ptn"), 1);
  LogCapture log;
  EXPECT_EQ(loadDelta("UrlFill.ptn"), -407);
  EXPECT_TRUE(log.contains("Purge possible error database at"));
  // The delta is not rolled back to the old state: the database goes as a whole, so the version
  // falls to 0 and even the record that came with the full pattern is no longer found.
  EXPECT_EQ(version().ui32Number, 0u);
  EXPECT_EQ(scoreOf("a.example.com/index.html"), -411);
}

// The write lock of one record fails: the log line of a refused record
// between r1 and r2 makes the loading thread take a read lock of its own, so
// the write lock for r2 has to wait, and that wait fails. The read lock is let
// go when the failure is logged, so that the drop after it gets the lock.
QX_UF_RWLOCK* gRecordLock = nullptr;

// Runs inside the loading thread as its log function, so the lock calls below happen between two
// records of the same delta. The two messages form a pair: the first takes the read lock and the
// second lets it go. A changed wording of either log line would break the test.
int32_t holdLockAtRefusedRecord(int32_t level, const char* function, const char* sourceFile, uint32_t line,
                                const char* engine, uint32_t, const char* text, uint32_t length) {
  const std::string message(text, length);
  // Searching backwards from position 0 can match only at the start, so this tests for a prefix.
  // The rest of the line names the refused record and is not compared.
  if (message.rfind("Found invalid URL", 0) == 0) {
    EXPECT_TRUE(qx_uf_lockReadLock(gRecordLock));
  }
  if (message == "Fail to lock write-lock") {
    EXPECT_TRUE(qx_uf_unlockReadLock(gRecordLock));
  }
  // The line is handed on to LogCapture, so that the test can still search the log although this
  // function has taken its place. Null names become empty strings, since a std::string must not be
  // built from a null pointer.
  LogCapture::record({level, function != nullptr ? function : "", sourceFile != nullptr ? sourceFile : "", line,
                      engine != nullptr ? engine : "", message, length});
  return 0;
}

// Lets each line through whatever its level or source, so that the two messages the lock steps
// depend on reach the log function.
uint8_t acceptEveryLine(int32_t, const char*, uint32_t, const char*) { return 1; }

TEST_F(PtnCacheTest, DeltaWhoseRecordLockFailsStopsAndDropsTheDatabase) {
  writeFull("UrlFull.ptn");
  writeDelta("UrlD1.ptn", "[t.data_lines([t.path_record(b'A', b'r1:80/x', score=71), "
                          "t.path_record(b'A', b'bad\\tkey:80/x', score=70), "
                          "t.path_record(b'A', b'r2:80/x', score=72), t.path_record(b'A', b'r3:80/x', score=73)])]");
  ASSERT_EQ(loadFull("UrlFull.ptn"), 1);
  LogCapture log;
  gRecordLock = handle_.handle->pLock;
  QX_UF_initLog(1, holdLockAtRefusedRecord, acceptEveryLine);
  {
    // The fault is tied to the condition on which writers of this lock wait. The write for r1
    // finds the lock free and does not wait. After the refused key a read lock is held, so the
    // write for r2 is the first that has to wait, and that wait fails.
    SyncFault fault(PLAT_SYNC_CALL_COND_WAIT, 1, &handle_.handle->pLock->core.writersWake);
    EXPECT_EQ(loadDelta("UrlD1.ptn"), -407);
    // Without this check a load that gave -407 for some other reason would pass as well.
    EXPECT_TRUE(fault.fired());
  }
  EXPECT_TRUE(log.has("Fail to lock write-lock", QXUF_LOG_ERROR));
  EXPECT_EQ(version().ui32Number, 0u);
  // The record r1 was written before the failure. It is gone now because the whole database was
  // dropped, not just the unfinished rest of the patch.
  EXPECT_EQ(scoreOf("r1/x"), -411);
}

// Re-applying the last patch meets existing keys (-2), deletes of what is
// gone (3), replaced entries (2) and refused ASN changes (-6, -7): none of
// them fails the delta.
TEST_F(PtnCacheTest, ExpectedAddResultsDoNotFailTheDelta) {
  writeFull("UrlFull.ptn");
  writeDelta("UrlD1.ptn",
             "[t.data_lines([t.path_record(b'A', b'a.example.com:80/index.html', score=25), "
             "t.path_record(b'D', b'gone.test:80/x'), t.host_record(b'A', b'nohost.test:80/', asns=(5,)), "
             "t.host_record(b'A', b'b.example.com:80/', asns=(5,)), t.host_record(b'A', b'b.example.com:80/', "
             "asns=(6,)), "
             "t.path_record(b'U', b'a.example.com:80/index.html', score=26), "
             "t.path_record(b'A', b'e.test:80/new', score=70)])]");
  ASSERT_EQ(loadFull("UrlFull.ptn"), 1);
  ASSERT_EQ(loadDelta("UrlD1.ptn"), 1);
  EXPECT_EQ(version().ui32Number, 304500001u);
  EXPECT_EQ(scoreOf("a.example.com/index.html"), 26);
  EXPECT_EQ(scoreOf("e.test/new"), 70);
}

TEST_F(PtnCacheTest, VersionsOutOfRangeAreRefusedAfterTheFlagsAreTaken) {
  // A minor of 1000 does not fit the three digits a version number has for it. The two flag bytes
  // differ from the defaults 0 and 1, so the configuration read after the refusal shows that they
  // were taken although the version and the database were not.
  writeFull("UrlMinor1000.ptn", 1000, baseDatabase(), ", flags=b'\\x01\\x00'");
  LogCapture log;
  EXPECT_EQ(loadFull("UrlMinor1000.ptn"), -404);
  EXPECT_TRUE(log.contains("Pattern version 3.1000.0 of"));
  EXPECT_EQ(config(0), 1);
  EXPECT_EQ(config(1), 0);
  EXPECT_EQ(version().ui32Number, 0u);
  writeFull("UrlFull.ptn");
  ASSERT_EQ(loadFull("UrlFull.ptn"), 1);
  std::string patches = "[" + addPatch("p", 10);
  // Two empty patches join the first one, so the file holds three while its header says 100000,
  // one more than the five digits of a patch can hold. The load gives -412 and the version stays
  // at 45.0.
  for (int i = 1; i < 3; ++i) patches += ", t.data_lines([])";
  writeDelta("UrlBigPatch.ptn", patches + "]", 45, ", patch=100000");
  EXPECT_EQ(loadDelta("UrlBigPatch.ptn"), -412);
  EXPECT_EQ(version().ui32Number, 304500000u);
}

TEST_F(PtnCacheTest, FlagBytesAreTakenBeforeValidationAndKeptWhenTheLoadFails) {
  writeFull("UrlFull.ptn");
  ASSERT_EQ(loadFull("UrlFull.ptn"), 1);
  // These are the defaults for a header without flag bytes: option 0 is off and option 1 is on.
  // The steps below change both and then watch which one returns to its default.
  EXPECT_EQ(config(0), 0);
  EXPECT_EQ(config(1), 1);
  writeDelta("UrlOther.ptn", "[" + addPatch("p", 10) + "]", 46, ", flags=b'\\x01\\x00'");
  EXPECT_EQ(loadDelta("UrlOther.ptn"), -412);
  EXPECT_EQ(config(0), 1);
  EXPECT_EQ(config(1), 0);
  // A full pattern given as a cache file: flags taken, type refused.
  writeFull("UrlFlags.ptn", 45, baseDatabase(), ", flags=b'\\x00'");
  // The header carries one flag byte. Option 0 takes it and becomes 0. Option 1 had been set to 0
  // by the refused delta and now goes back to its default 1, so a missing byte resets an option
  // instead of leaving it as it was.
  EXPECT_EQ(qx_uf_loadPtnCache(handle_.handle, widePath("UrlFlags.ptn").c_str(), 1), -405);
  EXPECT_EQ(config(0), 0);
  EXPECT_EQ(config(1), 1) << "a header without the second byte keeps its default";
  EXPECT_EQ(version().ui32Number, 304500000u) << "keep-old 1 keeps the database";
  EXPECT_EQ(scoreOf("a.example.com/index.html"), 20);
}

TEST_F(PtnCacheTest, KeepOldZeroDropsTheDatabaseBeforeTheLoad) {
  writeFull("UrlFull.ptn");
  ASSERT_EQ(loadFull("UrlFull.ptn"), 1);
  writeDelta("UrlDelta.ptn", "[" + addPatch("p", 10) + "]");
  // A delta given to the full loader opens and has a readable header, but is refused with -407.
  // The last argument decides what that costs: with 1 the old database stays, with 0 it has been
  // dropped by the time the file is refused, and nothing takes its place.
  EXPECT_EQ(loadFull("UrlDelta.ptn", 1), -407);
  EXPECT_EQ(scoreOf("a.example.com/index.html"), 20);
  LogCapture log;
  EXPECT_EQ(loadFull("UrlDelta.ptn", 0), -407);
  EXPECT_TRUE(log.contains("before loading a new one"));
  EXPECT_EQ(scoreOf("a.example.com/index.html"), -411);
  EXPECT_EQ(version().ui32Number, 0u);
}

TEST_F(PtnCacheTest, EmptyFullPatternSetsTheVersionWithoutDatabase) {
  // Passing None leaves the database out of the file. Loading it is a success: the version moves
  // to 47 and the old records go.
  runTool("t.write_full(keys, " + pyPath(path("UrlEmpty.ptn")) + ", None, minor=47)\n");
  writeFull("UrlFull.ptn");
  ASSERT_EQ(loadFull("UrlFull.ptn"), 1);
  ASSERT_EQ(loadFull("UrlEmpty.ptn"), 1);
  EXPECT_EQ(version().ui32Number, 304700000u);
  EXPECT_EQ(scoreOf("a.example.com/index.html"), -411);
  // The version is not zero here, but the dump asks for a database and gives -413 without one. A
  // version alone therefore does not mean that there is something to dump or to look up.
  EXPECT_EQ(qx_uf_dumpPtnCache(handle_.handle, wide(dir_.path().string()).c_str()), -413);
}

// Databases that hold no rating info would be read as ratings by lookups.
TEST_F(PtnCacheTest, DatabasesOfRawRecordKindsAreRefused) {
  for (const char* kind : {"hash", "def"}) {
    SCOPED_TRACE(kind);
    const std::string dump = std::string("dump = t.w.RateDB('") + kind + "', 16, data_size=20).dump()\n";
    // The same dump goes into a full pattern and into a cache file, so both loaders meet the same
    // database. They refuse it with different codes, -407 and -405, but share the log line and
    // leave the loaded pattern as it was.
    runTool(dump + "t.write_full(keys, " + pyPath(path("UrlRaw.ptn")) + ", dump, minor=46)\n" +
            "t.write_cache(keys, " + pyPath(path("UrlPtnCache.bin")) + ", dump, 46, 0)\n");
    writeFull("UrlFull.ptn");
    ASSERT_EQ(loadFull("UrlFull.ptn"), 1);
    LogCapture log;
    EXPECT_EQ(loadFull("UrlRaw.ptn"), -407);
    EXPECT_EQ(qx_uf_loadPtnCache(handle_.handle, widePath("UrlPtnCache.bin").c_str(), 1), -405);
    EXPECT_TRUE(log.contains("holds no rating info"));
    EXPECT_EQ(version().ui32Number, 304500000u);
    EXPECT_EQ(scoreOf("a.example.com/index.html"), 20);
  }
}

// ---- cache files ----

TEST_F(PtnCacheTest, DumpWritesTheGeneratorsCacheFileAndItLoadsBack) {
  writeFull("UrlFull.ptn", 45, baseDatabase(), ", flags=b'\\x01\\x00'");
  writeDelta("UrlD2.ptn", "[" + addPatch("p1", 11) + ", " + addPatch("p2", 12) + "]", 45, ", flags=b'\\x01\\x00'");
  ASSERT_EQ(loadFull("UrlFull.ptn"), 1);
  ASSERT_EQ(loadDelta("UrlD2.ptn"), 1);
  const std::string folder = path("cache");
  std::filesystem::create_directory(folder);
  LogCapture log;
  ASSERT_EQ(qx_uf_dumpPtnCache(handle_.handle, wide(folder).c_str()), 1);
  const std::string cache = folder + "/UrlPtnCache.bin";
  EXPECT_TRUE(log.contains("bytes to pattern binary cache '" + cache + "'"));
  // The generator builds its file from the bytes of the live database. The comparison below
  // therefore covers everything the dump adds around them, such as header, version and flags, and
  // it is made byte by byte.
  const std::string dump = ratedb_test::dumpDB(handle_.handle->pRateDB);
  const std::vector<std::string> lines =
      runTool("t.write_cache(keys, " + pyPath(path("expected.bin")) + ", " + ptn_test::py(dump) +
              ", 45, 2, flags=b'\\x01\\x00')\nprint('\\n'.join(t.check(keys, " + pyPath(cache) + ")))\n");
  EXPECT_EQ(qxuf_test::readFileBytes(cache), qxuf_test::readFileBytes(path("expected.bin")));
  // The generator's own reader describes the written file. Here "flags 0100" is the pair of bytes
  // 01 and 00 that both patterns carried in their headers, so the options set by a load travel on
  // into the cache.
  for (const char* line : {"file_type 4", "minor 45", "patch 2", "flags 0100"}) {
    EXPECT_NE(std::find(lines.begin(), lines.end(), line), lines.end()) << line;
  }
  // A second, empty handle takes the load, so version, options and records seen below can come
  // from the cache file alone and not from what the first handle already held.
  HandleHolder other;
  ASSERT_EQ(qx_uf_loadPtnCache(other.handle, wide(cache).c_str(), 1), 1);
  QX_UF_PTN_VERINFO v;
  ASSERT_EQ(qx_uf_getDBVersion(other.handle, &v), 1);
  EXPECT_EQ(v.ui32Number, 304500002u);
  EXPECT_EQ(other.handle->bLookupWithIPWhenKnown, 1);
  EXPECT_EQ(other.handle->bLookupWithIPWhenUnknown, 0);
  EXPECT_EQ(ratedb_test::dumpDB(other.handle->pRateDB), dump);
}

TEST_F(PtnCacheTest, DumpRefusals) {
  const std::string folder = dir_.path().string();
  LogCapture log;
  EXPECT_EQ(qx_uf_dumpPtnCache(handle_.handle, wide(folder).c_str()), -413);
  EXPECT_TRUE(log.has("DB is empty, ignore pattern binary cache dump.", QXUF_LOG_WARN));
  // A refused dump must not leave a file behind, not even an empty one, since a later start would
  // find it under the name of the cache.
  EXPECT_FALSE(std::filesystem::exists(folder + "/UrlPtnCache.bin"));
  writeFull("UrlFull.ptn");
  ASSERT_EQ(loadFull("UrlFull.ptn"), 1);
  EXPECT_EQ(qx_uf_dumpPtnCache(handle_.handle, wide(path("missing")).c_str()), -8);
  EXPECT_TRUE(log.has("The specified folder (" + path("missing") + ") does not exist!", QXUF_LOG_FATAL));
  // The folder name is longer than 1010 units, so with the cache file's name it would pass the
  // limit of 1023. The result is nevertheless -8, the code for a folder that does not exist, and
  // not the -11 of the join.
  const std::string deep = path(std::string(1010, 'd'));
  EXPECT_EQ(qx_uf_dumpPtnCache(handle_.handle, wide(deep).c_str()), -8);
  EXPECT_EQ(qx_uf_dumpPtnCache(nullptr, u"/"), -1);
  EXPECT_EQ(qx_uf_dumpPtnCache(handle_.handle, nullptr), -1);
  // A cache file that cannot be replaced leaves the old one.
  std::filesystem::create_directory(path("ro"));
  qxuf_test::writeFileBytes(path("ro/UrlPtnCache.bin"), "the previous cache");
  std::filesystem::permissions(path("ro"), std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
  // Root may write whatever the permission bits say, so the dump would succeed there and the check
  // is skipped. For other users the folder has lost its write bit, which stops entries from being
  // created or replaced in it.
  if (::geteuid() != 0) {
    EXPECT_EQ(qx_uf_dumpPtnCache(handle_.handle, wide(path("ro")).c_str()), -406);
    EXPECT_EQ(qxuf_test::readFileBytes(path("ro/UrlPtnCache.bin")), "the previous cache");
  }
  // The owner needs the write permission back, or the file in this folder could not be removed
  // when the test's directory is cleaned up.
  std::filesystem::permissions(path("ro"), std::filesystem::perms::owner_all);
}

// A dump that fails at any write reports the failure and leaves the previous
// cache file as it was.
TEST_F(PtnCacheTest, DumpOnAFullDiskFailsAndKeepsThePreviousCacheFile) {
  writeFull("UrlFull.ptn");
  ASSERT_EQ(loadFull("UrlFull.ptn"), 1);
  const std::u16string folder = wide(dir_.path().string());
  const std::string cache = path("UrlPtnCache.bin");
  qxuf_test::writeFileBytes(cache, "the previous cache");
  // The first function below stores the dump's code here and reports whether it was a success; the
  // second reads it after a failed run. Both capture it by reference, so it has to outlive the
  // helper call.
  int32_t last = 1;
  const int writes = qxuf_test::fullDiskAtEveryWrite(
      [&] { return (last = qx_uf_dumpPtnCache(handle_.handle, folder.c_str())) == 1; },
      [&](int failFrom) {
        EXPECT_TRUE(last == 0 || last == -406) << last << " at write " << failFrom;
        EXPECT_EQ(qxuf_test::readFileBytes(cache), "the previous cache") << failFrom;
      });
  // Guards against an empty run: if no write had been counted, the checks in the second function
  // might not have run at all.
  EXPECT_GT(writes, 0);
  HandleHolder other;
  // Once the dump has succeeded, the previous text must have given way to a complete cache, which
  // an empty handle can load.
  EXPECT_EQ(qx_uf_loadPtnCache(other.handle, wide(cache).c_str(), 1), 1);
}

TEST_F(PtnCacheTest, CacheLoadFailures) {
  LogCapture log;
  // A missing cache file gives -406, the code of a file that does not open, while the full and the
  // delta loader answer -8 for a missing pattern.
  EXPECT_EQ(qx_uf_loadPtnCache(handle_.handle, widePath("UrlPtnCache.bin").c_str(), 1), -406);
  EXPECT_TRUE(log.contains("Fail to open pattern binary cache '" + path("UrlPtnCache.bin") + "' in read mode"));
  runTool("t.write_sections(keys, " + pyPath(path("UrlShort.bin")) + ", [b'short'])\n");
  // The file opens as a section file, but its one section has five bytes, too few for a pattern
  // header. The cache loader and the full loader both give -404 for it.
  EXPECT_EQ(qx_uf_loadPtnCache(handle_.handle, widePath("UrlShort.bin").c_str(), 1), -404);
  EXPECT_EQ(qx_uf_loadFullPtn(handle_.handle, widePath("UrlShort.bin").c_str(), 1), -404);
}

// The three loads open their file and read its header alike; each keeps its
// own log lines and the result of a file that does not open, and a failure
// there leaves the loaded database, also when the old one is not to be kept.
TEST_F(PtnCacheTest, LoadsOfFilesThatDoNotOpenOrHaveNoHeader) {
  writeFull("UrlFull.ptn");
  ASSERT_EQ(loadFull("UrlFull.ptn"), 1);
  dir_.file("UrlJunk.bin", "junk");  // shorter than a section file's header: the open gives -2
  runTool("t.write_sections(keys, " + pyPath(path("UrlShort.bin")) + ", [b'short'])\n");  // no header: -1
  enum Loader { kCache, kFull, kDelta };
  // The table crosses the three loaders with two damaged files. A header that cannot be read gives
  // -404 in all three. A file that does not open gives -406 in the cache and delta loaders but 0
  // in the full loader, so callers of the full loader cannot test for negative values alone.
  struct Case {
    Loader loader;
    const char* file;
    int32_t result;
    std::string line;  // the one fatal line
  };
  const std::string junk = path("UrlJunk.bin");
  const std::string shortFile = path("UrlShort.bin");
  const Case cases[] = {
      {kCache, "UrlJunk.bin", -406, "Fail to open pattern binary cache '" + junk + "' in read mode, errCode=-2"},
      {kFull, "UrlJunk.bin", 0, "Failed to open pattern file, err=-2: " + junk},
      {kDelta, "UrlJunk.bin", -406, "Failed to open pattern file, err=-2: " + junk},
      {kCache, "UrlShort.bin", -404, "Failed to get pattern binary cache header, errCode=-1"},
      {kFull, "UrlShort.bin", -404, "Failed to get pattern header, err=-1: '" + shortFile + "'"},
      {kDelta, "UrlShort.bin", -404, "Failed to get pattern header, err=-1: '" + shortFile + "'"},
  };
  for (const Case& c : cases) {
    LogCapture log;
    const std::u16string file = widePath(c.file);
    int32_t result = 0;
    switch (c.loader) {
      case kCache:
        // Keep-old is 0 here and in the full load below. The database still survives, so its drop
        // comes after the file has been opened and its header read; compare the load of a delta as
        // a full pattern, where 0 costs the database.
        result = qx_uf_loadPtnCache(handle_.handle, file.c_str(), 0);
        break;
      case kFull:
        result = qx_uf_loadFullPtn(handle_.handle, file.c_str(), 0);
        break;
      case kDelta:
        result = qx_uf_loadDeltaPtn(handle_.handle, file.c_str());
        break;
    }
    EXPECT_EQ(result, c.result) << c.line;
    std::vector<std::string> fatal;
    for (const CapturedLine& line : log.lines()) {
      if (line.level == QXUF_LOG_FATAL) fatal.push_back(line.text);
    }
    // Comparing the whole list makes the test fail on a second fatal line as well as on a changed
    // or missing one.
    EXPECT_EQ(fatal, std::vector<std::string>{c.line});
    EXPECT_STREQ(version().szVersion, "3.045.00000") << c.line;
    EXPECT_EQ(scoreOf("http://a.example.com/index.html"), 20) << c.line;
  }
}

// ---- lookups ----

TEST_F(PtnCacheTest, LookupFillsTheRatingRecordFromTheRecord) {
  writeFull("UrlFull.ptn", 45,
            "db = t.UrlDB(64, kind='re')\n"
            "db.put(b'c.test:80/a.html', t.rating(categories=(5, 99, 100, 127), flags=4, ttl=777, score=33, "
            "level=3))\n"
            "db.put(b'c.test:80/n.html', t.rating(categories=(7,), cascade=False, ttl=12, score=44, level=255))\n"
            "db.put_domain(b'dom.test:80/', t.rating(categories=(1, 2, 3), cascade=False, score=55, level=1))\n"
            "db.put(b'c.test:80/dir/', t.rating(categories=(8,), ttl=9, score=66, level=2))\n");
  ASSERT_EQ(loadFull("UrlFull.ptn"), 1);
  // Categories 100 and 127 of the first record do not come out: the count is 2 and the unused
  // places read 255. A stored level of 255 becomes 0xFFFFFFFF, and a rating without its own ttl
  // gives 3600. The cascade level is -1 for both records with cascade=False, 0 for the exact path,
  // and 1 for a file one folder below the matched directory.
  struct Case {
    const char* url;
    uint32_t resultCode;  // with 0x40000000 set before
    uint32_t count;
    uint8_t categories[4];
    uint32_t level;
    uint8_t score;
    int8_t cascadeLevel;
    uint32_t ttl;
  } cases[] = {
      {"http://c.test/a.html", 0x40021201, 2, {5, 99, 255, 255}, 3, 33, 0, 777},
      {"c.test/n.html", 0x40000201, 1, {7, 255, 255, 255}, 0xFFFFFFFF, 44, -1, 12},
      {"dom.test/", 0x40000101, 3, {1, 2, 3, 255}, 1, 55, -1, 3600},
      {"c.test/dir/x/y.html", 0x40001201, 1, {8, 255, 255, 255}, 2, 66, 1, 9},
  };
  for (const Case& c : cases) {
    QX_UF_RATING_DATA_EX rating;
    std::memset(&rating, 0xA5, sizeof rating);
    // The caller's bit must still be set in the expected codes, so the lookup adds its bits to the
    // result code instead of replacing it.
    rating.u32ResultCode = 0x40000000;
    // No row expects 99 in either field, so both must have been written by the lookup.
    QX_UF_CASCADE_TTL cascade = {99, 99};
    const std::string url = c.url;
    ASSERT_EQ(qx_uf_lookupPtn(handle_.handle, url.data(), uint32_t(url.size()), &rating, &cascade, 0, nullptr, 0), 1)
        << c.url;
    EXPECT_EQ(rating.u32ResultCode, c.resultCode) << c.url;
    EXPECT_EQ(rating.u32CategoryCount, c.count) << c.url;
    EXPECT_EQ(std::memcmp(rating.au8Category, c.categories, 4), 0) << c.url;
    EXPECT_EQ(rating.u32CredibilityLevel, c.level) << c.url;
    EXPECT_EQ(rating.u8Score, c.score) << c.url;
    EXPECT_EQ(cascade.i8CascadeLevel, c.cascadeLevel) << c.url;
    EXPECT_EQ(cascade.u32TTL, c.ttl) << c.url;
    // Fields the lookup does not fill stay as they were.
    EXPECT_EQ(rating.u32RegisterTime, 0xA5A5A5A5u) << c.url;
    EXPECT_EQ(uint8_t(rating.ai8Factor[0]), 0xA5) << c.url;
    EXPECT_EQ(uint8_t(rating.szRealIP[0]), 0xA5) << c.url;
  }
}

TEST_F(PtnCacheTest, MatchBufferGetsTheMatchOnlyWhenItFits) {
  writeFull("UrlFull.ptn");
  ASSERT_EQ(loadFull("UrlFull.ptn"), 1);
  // The match of d.test:80/dir/x.html is its directory "d.test:80/dir/" (14 bytes).
  for (int32_t size : {15, 16, 200}) {
    char match[256];
    std::memset(match, 'z', sizeof match);
    ASSERT_EQ(lookup("d.test/dir/x.html", match, size).result, 1);
    EXPECT_EQ(std::string(match), "d.test:80/dir/") << size;
  }
  // A size of 14 would cut off the terminator. The lookup still succeeds but leaves the buffer
  // alone, so a caller has to prepare it before the call to tell whether a match was written. Zero
  // and negative sizes are treated as no room.
  for (int32_t size : {14, 1, 0, -5}) {
    char match[256];
    std::memset(match, 'z', sizeof match);
    ASSERT_EQ(lookup("d.test/dir/x.html", match, size).result, 1);
    EXPECT_EQ(match[0], 'z') << size;
  }
}

TEST_F(PtnCacheTest, UrlLengthLimitAndRefusals) {
  writeFull("UrlFull.ptn");
  ASSERT_EQ(loadFull("UrlFull.ptn"), 1);
  // Host "a.example.com", then a path that makes the URL 2317 bytes.
  std::string url = "a.example.com/index.html?";
  // The internal buffer has 2318 bytes including the terminator, so 2317 is the longest URL that
  // fits. The first lookup need only avoid -11, whatever it finds; one more 'q' makes 2318 and is
  // refused.
  url += std::string(2317 - url.size(), 'q');
  LogCapture log;
  const int32_t longest = lookup(url).result;
  EXPECT_NE(longest, -11);
  EXPECT_FALSE(log.contains("too small for URL"));
  url += 'q';
  EXPECT_EQ(lookup(url).result, -11);
  EXPECT_TRUE(log.contains("Internal buffer(2318) too small for URL (2318): 'a.example.com/index.html?qqq"));
  EXPECT_EQ(lookup("").result, -1) << "the normalizer's code";
  EXPECT_TRUE(log.contains("Fail to normalize URL (0) ''"));
  EXPECT_EQ(lookup("10.0.0.1/x").result, -308);
  QX_UF_RATING_DATA_EX rating;
  EXPECT_EQ(qx_uf_lookupPtn(handle_.handle, nullptr, 3, &rating, nullptr, 0, nullptr, 0), -1);
  EXPECT_EQ(qx_uf_lookupPtn(handle_.handle, "a/b", 3, nullptr, nullptr, 0, nullptr, 0), -1);
  EXPECT_EQ(qx_uf_lookupPtn(nullptr, "a/b", 3, &rating, nullptr, 0, nullptr, 0), -1);
  EXPECT_TRUE(log.has("cpszURL or pRatingDataEx can't be null", QXUF_LOG_ERROR));
}

TEST_F(PtnCacheTest, LookupWithoutDatabaseOrMatchGivesMinus411) {
  LogCapture log;
  EXPECT_EQ(lookup("a.example.com/index.html").result, -411);
  // With a database this length gives -11 and the empty URL gives -1. Both give -411 here, and
  // neither log line appears, because the missing database ends the lookup before the URL is
  // examined.
  EXPECT_EQ(lookup(std::string(2318, 'a')).result, -411) << "without a database before any other test";
  EXPECT_EQ(lookup("").result, -411);
  EXPECT_FALSE(log.contains("too small for URL"));
  EXPECT_FALSE(log.contains("Fail to normalize URL"));
  writeFull("UrlFull.ptn");
  ASSERT_EQ(loadFull("UrlFull.ptn"), 1);
  EXPECT_EQ(lookup("zzz.example.com/").result, -411);
  // A purge brings the handle back to its first state: lookups find nothing, and both the number
  // and the text of the version are zero again.
  ASSERT_EQ(qx_uf_purgeDB(handle_.handle), 1);
  EXPECT_EQ(lookup("a.example.com/index.html").result, -411);
  EXPECT_EQ(version().ui32Number, 0u);
  EXPECT_STREQ(version().szVersion, "0.000.00000");
}

// A record's expression captures a further key in the query, which is looked
// up in turn; the rating comes from the last lookup.
TEST_F(PtnCacheTest, FurtherKeysAreFollowedAndAMissAnywhereIsMinus411) {
  writeFull("UrlFull.ptn");
  writeDelta("UrlD1.ptn",
             "[t.data_lines([t.path_record(b'A', b're.test:80/r', score=10, regexp=(1, b'u=([a-z.]+)')), "
             "t.path_record(b'A', b'target.test:80/', score=77)])]");
  ASSERT_EQ(loadFull("UrlFull.ptn"), 1);
  ASSERT_EQ(loadDelta("UrlD1.ptn"), 1);
  char match[64] = {};
  // The record for re.test has score 10, and its expression captures "target.test" from the query.
  // That key is looked up next, so the score 77 and the match text both belong to the second
  // record.
  const Lookup hit = lookup("re.test/r?u=target.test", match, sizeof match);
  ASSERT_EQ(hit.result, 1);
  EXPECT_EQ(hit.rating.u8Score, 77);
  EXPECT_STREQ(match, "target.test:80/");
  // The first record matches here too, but its score 10 is not used as a fallback: once a further
  // key is captured, its miss decides the result.
  EXPECT_EQ(lookup("re.test/r?u=missing.test").result, -411);
}

TEST_F(PtnCacheTest, ConfigurationReader) {
  writeFull("UrlFull.ptn", 45, baseDatabase(), ", flags=b'\\x01\\x00'");
  ASSERT_EQ(loadFull("UrlFull.ptn"), 1);
  uint8_t value = 0xEE;
  uint32_t size = 4;
  // The size has to be exactly 1, so even a larger 4 is refused. The call then stores the needed
  // size and leaves the value alone, which lets the same variables be used unchanged in the second
  // call.
  EXPECT_EQ(qx_uf_getPtnConfig(handle_.handle, 0, &value, &size), -202);
  EXPECT_EQ(size, 1u);
  EXPECT_EQ(value, 0xEE);
  EXPECT_EQ(qx_uf_getPtnConfig(handle_.handle, 0, &value, &size), 1);
  EXPECT_EQ(value, 1);
  EXPECT_EQ(qx_uf_getPtnConfig(handle_.handle, 1, &value, &size), 1);
  EXPECT_EQ(value, 0);
  LogCapture log;
  // Options 0 and 1 are the two flag bytes of the header, so 2 is the first ID that does not
  // exist.
  EXPECT_EQ(qx_uf_getPtnConfig(handle_.handle, 2, &value, &size), -201);
  EXPECT_TRUE(log.has("Invalid config ID - 2!", QXUF_LOG_WARN));
  EXPECT_EQ(qx_uf_getPtnConfig(handle_.handle, 0, nullptr, &size), -1);
  EXPECT_EQ(qx_uf_getPtnConfig(handle_.handle, 0, &value, nullptr), -1);
  EXPECT_TRUE(log.has("NULL data buffer/size is not acceptable!", QXUF_LOG_FATAL));
}

TEST_F(PtnCacheTest, ReadLockFailuresAreReported) {
  writeFull("UrlFull.ptn");
  ASSERT_EQ(loadFull("UrlFull.ptn"), 1);
  LogCapture log;
  QX_UF_PTN_VERINFO v;
  QX_UF_RWLOCK* lock = handle_.handle->pLock;
  // The helper makes the wait for the lock fail while the call runs; false is used for the calls
  // that read and true for the purge, which writes. All three report -13.
  EXPECT_EQ(qxuf_test::callWithFailedLockWait(lock, false, [&] { return qx_uf_getDBVersion(handle_.handle, &v); }),
            -13);
  EXPECT_EQ(qxuf_test::callWithFailedLockWait(lock, false, [&] { return lookup("a.example.com/index.html").result; }),
            -13);
  EXPECT_EQ(qxuf_test::callWithFailedLockWait(lock, true, [&] { return qx_uf_purgeDB(handle_.handle); }), -13);
  EXPECT_TRUE(log.has("Fail to lock read-lock", QXUF_LOG_ERROR));
  EXPECT_TRUE(log.has("Fail to lock write-lock", QXUF_LOG_ERROR));
  // The purge that did not get the lock must not have touched the database. This lookup also shows
  // that the lock can still be taken after the failed waits.
  EXPECT_EQ(scoreOf("a.example.com/index.html"), 20);
  EXPECT_EQ(qx_uf_getDBVersion(nullptr, &v), -1);
  EXPECT_EQ(qx_uf_getDBVersion(handle_.handle, nullptr), -1);
  EXPECT_EQ(qx_uf_purgeDB(nullptr), -1);
}

}  // namespace
