// Fuzz harness of the URL engine's local pattern database: a pattern file
// loaded into a handle (qx_uf_loadFullPtn, qx_uf_loadPtnCache, or a full
// pattern and then a delta, qx_uf_loadDeltaPtn), followed by URL lookups
// (qx_uf_lookupPtn). Input: a control byte (bits 0-1 the load: 0 full, 1
// cache, 2 full then delta; bit 2 keep-old; bits 5-6 spoil the last
// section's digest and the header's), the file's plain sections (a u8 count
// % 9, then each a u16 length and its bytes), for the load 2 the delta's
// sections likewise, then lookups: u8 option set, u16 match room (% 3000)
// and the URL up to LF. The harness lays each file out as a protected
// section file (fuzz_files.h: OpenSSL's SHA-1 and AES).
//
// Checks: results are documented codes; after a load the flag bytes are the
// header's (0 and 1 when absent), a loaded database carries the header's
// version, a delta never lowers it and a stopped one leaves no database;
// every lookup gives a documented
// code, a URL over 2317 bytes -11, a handle without a database -411, and a
// miss leaves the rating, cascade and match records as they were; a hit's
// match is terminated inside its room, its categories count those below
// 100, and only the fields the header names change. The database written as
// the cache file and loaded into a second handle carries the same version
// and flags and answers every lookup alike.
#include <sys/stat.h>

#include <cstring>
#include <string>
#include <vector>

#include "ptncache/qxuf_ptn_cache.h"
#include "qxufurl/qxuf_url_options.h"
#include "support/fuzz_check.h"
#include "support/fuzz_files.h"
#include "support/known_faults.h"
#include "support/seed_expressions.h"

