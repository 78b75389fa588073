// Rating pattern files: full patterns with a database dump, deltas of add,
// update and delete records, headers with and without their flag bytes, and
// cache files, all written by the independent generator (url_ptn_tool.py);
// cache files the library writes are compared byte for byte with the
// generator's and accepted by its checker.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "basalt_core/datainfo/datainfo.h"
#include "basalt_core/ratedb/ratedb_internal.h"
#include "ptn_file_fixture.h"
#include "ratedb_fixture.h"
#include "sectfile_fixture.h"

namespace {

using ptn_test::openPtn;
using ptn_test::PtnFileHolder;
using ptn_test::py;
using ptn_test::pyPath;
using ptn_test::runTool;
using qxuf_test::LogCapture;
using ratedb_test::RateDBHolder;

// The generator's database of the full pattern tests, and what its keys rate.
const char kDatabase[] =
    "db = t.UrlDB(64, kind='infoex')\n"
    "db.put(b'a.example.com:80/index.html', t.rating(score=20))\n"
    "db.put(b'a.example.com:80/dir/page?x=1', t.rating(score=30, cascade=False))\n"
    "db.put_domain(b'b.example.com:80/', t.rating(score=40))\n"
    "db.put(b'd.test:80/dir/', t.rating(categories=(9,), score=60))\n"
    "dump = db.dump()\n";

// A row pairs a key with the answer a cascading lookup must give for it. When found is not 0, the
// row's score is ignored and the failure code itself is what gets compared.
struct Expected {
  const char* key;
  int32_t found;  // lookup result
  // Read just for rows whose found is 0; the not-found rows put 0 here as a filler.
  uint8_t score;
};

const Expected kLookups[] = {
    {"a.example.com:80/index.html", 0, 20},
    {"a.example.com:80/dir/page?x=1", 0, 30},
    {"b.example.com:80/", 0, 40},
    {"b.example.com:80/any/thing.html", 0, 40},
    {"d.test:80/dir/x.html", 0, 60},
    {"d.test:80/dir/sub/y.html", 0, 60},
    {"zzz.example.com:80/", VKT_RATEDB_NOT_FOUND, 0},
    {"a.example.com:80/other", VKT_RATEDB_NOT_FOUND, 0},
};

// The score `key` gets from `db` under cascading lookups, or the lookup's
// failure as a negative number.
int32_t scoreOf(VKT_RateDB* db, const std::string& key) {
  // Left unset on purpose: its info pointer is read only after the lookup has returned 0.
  VKT_RateDBResult result;
  const int32_t found = VKT_RateDB_lookup(&db, VKT_RATEDB_LOOKUP_CASCADE, key.data(), int32_t(key.size()), &result);
  if (found != 0) return found;
  // A rating score is a single unsigned byte, so a hit gives 0 to 255 and cannot be mistaken for a
  // negative failure code.
  return static_cast<const VKT_RateInfo*>(result.info)->rating.score;
}

// Shared by the full pattern test and the cache round trip, so a database loaded from either kind
// of file is held to the same answers.
void expectLookups(VKT_RateDB* db) {
  for (const Expected& e : kLookups) {
    // Both outcomes are folded into one number: 20 for the first row, VKT_RATEDB_NOT_FOUND for the
    // zzz row. The key is printed on failure because the loop gives no other hint of the row.
    EXPECT_EQ(scoreOf(db, e.key), e.found == 0 ? int32_t(e.score) : e.found) << e.key;
  }
}

// GoogleTest builds a new fixture object for each test, so every test has its own directory and
// names such as UrlFull.ptn can be reused from test to test without meeting.
class PtnFile : public ::testing::Test {
 protected:
  std::string path(const std::string& name) const { return dir_.pathOf(name); }

  // Writes the full pattern `name` of kDatabase; returns the dump's bytes.
  std::string writeFull(const std::string& name, const std::string& arguments = "minor=45") {
    // The script both writes the pattern file and prints the dump as one hex line, so the test
    // holds the exact body bytes without having to take them out of the file again.
    std::vector<std::string> lines = runTool(std::string(kDatabase) + "t.write_full(keys, " + pyPath(path(name)) +
                                             ", dump, " + arguments + ")\nprint(dump.hex())\n");
    // EXPECT is needed here because the ASSERT macros return without a value and cannot be used in
    // a function that returns a string. The empty string below keeps a failed script from indexing
    // an empty list.
    EXPECT_EQ(lines.size(), 1u);
    return lines.empty() ? "" : datastore_test::fromHexLine(lines[0]);
  }

  // Loads the full pattern `name` into `db`.
  int32_t loadFull(const std::string& name, RateDBHolder* db) {
    // The holder closes the pattern when this function returns, while the database lives on in the
    // caller's holder. Callers therefore look up keys in a database whose source file is already
    // closed.
    PtnFileHolder file;
    int32_t result = openPtn(path(name), VKT_PTN_MODE_READ, &file);
    // An open failure is passed on unchanged, so a caller can tell VKT_PTN_CHECKSUM from the
    // general -1.
    if (result) return result;
    return vkt_loadFullRating(&file.file, &db->db);
  }

