// The lookup table of the rating-database lookup tests: the records of one
// small database (fill), the keys asked with their flags and the outcome
// expected of each info kind (table), and the lookup that gathers an outcome.
#ifndef QXUF_TESTS_BASALT_CORE_RATEDB_LOOKUP_TABLE_H
#define QXUF_TESTS_BASALT_CORE_RATEDB_LOOKUP_TABLE_H

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "ratedb_fixture.h"

namespace ratedb_lookup_test {

using ratedb_test::addKey;
using ratedb_test::kClass1;
using ratedb_test::kClass2;
using ratedb_test::kNoCascade;
using ratedb_test::rateData;

inline constexpr uint32_t kInfo = 1;
inline constexpr uint32_t kInfoEx = 2;
inline constexpr uint32_t kRe = 4;
inline constexpr uint32_t kAllInfo = kInfo | kInfoEx | kRe;

inline constexpr uint32_t C = VKT_RATEDB_LOOKUP_CASCADE;
inline constexpr uint32_t R = VKT_RATEDB_LOOKUP_REGEXP;
inline constexpr uint32_t A = VKT_RATEDB_LOOKUP_ASN;

// What a lookup gave, with positions as offsets into the key.
struct Outcome {
  int32_t ret;
  int32_t score = -1;
  int32_t begin = -1;
  int32_t end = -1;
  int32_t level = 0;
  uint32_t offset = 0;
  int32_t parent = 0;
  int32_t domain = 0;
  uint32_t labels = 0;
  std::string further = "";
  std::vector<uint16_t> asn = {};
  int32_t pharm = 0;

