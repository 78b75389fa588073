// Adding, updating and deleting ratings: the result codes of every action on
// each kind, the domain key's placeholder and entry flags as URL records and
// the host's own rating come and go, ASN lists, expressions, the cascade
// level settings and raw records of def and hash.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "ratedb_fixture.h"

namespace {

using qxuf_test::LogCapture;
using ratedb_test::addKey;
using ratedb_test::entryFlagsOf;
using ratedb_test::infoDB;
using ratedb_test::kClass1;
using ratedb_test::kClass2;
using ratedb_test::kNoCascade;
using ratedb_test::RateDBHolder;
using ratedb_test::rateData;
using ratedb_test::storedRecord;

// The action bits under short names. kAsn is combined with one of the other three and turns the
// call to the host's ASN list; on its own it is refused with -1.
constexpr uint32_t kDel = VKT_RATEDB_ACT_DEL;
constexpr uint32_t kAdd = VKT_RATEDB_ACT_ADD;
constexpr uint32_t kUpd = VKT_RATEDB_ACT_UPD;
constexpr uint32_t kAsn = VKT_RATEDB_ACT_ASN;

// One call of runSteps and the code it must return. The steps share a database, so a step's code
// depends on the steps before it.
struct Step {
  uint32_t action;
  const char* key;
  uint32_t categories;  // of the data; 0 passes no data
  int32_t result;
};

// Runs the steps in turn on one database of each info kind.
void runSteps(const std::vector<Step>& steps) {
  // The three info kinds take URL keys and must agree on the codes, so one table of steps serves
  // them all.
  for (uint32_t flag : {VKT_RATEDB_FLAG_INFO, VKT_RATEDB_FLAG_INFOEX, VKT_RATEDB_FLAG_RE}) {
    SCOPED_TRACE(flag);
    // A new database for each kind, so that no key left from the previous round turns an expected
    // 0 into VKT_RATEDB_EXISTS.
    RateDBHolder holder;
    holder.db = infoDB(flag);
    for (const Step& s : steps) {
      SCOPED_TRACE(std::string(s.key) + " action " + std::to_string(s.action));
      const VKT_RateData data = rateData(s.categories, 40);
      // Categories of 0 become a null data pointer, which a delete accepts but an add or update
      // refuses. A rating outside both cascade classes is therefore written as kNoCascade, not as
      // 0.
      EXPECT_EQ(addKey(holder.db, s.action, s.key, s.categories != 0 ? &data : nullptr), s.result);
    }
  }
}

TEST(RateDBAdd, CodesOfAddUpdateAndDelete) {
  // The order of the steps matters. Adding "a.b.c/" returns 0 although "a.b.c/x/y.html" already
  // created that host key, because a placeholder does not count as a rating. Updating a key
  // without a record stores it and returns 0; VKT_RATEDB_REPLACED tells that an old record gave
  // way. The last steps get -1 for missing data, an action of 0, a key without a slash and a key
  // with a question mark ahead of its slash.
  runSteps({
      {kAdd, "a.b.c/x/y.html", kClass1, 0},
      {kAdd, "a.b.c/x/y.html", kClass1, VKT_RATEDB_EXISTS},
      {kAdd, "a.b.c/x/y.html", kClass2, VKT_RATEDB_EXISTS},
      {kUpd, "a.b.c/x/y.html", kClass2, VKT_RATEDB_REPLACED},
      {kUpd, "a.b.c/new.html", kClass2, 0},
      {kDel, "a.b.c/x/y.html", 0, 0},
      {kDel, "a.b.c/x/y.html", 0, VKT_RATEDB_NOTHING_DELETED},
      {kAdd, "a.b.c/x/y.html", kClass1, 0},  // a deleted key comes back
      {kAdd, "a.b.c/", kNoCascade, 0},
      {kAdd, "a.b.c/", kNoCascade, VKT_RATEDB_EXISTS},
      {kUpd, "a.b.c/", kClass1, VKT_RATEDB_REPLACED},
      {kDel, "a.b.c/", 0, 0},
      {kDel, "a.b.c/", 0, VKT_RATEDB_NOTHING_DELETED},
      {kUpd, "d.e/", kClass1, 0},
      {kDel | kAdd, "d.e/", 0, 0},  // delete is tested first
      {kDel, "d.e/", 0, VKT_RATEDB_NOTHING_DELETED},
      {kDel, "never.seen/", 0, VKT_RATEDB_NOTHING_DELETED},
      {kAdd, "a.b.c/z", 0, -1},
      {kUpd, "a.b.c/", 0, -1},
      {0, "a.b.c/x/y.html", kClass1, -1},
      {kAdd, "no-slash", kClass1, -1},
      {kAdd, "a?b/c", kClass1, -1},
  });
}

TEST(RateDBAdd, MessagesOfRefusedActions) {
  RateDBHolder holder;
  holder.db = infoDB(VKT_RATEDB_FLAG_INFO);
  const VKT_RateData data = rateData(kClass1, 1);
  LogCapture log;
  // The data is valid here, so the refusal can only come from the action, which the message prints
  // as eight hex digits.
  EXPECT_EQ(addKey(holder.db, 0, "a.b/", &data), -1);
  EXPECT_TRUE(log.has("unknow actFlag(0x00000000)", QXUF_LOG_ERROR));
  EXPECT_EQ(addKey(holder.db, kAdd, "a.b/x", nullptr), -1);
  EXPECT_TRUE(log.has("no data to add"));
  EXPECT_EQ(addKey(holder.db, kUpd, "a.b/x", nullptr), -1);
  EXPECT_TRUE(log.has("no data to update"));
  // A key without a slash has no host part that ends, so URL parsing fails before anything is
  // stored.
  EXPECT_EQ(addKey(holder.db, kAdd, "ab", &data), -1);
  EXPECT_TRUE(log.has("parse url failed: 'ab'"));
  EXPECT_EQ(VKT_RateDB_add(nullptr, kAdd, "a/", 2, &data, 0), -1);
  // VKT_RateDB_add takes the address of the handle. Both a null address and a valid address that
  // holds a null handle must give -1.
  VKT_RateDB* none = nullptr;
  EXPECT_EQ(VKT_RateDB_add(&none, kAdd, "a/", 2, &data, 0), -1);
  // This call goes straight to the add slot of the info kind, with a key length of 0, to show that
  // the slot checks its parameters itself.
  EXPECT_EQ(holder.db->add(holder.db, kAdd, "a/", 0, &data, 0), -1);
  EXPECT_TRUE(log.has("invalid parameters"));
}

// A URL key makes its domain key a placeholder that notes it and its class;
// the host's own rating replaces the placeholder and gives it back when it
// goes.
TEST(RateDBAdd, DomainEntryFlagsFollowTheRecords) {
  // Entry flags expected on the host key "a.b.c/" after a URL below it was added with these
  // categories: first without, then with a rating of the host's own.
  struct Case {
    uint32_t categories;
    int32_t placeholder;
    int32_t rated;
  };
  // Each placeholder value is the rated value plus 0x01, the bit that marks a placeholder. 0x02
  // notes that a URL record exists below the host, 0x04 adds class 1 and 0x08 adds class 2, so a
  // class-1 URL gives 0x02 + 0x04 + 0x01 = 0x07.
  const Case cases[] = {{kNoCascade, 0x03, 0x02}, {kClass1, 0x07, 0x06}, {kClass2, 0x0B, 0x0A}};
  for (uint32_t flag : {VKT_RATEDB_FLAG_INFO, VKT_RATEDB_FLAG_INFOEX, VKT_RATEDB_FLAG_RE}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::to_string(flag) + " " + std::to_string(c.categories));
      RateDBHolder holder;
      holder.db = infoDB(flag);
      const VKT_RateData url = rateData(c.categories, 10);
      const VKT_RateData host = rateData(kNoCascade, 20);
      ASSERT_EQ(addKey(holder.db, kAdd, "a.b.c/x/", &url), 0);
      EXPECT_EQ(entryFlagsOf(holder.db, "a.b.c/"), c.placeholder);
      // The key is in the index, yet a lookup must not find it: a placeholder carries flags but no
      // rating to report.
      EXPECT_EQ(VKT_RateDB_lookup(&holder.db, 0, "a.b.c/", 6, nullptr), VKT_RATEDB_NOT_FOUND);
      // This returns 0, not VKT_RATEDB_EXISTS, since the add takes over the placeholder. The notes
      // about the URL have to survive this, and only 0x01 goes.
      ASSERT_EQ(addKey(holder.db, kAdd, "a.b.c/", &host), 0);
      EXPECT_EQ(entryFlagsOf(holder.db, "a.b.c/"), c.rated);
      EXPECT_EQ(addKey(holder.db, kAdd, "a.b.c/", &host), VKT_RATEDB_EXISTS);
      // The host key must stay in the index because its flags still tell lookups about the URL
      // below. The delete therefore removes the rating and sets 0x01 again.
      ASSERT_EQ(addKey(holder.db, kDel, "a.b.c/", nullptr), 0);
      EXPECT_EQ(entryFlagsOf(holder.db, "a.b.c/"), c.placeholder);
      // With just the placeholder left there is no rating to delete, and the refused delete must
      // leave the flags alone.
      EXPECT_EQ(addKey(holder.db, kDel, "a.b.c/", nullptr), VKT_RATEDB_NOTHING_DELETED);
      EXPECT_EQ(entryFlagsOf(holder.db, "a.b.c/"), c.placeholder);
      // Deleting the URL record leaves the note: flags only grow.
      ASSERT_EQ(addKey(holder.db, kDel, "a.b.c/x/", nullptr), 0);
      EXPECT_EQ(entryFlagsOf(holder.db, "a.b.c/"), c.placeholder);
    }
  }
}

