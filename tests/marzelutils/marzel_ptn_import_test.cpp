// The Marzel import with double buffering and the connect: a full import and
// patches in order, the decision's outcomes, the type gate, failures that
// leave the current store serving, the meta files, leftover stores, the
// forced import, and failures of the switch itself. Pattern files come from
// the independent Python writer; work folders are read straight through
// LevelDB and the file system.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "marzelutils/qxuf_marzel_lookup.h"
#include "marzelutils/qxuf_marzel_ptn_apply.h"
#include "marzelutils/qxuf_marzel_ptn_import.h"
#include "support/leveldb_fixture.h"
#include "support/marzel_import_fixture.h"
#include "support/rwlock_checks.h"
#include "support/test_util.h"

namespace {

namespace fs = std::filesystem;
using qxuf_test::LogCapture;
using qxuf_test::marzelDeltaSpec;
using qxuf_test::marzelEntries;
using qxuf_test::MarzelEntries;
using qxuf_test::marzelFullSpec;
using qxuf_test::MarzelGenSpec;
using qxuf_test::MarzelImportFolders;
using qxuf_test::MarzelStoreReader;
using qxuf_test::marzelWide;
using qxuf_test::readFileBytes;
using qxuf_test::TempDir;
using qxuf_test::writeFileBytes;

// One byte of value 0, the "meta" content that names the store folder "marzel". The explicit
// length is needed because a plain C string would end at this byte and give an empty string.
const std::string kIndex0("\x00", 1);
// The byte 1 names the other folder, "tessary". A full import builds in the folder that "meta"
// does not name and then flips the byte.
const std::string kIndex1("\x01", 1);

// symlink_status does not follow links, so a dangling link counts as present here, while
// fs::exists on the bare path would report it as absent.
bool present(const fs::path& path) { return fs::exists(fs::symlink_status(path)); }

// The score of the URL's record through the engine's lookup; -1 for none.
int lookupScore(MarzelDBHandle* handle, const std::string& url) {
  // The score starts at 255, which no record in these tests uses, so a lookup that reports success
  // without filling the score cannot pass for an expected value.
  QX_UF_RATING_DATA_EX rating{};
  rating.u8Score = 255;
  const int32_t result = qx_uf_lookupMarzel(handle, url.data(), static_cast<int32_t>(url.size()), &rating, nullptr,
                                            0, nullptr, 0);
  // Any result other than QX_UF_OK becomes -1, so a missing or deleted record can be compared in
  // the same way as a score.
  return result == QX_UF_OK ? rating.u8Score : -1;
}

// A resource control that runs `action` at its first call.
struct ActionControl {
  // Runs in the middle of an import, from inside the callback, so it can change the work folder at
  // a point the test could not reach otherwise.
  std::function<void()> action;
  bool done = false;
  // The option carries this object's address as its context, so the object has to stay alive and
  // in place until the import that uses the option has returned.
  QX_UF_CPU_RES_CTRL_OPT option() {
    // The lambda captures nothing, since it must convert to a plain function pointer; it gets back
    // to the object through the context argument.
    return {1, [](void* self) -> uint8_t {
              auto* control = static_cast<ActionControl*>(self);
              if (!control->done) control->action();
              control->done = true;
              // An answer of 1 lets the import go on; 0 would stop it with
              // QX_UF_ERR_MARZEL_STOPPED.
              return 1;
            },
            this};
  }
};

TEST(MarzelImport, AFullImportThenPatchesInOrder) {
  MarzelImportFolders folders;
  // marzelEntries("h", 5, 81) gives the five records h0.zz to h4.zz, each with the score 81; the
  // number in the file name is the version the file leads to.
  folders.write({{"fup00000100.ptn", marzelFullSpec(100, marzelEntries("h", 5, 81))}});
  LogCapture log;
  ASSERT_EQ(folders.import(), QX_UF_OK);
  MarzelDBHandle* handle = folders.handle();
  EXPECT_EQ(handle->ui32Version.load(), 100u);
  EXPECT_EQ(handle->i32Type.load(), 0);  // only "fup" files for the list {1, 0}
  EXPECT_EQ(handle->bLookupWithIPWhenKnown.load(), 1);
  // With no "meta" the current index is 0, so the first full import builds in "tessary" and ends
  // with index 1.
  EXPECT_EQ(folders.meta(), kIndex1);
  EXPECT_FALSE(folders.meta("meta_t"));
  // The old folder of the pair is gone after the switch, so one store remains.
  EXPECT_FALSE(present(folders.store("marzel")));
  EXPECT_EQ(lookupScore(handle, "h3.zz/"), 81);
  EXPECT_TRUE(log.has("Actions: update full:1, update delta:0, download full:0"));

  // Patches in place: no temporary store, older files of each kind purged.
  folders.write({{"dup00000103.ptn", marzelDeltaSpec(101, {marzelEntries("p", 2, 51), marzelEntries("q", 2, 52),
                                                           {{"h3.zz:80/", "{\"a\": 2}"}}})},
                 {"dup00000099.ptn", marzelDeltaSpec(96, {{}, {}, {}, {}})},
                 {"fup00000090.ptn", marzelFullSpec(90, {})}});
  log.clear();
  // The store stands at 100 and the delta's three sections are 101, 102 and 103, so the patch
  // joins on without a gap and no rebuild is needed.
  ASSERT_EQ(folders.import(), QX_UF_OK);
  EXPECT_TRUE(log.has("Actions: update full:0, update delta:1, download full:0"));
  EXPECT_EQ(handle->ui32Version.load(), 103u);
  // The index stays at 1 because a patch writes into the open store and involves no switch.
  EXPECT_EQ(folders.meta(), kIndex1);
  EXPECT_FALSE(present(folders.store("marzel")));
  EXPECT_EQ(lookupScore(handle, "p1.zz/"), 51);
  EXPECT_EQ(lookupScore(handle, "q0.zz/"), 52);
  // The third section's record {"a": 2} takes h3.zz out of the store, while its neighbour h4.zz
  // keeps the score from the full file.
  EXPECT_EQ(lookupScore(handle, "h3.zz/"), -1);
  EXPECT_EQ(lookupScore(handle, "h4.zz/"), 81);
  // The purge goes by kind: of the full files 100 and 90 the newer stays, and of the deltas 103
  // and 99 likewise, although the store is already past version 100.
  EXPECT_TRUE(present(folders.ptn() / "fup00000100.ptn"));
  EXPECT_TRUE(present(folders.ptn() / "dup00000103.ptn"));
  EXPECT_FALSE(present(folders.ptn() / "dup00000099.ptn"));
  EXPECT_FALSE(present(folders.ptn() / "fup00000090.ptn"));

  // A newer full file: built in "marzel", the old store deleted.
  folders.write({{"fup00000200.ptn", marzelFullSpec(200, marzelEntries("n", 3, 90))}});
  // Version 200 is above the store's 103, so the import rebuilds: index 1 is current, the new
  // store goes into "marzel", and "meta" flips to 0.
  ASSERT_EQ(folders.import(), QX_UF_OK);
  EXPECT_EQ(handle->ui32Version.load(), 200u);
  EXPECT_EQ(folders.meta(), kIndex0);
  EXPECT_FALSE(present(folders.store("tessary")));
  EXPECT_EQ(lookupScore(handle, "n2.zz/"), 90);
  // A full file replaces the content instead of merging into it, so records of the earlier version
  // are gone.
  EXPECT_EQ(lookupScore(handle, "h4.zz/"), -1);

  // Up to date: nothing changes.
  log.clear();
  EXPECT_EQ(folders.import(), QX_UF_OK);
  EXPECT_TRUE(log.has("Actions: update full:0, update delta:0, download full:0"));
  // LevelDB lets a database be open only once at a time, so the handle has to let go before the
  // reader opens the same folder.
  folders.close();
  MarzelStoreReader store(folders.store("marzel"));
  // The version is stored as decimal text padded to eight digits, the type as plain decimal text.
  EXPECT_EQ(store.special(MARZELDB_KEY_PTN_VER), "00000200");
  EXPECT_EQ(store.special(MARZELDB_KEY_PTN_TYPE), "0");
  EXPECT_EQ(store.value("n0.zz:80/"), "{\"s\": 90, \"n\": 0}");
}

TEST(MarzelImport, FullAndDeltaTogetherBuildTheTemporaryStore) {
  MarzelImportFolders folders;
  folders.write({{"fcwp00000100.ptn", marzelFullSpec(100, marzelEntries("f", 2, 81))},
                 {"dcwp00000102.ptn", marzelDeltaSpec(101, {marzelEntries("d", 1, 60), marzelEntries("e", 1, 61)})},
                 {"fup00000500.ptn", marzelFullSpec(500, {})}});
  LogCapture log;
  ASSERT_EQ(folders.import(), QX_UF_OK);
  // Type 1 comes first in the list, so the type-0 file is never looked at.
  EXPECT_EQ(folders.handle()->i32Type.load(), 1);
  // The full file brings the store to 100 and the delta's sections 101 and 102 follow in the same
  // build, so the switch happens once, at version 102.
  EXPECT_EQ(folders.handle()->ui32Version.load(), 102u);
  EXPECT_TRUE(log.has("Actions: update full:1, update delta:1, download full:0"));
  // e0.zz comes from the delta's second section, which shows that the whole delta went in and not
  // just its start.
  EXPECT_EQ(lookupScore(folders.handle(), "e0.zz/"), 61);
  EXPECT_EQ(folders.meta(), kIndex1);
  // The purge touches the files of the chosen type alone, so a file of another type stays,
  // whatever its version.
  EXPECT_TRUE(present(folders.ptn() / "fup00000500.ptn"));
}

TEST(MarzelImport, NoPatternOrADownloadGives3701) {
  MarzelImportFolders folders;
  LogCapture log;
  EXPECT_EQ(folders.import(), QX_UF_ERR_MARZEL_NO_PATTERN);
  // The first line is logged for a type without files before the next one in the list is tried;
  // the second, below, is logged when the list is used up.
  EXPECT_TRUE(log.has("Cannot find any pattern in pattern folder, try next prefix", QXUF_LOG_ERROR));
  EXPECT_TRUE(log.has("Cannot find any pattern in pattern folder.", QXUF_LOG_ERROR));

  // A store of version 100 and a delta from 103 only: no change.
  folders.write({{"fup00000100.ptn", marzelFullSpec(100, marzelEntries("h", 1, 81))}});
  ASSERT_EQ(folders.import(), QX_UF_OK);
  // Without the full file the import has nothing left to rebuild from, so the delta is the only
  // candidate.
  fs::remove(folders.ptn() / "fup00000100.ptn");
  folders.write({{"dup00000105.ptn", marzelDeltaSpec(103, {{}, {}, {}})}});
  log.clear();
  // The store at 100 needs section 101 next, but the delta begins at 103. With 101 and 102 missing
  // and no full file to bridge them, the store is left alone and the caller is told to download.
  EXPECT_EQ(folders.import(), QX_UF_ERR_MARZEL_NO_PATTERN);
  EXPECT_TRUE(log.has("Need download full pattern.", QXUF_LOG_ERROR));
  EXPECT_EQ(folders.handle()->ui32Version.load(), 100u);
  // A delta that could not be applied is not deleted.
  EXPECT_TRUE(present(folders.ptn() / "dup00000105.ptn"));
}

TEST(MarzelImport, ADownloadIsAskedForAlsoAfterASuccessfulRebuild) {
  MarzelImportFolders folders;
  folders.write({{"fup00000100.ptn", marzelFullSpec(100, marzelEntries("h", 2, 81))},
                 {"dup00000105.ptn", marzelDeltaSpec(103, {{}, {}, {}})}});
  LogCapture log;
  // The full file gives version 100, and sections 101 and 102 are missing before the delta can
  // follow. The code therefore reports that a download is needed, not that the rebuild failed, and
  // a caller must not take it as "nothing changed".
  EXPECT_EQ(folders.import(), QX_UF_ERR_MARZEL_NO_PATTERN);
  EXPECT_TRUE(log.has("Actions: update full:1, update delta:0, download full:1"));
  EXPECT_TRUE(log.has("Need download full pattern."));
  // Rebuilt and switched all the same.
  EXPECT_EQ(folders.handle()->ui32Version.load(), 100u);
  EXPECT_EQ(folders.meta(), kIndex1);
  EXPECT_EQ(lookupScore(folders.handle(), "h1.zz/"), 81);
  // "meta_t" is renamed to "meta" in the switch, so a leftover here would mean that the switch had
  // not finished.
  EXPECT_FALSE(folders.meta("meta_t"));
}

TEST(MarzelImport, TheTypeGateOfImportAndConnect) {
  MarzelImportFolders folders;
  folders.write({{"fcwp00000100.ptn", marzelFullSpec(100, marzelEntries("h", 1, 81))},
                 {"fndp00000300.ptn", marzelFullSpec(300, marzelEntries("nd", 1, 81))}});
  // The list {1, 0} picks the "fcwp" file. The "fndp" file belongs to type 2, which is not in the
  // list, so its higher version 300 does not matter.
  ASSERT_EQ(folders.import(), QX_UF_OK);
  ASSERT_EQ(folders.handle()->i32Type.load(), 1);
  EXPECT_EQ(folders.connect(), QX_UF_OK);  // open and of type 1
  LogCapture log;
  // The current store has type 1 and the list allows type 2 only. The unforced import refuses
  // before it looks for a newer file, and it closes the handle that was open until then.
  EXPECT_EQ(folders.import({2}), QX_UF_ERR_MARZEL_TYPE);
  EXPECT_TRUE(log.has("The type(1) of DB is invalid", QXUF_LOG_ERROR));
  EXPECT_FALSE(qx_uf_isMarzelDBOpen(folders.handle()));
  // A closed handle connects again to the type-1 store.
  EXPECT_EQ(folders.connect(), QX_UF_OK);
  EXPECT_TRUE(qx_uf_isMarzelDBOpen(folders.handle()));
  // Forced, the type of the store does not matter: rebuilt as type 2.
  EXPECT_EQ(folders.import({2}, true), QX_UF_OK);
  EXPECT_EQ(folders.handle()->i32Type.load(), 2);
  folders.close();
  log.clear();
  // The connect has no type list: it compares the store with the handle's own type, 1 for this URL
  // handle, so the store just rebuilt as type 2 is refused.
  EXPECT_EQ(folders.connect(), QX_UF_ERR_MARZEL_TYPE);
  EXPECT_TRUE(log.has("The type(2) of DB and type(1) of pattern mismatch", QXUF_LOG_ERROR));
  EXPECT_FALSE(qx_uf_isMarzelDBOpen(folders.handle()));
}

TEST(MarzelImport, ConnectOpensTheCurrentStore) {
  MarzelImportFolders folders;
  EXPECT_EQ(folders.connect(), QX_UF_OK);  // an empty work folder: an empty store in "marzel"
  // -1 marks a store that holds no pattern yet, and the connect accepts it.
  EXPECT_EQ(folders.handle()->i32Type.load(), -1);
  // The connect also writes the missing "meta", with index 0.
  EXPECT_EQ(folders.meta(), kIndex0);
  EXPECT_TRUE(present(folders.store("marzel")));
  folders.close();
  // A type-0 store: refused and closed.
  folders.write({{"fup00000100.ptn", marzelFullSpec(100, {})}});
  ASSERT_EQ(folders.import(), QX_UF_OK);
  folders.close();
  // The import accepted this store because 0 is in its list, while the connect demands the
  // handle's own type, so a store that was in use a moment ago is refused here.
  EXPECT_EQ(folders.connect(), QX_UF_ERR_MARZEL_TYPE);
  EXPECT_FALSE(qx_uf_isMarzelDBOpen(folders.handle()));

  LogCapture log;
  // An empty or absent folder gives the path code, whereas a null handle or a null path, further
  // down, gives the parameter code.
  EXPECT_EQ(qx_uf_connectToMarzelDB(folders.handle(), u""), QX_UF_ERR_PATH_RESOLVE);
  EXPECT_TRUE(log.has("The worker folder (cszWorkFolder) should not be empty string."));
  EXPECT_EQ(qx_uf_connectToMarzelDB(folders.handle(), marzelWide(folders.work() / "absent").c_str()),
            QX_UF_ERR_PATH_RESOLVE);
  EXPECT_TRUE(log.contains("Fail to get the full path of the marzel DB folder."));
  EXPECT_EQ(qx_uf_connectToMarzelDB(nullptr, u"x"), QX_UF_ERR_PARAM);
  EXPECT_EQ(qx_uf_connectToMarzelDB(folders.handle(), nullptr), QX_UF_ERR_PARAM);
}

// A handle connects to an empty store or to one of its own type: 1 for the
// URL handle, 2 for the new-domain handle. Any other type is refused and the
// handle closed again.
TEST(MarzelImport, ConnectTakesAStoreOfTheHandlesOwnType) {
  struct Case {
    QX_UF_MARZEL_KIND kind;
    const char* file;  // the full file that fills the store, of its family's type; null: an empty store
    // Used both as the one-entry type list of the import and as the type expected in the store; -1
    // stands for the empty store.
    int32_t type;
    int32_t result;
    int32_t ownType;
  };
  const std::vector<Case> cases = {
      {QX_UF_MARZEL_URL, nullptr, -1, QX_UF_OK, 1},
      {QX_UF_MARZEL_URL, "fup00000100.ptn", 0, QX_UF_ERR_MARZEL_TYPE, 1},
      {QX_UF_MARZEL_URL, "fcwp00000100.ptn", 1, QX_UF_OK, 1},
      {QX_UF_MARZEL_URL, "fndp00000100.ptn", 2, QX_UF_ERR_MARZEL_TYPE, 1},
      {QX_UF_MARZEL_NEW_DOMAIN, nullptr, -1, QX_UF_OK, 2},
      {QX_UF_MARZEL_NEW_DOMAIN, "fup00000100.ptn", 0, QX_UF_ERR_MARZEL_TYPE, 2},
      {QX_UF_MARZEL_NEW_DOMAIN, "fcwp00000100.ptn", 1, QX_UF_ERR_MARZEL_TYPE, 2},
      {QX_UF_MARZEL_NEW_DOMAIN, "fndp00000100.ptn", 2, QX_UF_OK, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.kind == QX_UF_MARZEL_URL ? "URL handle, " : "new-domain handle, ") +
                 (c.file != nullptr ? c.file : "empty store"));
    MarzelImportFolders folders(c.kind);
    MarzelDBHandle* handle = folders.handle();
    // Checks the table's last column against the engine first, so a wrong expectation shows up
    // here and not as a puzzling connect result.
    ASSERT_EQ(qx_uf_marzelOwnType(handle), c.ownType);
    if (c.file != nullptr) {
      folders.write({{c.file, marzelFullSpec(100, marzelEntries("h", 1, 81))}});
      // With a list of exactly the file's type the import accepts a store of a foreign type too,
      // which is how the refused cases get their store.
      ASSERT_EQ(folders.import({c.type}), QX_UF_OK);
      ASSERT_EQ(handle->i32Type.load(), c.type);
      // Closed so that the connect has to open the store and judge its type anew.
      folders.close();
    }
    LogCapture log;
    EXPECT_EQ(folders.connect(), c.result);
    EXPECT_EQ(qx_uf_isMarzelDBOpen(handle), c.result == QX_UF_OK);
    if (c.result == QX_UF_OK) {
      EXPECT_EQ(handle->i32Type.load(), c.type);
      // An empty store reports version 0.
      EXPECT_EQ(handle->ui32Version.load(), c.file != nullptr ? 100u : 0u);
    } else {
      // The message names both types, first the store's and then the handle's, for example type(0)
      // of DB and type(1) of pattern.
      EXPECT_TRUE(log.has("The type(" + std::to_string(c.type) + ") of DB and type(" + std::to_string(c.ownType) +
                              ") of pattern mismatch",
                          QXUF_LOG_ERROR));
    }
  }
}

