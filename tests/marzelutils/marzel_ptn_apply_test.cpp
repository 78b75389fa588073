// Applying Marzel pattern files to a store: which sections apply, the
// version after each section, record actions, the host's resource control,
// the lookup settings and type written at the end, and the failures. Files
// come from the independent Python writer; the store is read back straight
// through LevelDB.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "marzelutils/qxuf_marzel_ptn_apply.h"
#include "support/marzel_import_fixture.h"
#include "support/test_util.h"

namespace {

namespace fs = std::filesystem;
using qxuf_test::LogCapture;
using qxuf_test::marzelDeltaSpec;
using qxuf_test::marzelEntries;
using qxuf_test::MarzelEntries;
using qxuf_test::marzelFullSpec;
using qxuf_test::MarzelGenSpec;
using qxuf_test::MarzelStoreReader;
using qxuf_test::marzelWide;

// A store opened at a version, to which generated files are applied.
class AppliedStore : public qxuf_test::MarzelOpenStore {
 public:
  using MarzelOpenStore::MarzelOpenStore;

  // Writes `spec` and applies it with the handle's type set to `type`.
  int32_t apply(const MarzelGenSpec& spec, const QX_UF_CPU_RES_CTRL_OPT* control = nullptr, int32_t type = 0) {
    // The number grows with each call, so a second apply on the same store does not overwrite the
    // first file.
    const fs::path file = folder() / ("p" + std::to_string(++files_) + ".ptn");
    qxuf_test::writeMarzelPtn(file, spec);
    MarzelPtnInfo info = {};
    // An EXPECT and not an ASSERT, because gtest's ASSERT macros return without a value and this
    // function has to return a result.
    EXPECT_EQ(_openPtnInfo(&info, marzelWide(file).c_str()), QX_UF_OK);
    // Set before the update, which writes the handle's type into the store at its end.
    handle()->i32Type.store(type);
    // The result is kept until the pattern file is closed, so the file is closed after a failed
    // update too.
    const int32_t result = _updateMarzelDB(handle(), &info, control);
    EXPECT_EQ(_closePtnInfo(&info), QX_UF_OK);
    return result;
  }