// The counterpart of the placeholder case: with no URL noted on the host, nothing needs the key
// once its rating is deleted.
TEST(RateDBAdd, AHostWithoutUrlRecordsLosesItsKey) {
  RateDBHolder holder;
  holder.db = infoDB(VKT_RATEDB_FLAG_INFOEX);
  const VKT_RateData host = rateData(kClass1, 20);
  ASSERT_EQ(addKey(holder.db, kAdd, "h.example/", &host), 0);
  // The flags describe URL records below the host, so the host's own class 1 leaves them at 0.
  EXPECT_EQ(entryFlagsOf(holder.db, "h.example/"), 0);
  ASSERT_EQ(addKey(holder.db, kDel, "h.example/", nullptr), 0);
  // The index is asked directly, because VKT_RateDB_lookup answers a placeholder and a missing key
  // alike.
  EXPECT_EQ(VKT_URLHash_lookup(&holder.db->index, "h.example/", 10, nullptr), VKT_URLHASH_NOT_FOUND);
  EXPECT_EQ(addKey(holder.db, kDel, "h.example/", nullptr), VKT_RATEDB_NOTHING_DELETED);
}

// The domain key is changed before the URL's record is stored: in an empty
// database the placeholder gets the first record id and keeps its note when
// the URL's add fails afterwards.
TEST(RateDBAdd, TheDomainKeyIsNotedFirst) {
  RateDBHolder holder;
  holder.db = infoDB(VKT_RATEDB_FLAG_INFO);
  const VKT_RateData url = rateData(kClass1, 10);
  ASSERT_EQ(addKey(holder.db, kAdd, "a.b.c/x", &url), 0);
  VKT_RateDBRecord record;
  uint32_t domainId = 0;
  uint32_t urlId = 0;
  // Both calls fill the same record, so the checks of entryFlags and score below see the URL's
  // record, which is read last.
  ASSERT_TRUE(storedRecord(holder.db, "a.b.c/", &record, &domainId));
  ASSERT_TRUE(storedRecord(holder.db, "a.b.c/x", &record, &urlId));
  // Data ids start at 1 and follow the order of storing. If the URL were stored first, the two ids
  // would be swapped.
  EXPECT_EQ(domainId, 1u);
  EXPECT_EQ(urlId, 2u);
  // Notes are kept on the host's record only; the URL's own record has none.
  EXPECT_EQ(record.entryFlags, 0);
  EXPECT_EQ(record.rating->score, 10);

  // An index without extended entries refuses a colliding URL key with -2,
  // after its domain key took the note of a class-2 record.
  RateDBHolder small;
  // The -1 rules out extended index entries, and the index count of 1 in the next call makes "a/"
  // and "a/x" meet in the same place.
  const VKT_RateDBOpt opt = {VKT_RATEDB_FLAG_INFO, -1, 0, 40, 0, 0, 100};
  ASSERT_EQ(VKT_RateDB_init(&small.db, 1, &opt), 0);
  const VKT_RateData two = rateData(kClass2, 11);
  // The data named url is used for a host key here, so "a/" has a class-1 rating of its own and is
  // no placeholder.
  EXPECT_EQ(addKey(small.db, kAdd, "a/", &url), 0);
  EXPECT_EQ(addKey(small.db, kAdd, "a/x", &two), VKT_RATEDB_EXISTS);
  // 0x0A is 0x02 for a URL below plus 0x08 for its class 2. The note was written before the index
  // refused "a/x" and is not taken back.
  EXPECT_EQ(entryFlagsOf(small.db, "a/"), 0x0A);
}