  qxuf_test::TempDir dir_;
};

TEST_F(PtnFile, FullPatternLoadsIntoADatabaseThatAnswersLookups) {
  // Statistics words at file offsets 8, 16 and 32 feed the memory estimates.
  const std::string dump =
      writeFull("UrlFull.ptn", "minor=45, stats=(0, 1000, 0, 2000, 0, 0, 0, 3000), flags=b'\\x01'");
  // Declared ahead of the open and the load so that the lines they log are captured.
  LogCapture log;
  PtnFileHolder file;
  ASSERT_EQ(openPtn(path("UrlFull.ptn"), VKT_PTN_MODE_READ, &file), 0);
  VKT_PtnHeader header;
  // Reading the header first and loading the body afterwards from the same handle is part of the
  // test: the earlier header call must not upset the load.
  ASSERT_EQ(vkt_getPtnHeader(&file.file, &header), 0);
  EXPECT_EQ(header.signature, VKT_PTN_SIGNATURE);
  EXPECT_EQ(header.engineVersion, 3u);
  EXPECT_EQ(header.minorVersion, 45u);
  EXPECT_EQ(header.patchVersion, 0u);
  EXPECT_EQ(header.fileType, VKT_PTN_TYPE_FULL);
  EXPECT_EQ(header.startSection, 1u);
  // Word 1 sits at offset 8, because the eight 4-byte words begin after the 4-byte signature: 4 +
  // 4 x 1. Words 3 and 7 land at 16 and 32 in the same way.
  EXPECT_EQ(header.statistics[1], 1000u);
  RateDBHolder db;
  ASSERT_EQ(vkt_loadFullRating(&file.file, &db.db), 0);
  ASSERT_NE(db.db, nullptr);
  expectLookups(db.db);
  // A stronger check than the lookups: it also covers entries and fields that no key in kLookups
  // reaches.
  EXPECT_EQ(ratedb_test::dumpDB(db.db), dump) << "the database dumps back to the generator's bytes";
  // 3 x (2000 + 4 x 3000) and 27 x 2000 + 12 x (1000 + 3000).
  EXPECT_TRUE(log.has("    LocalDB Initialized Memory:  42,000 Bytes", QXUF_LOG_INFO));
  EXPECT_TRUE(log.has("    LocalDB Max occupied Memory: 102,000 Bytes", QXUF_LOG_INFO));
}

// Passing None as the dump writes a header section and no body. This counts as success with a null
// database, so a caller has to test the pointer as well as the result.
TEST_F(PtnFile, EmptyFullPatternGivesNoDatabase) {
  runTool("t.write_full(keys, " + pyPath(path("UrlEmpty.ptn")) + ", None)\n");
  LogCapture log;
  RateDBHolder db;
  // A null start value would hide a loader that returns 0 without touching its output, so the
  // pointer begins as a non-null value that is no database.
  db.db = reinterpret_cast<VKT_RateDB*>(&db);  // must be cleared
  EXPECT_EQ(loadFull("UrlEmpty.ptn", &db), 0);
  EXPECT_EQ(db.db, nullptr);
  EXPECT_TRUE(log.has("The is a empty full pattern due to no body section.", QXUF_LOG_INFO));
}

// The two flag bytes behind the 56-byte header are optional.
TEST_F(PtnFile, HeaderWithAndWithoutItsFlagBytes) {
  // Config packs two bytes, each with its own default: 0 for the low one and 1 for the high one.
  // With no flag bytes this gives 0x0100; with the single byte 5 the low half is replaced and the
  // high default stays, giving 0x0105. Two bytes replace both, and a third byte, 9 in the last
  // row, has no effect on the value.
  struct Case {
    const char* flags;  // Python bytes literal
    uint16_t config;    // known in the low byte, unknown in the high byte
    bool knownMissing;
    bool unknownMissing;
  } cases[] = {{"b''", 0x0100, true, true},
               {"b'\\x05'", 0x0105, false, true},
               {"b'\\x07\\x00'", 0x0007, false, false},
               {"b'\\x01\\x02\\x09'", 0x0201, false, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.flags);
    runTool("t.write_full(keys, " + pyPath(path("UrlFlags.ptn")) + ", None, flags=" + c.flags + ")\n");
    LogCapture log;
    PtnFileHolder file;
    ASSERT_EQ(openPtn(path("UrlFlags.ptn"), VKT_PTN_MODE_READ, &file), 0);
    // Starts at 0, which differs from the default 0x0100, so the first check proves that the call
    // wrote the value.
    uint16_t config = 0;
    ASSERT_EQ(vkt_getPtnConfig(&file.file, &config), 0);
    EXPECT_EQ(config, 0x0100) << "the defaults until the header is loaded";
    VKT_PtnHeader header;
    // Loading the header is what brings the flag bytes in; asking for the config before this step
    // gives the defaults even when the file carries flags.
    ASSERT_EQ(vkt_getPtnHeader(&file.file, &header), 0);
    ASSERT_EQ(vkt_getPtnConfig(&file.file, &config), 0);
    EXPECT_EQ(config, c.config);
    EXPECT_EQ(log.has("This header doesn't contain bLookupWithIPWhenKnown", QXUF_LOG_DEBUG), c.knownMissing);
    // The two debug lines exclude each other. When both bytes are absent only the first one is
    // logged, so the second is expected just for the one-byte file.
    EXPECT_EQ(log.has("This header doesn't contain bLookupWithIPWhenUnknown", QXUF_LOG_DEBUG),
              c.unknownMissing && !c.knownMissing);
  }
}

// Files the loaders refuse, each with its log line.
TEST_F(PtnFile, LoadersRefuseWhatDoesNotFit) {
  // Each script breaks one rule and keeps the rest of the header acceptable, so the expected
  // message names the check that refused. The section counts in the messages include the header
  // section: a body of b'' makes 2 sections, None makes 1.
  struct Case {
    const char* name;
    std::string script;  // writes OUT
    int loader;          // 0 full, 1 delta, 2 cache
    std::string message;
  } cases[] = {
      {"delta into the full loader", "t.write_delta(keys, OUT, [b''])\n", 0,
       "Invalid file type (2) in header, full rating pattern can only be loaded from file type(1)"},
      {"full into the delta loader", "t.write_full(keys, OUT, None)\n", 1,
       "Invaild file type (1) in header, delta rating pattern can only be loaded from file type(2)"},
      {"full into the cache loader", "t.write_full(keys, OUT, b'')\n", 2,
       "Invalid file type (1) in header, cache can only be loaded from file type(4)"},
      {"engine 2", "t.write_sections(keys, OUT, [t.header(engine=2)])\n", 0,
       "Invalid engine version (2) in header, we only accept (3)"},
      {"delta of engine 4", "t.write_sections(keys, OUT, [t.header(file_type=2, engine=4)])\n", 1,
       "Invaild engine version (4) in header, we only accept (3)"},
      {"start section 0", "t.write_full(keys, OUT, b'', start=0)\n", 0,
       "Malformat pattern. Section number(2) is less than start section(0) or start section is less than 1."},
      {"start section past the count", "t.write_full(keys, OUT, None, start=3)\n", 0,
       "Malformat pattern. Section number(1) is less than start section(3) or start section is less than 1."},
      {"signature", "t.write_sections(keys, OUT, [t.header(signature=350001)])\n", 0,
       "Invalid signature in header 350001 != 350000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    runTool("OUT = " + pyPath(path("UrlBad.ptn")) + "\n" + c.script);
    LogCapture log;
    PtnFileHolder file;
    // The open itself must succeed in every case. Signature, type, engine version and start
    // section are judged by the loaders, once they read the header.
    ASSERT_EQ(openPtn(path("UrlBad.ptn"), VKT_PTN_MODE_READ, &file), 0);
    RateDBHolder db;
    int32_t result = 0;
    if (c.loader == 0) result = vkt_loadFullRating(&file.file, &db.db);
    // The callback accepts everything, so a result of -1 can only come from the loader and not
    // from a refused record.
    if (c.loader == 1)
      result = vkt_loadDeltaRating(
          &file.file, [](void*, VKT_RecInfo*) { return 0; }, nullptr);
    if (c.loader == 2) result = vkt_loadCache(&file.file, &db.db, nullptr);
    EXPECT_EQ(result, -1);
    // A refused load must not hand out a database; in the delta case the pointer is simply never
    // passed.
    EXPECT_EQ(db.db, nullptr);
    EXPECT_TRUE(log.has(c.message)) << testing::PrintToString(log.texts());
  }
}

// The header is cut to 55 of its 56 bytes, the smallest possible shortage. A failed read must not
// leave a half-filled header in the handle, so the fields are checked directly against the values
// the open gave them.
TEST_F(PtnFile, HeaderCutShortIsRefusedAndLeavesTheOpenValues) {
  runTool("t.write_sections(keys, " + pyPath(path("UrlShort.ptn")) + ", [t.header()[:55]])\n");
  PtnFileHolder file;
  ASSERT_EQ(openPtn(path("UrlShort.ptn"), VKT_PTN_MODE_READ, &file), 0);
  VKT_PtnHeader header;
  EXPECT_EQ(vkt_getPtnHeader(&file.file, &header), -1);
  EXPECT_EQ(file.file->header.signature, VKT_PTN_SIGNATURE);
  // Type 0 is none of the types 1, 2 and 4 that the loaders accept, so it shows that nothing from
  // the file was taken over.
  EXPECT_EQ(file.file->header.fileType, 0u);
  EXPECT_EQ(file.file->header.engineVersion, 3u);
  EXPECT_EQ(file.file->header.startSection, 1u);
}

TEST_F(PtnFile, OpenRefusals) {
  writeFull("UrlGood.ptn");
  // One holder serves all the attempts. This works because a refused open leaves the pointer null,
  // which the two null checks confirm.
  PtnFileHolder file;
  {
    LogCapture log;
    // The file is a good one, so the mode alone can cause this refusal.
    EXPECT_EQ(openPtn(path("UrlGood.ptn"), 3, &file), -1);
    EXPECT_TRUE(log.has("Invalid open mode(3)", QXUF_LOG_FATAL));
  }
  EXPECT_EQ(openPtn(path("missing.ptn"), VKT_PTN_MODE_READ, &file), -1);
  EXPECT_EQ(file.file, nullptr);
  // A changed byte of section 0 fails its digest when the open verifies it.
  std::string bytes = qxuf_test::readFileBytes(path("UrlGood.ptn"));
  // Section 0 starts at file offset 64, so this flips one bit of byte 40 of the 56-byte pattern
  // header. The length stays the same and the digest is what gives the change away.
  bytes[64 + 40] ^= 1;
  qxuf_test::writeFileBytes(path("UrlDamaged.ptn"), bytes);
  EXPECT_EQ(openPtn(path("UrlDamaged.ptn"), VKT_PTN_MODE_READ, &file), VKT_PTN_CHECKSUM);
  // Pattern folders are the host's: no link, no second name, no FIFO (which
  // must not block the open either).
  std::filesystem::create_symlink(path("UrlGood.ptn"), path("UrlLink.ptn"));
  EXPECT_EQ(openPtn(path("UrlLink.ptn"), VKT_PTN_MODE_READ, &file), -1);
  std::filesystem::create_hard_link(path("UrlGood.ptn"), path("UrlHard.ptn"));
  // A hard link raises the link count of the shared file to 2, which a regular-file check alone
  // would not notice.
  EXPECT_EQ(openPtn(path("UrlHard.ptn"), VKT_PTN_MODE_READ, &file), -1);
  ASSERT_EQ(mkfifo(path("UrlFifo.ptn").c_str(), 0600), 0);
  EXPECT_EQ(openPtn(path("UrlFifo.ptn"), VKT_PTN_MODE_READ, &file), -1);
  EXPECT_EQ(file.file, nullptr);
  std::filesystem::remove(path("UrlHard.ptn"));
  // Removing the second name brings the link count back to 1. The symbolic link is still there but
  // does not count as a name of the file, so the open succeeds.
  EXPECT_EQ(openPtn(path("UrlGood.ptn"), VKT_PTN_MODE_READ, &file), 0) << "one name again";
}

// ---- deltas ----

// One record as the callback saw it.
struct Seen {
  // The action numbers follow record kind and letter: path records A, U and D arrive as 1, 2 and
  // 3, host records A and U as 4 and 5.
  uint32_t action;
  std::string key;
  uint8_t score;
  std::vector<uint16_t> asns;
  // Compares every field, so the tests check order, content and ASN lists of a whole delta with a
  // single vector comparison.
  bool operator==(const Seen& other) const {
    return action == other.action && key == other.key && score == other.score && asns == other.asns;
  }
};

// GoogleTest picks this up when a comparison fails. The score is cast to int because a stream
// would print a uint8_t as a character.
void PrintTo(const Seen& seen, std::ostream* out) {
  *out << "{" << seen.action << ", " << testing::PrintToString(seen.key) << ", " << int(seen.score) << ", "
       << testing::PrintToString(seen.asns) << "}";
}

// Applies each record as the URL pattern cache does and records it; answers
// `stopCode` for record number `stopAt` (from 1) instead of applying it.
struct Applier {
  // A borrowed copy of the handle: the test's RateDBHolder keeps ownership and the applier never
  // releases it. While it is null, records are collected but not applied.
  VKT_RateDB* db = nullptr;
  std::vector<Seen> seen;
  // At 0 it matches nothing, since the count is at least 1 by the time it is compared.
  size_t stopAt = 0;
  int32_t stopCode = 0;

  // A static function with a context pointer, because the loader takes a plain callback. Key and
  // ASN list are copied into Seen, so the record is not needed once the call has returned.
  static int32_t apply(void* context, VKT_RecInfo* record) {
    auto* self = static_cast<Applier*>(context);
    Seen seen{record->action, std::string(record->key, record->keyLength), record->data.rating.score, {}};
    for (uint16_t i = 0; i < record->data.asnCount; ++i) {
      uint16_t asn = 0;
      // The list is addressed in bytes, two to an ASN, and an entry may lie at an odd address.
      // Copying with memcpy avoids a misaligned 16-bit read.
      std::memcpy(&asn, record->data.asnList + 2 * i, sizeof asn);
      seen.asns.push_back(asn);
    }
    // Recorded before the stop check, so the record that stops a load is counted too: stopAt 3
    // leaves three entries.
    self->seen.push_back(seen);
    if (self->seen.size() == self->stopAt) return self->stopCode;
    if (self->db == nullptr) return 0;
    const uint32_t action = vkt_recActionToAddAction(record->action);
    // Deletes go through the same add call as the other records, marked by the flag in the action
    // and sent without rating data.
    const bool remove = (action & VKT_RATEDB_ACT_DEL) != 0;
    VKT_RateDB_add(&self->db, action, record->key, int32_t(record->keyLength), remove ? nullptr : &record->data,
                   int32_t(sizeof record->data));
    return 0;
  }
};

// The generator's three patches of the delta tests.
const char kPatches[] =
    "p1 = t.data_lines([t.path_record(b'A', b'e.test:80/new', score=70),\n"
    "                   t.path_record(b'U', b'a.example.com:80/index.html', score=25)])\n"
    "p2 = t.data_lines([t.path_record(b'D', b'a.example.com:80/dir/page?x=1'),\n"
    "                   t.host_record(b'A', b'b.example.com:80/', 1, (100, 64512))])\n"
    "p3 = t.data_lines([t.path_record(b'A', b'f.test:80/x', score=90, level=1),\n"
    "                   t.host_record(b'U', b'b.example.com:80/', 0, (7,))])\n";

// Two records per patch, in file order, so patch n begins at index 2 x (n - 1) and tests can cut
// the list there. The static vector makes begin() and end() from two separate calls belong to the
// same object.
const std::vector<Seen>& allRecords() {
  static const std::vector<Seen> records = {
      {1, "e.test:80/new", 70, {}},
      {2, "a.example.com:80/index.html", 25, {}},
      {3, "a.example.com:80/dir/page?x=1", 50, {}},
      {4, "b.example.com:80/", 255, {100, 64512}},
      {1, "f.test:80/x", 90, {}},
      {5, "b.example.com:80/", 255, {7}},
  };
  return records;
}

TEST_F(PtnFile, DeltaAppliesItsAddsUpdatesAndDeletes) {
  writeFull("UrlFull.ptn");
  runTool(std::string(kPatches) + "t.write_delta(keys, " + pyPath(path("UrlDelta.ptn")) + ", [p1, p2, p3])\n");
  Applier applier;
  RateDBHolder db;
  ASSERT_EQ(loadFull("UrlFull.ptn", &db), 0);
  // The patches change the loaded database in place, so the lookups further down go through db and
  // not through the applier.
  applier.db = db.db;
  LogCapture log;
  PtnFileHolder file;
  ASSERT_EQ(openPtn(path("UrlDelta.ptn"), VKT_PTN_MODE_READ, &file), 0);
  // Sections are applied in file order, and that matters here: patch 2 adds the b.example.com host
  // record that patch 3 then updates.
  ASSERT_EQ(vkt_loadDeltaRating(&file.file, Applier::apply, &applier), 0);
  EXPECT_EQ(applier.seen, allRecords());
  // The numbers count from 1 and include the header section, so three patches are reported as 2/4
  // to 4/4.
  for (const char* line :
       {"Loaded the incremental section (2/4) successfully", "Loaded the incremental section (3/4) successfully",
        "Loaded the incremental section (4/4) successfully"}) {
    EXPECT_TRUE(log.has(line, QXUF_LOG_DEBUG)) << line;
  }
  EXPECT_EQ(scoreOf(db.db, "e.test:80/new"), 70);
  EXPECT_EQ(scoreOf(db.db, "a.example.com:80/index.html"), 25);
  EXPECT_EQ(scoreOf(db.db, "a.example.com:80/dir/page?x=1"), VKT_RATEDB_NOT_FOUND);
  EXPECT_EQ(scoreOf(db.db, "f.test:80/x"), 90);
  VKT_RateDBResult result;
  // A page below the host, so the host record has to be reached by cascading. Its ASN list was 100
  // and 64512 after patch 2 and is just 7 after patch 3.
  const std::string host = "b.example.com:80/page";
  ASSERT_EQ(VKT_RateDB_lookup(&db.db, VKT_RATEDB_LOOKUP_CASCADE | VKT_RATEDB_LOOKUP_ASN, host.data(),
                              int32_t(host.size()), &result),
            0);
  ASSERT_EQ(result.asnCount, 1u) << "the update replaced the host's ASN list";
  EXPECT_EQ(result.asnList[0], 7u);
}

// Patch p is read from section s - 1 + p, from the base patch on.
TEST_F(PtnFile, BasePatchChoosesTheFirstSectionApplied) {
  // In UrlStart2 the extra section sits between the header and the patches and is no valid patch,
  // so the load succeeds only if it is skipped. With s = 2 and p = 1 the first section read is 2 -
  // 1 + 1 = 2, which the log calls 3/4.
  runTool(std::string(kPatches) + "t.write_delta(keys, " + pyPath(path("UrlDelta.ptn")) + ", [p1, p2, p3])\n" +
          "t.write_delta(keys, " + pyPath(path("UrlStart2.ptn")) + ", [p2, p3], start=2, extra=[b'not a patch'])\n");
  // Base 4 on UrlDelta points at section 1 - 1 + 4 = 4, one past the last index of a 4-section
  // file, and fails. Its firstRecord of 6 is the end of the list, so no record is expected.
  struct Case {
    const char* file;
    uint32_t base;
    int32_t result;
    size_t firstRecord;  // of allRecords()
    std::vector<std::string> sections;
  } cases[] = {
      {"UrlDelta.ptn", 1, 0, 0, {"2/4", "3/4", "4/4"}},
      {"UrlDelta.ptn", 2, 0, 2, {"3/4", "4/4"}},
      {"UrlDelta.ptn", 3, 0, 4, {"4/4"}},
      {"UrlDelta.ptn", 0, 0, 0, {"2/4", "3/4", "4/4"}},  // patches count from 1
      {"UrlDelta.ptn", 4, -1, 6, {}},
      {"UrlStart2.ptn", 1, 0, 2, {"3/4", "4/4"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.file << " base " << c.base);
    LogCapture log;
    PtnFileHolder file;
    ASSERT_EQ(openPtn(path(c.file), VKT_PTN_MODE_READ, &file), 0);
    // Set after the open and before the load. Any number is accepted at this point, even 4; the
    // check against the sections comes with the load.
    ASSERT_EQ(vkt_setBasePatch(file.file, c.base), 0);
    // Has no database, so the cases compare which records arrive and leave their effect out.
    Applier applier;
    EXPECT_EQ(vkt_loadDeltaRating(&file.file, Applier::apply, &applier), c.result);
    EXPECT_EQ(applier.seen, std::vector<Seen>(allRecords().begin() + ptrdiff_t(c.firstRecord), allRecords().end()));
    std::vector<std::string> sections;
    for (const std::string& text : log.texts()) {
      const std::string prefix = "Loaded the incremental section (";
      // Three characters hold a pair such as 2/4, which is enough while both numbers have one
      // digit.
      if (text.rfind(prefix, 0) == 0) sections.push_back(text.substr(prefix.size(), 3));
    }
    EXPECT_EQ(sections, c.sections);
    if (c.result != 0) {
      EXPECT_TRUE(log.has("Invalid pattern which base version(4) is larger than latest version(3).", QXUF_LOG_WARN));
    }
  }
}

TEST_F(PtnFile, NewIncrementalPatternSetsTheBasePatch) {
  runTool(std::string(kPatches) + "t.write_delta(keys, " + pyPath(path("UrlDelta.ptn")) + ", [p1, p2, p3])\n");
  PtnFileHolder file;
  ASSERT_EQ(openPtn(path("UrlDelta.ptn"), VKT_PTN_MODE_READ, &file), 0);
  // Patch 0 is refused here, although vkt_setBasePatch takes 0 and the load then treats it as 1.
  VKT_PtnVersion version = {3, 45, 0};
  {
    LogCapture log;
    EXPECT_EQ(vkt_newIncrementalPtn(&file.file, &version), -1);
    EXPECT_TRUE(log.has("Patch version must be larger than 0.", QXUF_LOG_FATAL));
  }
  version.patch = 3;
  ASSERT_EQ(vkt_newIncrementalPtn(&file.file, &version), 0);
  Applier applier;
  ASSERT_EQ(vkt_loadDeltaRating(&file.file, Applier::apply, &applier), 0);
  // Patch 3 alone remains, which is index 4 onwards.
  EXPECT_EQ(applier.seen, std::vector<Seen>(allRecords().begin() + 4, allRecords().end()));
}

// Lines are split by their length, never by LF: a key may hold one.
TEST_F(PtnFile, DeltaRecordWithAnLfInsideItsKeyIsReadWhole) {
  // A reader that split at LF would end the first record after "x" and take "y" for the next
  // length. The second record shows that reading is still in step afterwards.
  runTool(
      "p = t.data_lines([t.path_record(b'A', b'a.test:80/x\\ny', score=11),\n"
      "                  t.path_record(b'A', b'a.test:80/z', score=12)])\n"
      "t.write_delta(keys, " +
      pyPath(path("UrlLf.ptn")) + ", [p])\n");
  PtnFileHolder file;
  ASSERT_EQ(openPtn(path("UrlLf.ptn"), VKT_PTN_MODE_READ, &file), 0);
  Applier applier;
  ASSERT_EQ(vkt_loadDeltaRating(&file.file, Applier::apply, &applier), 0);
  const std::vector<Seen> expected = {{1, "a.test:80/x\ny", 11, {}}, {1, "a.test:80/z", 12, {}}};
  EXPECT_EQ(applier.seen, expected);
}

// Data lines that stop the delta, and records that are only skipped.
TEST_F(PtnFile, DeltaDataLines) {
  const std::string good = "t.path_record(b'A', b'g.test:80/ok', score=1)";
  // The cases turn on a read-ahead of 12 bytes that must contain the length and its TAB. A 9-byte
  // record after "9\t" ends at byte 11 and after "09\t" at byte 12, and both are refused. A
  // 12-byte record after "12\t" ends at byte 15, so 9 of its bytes come from the read-ahead and 3
  // from a second read.
  struct Case {
    const char* name;
    std::string patch;  // Python bytes expression
    int32_t result;
    // Failures keep what came before them: a good line ahead of a bad one still counts 1, even
    // though the load returns -1.
    size_t records;  // seen by the callback
    // An empty message means that no log line is checked for the case.
    std::string message;
  } cases[] = {
      // 12 length bytes... "12\t" and 12 record bytes take two reads; the next line follows at once.
      {"a 12-byte record", "b'12\\tHD\\t3\\tabc\\t0\\t\\n' + t.data_lines([" + good + "])", 0, 2, ""},
      {"leading blanks before the length", "b'  ' + t.data_lines([" + good + "])", 0, 1, ""},
      {"a TAB before the length, skipped as strtol skips it", "b'\\t' + t.data_lines([" + good + "])", 0, 1, ""},
      {"length not a number", "b'x5\\t' + b'P' * 40", -1, 0, "Failed to get length value of data line"},
      {"length 0", "b'0\\t' + b'P' * 40", -1, 0, "Failed to get length value of data line"},
      {"negative length", "b'-5\\t' + b'P' * 40", -1, 0, "Failed to get length value of data line"},
      {"no TAB within the read-ahead", "b'000000000000025\\t' + b'P' * 40", -1, 0,
       "Failed to get length value of data line"},
      {"a section ending inside the length", "t.data_lines([" + good + "]) + b'25'", -1, 1,
       "Failed to get length value of data line"},
      {"a line above 4096 bytes", "b'5000\\t' + b'P' * 5000", -1, 0,
       "Read buffer to small, size of current data line is (5000), but the buffer size is (4096)"},
      {"a length below the read-ahead", "b'5\\tPA\\t1\\tabcdef'", -1, 0, "Invalid data line length (5)"},
      // A record that the read-ahead holds whole is refused too, also the
      // section's last one and one that ends exactly at the read-ahead's end.
      {"a last line inside the read-ahead", "t.data_lines([" + good + "]) + b'9\\tPA\\t1\\tabc\\n'", -1, 1,
       "Invalid data line length (9)"},
      {"a line that fills the read-ahead", "b'09\\tPA\\t1\\tabc\\n' + t.data_lines([" + good + "])", -1, 0,
       "Invalid data line length (9)"},
      {"a section ending inside the record", "t.data_lines([" + good + "])[:-3]", -1, 0, ""},
      // The read-ahead took the section's last byte: the record's rest meets its end.
      {"a section ending right after the read-ahead", "t.data_lines([" + good + "]) + b'25\\tPA\\t3\\tabc\\t'", -1, 1,
       ""},
      {"a record that does not parse", "t.data_lines([b'PX\\tnot a record\\n', " + good + "])", 0, 1,
       "Failed to parse (0) line base rating record: len(16), 'PX\tnot a record\n'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The expression becomes the single patch section of the file, so the bytes reach the reader
    // exactly as written in the case.
    runTool("t.write_delta(keys, " + pyPath(path("UrlLines.ptn")) + ", [" + c.patch + "])\n");
    LogCapture log;
    PtnFileHolder file;
    ASSERT_EQ(openPtn(path("UrlLines.ptn"), VKT_PTN_MODE_READ, &file), 0);
    Applier applier;
    EXPECT_EQ(vkt_loadDeltaRating(&file.file, Applier::apply, &applier), c.result);
    EXPECT_EQ(applier.seen.size(), c.records);
    // The unparsable record is the one failure here that lets the load go on: its length of 16 was
    // good, so the reader knows where the next line starts.
    if (!c.message.empty()) {
      EXPECT_TRUE(log.has(c.message)) << testing::PrintToString(log.texts());
    }
  }
}

// The URL pattern cache stops a delta when its database is full or its lock
// fails; any other refusal of a record is logged and the next one follows.
TEST_F(PtnFile, DeltaCallbackResultsThatStopTheLoad) {
  runTool(std::string(kPatches) + "t.write_delta(keys, " + pyPath(path("UrlDelta.ptn")) + ", [p1, p2, p3])\n");
  // Both signs occur among the codes that let the load go on, so a test for negative values would
  // not be enough to tell the two groups apart.
  struct Case {
    int32_t code;
    bool stops;
  } cases[] = {{-3, true},  {-5, true},  {-13, true}, {-14, true}, {-1, false},
               {-2, false}, {-6, false}, {-7, false}, {2, false},  {3, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    // The rule is checked on its own and then through a real load, which shows that the loader
    // follows it.
    EXPECT_EQ(vkt_ptnRecordStopsLoad(c.code), c.stops);
    LogCapture log;
    PtnFileHolder file;
    ASSERT_EQ(openPtn(path("UrlDelta.ptn"), VKT_PTN_MODE_READ, &file), 0);
    Applier applier;
    // Record 3 is the first of patch 2, so a stop has to end the current section and also keep
    // patch 3 from being read.
    applier.stopAt = 3;
    applier.stopCode = c.code;
    // A stopping code is returned unchanged, so the caller learns the reason. For the other codes
    // the result is 0 and all six records are seen.
    EXPECT_EQ(vkt_loadDeltaRating(&file.file, Applier::apply, &applier), c.stops ? c.code : 0);
    EXPECT_EQ(applier.seen.size(), c.stops ? 3u : allRecords().size());
    // The warning is expected in both groups; for a code that does not stop, it is the only trace
    // of the refusal.
    EXPECT_TRUE(log.has("Callback function return non-success when processing rating data info, ErrCode(" +
                            std::to_string(c.code) + ")",
                        QXUF_LOG_WARN));
  }
}

TEST_F(PtnFile, DamagedPatchSectionGivesTheDigestCode) {
  runTool(std::string(kPatches) + "t.write_delta(keys, " + pyPath(path("UrlDelta.ptn")) + ", [p1, p2, p3])\n");
  std::string bytes = qxuf_test::readFileBytes(path("UrlDelta.ptn"));
  // The search string includes /dir/page because patch 1 also holds a key of the same host; the
  // first match is then the delete record of patch 2.
  const size_t at = bytes.find("a.example.com:80/dir/page");  // in patch 2
  ASSERT_NE(at, std::string::npos);
  bytes[at] = 'A';
  qxuf_test::writeFileBytes(path("UrlDelta.ptn"), bytes);
  PtnFileHolder file;
  // The open still succeeds, as it does not check the patch sections. Their digests come into play
  // during the load.
  ASSERT_EQ(openPtn(path("UrlDelta.ptn"), VKT_PTN_MODE_READ, &file), 0);
  Applier applier;
  EXPECT_EQ(vkt_loadDeltaRating(&file.file, Applier::apply, &applier), VKT_PTN_CHECKSUM);
  // The damaged key belongs to the first record of patch 2, and it never reaches the callback.
  // Records of patch 1 have been delivered by then and are not taken back.
  EXPECT_EQ(applier.seen.size(), 2u) << "patch 1 came before the damaged section";
}

TEST_F(PtnFile, EmptyDeltaGivesZero) {
  runTool("t.write_delta(keys, " + pyPath(path("UrlNoPatch.ptn")) + ", [], patch=1)\n");
  LogCapture log;
  PtnFileHolder file;
  ASSERT_EQ(openPtn(path("UrlNoPatch.ptn"), VKT_PTN_MODE_READ, &file), 0);
  Applier applier;
  EXPECT_EQ(vkt_loadDeltaRating(&file.file, Applier::apply, &applier), 0);
  EXPECT_TRUE(log.has("The is a empty delta pattern due to no body section.", QXUF_LOG_INFO));
}

// ---- cache files ----

TEST_F(PtnFile, WrittenCacheFileIsTheGeneratorsByteForByteAndReadsBack) {
  // The database comes from a full pattern, is dumped to a cache and loaded again, so one test
  // covers the writing and the reading side with known content.
  writeFull("UrlFull.ptn");
  RateDBHolder db;
  ASSERT_EQ(loadFull("UrlFull.ptn", &db), 0);
  {
    PtnFileHolder file;
    ASSERT_EQ(openPtn(path("UrlPtnCache.bin"), VKT_PTN_MODE_WRITE, &file), 0);
    // The numbers 45 and 7 differ from each other and from the defaults, so swapped or dropped
    // fields would show in the checker's lines and in the header read back.
    const VKT_PtnVersion version = {3, 45, 7};
    const uint16_t flags = 0x0001;
    ASSERT_EQ(vkt_setPtnInfo(&file.file, nullptr, &version, &flags), 0);
    uint64_t written = 0;
    ASSERT_EQ(vkt_dumpCache(&file.file, &db.db, &written), 0);
    EXPECT_EQ(written, ratedb_test::dumpDB(db.db).size());
    // Closed by hand and not by the holder, since the close is what puts the file at its path and
    // its result has to be checked. The file must be complete before the comparison below.
    ASSERT_EQ(vkt_closePtnFile(&file.file), 0);
  }
  const std::string dump = ratedb_test::dumpDB(db.db);
  // The generator gets the flags as the bytes 01 00, which is the value 0x0001 with its low byte
  // first. The same script also runs the checker over the file the library wrote.
  std::vector<std::string> lines = runTool("t.write_cache(keys, " + pyPath(path("expected.bin")) + ", " + py(dump) +
                                           ", 45, 7, flags=b'\\x01\\x00')\nprint('\\n'.join(t.check(keys, " +
                                           pyPath(path("UrlPtnCache.bin")) + ")))\n");
  EXPECT_EQ(qxuf_test::readFileBytes(path("UrlPtnCache.bin")), qxuf_test::readFileBytes(path("expected.bin")))
      << "header fields, sections, end offsets and digests as the generator writes them";
  // The body offset of 122 is the 64 bytes in front of section 0 plus its 56-byte header and 2
  // flag bytes. Statistics are eight zeros because vkt_setPtnInfo was given null as its second
  // argument.
  for (const std::string& line :
       {std::string("count 2"), std::string("signature 350000"), std::string("statistics 0,0,0,0,0,0,0,0"),
        std::string("engine 3"), std::string("minor 45"), std::string("patch 7"), std::string("file_type 4"),
        std::string("start_section 1"), std::string("flags 0100"),
        "section flags 0 offset 122 size " + std::to_string(dump.size()) + " end_offset 0 data_sha1 " +
            sectfile_test::sha1Hex(dump)}) {
    EXPECT_NE(std::find(lines.begin(), lines.end(), line), lines.end())
        << line << " in " << testing::PrintToString(lines);
  }

  PtnFileHolder file;
  ASSERT_EQ(openPtn(path("UrlPtnCache.bin"), VKT_PTN_MODE_READ, &file), 0);
  RateDBHolder loaded;
  uint64_t read = 0;
  ASSERT_EQ(vkt_loadCache(&file.file, &loaded.db, &read), 0);
  EXPECT_EQ(read, dump.size());
  expectLookups(loaded.db);
  EXPECT_EQ(file.file->header.minorVersion, 45u);
  EXPECT_EQ(file.file->header.patchVersion, 7u);
  uint16_t config = 0;
  ASSERT_EQ(vkt_getPtnConfig(&file.file, &config), 0);
  EXPECT_EQ(config, 0x0001);
}

// A written file takes the place of its path only with a whole dump.
TEST_F(PtnFile, CacheWritingRefusals) {
  writeFull("UrlFull.ptn");
  RateDBHolder db;
  ASSERT_EQ(loadFull("UrlFull.ptn", &db), 0);
  // Plain text that is no pattern at all: opening for writing does not look at the old content,
  // and any change to it is easy to see later.
  qxuf_test::writeFileBytes(path("UrlPtnCache.bin"), "the previous cache");
  {
    LogCapture log;
    PtnFileHolder file;
    ASSERT_EQ(openPtn(path("UrlPtnCache.bin"), VKT_PTN_MODE_WRITE, &file), 0);
    VKT_PtnHeader header;
    RateDBHolder other;
    EXPECT_EQ(vkt_getPtnHeader(&file.file, &header), -1);
    EXPECT_EQ(vkt_loadFullRating(&file.file, &other.db), -1);
    // A null context is fine here because the refusal comes before the callback could run;
    // Applier::apply would dereference it.
    EXPECT_EQ(vkt_loadDeltaRating(&file.file, Applier::apply, nullptr), -1);
    EXPECT_EQ(vkt_loadCache(&file.file, &other.db, nullptr), -1);
    for (const char* line : {"Can't get header in write mode", "Can't load full rating pattern in write mode",
                             "Can't load delta rating pattern in write mode", "Can't load cahce in write mode"}) {
      EXPECT_TRUE(log.has(line, QXUF_LOG_ERROR)) << line;
    }
    // The close reports failure but still clears the handle, so the holder's destructor has
    // nothing left to close.
    EXPECT_EQ(vkt_closePtnFile(&file.file), -1) << "nothing was dumped";
    EXPECT_EQ(file.file, nullptr);
  }
  EXPECT_EQ(qxuf_test::readFileBytes(path("UrlPtnCache.bin")), "the previous cache");
  {
    LogCapture log;
    PtnFileHolder file;
    ASSERT_EQ(openPtn(path("UrlPtnCache.bin"), VKT_PTN_MODE_WRITE, &file), 0);
    ASSERT_EQ(vkt_dumpCache(&file.file, &db.db, nullptr), 0);
    // A write handle takes one dump. The refused second one does not spoil the first, and the
    // close still puts the file in place.
    EXPECT_EQ(vkt_dumpCache(&file.file, &db.db, nullptr), -1);
    EXPECT_TRUE(log.has("Pattern file not empty?! abort dumping", QXUF_LOG_ERROR));
    ASSERT_EQ(vkt_closePtnFile(&file.file), 0) << "the first dump stands";
  }
  {
    LogCapture log;
    PtnFileHolder file;
    // Reads the cache that the block before has just written over the old text, so the order of
    // the two blocks matters.
    ASSERT_EQ(openPtn(path("UrlPtnCache.bin"), VKT_PTN_MODE_READ, &file), 0);
    EXPECT_EQ(vkt_dumpCache(&file.file, &db.db, nullptr), -1);
    const VKT_PtnVersion version = {3, 1, 1};
    EXPECT_EQ(vkt_setPtnInfo(&file.file, nullptr, &version, nullptr), -1);
    EXPECT_TRUE(log.has("Can't dump cache in read mode", QXUF_LOG_ERROR));
    EXPECT_TRUE(log.has("Can't set pattern version in read mode", QXUF_LOG_ERROR));
    // With start section 1, base patch 2 means section 1 - 1 + 2 = 2, but a cache has just
    // sections 0 and 1, so the load finds no body.
    ASSERT_EQ(vkt_setBasePatch(file.file, 2), 0);
    RateDBHolder loaded;
    EXPECT_EQ(vkt_loadCache(&file.file, &loaded.db, nullptr), -1) << "base patch 2 of 2 sections";
  }
}

// A dump that fails on the way leaves the old cache file in place.
TEST_F(PtnFile, FailedDumpKeepsTheOldCacheFile) {
  qxuf_test::writeFileBytes(path("UrlPtnCache.bin"), "the previous cache");
  // A database whose kind is none of the five cannot be dumped.
  VKT_RateDBInfo broken = {};
  // Points at a local object, so it is kept out of a RateDBHolder, which would try to release it.
  VKT_RateDB* db = &broken;
  PtnFileHolder file;
  ASSERT_EQ(openPtn(path("UrlPtnCache.bin"), VKT_PTN_MODE_WRITE, &file), 0);
  EXPECT_EQ(vkt_dumpCache(&file.file, &db, nullptr), -1);
  // A failed dump counts like no dump at all: the close fails and the path keeps its old file.
  EXPECT_EQ(vkt_closePtnFile(&file.file), -1);
  EXPECT_EQ(qxuf_test::readFileBytes(path("UrlPtnCache.bin")), "the previous cache");
  // The one entry is the old cache file itself; a leftover from the abandoned write would make it
  // 2.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_.path()), {}), 1) << "no temporary file left";
}

// Values are chosen around the group borders: 999 and 1000, 999999 and 1000000. Inner zeros must
// be kept, as in 1,001 and 100,010. Zero gives an empty text and not "0". The largest 32-bit value
// needs 13 characters and a terminator.
TEST(PtnFileFormat, ThousandsSeparators) {
  struct Case {
    uint32_t value;
    const char* text;
  } cases[] = {{0, ""},
               {1, "1"},
               {7, "7"},
               {42, "42"},
               {100, "100"},
               {999, "999"},
               {1000, "1,000"},
               {1001, "1,001"},
               {10000, "10,000"},
               {100010, "100,010"},
               {999999, "999,999"},
               {1000000, "1,000,000"},
               {1234567, "1,234,567"},
               {4294967295u, "4,294,967,295"}};
  for (const Case& c : cases) {
    char buffer[64];
    // Filled with a visible character so that a missing terminator or an unwritten digit shows up
    // in the comparison.
    std::memset(buffer, 'x', sizeof buffer);
    const char* text = _formatThousands(c.value, buffer);
    EXPECT_STREQ(text, c.text) << c.value;
    // The text may begin anywhere in the buffer, so callers must use the returned pointer and not
    // the buffer's start.
    EXPECT_GE(text, buffer);
    EXPECT_LT(text, buffer + sizeof buffer);
  }
}

// Two kinds of null are tried: a null address of a handle, and a valid address that holds a null
// handle. Both must give -1 without a crash.
TEST(PtnFileFormat, ArgumentsAreChecked) {
  LogCapture log;
  VKT_PtnFile* none = nullptr;
  VKT_PtnHeader header;
  uint16_t config = 0;
  VKT_RateDB* db = nullptr;
  const VKT_PtnVersion version = {3, 1, 1};
  // For the open, a null handle is the normal starting state, so the invalid arguments are the
  // missing output address and the missing name.
  EXPECT_EQ(vkt_openPtnFile(nullptr, u"x", VKT_PTN_MODE_READ), -1);
  EXPECT_EQ(vkt_openPtnFile(&none, nullptr, VKT_PTN_MODE_READ), -1);
  EXPECT_EQ(vkt_closePtnFile(nullptr), -1);
  EXPECT_EQ(vkt_closePtnFile(&none), -1);
  EXPECT_EQ(vkt_getPtnHeader(&none, &header), -1);
  EXPECT_EQ(vkt_getPtnConfig(&none, &config), -1);
  EXPECT_EQ(vkt_setPtnInfo(&none, nullptr, &version, nullptr), -1);
  EXPECT_EQ(vkt_newIncrementalPtn(&none, &version), -1);
  EXPECT_EQ(vkt_setBasePatch(nullptr, 1), -1);
  EXPECT_EQ(vkt_loadCache(&none, &db, nullptr), -1);
  EXPECT_EQ(vkt_loadFullRating(&none, &db), -1);
  EXPECT_EQ(vkt_loadDeltaRating(&none, Applier::apply, nullptr), -1);
  EXPECT_EQ(vkt_dumpCache(&none, &db, nullptr), -1);
  // Checked once for the whole run of calls, so it shows that the message is logged but not by
  // which of them.
  EXPECT_TRUE(log.has("Invalid parameters", QXUF_LOG_FATAL));
  // Starts at 5 so that the check for 0 proves that a failed read resets the count. A caller that
  // looks at the count alone then sees no bytes.
  uint64_t count = 5;
  char byte = 0;
  EXPECT_EQ(_vkt_readFile(nullptr, &byte, 1, &count), -1);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(_vkt_writeFile(nullptr, &byte, 1, &count), -1);
}

}  // namespace