 private:
  int files_ = 0;
};

// A resource control that counts its calls and answers `goOn` to each.
struct CountingControl {
  uint32_t calls = 0;
  bool goOn = true;
  QX_UF_CPU_RES_CTRL_OPT option(uint32_t interval) {
    // The lambda captures nothing, so it converts to a plain function pointer and gets its object
    // through the last field. That field points to this object, which therefore has to outlive the
    // apply call.
    return {interval, [](void* self) -> uint8_t {
              auto* control = static_cast<CountingControl*>(self);
              ++control->calls;
              return control->goOn ? 1 : 0;
            },
            this};
  }
};

// Counts the keys that exist, whatever their value. A record that was put with an empty value
// counts as well.
size_t present(MarzelStoreReader& store, const MarzelEntries& entries) {
  size_t count = 0;
  for (const auto& entry : entries) count += store.value(entry.text).has_value();
  return count;
}

TEST(MarzelApply, FullSectionIntoAnEmptyStore) {
  AppliedStore store;
  // A full section into an empty store puts every value as it stands: not
  // JSON, empty, a delete action, and the largest size.
  const MarzelEntries entries = {{"a.zz:80/", "{\"s\": 81}"},
                                 {"b.zz:80/", "not json"},
                                 {"c.zz:80/", ""},
                                 {"d.zz:80/", "{\"a\": 2}"},
                                 {"e.zz:80/", std::string(16384, 'v')}};
  EXPECT_EQ(store.apply(marzelFullSpec(50, entries), nullptr, 1), QX_UF_OK);
  EXPECT_EQ(store.handle()->ui32Version.load(), 50u);
  EXPECT_EQ(store.handle()->bLookupWithIPWhenKnown.load(), 1);
  EXPECT_EQ(store.handle()->bLookupWithIPWhenUnknown.load(), 0);
  MarzelStoreReader read = store.read();
  // The reader returns an optional, so the empty value of "c.zz:80/" is told apart from a key that
  // is missing.
  for (const auto& entry : entries) EXPECT_EQ(read.value(entry.text), entry.value) << entry.text;
  // The version is stored as eight decimal digits with leading zeros, the form the other tests
  // compare with as well.
  EXPECT_EQ(read.special(MARZELDB_KEY_PTN_VER), "00000050");
  EXPECT_EQ(read.special(MARZELDB_KEY_PTN_TYPE), "1");
  EXPECT_EQ(read.special(MARZELDB_KEY_LOOKUP_KNOWN), "1");
  EXPECT_EQ(read.special(MARZELDB_KEY_LOOKUP_UNKNOWN), "0");
}

TEST(MarzelApply, AFileTheStoreHasIsSkippedAndChecked) {
  // Both files hold the same section of version 50 and differ only in the version they claim to
  // lead to. The store stays at 50, so the file ending at 50 succeeds and the one ending at 51
  // reports a gap.
  for (uint32_t to : {50u, 51u}) {
    AppliedStore store(50);
    LogCapture log;
    // The settings are two zero bytes. The explicit length is needed, since a string built from
    // the bare literal would end at the first of them and be empty.
    MarzelGenSpec spec = marzelFullSpec(50, marzelEntries("x", 2, 49), std::string("\x00\x00", 2));
    spec.to = to;
    const int32_t result = store.apply(spec, nullptr, 0);
    EXPECT_TRUE(log.has("Skip section #1, section type:0, ver:50, current DB ver:50", QXUF_LOG_WARN));
    MarzelStoreReader read = store.read();
    EXPECT_FALSE(read.value("x0.zz:80/"));
    // Settings and type are written either way, once every section was walked.
    EXPECT_EQ(read.special(MARZELDB_KEY_LOOKUP_UNKNOWN), "0");
    EXPECT_EQ(read.special(MARZELDB_KEY_PTN_TYPE), "0");
    if (to == 50) {
      EXPECT_EQ(result, QX_UF_OK);
    } else {
      EXPECT_EQ(result, QX_UF_ERR_MARZEL_VERSION_GAP);
      EXPECT_TRUE(log.has("Version not match. Fail to update Marzel DB. expected:51 current:50", QXUF_LOG_ERROR));
    }
  }
}

// The store is at 52, so the sections 51 and 52 are skipped as already known and only 53 applies.
// The skips are no failure, because the store ends at the version the file promises.
TEST(MarzelApply, PatchesApplyOnlyFromTheStoresNextVersion) {
  const std::vector<MarzelEntries> patches = {marzelEntries("p51-", 3, 49), marzelEntries("p52-", 3, 49),
                                              marzelEntries("p53-", 3, 49)};
  AppliedStore store(52);
  EXPECT_EQ(store.apply(marzelDeltaSpec(51, patches)), QX_UF_OK);
  EXPECT_EQ(store.handle()->ui32Version.load(), 53u);
  MarzelStoreReader read = store.read();
  EXPECT_EQ(present(read, patches[0]), 0u);
  EXPECT_EQ(present(read, patches[1]), 0u);
  EXPECT_EQ(present(read, patches[2]), 3u);
}

TEST(MarzelApply, AGapStopsAfterTheSectionsBeforeIt) {
  // The sections are numbered upwards from 51, so the second would be 52. Making it 53 leaves a
  // hole: after the first section the store is at 51 and can only take 52.
  MarzelGenSpec spec = marzelDeltaSpec(51, {marzelEntries("p51-", 2, 49), marzelEntries("p53-", 2, 49)});
  spec.sections[1].version = 53;
  spec.to = 53;
  AppliedStore store(50);
  LogCapture log;
  EXPECT_EQ(store.apply(spec), QX_UF_ERR_MARZEL_VERSION_GAP);
  EXPECT_TRUE(log.has("Skip section #2, section type:1, ver:53, current DB ver:51"));
  // The first section stays applied, and the version says so, both in the handle and in the store.
  // A later import can then start from 52.
  EXPECT_EQ(store.handle()->ui32Version.load(), 51u);
  MarzelStoreReader read = store.read();
  EXPECT_EQ(read.special(MARZELDB_KEY_PTN_VER), "00000051");
  EXPECT_TRUE(read.value("p51-0.zz:80/"));
  EXPECT_FALSE(read.value("p53-0.zz:80/"));
}

TEST(MarzelApply, PatchRecordActions) {
  AppliedStore store;
  ASSERT_EQ(store.apply(marzelFullSpec(50, {{"del.zz:80/", "{}"}, {"keep.zz:80/", "{}"}, {"odd.zz:80/", "{}"}})),
            QX_UF_OK);
  LogCapture log;
  // Seven bytes before the text and two after it make 2310 + 9 = 2319. A patch skips a value of
  // this size, while a full section into an empty store takes one of 16384.
  const std::string tooLong = "{\"q\": \"" + std::string(2310, 'q') + "\"}";  // 2319 bytes
  ASSERT_EQ(tooLong.size(), 2319u);
  // An action of 2 deletes and 1 or none puts the value as it stands, with its "a" still in it.
  // Action 3 is unknown and leaves "keep" as it was. An action given as a string or a value that
  // is not JSON skips the record, and deleting the absent "gone" does no harm.
  const MarzelEntries patch = {{"del.zz:80/", "{\"a\": 2}"},        {"keep.zz:80/", "{\"a\": 3}"},
                               {"new.zz:80/", "{\"s\": 90}"},       {"put.zz:80/", "{\"a\": 1, \"s\": 5}"},
                               {"bad.zz:80/", "{\"a\": \"1\"}"},    {"text.zz:80/", "plain"},
                               {"long.zz:80/", tooLong},            {"gone.zz:80/", "{\"a\": 2}"}};
  // Skipped records do not fail the section: the result is OK and the version still moves to 51.
  EXPECT_EQ(store.apply(marzelDeltaSpec(51, {patch})), QX_UF_OK);
  EXPECT_TRUE(log.has("Unknown action id: 3", QXUF_LOG_ERROR));
  EXPECT_TRUE(log.has("cannot parse JSON to rating data", QXUF_LOG_ERROR));
  MarzelStoreReader read = store.read();
  EXPECT_FALSE(read.value("del.zz:80/"));
  EXPECT_EQ(read.value("keep.zz:80/"), "{}");
  EXPECT_EQ(read.value("new.zz:80/"), "{\"s\": 90}");
  EXPECT_EQ(read.value("put.zz:80/"), "{\"a\": 1, \"s\": 5}");
  for (const char* skipped : {"bad.zz:80/", "text.zz:80/", "long.zz:80/", "gone.zz:80/"})
    EXPECT_FALSE(read.value(skipped)) << skipped;
  EXPECT_EQ(read.special(MARZELDB_KEY_PTN_VER), "00000051");
}

TEST(MarzelApply, ResourceControlIsAskedEveryIntervalAppliedRecords) {
  struct Case {
    uint32_t interval;
    bool withCallback;
    // The number of applied records divided by the interval, rounded down: 150 / 7 gives 21. An
    // interval of 151 is never reached, and an interval of 0 or a missing callback means the host
    // is not asked at all.
    uint32_t calls;
  };
  // 150 records applied; the ten unreadable ones and the skipped section's
  // records are not counted.
  MarzelEntries patch = marzelEntries("r", 150, 49);
  // Puts unreadable records at the positions 0, 7, 14 and so on up to 63, between the good ones.
  // If they counted, the interval of 7 would give 160 / 7 = 22 calls and the one of 151 would give
  // one.
  for (uint32_t n = 0; n < 10; ++n) patch.insert(patch.begin() + n * 7, {"junk" + std::to_string(n), "]"});
  // The first section has the store's own version, 50, and is skipped. Its 40 records must not
  // count, or the interval of 7 would give more than 21 calls.
  MarzelGenSpec spec = marzelDeltaSpec(50, {marzelEntries("old", 40, 49), patch});
  for (const Case& c : {Case{7, true, 21}, Case{150, true, 1}, Case{151, true, 0}, Case{1, true, 150},
                        Case{0, true, 0}, Case{5, false, 0}}) {
    AppliedStore store(50);
    CountingControl control;
    QX_UF_CPU_RES_CTRL_OPT option = control.option(c.interval);
    if (!c.withCallback) option.ResCtrlCallback = nullptr;
    EXPECT_EQ(store.apply(spec, &option), QX_UF_OK) << c.interval;
    EXPECT_EQ(control.calls, c.calls) << c.interval;
  }
}

TEST(MarzelApply, ACallbackThatSaysStopEndsTheWalkWith3703) {
  MarzelEntries patch = marzelEntries("r", 150, 49);
  // The junk record moves the later ones up by one, so the 100th applied record is "r99" at
  // position 100. A count of records read, not applied, would stop at "r98".
  patch.insert(patch.begin() + 3, {"junk", "not json"});
  AppliedStore store(50);
  CountingControl control;
  control.goOn = false;
  QX_UF_CPU_RES_CTRL_OPT option = control.option(100);
  LogCapture log;
  EXPECT_EQ(store.apply(marzelDeltaSpec(50, {marzelEntries("old", 40, 49), patch}), &option),
            QX_UF_ERR_MARZEL_STOPPED);
  EXPECT_EQ(control.calls, 1u);
  EXPECT_TRUE(log.has("CPU resource control callback returns false. Stop pattern import.", QXUF_LOG_WARN));
  EXPECT_TRUE(log.has("Callback function terminated when read records. (err:-3703)", QXUF_LOG_ERROR));
  MarzelStoreReader read = store.read();
  // The walk stopped right after the 100th applied record.
  EXPECT_EQ(present(read, patch), 100u);
  EXPECT_TRUE(read.value("r99.zz:80/"));
  EXPECT_FALSE(read.value("r100.zz:80/"));
  // The 100 records already put stay in the store, but the version does not move, because their
  // section did not finish. The next import therefore sees this patch as still to be applied.
  EXPECT_EQ(read.special(MARZELDB_KEY_PTN_VER), "00000050");
}

TEST(MarzelApply, TheVersionIsWrittenAfterEachSection) {
  const std::vector<MarzelEntries> patches = {marzelEntries("a", 30, 49), marzelEntries("b", 30, 49),
                                              marzelEntries("c", 30, 49)};
  AppliedStore store(50);
  CountingControl control;
  control.goOn = false;
  // The count runs on across sections: two sections of 30 make 60, so the callback is first asked
  // after 15 records of the third.
  QX_UF_CPU_RES_CTRL_OPT option = control.option(75);  // inside the third section
  EXPECT_EQ(store.apply(marzelDeltaSpec(51, patches), &option), QX_UF_ERR_MARZEL_STOPPED);
  EXPECT_EQ(store.handle()->ui32Version.load(), 52u);
  MarzelStoreReader read = store.read();
  EXPECT_EQ(read.special(MARZELDB_KEY_PTN_VER), "00000052");
  EXPECT_EQ(present(read, patches[0]), 30u);
  EXPECT_EQ(present(read, patches[1]), 30u);
  EXPECT_EQ(present(read, patches[2]), 15u);
  // Settings and type come only after the last section.
  EXPECT_FALSE(read.special(MARZELDB_KEY_LOOKUP_KNOWN));
  EXPECT_FALSE(read.special(MARZELDB_KEY_PTN_TYPE));
}

TEST(MarzelApply, UnreadableSectionsAndRecordsGive3764) {
  struct Case {
    const char* name;
    MarzelGenSpec spec;
    const char* line;
  };
  MarzelGenSpec firstZero = marzelDeltaSpec(51, {marzelEntries("z", 1, 49)});
  firstZero.firstSection = 0;
  MarzelGenSpec noInfo = marzelDeltaSpec(51, {marzelEntries("z", 1, 49)});
  // Three bytes of section data, too few for the section's info. The length is given because the
  // literal contains zero bytes.
  noInfo.sections[0].data = std::string("\x01\x00\x00", 3);
  MarzelGenSpec badLength = marzelDeltaSpec(51, {marzelEntries("z", 2, 49)});
  badLength.sections[0].records[1].lengthBytes = std::string("\xff\xff\xff\xff", 4);
  MarzelGenSpec cutValue = marzelDeltaSpec(51, {marzelEntries("z", 1, 49)});
  // The tail announces 5 bytes and carries only 2. The last two literals stay apart because "a"
  // and "b" are hex digits and would be read as part of the "\x05" escape.
  cutValue.sections[0].tail = std::string(10, 'k') + "\x05" + "ab";
  const std::vector<Case> cases = {{"first section 0", firstZero, "Fail to seek section"},
                                   {"section without info", noInfo, "Fail to seek section"},
                                   {"overlong length", badLength, "Fail to read records"},
                                   {"value cut short", cutValue, "Fail to read records"}};
  for (const Case& c : cases) {
    AppliedStore store(50);
    LogCapture log;
    EXPECT_EQ(store.apply(c.spec), QX_UF_ERR_MARZEL_PTN_SECTIONS) << c.name;
    EXPECT_TRUE(log.has(c.line, QXUF_LOG_ERROR)) << c.name;
    // The version stays at 50 even where the damage comes after a good record, because it moves
    // only when the whole section has been read.
    EXPECT_EQ(store.handle()->ui32Version.load(), 50u) << c.name;
  }
}

TEST(MarzelApply, ArgumentsAndAClosedStore) {
  AppliedStore store;
  MarzelPtnInfo info = {};
  EXPECT_EQ(_updateMarzelDB(nullptr, &info, nullptr), QX_UF_ERR_PARAM);
  EXPECT_EQ(_updateMarzelDB(store.handle(), nullptr, nullptr), QX_UF_ERR_PARAM);
  LogCapture log;
  // The info is valid but zeroed, so it has no open pattern file. This is refused as a bad
  // argument before the store is looked at, as the store here is open.
  EXPECT_EQ(_updateMarzelDB(store.handle(), &info, nullptr), QX_UF_ERR_PARAM);
  EXPECT_TRUE(log.has("The parameter 'hPtnInfo->hPtn' should not be NULL, please check", QXUF_LOG_FATAL));
  store.close();
  log.clear();
  // The pattern file is a good one and opens, so the closed store is the only reason left for the
  // failure.
  EXPECT_EQ(store.apply(marzelFullSpec(50, marzelEntries("x", 1, 49))), QX_UF_ERR_MARZEL_NOT_OPEN);
  EXPECT_TRUE(log.has("The parameter 'qx_uf_isMarzelDBOpen(hDB)' should not be false, please check"));
}

TEST(MarzelApply, TheRecordStepsFailures) {
  LogCapture log;
  // Without a context there is nowhere to put a status, so the return value alone reports the
  // failure. A missing record with a valid context gives 0 instead of -1.
  EXPECT_EQ(_readRecCallback(nullptr, nullptr), -1);
  EXPECT_TRUE(log.has("The parameter 'pvParam' should not be NULL, please check", QXUF_LOG_FATAL));
  MarzelRecordCtx ctx = {nullptr, 0, 0, 0, nullptr, QX_UF_OK};
  EXPECT_EQ(_readRecCallback(&ctx, nullptr), 0);
  EXPECT_TRUE(log.has("The parameter 'pRecord' should not be NULL, please check", QXUF_LOG_ERROR));
  // No store: the walk stops with -3734 in the status.
  const uint8_t key[MARZELDB_KEY_SIZE] = {};
  EXPECT_EQ(qx_uf_applyMarzelRecord(&ctx, key, sizeof key, "{}", 2), -1);
  EXPECT_EQ(ctx.i32Status, QX_UF_ERR_MARZEL_NOT_OPEN);
  EXPECT_TRUE(log.has("DB is not open, please check", QXUF_LOG_ERROR));
  // A put the store refuses otherwise: -3738.
  AppliedStore store;
  // The context is built again with the open store's database, which also resets the status left
  // by the call before. The null key is then what makes the put fail, and the code differs from
  // that of a missing store.
  ctx = {store.handle()->pDB.load(), 0, 0, 0, nullptr, QX_UF_OK};
  EXPECT_EQ(qx_uf_applyMarzelRecord(&ctx, nullptr, 10, "{}", 2), -1);
  EXPECT_EQ(ctx.i32Status, QX_UF_ERR_MARZEL_KEY_NOT_WRITTEN);
  EXPECT_TRUE(log.has("Fail to add/del record", QXUF_LOG_FATAL));
}

}  // namespace