// The settings hold the greatest path depth of a class-1 and a class-2 URL and the greatest label
// count of a classed host. Each step below either raises one of them or shows that it must not
// move.
TEST(RateDBAdd, CascadeLevelSettingsRiseAndNeverFall) {
  RateDBHolder holder;
  holder.db = infoDB(VKT_RATEDB_FLAG_INFO);
  auto* info = static_cast<VKT_RateDBInfo*>(holder.db);
  const VKT_RateData one = rateData(kClass1, 1);
  const VKT_RateData two = rateData(kClass2, 2);
  const VKT_RateData none = rateData(kNoCascade, 3);
  // A deep path whose rating has no cascade class; it must leave the depths at 0.
  ASSERT_EQ(addKey(holder.db, kAdd, "a.b/x/y/z/w.html", &none), 0);
  EXPECT_EQ(info->cascade.class1Depth, 0);
  // "/x/y/" is two levels deep, so class1Depth becomes 2. The shallower "/x/" that follows must
  // not pull it back to 1.
  ASSERT_EQ(addKey(holder.db, kAdd, "a.b/x/y/", &one), 0);
  ASSERT_EQ(addKey(holder.db, kAdd, "a.b/x/", &one), 0);
  // An update of a key that is not there adds it, and it must raise the setting like an add:
  // "/x/y/z/" gives class2Depth 3.
  ASSERT_EQ(addKey(holder.db, kUpd, "a.b/x/y/z/", &two), 0);
  ASSERT_EQ(addKey(holder.db, kAdd, "w.x.y.z/", &none), 0);
  // Still 0: the classed URLs below "a.b/" do not count their host's labels, and the four labels
  // of "w.x.y.z/" come with a rating of no class.
  EXPECT_EQ(info->cascade.labelCount, 0);
  // A host's own class-2 rating does count, and "p.q.r/" has three labels.
  ASSERT_EQ(addKey(holder.db, kAdd, "p.q.r/", &two), 0);
  EXPECT_EQ(info->cascade.class1Depth, 2);
  EXPECT_EQ(info->cascade.class2Depth, 3);
  EXPECT_EQ(info->cascade.labelCount, 3);
  ASSERT_EQ(addKey(holder.db, kDel, "a.b/x/y/", nullptr), 0);
  // The only class-1 URL of depth 2 is gone, but the setting is not recomputed on delete.
  EXPECT_EQ(info->cascade.class1Depth, 2);
  // A refused add raises nothing.
  ASSERT_EQ(addKey(holder.db, kAdd, "p.q.r/", &one), VKT_RATEDB_EXISTS);
  // Five labels without a class leave labelCount alone. Had the refused class-1 add for the same
  // host been counted, labelCount would be 5.
  ASSERT_EQ(addKey(holder.db, kAdd, "a.b.c.d.e/", &none), 0);
  ASSERT_EQ(addKey(holder.db, kAdd, "a.b.c.d.e/", &one), VKT_RATEDB_EXISTS);
  EXPECT_EQ(info->cascade.labelCount, 3);
}