namespace {

constexpr uint32_t kMaxSections = 8;
constexpr uint32_t kMaxLookups = 32;

const uint32_t kOptionSets[] = {0, QXUF_URL_OPT_KEEP_WWW, QXUF_URL_OPT_ALLOW_PRIVATE_IP | QXUF_URL_OPT_PUNYCODE,
                                QXUF_URL_OPT_KEEP_FRAGMENT, QXUF_URL_OPT_RAW_PATH, QXUF_URL_OPT_DECODE_QMARK};

struct Lookup {
  uint32_t options;
  uint32_t room;
  std::string url;
};

// What a lookup gave: its result and the three records.
struct Answer {
  int32_t result;
  QX_UF_RATING_DATA_EX rating;
  QX_UF_CASCADE_TTL cascade;
  std::string match;
};

QX_UF_RATING_DATA_EX filledRating() {
  QX_UF_RATING_DATA_EX rating;
  std::memset(&rating, 0x5A, sizeof rating);
  rating.pszRealIP = rating.szRealIP;
  rating.u32ResultCode = 0x40000000;
  return rating;
}

// The flag bytes a header section gives: bytes 56 and 57, 0 and 1 when absent.
void headerFlags(const std::string& header, uint8_t* known, uint8_t* unknown) {
  *known = header.size() > 56 ? uint8_t(header[56]) : 0;
  *unknown = header.size() > 57 ? uint8_t(header[57]) : 1;
}

void checkFlags(PtnCacheHandle* h, uint8_t known, uint8_t unknown) {
  uint8_t value = 0;
  uint32_t size = 1;
  FUZZ_CHECK(qx_uf_getPtnConfig(h, QX_UF_PTN_CONFIG_LOOKUP_KNOWN, &value, &size) == 1 && value == known,
             "the known flag " + std::to_string(value));
  FUZZ_CHECK(qx_uf_getPtnConfig(h, QX_UF_PTN_CONFIG_LOOKUP_UNKNOWN, &value, &size) == 1 && value == unknown,
             "the unknown flag " + std::to_string(value));
}

Answer lookUp(PtnCacheHandle* h, const Lookup& lookup) {
  std::unique_ptr<char[]> url = qxuf_fuzz::exactBuffer(lookup.url.size());
  std::memcpy(url.get(), lookup.url.data(), lookup.url.size());
  std::unique_ptr<char[]> match = qxuf_fuzz::exactBuffer(lookup.room);
  std::memset(match.get(), 'M', lookup.room);
  Answer answer;
  answer.rating = filledRating();
  const QX_UF_RATING_DATA_EX before = answer.rating;
  std::memset(&answer.cascade, 0x33, sizeof answer.cascade);
  const QX_UF_CASCADE_TTL cascadeBefore = answer.cascade;
  answer.result = qx_uf_lookupPtn(h, url.get(), uint32_t(lookup.url.size()), &answer.rating, &answer.cascade,
                                  lookup.options, lookup.room == 0 ? nullptr : match.get(), int32_t(lookup.room));
  const int32_t r = answer.result;
  FUZZ_CHECK(r == 1 || r == -411 || r == -1 || r == -11 || r == -300 || r == -308 || r == -311 || r == 0,
             "lookup " + std::to_string(r));
  if (lookup.url.size() > QX_UF_PTN_URL_MAX) FUZZ_CHECK(r == -11 || r == -411, "a URL over 2317 bytes");
  const void* end = std::memchr(match.get(), 0, lookup.room);
  if (r != 1) {
    FUZZ_CHECK(std::memcmp(&answer.rating, &before, sizeof before) == 0 &&
                   std::memcmp(&answer.cascade, &cascadeBefore, sizeof cascadeBefore) == 0 && end == nullptr,
               "a miss changed the records");
    return answer;
  }
  if (end != nullptr) answer.match.assign(match.get(), static_cast<const char*>(end) - match.get());
  for (uint32_t i = 0; end == nullptr && i < lookup.room; ++i) FUZZ_CHECK(match[i] == 'M', "a match without its end");
  FUZZ_CHECK(answer.match.size() <= QX_UF_PTN_URL_MAX, "match length");
  const QX_UF_RATING_DATA_EX& rating = answer.rating;
  uint32_t count = 0;
  for (int i = 0; i < 4; ++i) {
    FUZZ_CHECK(rating.au8Category[i] < 100 || rating.au8Category[i] == 255, "category " + std::to_string(i));
    count += rating.au8Category[i] < 100 ? 1 : 0;
  }
  FUZZ_CHECK(rating.u32CategoryCount == count, "category count");
  const uint32_t added = rating.u32ResultCode & ~before.u32ResultCode;
  FUZZ_CHECK((added & ~uint32_t(0x1 | 0x100 | 0x200 | 0x1000 | 0x20000)) == 0 && (added & 0x1) != 0 &&
                 ((added & 0x100) != 0) != ((added & 0x200) != 0),
             "result code " + std::to_string(rating.u32ResultCode));
  QX_UF_RATING_DATA_EX rest = rating;
  rest.u32ResultCode = before.u32ResultCode;
  rest.u32CategoryCount = before.u32CategoryCount;
  std::memcpy(rest.au8Category, before.au8Category, sizeof rest.au8Category);
  rest.u32CredibilityLevel = before.u32CredibilityLevel;
  rest.u8Score = before.u8Score;
  FUZZ_CHECK(std::memcmp(&rest, &before, sizeof rest) == 0, "another field of the rating record changed");
  return answer;
}

bool sameAnswer(const Answer& a, const Answer& b) {
  return a.result == b.result && std::memcmp(&a.rating, &b.rating, sizeof a.rating) == 0 &&
         std::memcmp(&a.cascade, &b.cascade, sizeof a.cascade) == 0 && a.match == b.match;
}

bool sameVersion(const QX_UF_PTN_VERINFO& a, const QX_UF_PTN_VERINFO& b) {
  return a.ui32Engine == b.ui32Engine && a.ui32Minor == b.ui32Minor && a.ui32Patch == b.ui32Patch &&
         a.ui32Number == b.ui32Number && std::strcmp(a.szVersion, b.szVersion) == 0;
}

QX_UF_PTN_VERINFO versionOf(PtnCacheHandle* h) {
  QX_UF_PTN_VERINFO version;
  FUZZ_CHECK(qx_uf_getDBVersion(h, &version) == 1, "version");
  return version;
}

// Writes `sections` as the protected section file `name`; returns its path.
std::u16string writePattern(const std::string& name, const std::vector<std::string>& sections, uint8_t spoil) {
  const std::string path = qxuf_fuzz::scratchPath(name);
  qxuf_fuzz::writeFile(path, qxuf_fuzz::sectionFile(sections, spoil));
  return qxuf_fuzz::widePath(path);
}

// The lookups of the handle, and again after the database went through the
// cache file into a second handle.
void checkLookups(PtnCacheHandle* h, const std::vector<Lookup>& lookups) {
  // Expressions run only where the known fault of altered compiled code
  // cannot be met.
  if (qxuf_fuzz::kSkipCraftedCompiledCode && h->pRateDB != nullptr && !qxuf_fuzz::expressionsFromSeeds(h->pRateDB)) {
    return;
  }
  std::vector<Answer> answers;
  for (const Lookup& lookup : lookups) answers.push_back(lookUp(h, lookup));
  if (h->pRateDB == nullptr) {
    for (const Answer& answer : answers) FUZZ_CHECK(answer.result == -411, "a lookup without a database");
    return;
  }
  static const std::string folder = [] {
    const std::string made = qxuf_fuzz::scratchPath("cache_folder");
    mkdir(made.c_str(), 0700);
    return made;
  }();
  const std::u16string wideFolder = qxuf_fuzz::widePath(folder);
  FUZZ_CHECK(qx_uf_dumpPtnCache(h, wideFolder.c_str()) == 1, "write the cache file");
  PtnCacheHandle* again = nullptr;
  FUZZ_CHECK(qx_uf_initPtnHandle(&again) == 1, "a second handle");
  const std::u16string file = qxuf_fuzz::widePath(folder + "/UrlPtnCache.bin");
  FUZZ_CHECK(qx_uf_loadPtnCache(again, file.c_str(), 1) == 1, "load the cache file");
  FUZZ_CHECK(sameVersion(versionOf(again), versionOf(h)), "the cache file's version");
  checkFlags(again, h->bLookupWithIPWhenKnown, h->bLookupWithIPWhenUnknown);
  for (size_t i = 0; i < lookups.size(); ++i) {
    FUZZ_CHECK(sameAnswer(lookUp(again, lookups[i]), answers[i]),
               "the cache file answers '" + qxuf_fuzz::escaped(lookups[i].url.data(), lookups[i].url.size()) +
                   "' otherwise");
  }
  qx_uf_uninitPtnHandle(&again);
}

// A u8 count (% 9) of sections, each a u16 length and its bytes.
std::vector<std::string> readSections(qxuf_fuzz::Input& in) {
  std::vector<std::string> sections;
  for (uint32_t count = in.u8() % (kMaxSections + 1); count > 0 && !in.empty(); --count) {
    sections.push_back(in.bytes(in.u16()));
  }
  return sections;
}

}  // namespace