// A full update that fails leaves no trace: "meta" as it was, no "meta_t",
// no temporary store, the current store serving.
void expectFailedFullLeavesNoTrace(MarzelImportFolders& folders, int32_t expected, const char* line) {
  LogCapture log;
  EXPECT_EQ(folders.import(), expected);
  if (line != nullptr) {
    EXPECT_TRUE(log.has(line)) << line;
  }
  // The caller must have imported version 100 into an empty work folder beforehand, with h0.zz at
  // score 81; that is where index 1 and the values below come from.
  EXPECT_EQ(folders.meta(), kIndex1);
  EXPECT_FALSE(folders.meta("meta_t"));
  // The failed build went into "marzel", so this folder must have been removed again.
  EXPECT_FALSE(present(folders.store("marzel")));
  EXPECT_EQ(folders.handle()->ui32Version.load(), 100u);
  EXPECT_EQ(lookupScore(folders.handle(), "h0.zz/"), 81);
}

TEST(MarzelImport, FailedFullUpdatesLeaveTheCurrentStoreServing) {
  MarzelImportFolders folders;
  folders.write({{"fup00000100.ptn", marzelFullSpec(100, marzelEntries("h", 1, 81))}});
  ASSERT_EQ(folders.import(), QX_UF_OK);

  // A full file whose section does not reach its to-version.
  MarzelGenSpec short200 = marzelFullSpec(200, marzelEntries("n", 2, 90));
  // The file still announces 200 but its only section says 199, so the gap shows only after the
  // records have gone into the temporary store.
  short200.sections[0].version = 199;
  folders.write({{"fup00000200.ptn", short200}});
  expectFailedFullLeavesNoTrace(folders, QX_UF_ERR_MARZEL_VERSION_GAP,
                                "Version not match. Fail to update Marzel DB. expected:200 current:199");

  // A damaged record.
  MarzelGenSpec damaged = marzelFullSpec(200, marzelEntries("n", 2, 90));
  // The version is right this time, so the failure comes from reading the section and not from the
  // check of the version reached.
  damaged.sections[0].tail = "cut";
  // The same file name is written again, so each round replaces the bad file of the round before
  // and the import sees one candidate for version 200.
  folders.write({{"fup00000200.ptn", damaged}});
  expectFailedFullLeavesNoTrace(folders, QX_UF_ERR_MARZEL_PTN_SECTIONS, "Fail to update full pattern. (err:-3764)");

  // The host's resource control stops it.
  folders.write({{"fup00000200.ptn", marzelFullSpec(200, marzelEntries("n", 20, 90))}});
  // The control answers 0 at its first call. The file has 20 records, well above the interval of
  // 5, so that the control is asked before the build is finished.
  QX_UF_CPU_RES_CTRL_OPT stop = {5, [](void*) -> uint8_t { return 0; }, nullptr};
  LogCapture log;
  // The helper above passes no control of its own, so the same checks are repeated by hand here.
  EXPECT_EQ(folders.import({1, 0}, false, &stop), QX_UF_ERR_MARZEL_STOPPED);
  EXPECT_EQ(folders.meta(), kIndex1);
  EXPECT_FALSE(present(folders.store("marzel")));
  EXPECT_EQ(lookupScore(folders.handle(), "h0.zz/"), 81);

  // Then it goes through.
  EXPECT_EQ(folders.import(), QX_UF_OK);
  EXPECT_EQ(folders.meta(), kIndex0);
  // n19.zz is the last of the 20 records, so the build ran to its end.
  EXPECT_EQ(lookupScore(folders.handle(), "n19.zz/"), 90);
}