// Returns the ASN list that a lookup of the key reports. The numbers are copied into the vector,
// so a result can still be compared after the list in the database has changed.
std::vector<uint16_t> asnOf(VKT_RateDB* db, const char* key) {
  VKT_RateDBResult result;
  if (VKT_RateDB_lookup(&db, VKT_RATEDB_LOOKUP_CASCADE | VKT_RATEDB_LOOKUP_ASN, key, int32_t(std::strlen(key)),
                        &result) != 0) {
    // A failed lookup gives one marker number that no list of these tests contains, so it can't
    // pass for an empty list.
    return {0xFFFF};
  }
  return std::vector<uint16_t>(result.asnList, result.asnList + result.asnCount);
}

// Builds the data of an ASN action. asnList points into the caller's vector, which must outlive
// the data, and asnCount counts 16-bit numbers, not bytes. The extreme categories and score would
// show up at once if an ASN action stored them as the host's rating.
VKT_RateData asnData(const std::vector<uint16_t>& list, uint8_t flags = VKT_RATING_FLAG_PHARM) {
  VKT_RateData data = rateData(0xFFFFFFFF, 255, flags);
  data.asnCount = uint16_t(list.size());
  data.asnList = reinterpret_cast<const uint8_t*>(list.data());
  return data;
}

TEST(RateDBAdd, AsnListsOfAHost) {
  // The info kind is left out because it keeps no ASN lists.
  for (uint32_t flag : {VKT_RATEDB_FLAG_INFOEX, VKT_RATEDB_FLAG_RE}) {
    SCOPED_TRACE(flag);
    RateDBHolder holder;
    holder.db = infoDB(flag);
    const std::vector<uint16_t> first = {100, 64512};
    const std::vector<uint16_t> second = {7};
    const VKT_RateData one = asnData(first);
    const VKT_RateData other = asnData(second);
    const VKT_RateData host = rateData(kClass1, 30);
    LogCapture log;
    EXPECT_EQ(addKey(holder.db, kAdd | kAsn, "a.b.c/x", &one), -1);
    EXPECT_TRUE(log.has("can't add a non-domain only URL's ASN record: 'a.b.c/x'"));
    EXPECT_EQ(addKey(holder.db, kUpd | kAsn, "a.b.c/x", &one), -1);
    EXPECT_TRUE(log.has("can't update a non-domain only URL's ASN record: 'a.b.c/x'"));
    EXPECT_EQ(addKey(holder.db, kDel | kAsn, "a.b.c/x", nullptr), -1);
    EXPECT_TRUE(log.has("can't delete a non-domain only URL's ASN record: 'a.b.c/x'"));
    // The host key does not exist yet. An ASN list hangs on a host's rating, so it can't create
    // the key itself.
    EXPECT_EQ(addKey(holder.db, kAdd | kAsn, "a.b.c/", &one), VKT_RATEDB_NO_DOMAIN);
    EXPECT_TRUE(log.has("add Domain ASN data into an non-exist Domain url: 'a.b.c/'"));
    const VKT_RateData url = rateData(kClass1, 31);
    // The URL creates "a.b.c/" as a placeholder, so the next two calls find a key but still no
    // rating to carry a list.
    ASSERT_EQ(addKey(holder.db, kAdd, "a.b.c/page", &url), 0);
    EXPECT_EQ(addKey(holder.db, kAdd | kAsn, "a.b.c/", &one), VKT_RATEDB_NO_DOMAIN);  // a placeholder
    EXPECT_EQ(addKey(holder.db, kUpd | kAsn, "a.b.c/", &one), VKT_RATEDB_NO_DOMAIN);
    const VKT_RateData empty = asnData({});
    // The host is still a placeholder here, so getting -1 and not VKT_RATEDB_NO_DOMAIN shows that
    // an empty list is refused before the host is considered.
    EXPECT_EQ(addKey(holder.db, kAdd | kAsn, "a.b.c/", &empty), -1);
    EXPECT_TRUE(log.has("no any Domain ASN to add url: 'a.b.c/'"));
    ASSERT_EQ(addKey(holder.db, kAdd, "a.b.c/", &host), 0);
    // A plain add never takes the data's ASN list.
    EXPECT_EQ(asnOf(holder.db, "a.b.c/"), std::vector<uint16_t>{});
    EXPECT_EQ(addKey(holder.db, kAdd | kAsn, "a.b.c/", &one), 0);
    EXPECT_EQ(asnOf(holder.db, "a.b.c/"), first);
    EXPECT_EQ(asnOf(holder.db, "a.b.c/page"), first);  // the URL's host list
    // 0x06 comes from the class-1 URL "a.b.c/page" (0x02 + 0x04). Neither the host's rating nor
    // the categories of the ASN data add to it.
    EXPECT_EQ(entryFlagsOf(holder.db, "a.b.c/"), 0x06);
    // An add does not overwrite a list, even with different numbers; that takes an update.
    EXPECT_EQ(addKey(holder.db, kAdd | kAsn, "a.b.c/", &other), VKT_RATEDB_ASN_EXISTS);
    EXPECT_TRUE(log.has("Domain ASN has exist when add into Domain url: 'a.b.c/'"));
    EXPECT_EQ(addKey(holder.db, kUpd | kAsn, "a.b.c/", &other), VKT_RATEDB_REPLACED);
    EXPECT_EQ(asnOf(holder.db, "a.b.c/"), second);
    // The same list again changes nothing, so the update returns 0 and not VKT_RATEDB_REPLACED.
    EXPECT_EQ(addKey(holder.db, kUpd | kAsn, "a.b.c/", &other), 0);
    EXPECT_EQ(addKey(holder.db, kDel | kAsn, "a.b.c/", nullptr), 0);
    EXPECT_EQ(asnOf(holder.db, "a.b.c/"), std::vector<uint16_t>{});
    EXPECT_EQ(addKey(holder.db, kDel | kAsn, "a.b.c/", nullptr), VKT_RATEDB_NOTHING_DELETED);
    // For a host that was never added, a list delete reports nothing deleted, unlike add and
    // update, which report the missing domain.
    EXPECT_EQ(addKey(holder.db, kDel | kAsn, "none.seen/", nullptr), VKT_RATEDB_NOTHING_DELETED);
    // The host's rating stayed through the list's changes.
    VKT_RateDBRecord record;
    ASSERT_TRUE(storedRecord(holder.db, "a.b.c/", &record));
    EXPECT_EQ(record.rating->score, 30);
    // The ASN data carried the doPharm flag, which must leave the host's rating together with the
    // list.
    EXPECT_EQ(record.rating->flags & VKT_RATING_FLAG_PHARM, 0);
  }
}