  auto tie() const { return std::tie(ret, score, begin, end, level, offset, parent, domain, labels, further, asn, pharm); }
  bool operator==(const Outcome& other) const { return tie() == other.tie(); }
};

inline std::ostream& operator<<(std::ostream& out, const Outcome& o) {
  out << "{ret " << o.ret << " score " << o.score << " match " << o.begin << ".." << o.end << " level " << o.level
      << " offset " << o.offset << " parent " << o.parent << " domain " << o.domain << " labels " << o.labels
      << " further '" << o.further << "' asn";
  for (uint16_t v : o.asn) out << " " << v;
  return out << " pharm " << o.pharm << "}";
}

inline Outcome lookup(VKT_RateDB* db, const std::string& key, uint32_t flags) {
  VKT_RateDBResult result;
  std::memset(&result, 0xA5, sizeof result);
  Outcome o;
  o.ret = VKT_RateDB_lookup(&db, flags, key.data(), int32_t(key.size()), &result);
  if (o.ret != 0) return o;
  EXPECT_EQ(result.dataSize, 20u);
  o.score = static_cast<const VKT_Rating*>(result.info)->score;
  o.begin = int32_t(result.matchBegin - key.data());
  o.end = int32_t(result.matchEnd - key.data());
  o.level = result.matchLevel;
  o.offset = result.cascadeOffset;
  o.parent = result.parentDomain;
  o.domain = result.domainLevel;
  o.labels = result.labelCount;
  if (result.furtherKey != nullptr) {
    EXPECT_GE(result.furtherKey, key.data());
    EXPECT_LE(result.furtherKey + result.furtherKeyLen, key.data() + key.size());
    o.further.assign(result.furtherKey, result.furtherKeyLen);
  } else {
    EXPECT_EQ(result.furtherKeyLen, 0u);
  }
  if (result.asnList != nullptr) o.asn.assign(result.asnList, result.asnList + result.asnCount);
  o.pharm = result.doPharm;
  return o;
}

inline const std::vector<uint16_t> kAsns = {100, 64512};

// The records of the table's database, one host per situation.
inline void fill(VKT_RateDB* db) {
  struct Record {
    const char* key;
    uint32_t categories;
    uint8_t score;
  };
  const Record records[] = {
      {"d0.com/", kClass1, 10},           {"n0.com/", kNoCascade, 11},       {"dir.com/x/", kClass1, 20},
      {"dir.com/other.html", kNoCascade, 21}, {"dir.com/nc/", kNoCascade, 22}, {"file.com/f.html", kNoCascade, 30},
      {"exact.com/f.html?q=1", kNoCascade, 40}, {"b.c/", kClass1, 50},     {"deep.com/x/", kClass1, 60},
      {"deep.com/x/y/", kClass2, 61},     {"fb.com/", kClass1, 70},          {"fb.com/u.html", kNoCascade, 71},
      {"nf.com/", kNoCascade, 72},        {"nf.com/u.html", kNoCascade, 73}, {"asn.com/", kNoCascade, 90},
      {"asn.com/p.html", kNoCascade, 91},
      // Only a class-2 record below its host: the cascade starts at the
      // class-2 level although no class-1 record is noted.
      {"c2.com/x/y/", kClass2, 62},
      // A host of one label, reached as the last parent domain.
      {"zz/", kClass1, 75},
  };
  for (const Record& r : records) {
    const VKT_RateData data = rateData(r.categories, r.score);
    ASSERT_EQ(addKey(db, VKT_RATEDB_ACT_ADD, r.key, &data), 0) << r.key;
  }
  VKT_RateData asn = rateData(0xFFFFFFFF, 255, VKT_RATING_FLAG_PHARM);
  asn.asnCount = uint16_t(kAsns.size());
  asn.asnList = reinterpret_cast<const uint8_t*>(kAsns.data());
  ASSERT_EQ(addKey(db, VKT_RATEDB_ACT_ADD | VKT_RATEDB_ACT_ASN, "asn.com/", &asn), 0);
  for (uint8_t digit : {uint8_t(1), uint8_t(2)}) {
    VKT_RateData re = rateData(kNoCascade, uint8_t(80 + digit));
    re.regExp = "u=([a-z]+)";
    re.regExpLength = 10;
    re.regExpDigit = digit;
    ASSERT_EQ(addKey(db, VKT_RATEDB_ACT_ADD, digit == 1 ? "re.com/r" : "re.com/s", &re), 0);
  }
}

struct Row {
  const char* key;
  uint32_t flags;
  uint32_t kinds;
  Outcome expected;
};

// Outcomes: {ret, score, begin, end, level, offset, parent, domain, labels,
// further, asn, pharm}.
inline const std::vector<Row>& table() {
  static const std::vector<Row> rows = {
      // Keys without host end.
      {"nohost", C, kAllInfo, {-1}},
      {"a?b/c", C, kAllInfo, {-1}},
      // Stage 0: the host's own rating; one that does not cascade only for
      // keys without a directory.
      {"d0.com/x/y.html", C, kAllInfo, {0, 10, 0, 6, 0, 1, 0, 1, 2}},
      {"d0.com/", C, kAllInfo, {0, 10, 0, 6, 0, 0, 0, 1, 2}},
      {"n0.com/y.html", C, kAllInfo, {0, 11, 0, 6, -1, 0, 0, 1, 2}},
      {"n0.com/x/y.html", C, kAllInfo, {-4}},
      // Stage 1: the exact key with its query.
      {"exact.com/f.html?q=1", C, kAllInfo, {0, 40, 0, 19, -1, 0, 0, 0, 2}},
      // Stage 2: the key without its query; matchEnd at the 'l'.
      {"file.com/f.html?q=1", C, kAllInfo, {0, 30, 0, 14, -1, 0, 0, 0, 2}},
      {"file.com/f.html", C, kAllInfo, {0, 30, 0, 14, -1, 0, 0, 0, 2}},
      // Stage 3: the file's directory, cascading or not.
      {"dir.com/x/z.html", C, kAllInfo, {0, 20, 0, 9, 1, 0, 0, 0, 2}},
      {"dir.com/nc/z.html", C, kAllInfo, {0, 22, 0, 10, -1, 0, 0, 0, 2}},
      // Stage 4: the directory cascade from the start level of the classes
      // noted below the host; non-cascading directories are skipped.
      {"dir.com/x/y/z.html", C, kAllInfo, {0, 20, 0, 9, 1, 1, 0, 0, 2}},
      {"dir.com/x/y/z/w.html", C, kAllInfo, {0, 20, 0, 9, 1, 2, 0, 0, 2}},
      {"dir.com/nc/y/z.html", C, kAllInfo, {-4}},
      {"deep.com/x/y/z/w.html", C, kAllInfo, {0, 61, 0, 12, 2, 1, 0, 0, 2}},
      {"deep.com/x/q/w.html", C, kAllInfo, {0, 60, 0, 10, 1, 1, 0, 0, 2}},
      {"c2.com/x/y/z/w.html", C, kAllInfo, {0, 62, 0, 10, 2, 1, 0, 0, 2}},
      // The fall-back to the host's own rating.
      {"fb.com/q/r.html", C, kAllInfo, {0, 70, 0, 6, 0, 1, 0, 1, 2}},
      {"nf.com/zz.html", C, kAllInfo, {0, 72, 0, 6, -1, 0, 0, 1, 2}},
      {"nf.com/q/zz.html", C, kAllInfo, {-4}},
      // Stage 5: the parent domains, down to the largest label count of a
      // cascading host rating (2).
      {"x.y.a.b.c/p", C, kAllInfo, {0, 50, 6, 9, 0, 0, 1, 1, 2}},
      {"a.b.c/p/q/", C, kAllInfo, {0, 50, 2, 5, 0, 2, 1, 1, 2}},
      {"x.d0.com/", C, kAllInfo, {0, 10, 2, 8, 0, 0, 1, 1, 2}},
      // Down to a parent of one label, after one of two that is absent.
      {"a.b.zz/p", C, kAllInfo, {0, 75, 4, 6, 0, 0, 1, 1, 1}},
      {"x.zz/", C, kAllInfo, {0, 75, 2, 4, 0, 0, 1, 1, 1}},
      {"x.y.q.com/p", C, kAllInfo, {-4}},
      {"localhost/p", C, kAllInfo, {-4}},
      // Without the cascade flag only the exact key is tried, and a
      // placeholder is not a rating.
      {"dir.com/x/", 0, kAllInfo, {0, 20, 0, 9, 1, 0, 0, 0, 2}},
      {"d0.com/", 0, kAllInfo, {0, 10, 0, 6, 0, 0, 0, 1, 2}},
      {"dir.com/", 0, kAllInfo, {-4}},
      {"file.com/f.html?q=1", 0, kAllInfo, {-4}},
      {"d0.com/x/y.html", 0, kAllInfo, {-4}},
      {"dir.com/x/z.html", A | R, kAllInfo, {-4}},
      // The host's ASN list and doPharm, from the host's own rating found in
      // stage 0 whatever stage matches; only infoEx and re keep lists.
      {"asn.com/p.html", C | A, kInfoEx | kRe, {0, 91, 0, 13, -1, 0, 0, 0, 2, "", kAsns, 1}},
      {"asn.com/p.html", C, kInfoEx | kRe, {0, 91, 0, 13, -1, 0, 0, 0, 2, "", {}, 1}},
      {"asn.com/", C | A, kInfoEx | kRe, {0, 90, 0, 7, -1, 0, 0, 1, 2, "", kAsns, 1}},
      {"asn.com/", A, kInfoEx | kRe, {0, 90, 0, 7, -1, 0, 0, 1, 2}},
      {"asn.com/p.html", C | A, kInfo, {0, 91, 0, 13, -1, 0, 0, 0, 2}},
      // The expression on the query string, re kind with flags 1 and 2.
      {"re.com/r?u=xyz", C | R, kRe, {0, 81, 0, 7, -1, 0, 0, 0, 2, "xyz"}},
      {"re.com/r?v=1&u=ab", C | R, kRe, {0, 81, 0, 7, -1, 0, 0, 0, 2, "ab"}},
      {"re.com/r?u=xyz", C | R, kInfo | kInfoEx, {0, 81, 0, 7, -1, 0, 0, 0, 2}},
      {"re.com/r?u=xyz", C, kAllInfo, {0, 81, 0, 7, -1, 0, 0, 0, 2}},
      {"re.com/r?u=XYZ", C | R, kRe, {0, 81, 0, 7, -1, 0, 0, 0, 2, "XYZ"}},  // caseless
      {"re.com/s?u=xyz", C | R, kAllInfo, {0, 82, 0, 7, -1, 0, 0, 0, 2}},    // no group 2
      {"re.com/r?u=9", C | R, kAllInfo, {0, 81, 0, 7, -1, 0, 0, 0, 2}},      // no match
      {"re.com/r?", C | R, kAllInfo, {0, 81, 0, 7, -1, 0, 0, 0, 2}},         // empty query
      {"re.com/r?u=\xff\xfe", C | R, kAllInfo, {0, 81, 0, 7, -1, 0, 0, 0, 2}},  // not UTF-8
  };
  return rows;
}

}  // namespace ratedb_lookup_test

#endif
