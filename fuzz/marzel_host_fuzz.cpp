// Fuzz harness of host text in the Marzel and new-domain lookups: the host
// helpers, the Marzel URL lookup (qx_uf_lookupMarzel) on a store of a few
// records, and the new-domain lookup of an unrated URL
// (_unknownHostLookupNewDomain) on a new-domain store. Input: u8 operation
// (operation % 3), then:
//   0 helpers: the host text (at most 300 bytes);
//   1 Marzel lookup: u32 options, u16 detail room (% 3000), then the URL;
//   2 new-domain lookup: u32 options, then the URL.
//
// Checks, against models kept here:
//   helpers: a domain name is at most 255 bytes of labels between '.' of 1
//     to 63 letters, digits and '-', each label opening and ending with a
//     letter or digit, except that the text's last byte may be '-'; the
//     empty text and a trailing '.' are allowed, a '.' at the start or after
//     another is not. An IP address text is "[" IPv6 "]" (4 bytes or more;
//     support/ip_text.h) or classic IPv4 text (support/ip_text.h). The port
//     colon is the first ':' (0 for none).
//   Marzel lookup: results are documented codes; a URL over 2317 bytes
//     gives -11, one that does not normalize the normalizer's code; without
//     a hit the rating record and the cascade record stay as they were; a
//     normalized URL that is itself a stored key is a hit on that key; a hit
//     names a stored key (when the room takes it, terminated), and the
//     rating record gets from that key's record what the header says:
//     result-code bits ORed in (0x1; 0x1000 for flag bit 0; 0x100 for a
//     domain-level key "host:port/", else 0x200; 0x20000 for flag bit 1),
//     each category whose low seven bits are below 100 and the count of
//     them, others 255; the score's low 8 bits and its credibility level;
//     the TTL; no other field.
//   new-domain lookup: results are documented codes; a URL that normalizes
//     to a host that is no domain name or is an IP address gives -303.
#include <arpa/inet.h>

#include <cstring>
#include <string>

#include "marzeldb/marzeldb_rate_data.h"
#include "marzelutils/qxuf_marzel_lookup.h"
#include "marzelutils/qxuf_marzel_url.h"
#include "marzelutils/qxuf_newdomain_lookup.h"
#include "support/fuzz_check.h"
#include "support/ip_text.h"
#include "support/known_faults.h"
#include "support/marzel_store.h"