// Kinds without ASN lists leave the host's rating as it was.
TEST(RateDBAdd, AsnActionsAreNoOpsWithoutAsnLists) {
  RateDBHolder holder;
  holder.db = infoDB(VKT_RATEDB_FLAG_INFO);
  const std::vector<uint16_t> list = {100};
  const VKT_RateData asn = asnData(list);
  const VKT_RateData host = rateData(kClass1, 30);
  ASSERT_EQ(addKey(holder.db, kAdd, "a.b.c/", &host), 0);
  uint32_t before = 0;
  VKT_RateDBRecord record;
  ASSERT_TRUE(storedRecord(holder.db, "a.b.c/", &record, &before));
  LogCapture log;
  EXPECT_EQ(addKey(holder.db, kAdd | kAsn, "a.b.c/", &asn), 0);
  EXPECT_EQ(addKey(holder.db, kUpd | kAsn, "a.b.c/", &asn), 0);
  EXPECT_EQ(addKey(holder.db, kDel | kAsn, "a.b.c/", nullptr), VKT_RATEDB_NOTHING_DELETED);
  // Even an unknown host gives 0 here, where kinds with lists return VKT_RATEDB_NO_DOMAIN. The
  // index lookup below makes sure that no key was created.
  EXPECT_EQ(addKey(holder.db, kAdd | kAsn, "new.host/", &asn), 0);
  EXPECT_EQ(addKey(holder.db, kAsn, "a.b.c/", &asn), -1);
  EXPECT_TRUE(log.has("ignore ASN action(0x0000000a), the database keeps no ASN lists: 'a.b.c/'", QXUF_LOG_WARN));
  uint32_t after = 0;
  ASSERT_TRUE(storedRecord(holder.db, "a.b.c/", &record, &after));
  // An unchanged data id shows that the host's record was not stored anew.
  EXPECT_EQ(after, before);
  EXPECT_EQ(record.rating->score, 30);
  EXPECT_EQ(VKT_URLHash_lookup(&holder.db->index, "new.host/", 9, nullptr), VKT_URLHASH_NOT_FOUND);

  RateDBHolder hash;
  const VKT_RateDBOpt opt = {VKT_RATEDB_FLAG_HASH, 0, 16, 16, 0, 0, 0};
  ASSERT_EQ(VKT_RateDB_init(&hash.db, 8, &opt), 0);
  // The hash kind also reports 0 for an ASN add, and the lookup after it proves that the record
  // was not stored.
  EXPECT_EQ(VKT_RateDB_add(&hash.db, kAdd | kAsn, "0123456789abcdef", 16, "0123456789abcdef", 16), 0);
  EXPECT_EQ(VKT_RateDB_lookup(&hash.db, 0, "0123456789abcdef", 16, nullptr), VKT_RATEDB_NOT_FOUND);
}