TEST(MarzelImport, AFailedPatchOfTheCurrentStoreKeepsItsCompletedSections) {
  MarzelImportFolders folders;
  folders.write({{"fup00000100.ptn", marzelFullSpec(100, marzelEntries("h", 1, 81))}});
  ASSERT_EQ(folders.import(), QX_UF_OK);
  MarzelGenSpec patch = marzelDeltaSpec(101, {marzelEntries("a", 2, 60), marzelEntries("b", 2, 61)});
  // A length field of four 0xff bytes is far larger than the file in either byte order. It sits in
  // the second record of the second section, so section 101 is complete and section 102 breaks off
  // after b0.zz.
  patch.sections[1].records[1].lengthBytes = std::string("\xff\xff\xff\xff", 4);
  folders.write({{"dup00000102.ptn", patch}});
  LogCapture log;
  EXPECT_EQ(folders.import(), QX_UF_ERR_MARZEL_PTN_SECTIONS);
  EXPECT_TRUE(log.has("Fail to update delta pattern.", QXUF_LOG_ERROR));
  // The version moves forward with each completed section: 101 went in whole and 102 did not, so
  // the store stands at 101 although the import failed.
  EXPECT_EQ(folders.handle()->ui32Version.load(), 101u);
  EXPECT_EQ(lookupScore(folders.handle(), "a1.zz/"), 60);
  EXPECT_EQ(lookupScore(folders.handle(), "b0.zz/"), 61);  // the interrupted section, partly in
  // A patch has no temporary store to throw away, so unlike a failed full update it leaves changes
  // in the current store.
  EXPECT_EQ(folders.meta(), kIndex1);
}