QXUF_FUZZ_TARGET(data, size) {
  qxuf_fuzz::Input in(data, size);
  const uint8_t control = in.u8();
  const uint32_t load = control & 3;
  const std::vector<std::string> first = readSections(in);
  const std::vector<std::string> second = load == 2 ? readSections(in) : std::vector<std::string>();
  std::vector<Lookup> lookups;
  while (!in.empty() && lookups.size() < kMaxLookups) {
    const uint32_t options = kOptionSets[in.u8() % (sizeof kOptionSets / sizeof kOptionSets[0])];
    const uint32_t room = in.u16() % 3000;
    lookups.push_back({options, room, in.until('\n')});
  }
  const uint8_t spoil = uint8_t(control >> 5 & 3);
  const uint8_t keepOld = (control >> 2) & 1;

  PtnCacheHandle* h = nullptr;
  FUZZ_CHECK(qx_uf_initPtnHandle(&h) == 1, "handle");
  const std::u16string path = writePattern("UrlFuzz.ptn", first, spoil);
  int32_t result = 0;
  if (load == 1) {
    result = qx_uf_loadPtnCache(h, path.c_str(), keepOld);
    FUZZ_CHECK(result == 1 || result == -1 || result == -404 || result == -405 || result == -406,
               "cache load " + std::to_string(result));
  } else {
    result = qx_uf_loadFullPtn(h, path.c_str(), keepOld);
    FUZZ_CHECK(result == 1 || result == -1 || result == 0 || result == -404 || result == -407 || result == -8,
               "full load " + std::to_string(result));
  }
  if (result == 1 && !first.empty()) {
    uint8_t known = 0, unknown = 0;
    headerFlags(first[0], &known, &unknown);
    checkFlags(h, known, unknown);
  }
  if (load == 2 && result == 1) {
    const std::u16string delta = writePattern("UrlFuzzDelta.ptn", second, spoil);
    const QX_UF_PTN_VERINFO before = versionOf(h);
    result = qx_uf_loadDeltaPtn(h, delta.c_str());
    FUZZ_CHECK(result == 1 || result == -1 || result == -413 || result == -406 || result == -404 || result == -412 ||
                   result == -407,
               "delta load " + std::to_string(result));
    const QX_UF_PTN_VERINFO after = versionOf(h);
    FUZZ_CHECK(result != 1 || after.ui32Number >= before.ui32Number, "a delta lowered the version");
    FUZZ_CHECK(result != -407 || (h->pRateDB == nullptr && after.ui32Number == 0), "a stopped delta keeps a database");
  }
  if (result == 1 && h->pRateDB != nullptr && !first.empty() && first[0].size() >= 56 && load != 2) {
    const QX_UF_PTN_VERINFO version = versionOf(h);
    FUZZ_CHECK(version.ui32Engine == qxuf_fuzz::getU32(first[0], 36) &&
                   version.ui32Minor == qxuf_fuzz::getU32(first[0], 40) &&
                   version.ui32Patch == qxuf_fuzz::getU32(first[0], 44),
               "the loaded version is not the header's");
  }
  checkLookups(h, lookups);
  qx_uf_uninitPtnHandle(&h);
}