// Updating a host's own rating keeps doPharm only with an ASN list, or from
// a plain record that had it.
TEST(RateDBAdd, DoPharmOnUpdate) {
  RateDBHolder holder;
  holder.db = infoDB(VKT_RATEDB_FLAG_INFOEX);
  const std::vector<uint16_t> list = {100, 200};
  const VKT_RateData asn = asnData(list);
  const VKT_RateData plain = rateData(kClass1, 30);
  const VKT_RateData pharm = rateData(kClass1, 31, VKT_RATING_FLAG_PHARM);
  VKT_RateDBResult result;
  const uint32_t flags = VKT_RATEDB_LOOKUP_CASCADE | VKT_RATEDB_LOOKUP_ASN;
  LogCapture log;
  // An extended record with doPharm and a list: both stay.
  ASSERT_EQ(addKey(holder.db, kAdd, "k.e/", &plain), 0);
  // The flag comes in with the ASN data, as the plain rating has none. The update below passes no
  // flag either, so a doPharm of 1 afterwards can only be the kept one.
  ASSERT_EQ(addKey(holder.db, kAdd | kAsn, "k.e/", &asn), 0);
  ASSERT_EQ(addKey(holder.db, kUpd, "k.e/", &plain), VKT_RATEDB_REPLACED);
  EXPECT_TRUE(log.has("keep doParm of url: 'k.e/'", QXUF_LOG_DEBUG));
  ASSERT_EQ(VKT_RateDB_lookup(&holder.db, flags, "k.e/", 4, &result), 0);
  EXPECT_EQ(result.doPharm, 1);
  EXPECT_EQ(result.asnCount, 2u);
  EXPECT_EQ(static_cast<const VKT_RateInfoEx*>(result.info)->rating.score, 30);
  // An extended record without list: doPharm goes.
  const std::string regExp = "x";
  // The expression is there to get an extended record without an ASN list.
  VKT_RateData withRegExp = pharm;
  withRegExp.regExp = regExp.data();
  withRegExp.regExpLength = 1;
  ASSERT_EQ(addKey(holder.db, kAdd, "c.e/", &withRegExp), 0);
  log.clear();
  // The new data sets doPharm itself, yet the flag is cleared: on an update the stored record
  // decides, not the data passed in.
  ASSERT_EQ(addKey(holder.db, kUpd, "c.e/", &pharm), VKT_RATEDB_REPLACED);
  EXPECT_TRUE(log.has("clear doParm of url: 'c.e/'", QXUF_LOG_DEBUG));
  VKT_RateDBRecord record;
  ASSERT_TRUE(storedRecord(holder.db, "c.e/", &record));
  EXPECT_EQ(record.rating->flags & VKT_RATING_FLAG_PHARM, 0);
  // A plain record passes its own flag on.
  ASSERT_EQ(addKey(holder.db, kAdd, "p.e/", &pharm), 0);
  log.clear();
  // The stored record has the flag and the new data lacks it, so the flag must survive; "q.e/"
  // below is the reverse case and must end without it.
  ASSERT_EQ(addKey(holder.db, kUpd, "p.e/", &plain), VKT_RATEDB_REPLACED);
  EXPECT_TRUE(log.has("keep doParm of url: 'p.e/'"));
  ASSERT_TRUE(storedRecord(holder.db, "p.e/", &record));
  EXPECT_EQ(record.rating->flags & VKT_RATING_FLAG_PHARM, VKT_RATING_FLAG_PHARM);
  ASSERT_EQ(addKey(holder.db, kAdd, "q.e/", &plain), 0);
  log.clear();
  ASSERT_EQ(addKey(holder.db, kUpd, "q.e/", &pharm), VKT_RATEDB_REPLACED);
  EXPECT_TRUE(log.has("clear doParm of url: 'q.e/'"));
  ASSERT_TRUE(storedRecord(holder.db, "q.e/", &record));
  EXPECT_EQ(record.rating->flags & VKT_RATING_FLAG_PHARM, 0);
}