TEST(MarzelImport, MetaFileContents) {
  struct Case {
    const char* name;
    // No value means that the file is not created at all, which is a different case from an empty
    // file.
    std::optional<std::string> content;
    uint64_t index;
    std::string after;
  };
  const std::vector<Case> cases = {
      {"missing", std::nullopt, 0, kIndex0},
      {"empty", "", 0, kIndex0},
      {"index 0", kIndex0, 0, kIndex0},
      {"index 1", kIndex1, 1, kIndex1},
      {"index 2", std::string("\x02", 1), 0, kIndex0},
      {"digit one", "1", 0, kIndex0},
      {"byte 0xff", "\xff", 0, kIndex0},
      {"index 1 and more", std::string("\x01\x07", 2), 1, std::string("\x01\x07", 2)},
  };
  for (const Case& c : cases) {
    TempDir dir;
    const fs::path meta = dir.path() / "meta";
    if (c.content) writeFileBytes(meta, *c.content);
    // 7 is no valid index and no case expects it, so a call that succeeds without setting the
    // result is noticed.
    uint64_t index = 7;
    EXPECT_EQ(_getCurrDBIndex(marzelWide(meta).c_str(), &index), QX_UF_OK) << c.name;
    EXPECT_EQ(index, c.index) << c.name;
    // Content that names no store is rewritten as index 0. Only the first byte counts: "\x01\x07"
    // reads as 1 and keeps its second byte, while the digit "1" is the byte 0x31 and falls back to
    // 0.
    EXPECT_EQ(readFileBytes(meta), c.after) << c.name;
    struct stat info {};
    ASSERT_EQ(stat(meta.c_str(), &info), 0);
    // The mode is checked only where the call wrote the file. A missing file has no content to
    // equal the result, so it counts as written as well.
    if (c.after != c.content) {
      EXPECT_EQ(info.st_mode & 0777, 0600u) << c.name;
    }
  }
}