namespace {

// ---- host helpers ----

bool alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

bool domainNameModel(const std::string& host) {
  if (host.size() > 255) return false;
  size_t start = 0;
  for (;;) {
    const size_t dot = host.find('.', start);
    const size_t end = dot == std::string::npos ? host.size() : dot;
    const std::string label = host.substr(start, end - start);
    const bool lastLabel = dot == std::string::npos;
    if (label.empty()) return lastLabel && (start == 0 ? host.empty() : true);
    if (label.size() > 63 || !alnum(label[0])) return false;
    for (size_t i = 1; i < label.size(); ++i) {
      const bool lastByte = i + 1 == label.size();
      const bool textEnd = lastLabel && lastByte;
      if (!(alnum(label[i]) || (label[i] == '-' && (!lastByte || textEnd)))) return false;
    }
    if (lastLabel) return true;
    start = dot + 1;
  }
}

bool ipTextModel(const std::string& host) {
  if (host.size() >= 4 && host.front() == '[' && host.back() == ']') {
    const std::string inner = host.substr(1, host.size() - 2);
    unsigned char address[16];
    return qxuf_fuzz::ipv6Text(inner, address);
  }
  unsigned char address[4];
  return host.find('\0') == std::string::npos && qxuf_fuzz::classicIPv4(host, address);
}

void fuzzHelpers(const std::string& input) {
  const std::string host = input.substr(0, 300);
  std::unique_ptr<char[]> exact = qxuf_fuzz::exactBuffer(host.size());
  std::memcpy(exact.get(), host.data(), host.size());
  const auto length = static_cast<uint32_t>(host.size());
  FUZZ_CHECK(_isValidDomainName(exact.get(), length) == domainNameModel(host), "domain name test");
  FUZZ_CHECK(_isIPAddressText(exact.get(), length) == ipTextModel(host), "IP address test");
  const size_t colon = host.find(':');
  FUZZ_CHECK(_findPortColon(exact.get(), length) == (colon == std::string::npos ? 0 : colon), "port colon");
}

// ---- the Marzel lookup ----

struct StoredRecord {
  const char* key;
  const char* value;
};

// Records of the lookup store: domain-level keys, paths, a query and a
// port-0 key, with and without the flag bits.
const StoredRecord kRecords[] = {
    {"a.test:80/", "{\"s\": 81, \"f\": 1, \"r\": [5, 200, 100, 227], \"t\": 60}"},
    {"a.test:80/p/q/f.html?k=v", "{\"s\": 20, \"f\": 2, \"r\": [7]}"},
    {"b.a.test:80/dir/", "{\"s\": 71, \"f\": 3, \"t\": 4294967295}"},
    {"c.test:0/", "{\"s\": 300, \"f\": 1, \"r\": [99, 127, 0, 255]}"},
    {"d.test:443/", "{\"s\": 50}"},
    {"e.test:80/x", "{\"s\": 51, \"f\": 0, \"r\": [1, 2, 3, 4]}"},
    {"xn--bcher-kva.test:80/", "{\"s\": 5, \"f\": 1}"},
    {"10.1.2.3:80/", "{\"s\": 90}"},
};

constexpr char kStore[] = "lookup_store";

MarzelDBHandle* lookupStore() {
  static MarzelDBHandle* h = [] {
    MarzelDBHandle* made = qxuf_fuzz::scratchMarzelHandle(kStore);
    for (const StoredRecord& record : kRecords) {
      const std::string key = qxuf_fuzz::marzelKey(record.key);
      FUZZ_CHECK(MarzelDB_add(made->pDB.load(), key.data(), key.size(), record.value, std::strlen(record.value)) == 0,
                 "store a record");
    }
    FUZZ_CHECK(_updateVersionToMarzelDB(made, 1) == 1 && _updateTypeToMarzelDB(made, 1) == 1, "version");
    return made;
  }();
  return h;
}

const StoredRecord* storedRecord(const std::string& key) {
  for (const StoredRecord& record : kRecords) {
    if (key == record.key) return &record;
  }
  return nullptr;
}

uint32_t credibilityModel(uint32_t score) { return score == 71 ? 0 : score < 51 ? 1 : score <= 80 ? 2 : 3; }

// Checks the rating record of a hit on `record` over `before`.
void checkHit(const StoredRecord& record, const QX_UF_RATING_DATA_EX& before, const QX_UF_RATING_DATA_EX& rating,
              const QX_UF_CASCADE_TTL& cascade) {
  MarzelRateData data;
  FUZZ_CHECK(MarzelDB_Json2RateData(record.value, std::strlen(record.value), &data) == 0, "the stored record");
  const std::string key = record.key;
  const bool domainLevel = key.find('/') == key.size() - 1;
  uint32_t bits = 0x1 | (domainLevel ? 0x100 : 0x200) | ((data.f & 1) != 0 ? 0x1000 : 0) |
                  ((data.f & 2) != 0 ? 0x20000 : 0);
  FUZZ_CHECK(rating.u32ResultCode == (before.u32ResultCode | bits), "result code " + std::to_string(rating.u32ResultCode));
  uint32_t count = 0;
  for (int i = 0; i < 4; ++i) {
    const bool counts = (data.r[i] & 0x7F) < 100;
    count += counts ? 1 : 0;
    FUZZ_CHECK(rating.au8Category[i] == (counts ? data.r[i] : 255), "category " + std::to_string(i));
  }
  FUZZ_CHECK(rating.u32CategoryCount == count, "category count");
  FUZZ_CHECK(rating.u8Score == uint8_t(data.s) && rating.u32CredibilityLevel == credibilityModel(data.s),
             "score and credibility");
  FUZZ_CHECK(cascade.u32TTL == data.t, "TTL");
  QX_UF_RATING_DATA_EX rest = rating;
  rest.u32ResultCode = before.u32ResultCode;
  rest.u32CategoryCount = before.u32CategoryCount;
  std::memcpy(rest.au8Category, before.au8Category, sizeof rest.au8Category);
  rest.u32CredibilityLevel = before.u32CredibilityLevel;
  rest.u8Score = before.u8Score;
  FUZZ_CHECK(std::memcmp(&rest, &before, sizeof rest) == 0, "another field of the rating record changed");
}

QX_UF_RATING_DATA_EX filledRating() {
  QX_UF_RATING_DATA_EX rating;
  std::memset(&rating, 0x5A, sizeof rating);
  rating.pszRealIP = rating.szRealIP;
  rating.u32ResultCode = 0x40000000;
  return rating;
}

void fuzzMarzelLookup(qxuf_fuzz::Input& in) {
  const uint32_t options = in.u32();
  const uint32_t room = in.u16() % 3000;
  const std::string url = in.rest();
  MarzelDBHandle* h = lookupStore();
  std::unique_ptr<char[]> text = qxuf_fuzz::exactBuffer(url.size());
  std::memcpy(text.get(), url.data(), url.size());
  std::unique_ptr<char[]> detail = qxuf_fuzz::exactBuffer(room);
  std::memset(detail.get(), 'D', room);
  const QX_UF_RATING_DATA_EX before = filledRating();
  QX_UF_RATING_DATA_EX rating = before;
  QX_UF_CASCADE_TTL cascade;
  std::memset(&cascade, 0x33, sizeof cascade);
  const QX_UF_CASCADE_TTL cascadeBefore = cascade;
  const int32_t result = qx_uf_lookupMarzel(h, text.get(), int32_t(url.size()), &rating, &cascade, options,
                                            room == 0 ? nullptr : detail.get(), room);
  // 0 is the lookup's own failure, as for a normalized URL without a '/'.
  FUZZ_CHECK(result == 1 || result == -411 || result == -11 || result == -300 || result == -308 || result == -311 ||
                 result == 0,
             "lookup " + std::to_string(result));
  if (result != 1) {
    FUZZ_CHECK(std::memcmp(&rating, &before, sizeof rating) == 0 &&
                   std::memcmp(&cascade, &cascadeBefore, sizeof cascade) == 0,
               "a miss changed the records");
    for (uint32_t i = 0; i < room; ++i) FUZZ_CHECK(detail[i] == 'D', "a miss wrote the detail");
  }
  if (url.size() > QX_UF_MARZEL_URL_MAX) {
    FUZZ_CHECK(result == -11, "a URL over 2317 bytes: " + std::to_string(result));
    return;
  }
  NormalizedUrlParts parts;
  const int32_t normalized = qx_uf_marzelNormalize(url.data(), url.size(), options, &parts);
  if (normalized != 1) {
    FUZZ_CHECK(result == normalized, "normalization gave " + std::to_string(normalized));
    return;
  }
  const std::string key(parts.szNormalizedURL, parts.ui64NormalizedURLLen);
  if (storedRecord(key) != nullptr) FUZZ_CHECK(result == 1, "a stored key missed: '" + key + "'");
  if (result != 1) return;
  if (room == 0 || std::memchr(detail.get(), 0, room) == nullptr) {
    for (uint32_t i = 0; i < room; ++i) FUZZ_CHECK(detail[i] == 'D', "a detail too long for its room was written");
    return;
  }
  const std::string matched(detail.get());
  const StoredRecord* record = storedRecord(matched);
  FUZZ_CHECK(record != nullptr, "the hit names no stored key: '" + qxuf_fuzz::escaped(matched.data(), matched.size()) + "'");
  FUZZ_CHECK(matched.size() + 1 < room, "the detail fills its room");
  if (storedRecord(key) != nullptr) FUZZ_CHECK(matched == key, "a stored URL matched another key");
  checkHit(*record, before, rating, cascade);
}

// ---- the new-domain lookup ----

MarzelDBHandle* newDomainStore() {
  static MarzelDBHandle* h = [] {
    MarzelDBHandle* made = qxuf_fuzz::scratchMarzelHandle("newdomain_store");
    FUZZ_CHECK(_updateVersionToMarzelDB(made, 1) == 1 && _updateTypeToMarzelDB(made, 2) == 1, "version");
    return made;
  }();
  return h;
}

void fuzzNewDomain(qxuf_fuzz::Input& in) {
  const uint32_t options = in.u32();
  const std::string url = in.rest();
  if (url.empty()) return;
  std::unique_ptr<char[]> text = qxuf_fuzz::exactBuffer(url.size());
  std::memcpy(text.get(), url.data(), url.size());
  const int32_t result = _unknownHostLookupNewDomain(newDomainStore(), text.get(), int32_t(url.size()), options);
  FUZZ_CHECK(result == 1 || result == -411 || result == -300 || result == -308 || result == -311 || result == -303 ||
                 result == 0 || result == -11,
             "new-domain lookup " + std::to_string(result));
  NormalizedUrlParts parts;
  if (url.size() > QX_UF_MARZEL_URL_MAX || qx_uf_marzelNormalize(url.data(), url.size(), options, &parts) != 1) return;
  const std::string host(parts.pszHost != nullptr ? parts.pszHost : "", parts.pszHost != nullptr ? parts.ui64HostLen : 0);
  const bool refused = !domainNameModel(host.substr(0, 256)) || (!host.empty() && ipTextModel(host));
  FUZZ_CHECK((result == -303) == refused, "host '" + qxuf_fuzz::escaped(host.data(), host.size()) + "' gave " +
                                               std::to_string(result));
}

}  // namespace

QXUF_FUZZ_TARGET(data, size) {
  qxuf_fuzz::Input in(data, size);
  switch (in.u8() % 3) {
    case 0:
      fuzzHelpers(in.rest());
      break;
    case 1:
      fuzzMarzelLookup(in);
      break;
    default:
      fuzzNewDomain(in);
  }
}