TEST(RateDBAdd, ExpressionsOfTheReKind) {
  RateDBHolder holder;
  holder.db = infoDB(VKT_RATEDB_FLAG_RE);
  const auto* list = &static_cast<VKT_RateDBRe*>(holder.db)->regExp;
  // The loops below rely on this capacity: 64 different expressions fill the list and the 65th has
  // no place.
  ASSERT_EQ(list->capacity, 64);
  std::vector<std::string> texts;
  // The strings are finished before any pointer into them is taken, since a growing vector may
  // move them.
  for (int i = 0; i < 65; ++i) texts.push_back("q=(\\d+)x" + std::to_string(i));
  for (int i = 0; i < 64; ++i) {
    // The index doubles as the score, which keeps the 64 ratings different from one another.
    VKT_RateData data = rateData(kClass1, uint8_t(i));
    data.regExp = texts[size_t(i)].data();
    data.regExpLength = uint16_t(texts[size_t(i)].size());
    ASSERT_EQ(addKey(holder.db, kAdd, "h.e/p" + std::to_string(i), &data), 0);
  }
  VKT_RateData data = rateData(kClass1, 99);
  data.regExp = texts[64].data();
  data.regExpLength = uint16_t(texts[64].size());
  LogCapture log;
  EXPECT_EQ(addKey(holder.db, kAdd, "h.e/p64", &data), VKT_RATEDB_FULL);
  EXPECT_TRUE(log.has("regular expression module full: maxExp(64)"));
  EXPECT_EQ(addKey(holder.db, kAdd, "h.e/", &data), VKT_RATEDB_FULL);  // a host's own rating
  // An expression already in the list is not compiled again.
  data.regExp = texts[3].data();
  data.regExpLength = uint16_t(texts[3].size());
  EXPECT_EQ(addKey(holder.db, kAdd, "other.e/p", &data), 0);
  EXPECT_EQ(addKey(holder.db, kAdd, "other.e/", &data), 0);
  // Both adds succeeded on a full list because texts[3] was found there, so the count must not
  // move.
  EXPECT_EQ(list->count, 64);
  VKT_RateDBRecord record;
  ASSERT_TRUE(storedRecord(holder.db, "other.e/p", &record));
  ASSERT_NE(record.ex, nullptr);
  // Ids in records are the list position plus 1, so texts[3] has id 4, and 0 is left to mean no
  // expression.
  EXPECT_EQ(record.ex->regExpId, 4);
  // An expression PCRE refuses.
  data.regExp = "(";
  data.regExpLength = 1;
  // The list is still full, so -1 instead of VKT_RATEDB_FULL shows that the compile error is what
  // gets reported.
  EXPECT_EQ(addKey(holder.db, kAdd, "bad.e/p", &data), -1);
  EXPECT_TRUE(log.has("add regular expression failed: '('"));
}

// The infoEx kind keeps the digit of an expression but no expression.
TEST(RateDBAdd, InfoExStoresTheDigitWithoutExpression) {
  RateDBHolder holder;
  holder.db = infoDB(VKT_RATEDB_FLAG_INFOEX);
  VKT_RateData data = rateData(kClass1, 5);
  data.regExp = "u=(.*)";
  data.regExpLength = 6;
  data.regExpDigit = 1;
  ASSERT_EQ(addKey(holder.db, kAdd, "h.e/r", &data), 0);
  VKT_RateDBRecord record;
  uint32_t dataId = 0;
  ASSERT_TRUE(storedRecord(holder.db, "h.e/r", &record, &dataId));
  // The flag bit in the data id tells that the record lies in the table of extended records. The
  // expression data is what made the record extended, although the id of the expression stays 0.
  EXPECT_NE(dataId & VKT_RATEDB_EXT_DATA_ID, 0u);
  ASSERT_NE(record.ex, nullptr);
  EXPECT_EQ(record.ex->regExpDigit, 1);
  EXPECT_EQ(record.ex->regExpId, 0);
  // The info kind stores a plain record.
  RateDBHolder info;
  info.db = infoDB(VKT_RATEDB_FLAG_INFO);
  ASSERT_EQ(addKey(info.db, kAdd, "h.e/r", &data), 0);
  ASSERT_TRUE(storedRecord(info.db, "h.e/r", &record));
  EXPECT_EQ(record.ex, nullptr);
}

TEST(RateDBAdd, RawRecordsOfDefAndHash) {
  struct Case {
    const char* name;
    VKT_RateDBOpt opt;
  };
  // In the options the third value is the record size, where 0 means records of varying length.
  const Case cases[] = {
      {"def fixed", {VKT_RATEDB_FLAG_DEF, 0, 16, 100, 0, 0, 0}},
      {"def variable", {VKT_RATEDB_FLAG_DEF, 0, 0, 100, 0, 0, 0}},
      {"hash fixed", {VKT_RATEDB_FLAG_HASH, 0, 16, 100, 0, 0, 0}},
      {"hash variable", {VKT_RATEDB_FLAG_HASH, 0, 0, 100, 0, 0, 0}},
  };
  const std::string key(16, '\x11');
  // Both records are exactly 16 bytes, so the same calls fit the fixed and the variable databases.
  const std::string record = "0123456789abcdef";
  const std::string other = "fedcba9876543210";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RateDBHolder holder;
    ASSERT_EQ(VKT_RateDB_init(&holder.db, 16, &c.opt), 0);
    VKT_RateDB* db = holder.db;
    EXPECT_EQ(VKT_RateDB_add(&db, kAdd, key.data(), 16, record.data(), 16), 0);
    EXPECT_EQ(VKT_RateDB_add(&db, kAdd, key.data(), 16, other.data(), 16), VKT_RATEDB_EXISTS);
    EXPECT_EQ(VKT_RateDB_add(&db, kUpd, key.data(), 16, other.data(), 16), VKT_RATEDB_REPLACED);
    VKT_RateDBResult result;
    // Lookup flags are set on purpose: raw kinds must return the whole record regardless.
    ASSERT_EQ(VKT_RateDB_lookup(&db, 7, key.data(), 16, &result), 0);
    EXPECT_EQ(result.dataSize, 16u);
    EXPECT_EQ(std::string(static_cast<const char*>(result.info), 16), other);
    EXPECT_EQ(VKT_RateDB_add(&db, kDel, key.data(), 16, nullptr, 0), 0);
    EXPECT_EQ(VKT_RateDB_add(&db, kDel, key.data(), 16, nullptr, 0), VKT_RATEDB_NOTHING_DELETED);
    EXPECT_EQ(VKT_RateDB_lookup(&db, 0, key.data(), 16, &result), VKT_RATEDB_NOT_FOUND);
    LogCapture log;
    // A null pointer with a good size and a good pointer with a negative size both count as no
    // data.
    EXPECT_EQ(VKT_RateDB_add(&db, kAdd, key.data(), 16, nullptr, 16), -1);
    EXPECT_EQ(VKT_RateDB_add(&db, kUpd, key.data(), 16, record.data(), -1), -1);
    EXPECT_EQ(VKT_RateDB_add(&db, 0, key.data(), 16, record.data(), 16), -1);
    // The whole log is compared, so each refusal must write exactly one line, in call order.
    EXPECT_EQ(log.texts(), (std::vector<std::string>{"no data to add", "no data to update",
                                                     "unknow actFlag(0x00000000)"}));
    // Fixed-size records are copied whole: shorter data is refused.
    const int32_t shortResult = VKT_RateDB_add(&db, kAdd, key.data(), 16, record.data(), 15);
    // 15 bytes fit a variable record and give 0, as the key was deleted above. With a fixed size
    // of 16, copying would read past the end of the data.
    EXPECT_EQ(shortResult, c.opt.i32DataSize != 0 ? -1 : 0);
  }
}