TEST(MarzelImport, AMetaByte0x31IsRewrittenAndTheFirstStoreUsed) {
  MarzelImportFolders folders;
  // This is the digit as text and not the byte 1. Had it been read as index 1, the new store would
  // have gone into "marzel".
  writeFileBytes(folders.work() / "meta", "1");
  folders.write({{"fup00000100.ptn", marzelFullSpec(100, marzelEntries("h", 1, 81))}});
  ASSERT_EQ(folders.import(), QX_UF_OK);
  // Read as index 0, so the store was built in "tessary".
  EXPECT_EQ(folders.meta(), kIndex1);
  EXPECT_TRUE(present(folders.store("tessary")));
}

TEST(MarzelImport, MetaFilesAreNeverWrittenThroughALink) {
  TempDir dir;
  const fs::path target = dir.path() / "elsewhere";
  // The link's target holds a valid index, so a call that followed the link would succeed and
  // return 1 instead of failing.
  writeFileBytes(target, kIndex1);
  const fs::path meta = dir.path() / "meta";
  fs::create_symlink(target, meta);
  uint64_t index = 0;
  LogCapture log;
  EXPECT_EQ(_getCurrDBIndex(marzelWide(meta).c_str(), &index), QX_UF_ERR_IO);
  EXPECT_TRUE(log.contains("Cannot open file. (path:"));
  // Writing 0 would change the target's byte 1, so the comparison below shows whether the write
  // went through the link.
  EXPECT_EQ(_setCurrDBIndex(marzelWide(meta).c_str(), 0), QX_UF_ERR_IO);
  EXPECT_EQ(readFileBytes(target), kIndex1);
  EXPECT_TRUE(fs::is_symlink(meta));
  // A dangling link is no missing file either.
  fs::remove(target);
  EXPECT_EQ(_getCurrDBIndex(marzelWide(meta).c_str(), &index), QX_UF_ERR_IO);
  // Creating a missing "meta" must not create the file a dangling link points to.
  EXPECT_FALSE(present(target));
  // A folder and a FIFO are refused without blocking.
  const fs::path folder = dir.folder("meta_t");
  EXPECT_EQ(_setCurrDBIndex(marzelWide(folder).c_str(), 1), QX_UF_ERR_IO);
  EXPECT_EQ(_getCurrDBIndex(marzelWide(folder).c_str(), &index), QX_UF_ERR_IO);
  const fs::path fifo = dir.path() / "fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // An ordinary open of a FIFO waits for the other end, and nobody opens it here, so a call that
  // blocked would hang the test.
  EXPECT_EQ(_getCurrDBIndex(marzelWide(fifo).c_str(), &index), QX_UF_ERR_IO);
  EXPECT_EQ(_setCurrDBIndex(marzelWide(fifo).c_str(), 1), QX_UF_ERR_IO);
  // A leftover regular file is replaced by a new one.
  const fs::path leftover = dir.path() / "leftover";
  writeFileBytes(leftover, "old content");
  // The old mode is set to 0644 on purpose: truncating and refilling the file would keep it,
  // whereas a new file has 0600.
  ASSERT_EQ(chmod(leftover.c_str(), 0644), 0);
  EXPECT_EQ(_setCurrDBIndex(marzelWide(leftover).c_str(), 1), QX_UF_OK);
  EXPECT_EQ(readFileBytes(leftover), kIndex1);
  struct stat info {};
  ASSERT_EQ(stat(leftover.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  // Only 0 and 1 name a store, so 2 is refused before the file is touched.
  EXPECT_EQ(_setCurrDBIndex(marzelWide(leftover).c_str(), 2), QX_UF_ERR_PARAM);
  EXPECT_EQ(_setCurrDBIndex(nullptr, 0), QX_UF_ERR_PARAM);
  EXPECT_EQ(_getCurrDBIndex(nullptr, &index), QX_UF_ERR_PARAM);
}

TEST(MarzelImport, ALeftoverTemporaryStoreIsRemoved) {
  MarzelImportFolders folders;
  folders.write({{"fup00000100.ptn", marzelFullSpec(100, marzelEntries("h", 1, 81))}});
  ASSERT_EQ(folders.import(), QX_UF_OK);
  ASSERT_EQ(folders.meta(), kIndex1);
  // What a killed full import leaves: a half-built store and "meta_t".
  {
    // The inner block closes this database before the import runs, because LevelDB's lock on an
    // open store would get in the way of removing it.
    qxuf_test::LevelDBFixture leftover(folders.store("marzel").string());
    ASSERT_TRUE(leftover.put("k", "v"));
  }
  // Index 0 is what an import building in "marzel" would have prepared, but "meta" still says 1,
  // so the finished store in "tessary" stays the current one.
  writeFileBytes(folders.work() / "meta_t", kIndex0);
  // The store is already at version 100, so nothing is applied; the leftovers are cleared even in
  // an import without an update.
  EXPECT_EQ(folders.import(), QX_UF_OK);
  EXPECT_FALSE(present(folders.store("marzel")));
  EXPECT_EQ(folders.meta(), kIndex1);
  EXPECT_EQ(lookupScore(folders.handle(), "h0.zz/"), 81);
}

// The files of a store folder and their bytes, but for LevelDB's info logs,
// which each opening writes.
std::map<std::string, std::string> databaseFiles(const fs::path& store) {
  // File names map to whole contents, so one comparison of two maps finds added, removed and
  // changed files alike.
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::directory_iterator(store)) {
    const std::string name = entry.path().filename().string();
    if (name != "LOG" && name != "LOG.old") files[name] = readFileBytes(entry.path());
  }
  return files;
}

// A damaged current store gives the checksum code (which the engine answers
// with a forced import) and is left as it is; the forced import deletes it
// and rebuilds it from the full file.
TEST(MarzelImport, AForcedImportRebuildsAnUnreadableStore) {
  struct Case {
    const char* name;
    std::function<void(const fs::path& store)> damage;
  };
  const std::vector<Case> cases = {
      {"a garbage CURRENT", [](const fs::path& store) { qxuf_test::leveldbGarbleCurrent(store); }},
      {"no CURRENT", [](const fs::path& store) { ASSERT_TRUE(fs::remove(store / "CURRENT")); }},
      {"a flipped byte in the log",
       [](const fs::path& store) {
         for (const auto& entry : fs::directory_iterator(store)) {
           // Logs too short to hold records are skipped, which also keeps the index 40 used below
           // inside the file.
           if (entry.path().extension() != ".log" || fs::file_size(entry.path()) < 100) continue;
           std::string bytes = readFileBytes(entry.path());
           // A LevelDB log record starts with a 7-byte header that includes a checksum over its
           // data. Byte 40 lies in that data, so the flipped bit no longer matches the checksum.
           bytes[40] = static_cast<char>(bytes[40] ^ 0x40);  // inside the first record
           writeFileBytes(entry.path(), bytes);
           return;
         }
         FAIL() << "no log with records";
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MarzelImportFolders folders;
    folders.write({{"fup00000100.ptn", marzelFullSpec(100, marzelEntries("h", 1, 81))}});
    ASSERT_EQ(folders.import(), QX_UF_OK);
    // The store is closed first, so that the damage is met when the next import opens it and no
    // open database writes to the files meanwhile.
    folders.close();
    c.damage(folders.store("tessary"));
    // Taken after the damage, so the comparison below shows that the failed import neither
    // repaired nor deleted anything.
    const std::map<std::string, std::string> files = databaseFiles(folders.store("tessary"));
    LogCapture log;
    // All three kinds of damage give the same code, so a caller needs to recognise only this one
    // to decide on a forced import.
    EXPECT_EQ(folders.import(), QX_UF_ERR_MARZEL_CHECKSUM);
    EXPECT_TRUE(log.contains("Checksum error occured when open Marzel DB. path: "));
    EXPECT_TRUE(log.contains("Fail to open current DB's. path:'"));
    EXPECT_FALSE(qx_uf_isMarzelDBOpen(folders.handle()));
    EXPECT_TRUE(databaseFiles(folders.store("tessary")) == files) << "the damaged store is left as it was";

    log.clear();
    EXPECT_EQ(folders.import({1, 0}, true), QX_UF_OK);
    EXPECT_TRUE(log.contains("bForceImport is On; trying to destroy current DB."));
    EXPECT_TRUE(log.has("bForceImport is ON. Do force import."));
    EXPECT_EQ(folders.handle()->ui32Version.load(), 100u);
    // "meta" still named "tessary" with index 1, so the rebuild goes into "marzel" and ends with
    // index 0, as with an ordinary full update.
    EXPECT_EQ(folders.meta(), kIndex0);
    EXPECT_FALSE(present(folders.store("tessary")));
    EXPECT_EQ(lookupScore(folders.handle(), "h0.zz/"), 81);
  }
}

TEST(MarzelImport, AFailedRenameOfTheMetaFileSwitchesBack) {
  MarzelImportFolders folders;
  folders.write({{"fup00000100.ptn", marzelFullSpec(100, marzelEntries("h", 1, 81))},
                 {"fup00000200.ptn", marzelFullSpec(200, marzelEntries("n", 3, 90))}});
  // Version 200 is parked in the work folder under a name that is no pattern name, so the first
  // import sees version 100 alone.
  fs::rename(folders.ptn() / "fup00000200.ptn", folders.work() / "later.ptn");
  ASSERT_EQ(folders.import(), QX_UF_OK);
  fs::rename(folders.work() / "later.ptn", folders.ptn() / "fup00000200.ptn");
  // While the new store is built, "meta" turns into a folder that the
  // rename cannot replace.
  const fs::path meta = folders.work() / "meta";
  // The action runs while the build is under way, after the import has read the old index, so only
  // the final rename meets the changed "meta".
  ActionControl control{[&] {
    fs::remove(meta);
    // A file cannot be renamed over a folder, and the entry inside keeps the folder from being
    // empty.
    fs::create_directories(meta / "inside");
  }};
  QX_UF_CPU_RES_CTRL_OPT option = control.option();
  LogCapture log;
  EXPECT_EQ(folders.import({1, 0}, false, &option), QX_UF_ERR_IO);
  EXPECT_TRUE(log.contains("Fail to move file (from:"));
  // The handle is back on the store of version 100, so the lookups that follow find the old record
  // and not the new one.
  EXPECT_EQ(folders.handle()->ui32Version.load(), 100u);
  EXPECT_EQ(lookupScore(folders.handle(), "h0.zz/"), 81);
  EXPECT_EQ(lookupScore(folders.handle(), "n0.zz/"), -1);
  EXPECT_FALSE(present(folders.store("marzel")));
  EXPECT_FALSE(folders.meta("meta_t"));
  // The old store is deleted only once the rename has succeeded; otherwise there would be nothing
  // left to switch back to.
  EXPECT_TRUE(present(folders.store("tessary") / "CURRENT"));
}

TEST(MarzelImport, ALockThatCannotBeTakenForTheSwitch) {
  MarzelImportFolders folders;
  folders.write({{"fup00000100.ptn", marzelFullSpec(100, marzelEntries("h", 1, 81))}});
  ASSERT_EQ(folders.import(), QX_UF_OK);
  // A newer full file is needed here: an import that is up to date makes no switch and would not
  // ask for the write lock.
  folders.write({{"fup00000200.ptn", marzelFullSpec(200, marzelEntries("n", 3, 90))}});
  MarzelDBHandle* handle = folders.handle();
  // Another thread reads the main handle, so the switch's write lock has to
  // wait, and that wait fails; the main handle's lock is taken for writing
  // only by the switch.
  EXPECT_EQ(qxuf_test::callWithFailedLockWait(handle->lock, true, [&] { return folders.import(); }),
            QX_UF_ERR_LOCK);
  EXPECT_EQ(folders.meta(), kIndex1);
  EXPECT_FALSE(folders.meta("meta_t"));
  EXPECT_FALSE(present(folders.store("marzel")));
  // The lookup reads through the same lock, so it also shows that the failed switch did not leave
  // it held.
  EXPECT_EQ(lookupScore(handle, "h0.zz/"), 81);
}

TEST(MarzelImport, Arguments) {
  MarzelImportFolders folders;
  // A control without a callback: the pointer itself is required, but the function in it may be
  // null.
  const QX_UF_CPU_RES_CTRL_OPT none = {0, nullptr, nullptr};
  const int32_t types[] = {1, 0};
  // Held in named variables because the table below keeps only the c_str() pointers, which must
  // stay valid through the loop.
  const std::u16string ptn = marzelWide(folders.ptn()), work = marzelWide(folders.work());
  MarzelDBHandle* handle = folders.handle();
  struct Case {
    const char* name;
    // Null pointers, a count of 0 and an unknown type give -1; an empty or absent folder gives
    // -16.
    int32_t result;
    MarzelDBHandle* handle;
    const QX_WCHAR* ptn;
    const QX_WCHAR* work;
    const QX_UF_CPU_RES_CTRL_OPT* control;
    const int32_t* types;
    uint32_t count;
    // Null where only the result is checked, as for the absent folders.
    const char* line;
  };
  // The types used in these tests are 0, 1 and 2, so 3 is the first number past them.
  const int32_t unknownType[] = {3};
  const std::u16string absent = marzelWide(folders.work() / "absent");
  const std::vector<Case> cases = {
      {"handle", -1, nullptr, ptn.c_str(), work.c_str(), &none, types, 2,
       "The parameter 'hDB' should not be NULL, please check"},
      {"pattern folder", -1, handle, nullptr, work.c_str(), &none, types, 2,
       "The parameter 'cszPtnFolder' should not be NULL, please check"},
      {"work folder", -1, handle, ptn.c_str(), nullptr, &none, types, 2,
       "The parameter 'cszWorkFolder' should not be NULL, please check"},
      {"control", -1, handle, ptn.c_str(), work.c_str(), nullptr, types, 2,
       "The parameter 'pCpuResCtrlOpt' should not be NULL, please check"},
      {"types", -1, handle, ptn.c_str(), work.c_str(), &none, nullptr, 2,
       "The parameter 'patternTypes' should not be NULL, please check"},
      {"no types", -1, handle, ptn.c_str(), work.c_str(), &none, types, 0,
       "The parameter 'ui32PatternTypeNum' should not be 0, please check"},
      {"unknown type", -1, handle, ptn.c_str(), work.c_str(), &none, unknownType, 1, "Invalid pattern type 3"},
      {"empty pattern folder", -16, handle, u"", work.c_str(), &none, types, 2,
       "The pattern folder (cszPtnFolder) should not be empty string."},
      {"empty work folder", -16, handle, ptn.c_str(), u"", &none, types, 2,
       "The working folder (cszWorkFolder) should not be empty string."},
      {"absent pattern folder", -16, handle, absent.c_str(), work.c_str(), &none, types, 2, nullptr},
      {"absent work folder", -16, handle, ptn.c_str(), absent.c_str(), &none, types, 2, nullptr},
  };
  for (const Case& c : cases) {
    LogCapture log;
    EXPECT_EQ(qx_uf_importMarzelPatterns(c.handle, c.ptn, c.work, 0, c.control, c.types, c.count), c.result)
        << c.name;
    if (c.line != nullptr) {
      EXPECT_TRUE(log.has(c.line)) << c.name;
    }
    // Looks at the real handle even in the case that passes null: each of these calls must fail
    // before a store is opened.
    EXPECT_FALSE(qx_uf_isMarzelDBOpen(handle)) << c.name;
  }
}

}  // namespace