TEST(RateDBAdd, VariableDefRecordsCarryTheirLength) {
  RateDBHolder holder;
  const VKT_RateDBOpt opt = {VKT_RATEDB_FLAG_DEF, 0, 0, 100, 0, 0, 0};
  ASSERT_EQ(VKT_RateDB_init(&holder.db, 16, &opt), 0);
  auto* def = static_cast<VKT_RateDBDef*>(holder.db);
  struct Case {
    std::string record;
    uint64_t objects;
  };
  // A record takes 4 bytes of length plus its own bytes, rounded up to objects of 4 bytes. "12345"
  // needs 4 + 5 = 9 bytes, so 3 objects, "1234" needs 8, so 2, and 13 bytes need 17, so 5.
  const Case cases[] = {{"12345", 3}, {"1234", 2}, {"1", 2}, {"12345678", 3}, {std::string(13, 'z'), 5}};
  uint64_t used = VKT_MemPage_objCount(&def->data);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.record);
    const std::string key = "key" + c.record;
    ASSERT_EQ(VKT_RateDB_add(&holder.db, kAdd, key.data(), int32_t(key.size()), c.record.data(),
                             int32_t(c.record.size())),
              0);
    // The count only grows here, so the difference to the previous round is what this record took.
    EXPECT_EQ(VKT_MemPage_objCount(&def->data) - used, c.objects);
    used = VKT_MemPage_objCount(&def->data);
    VKT_RateDBResult result;
    ASSERT_EQ(VKT_RateDB_lookup(&holder.db, 0, key.data(), int32_t(key.size()), &result), 0);
    EXPECT_EQ(result.dataSize, c.record.size());
    EXPECT_EQ(std::string(static_cast<const char*>(result.info), result.dataSize), c.record);
  }
  LogCapture log;
  // A variable record needs a positive length; an empty one is refused though its pointer is
  // valid.
  EXPECT_EQ(VKT_RateDB_add(&holder.db, kAdd, "k0", 2, "", 0), -1);
  EXPECT_TRUE(log.has("unknow data size to add"));
}

TEST(RateDBAdd, FullStoresGiveMinusFive) {
  RateDBHolder def;
  const VKT_RateDBOpt defOpt = {VKT_RATEDB_FLAG_DEF, 0, 8, 1, 0, 0, 0};  // one page of 2 objects
  ASSERT_EQ(VKT_RateDB_init(&def.db, 16, &defOpt), 0);
  EXPECT_EQ(VKT_RateDB_add(&def.db, kAdd, "k1", 2, "12345678", 8), 0);
  EXPECT_EQ(VKT_RateDB_add(&def.db, kAdd, "k2", 2, "12345678", 8), 0);
  LogCapture log;
  // The two earlier records took both objects of the only page.
  EXPECT_EQ(VKT_RateDB_add(&def.db, kAdd, "k3", 2, "12345678", 8), VKT_RATEDB_FULL);
  EXPECT_TRUE(log.has("memory page for data full"));
  RateDBHolder info;
  const VKT_RateDBOpt infoOpt = {VKT_RATEDB_FLAG_INFO, 0, 0, 2, 0, 0, 0};
  ASSERT_EQ(VKT_RateDB_init(&info.db, 16, &infoOpt), 0);
  const VKT_RateData a = rateData(kClass1, 1);
  const VKT_RateData b = rateData(kClass1, 2);
  EXPECT_EQ(addKey(info.db, kAdd, "h/a", &a), 0);  // placeholder and record
  // The host's placeholder exists already, so just the record of "h/b" is new. Its score differs
  // from that of "h/a", which makes it a third record in a store of two.
  EXPECT_EQ(addKey(info.db, kAdd, "h/b", &b), VKT_RATEDB_FULL);
  EXPECT_TRUE(log.has("data hash for data info full"));
}

}  // namespace
