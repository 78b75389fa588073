// Mutated answers from the scripted peer: each request gets a damaged copy
// of a good answer (bytes changed, cut, counts and pointers bent), then the
// good answer. Every lookup must end with a documented code, and every
// answer and cache slot must keep its invariants (counts, lengths, texts
// terminated); the sanitizer build runs the same.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "dns_test_peer.h"
#include "dns_wire.h"
#include "qxufres/qxuf_resolver.h"
#include "resolver_fixture.h"

namespace {

using dns_wire::pointer;
using dns_wire::record;

// A good answer with several kinds of records, compressed names included.
std::string goodAnswer(const dns_wire::Query& query) {
  std::vector<std::string> records;
  const std::string target = std::string("\x03" "end", 4) + pointer();
  records.push_back(record(pointer(), 5, 40, target));
  if (query.qtype == 1 || query.qtype == 255) records.push_back(record(pointer(), 1, 50, dns_wire::ipv4("192.0.2.8")));
  if (query.qtype == 28 || query.qtype == 255) {
    records.push_back(record(pointer(), 28, 60, dns_wire::ipv6("2001:db8::8")));
  }
  if (query.qtype == 16) records.push_back(record(pointer(), 16, 70, dns_wire::txt("k=v") + dns_wire::txt("w")));
  return dns_wire::reply(query, records);
}

// Damages `packet` in one of several ways chosen by `random`.
std::string mutate(std::string packet, std::mt19937& random) {
  auto pick = [&](size_t bound) { return bound == 0 ? size_t(0) : size_t(random() % bound); };
  switch (random() % 6) {
    case 0:  // a few bytes changed anywhere past the ID
      for (int i = 0, n = 1 + int(random() % 4); i < n; ++i) packet[2 + pick(packet.size() - 2)] = char(random());
      break;
    case 1:  // cut short
      packet.resize(pick(packet.size()));
      break;
    case 2:  // the answer count bent
      packet[6] = char(random() % 3);
      packet[7] = char(random());
      break;
    case 3: {  // a compression pointer anywhere
      const size_t at = 12 + pick(packet.size() - 12);
      packet[at] = char(0xC0 | (random() & 0x3F));
      if (at + 1 < packet.size()) packet[at + 1] = char(random());
      break;
    }
    case 4:  // a length byte changed
      packet[12 + pick(packet.size() - 12)] = char(random() % 80);
      break;
    default:  // bytes appended or an RDLENGTH bent at the end
      if (random() % 2) {
        packet += std::string(1 + pick(40), char(random()));
      } else if (packet.size() > 6) {
        packet[packet.size() - 5 - pick(4)] = char(random());
      }
  }
  return packet;
}

// Returns "" when `answer` keeps its invariants, else what broke.
std::string brokenAnswer(const QX_UF_RES_QUERY_DATA& answer) {
  if (answer.u16Count > QX_UF_RES_MAX_RECORDS) return "count " + std::to_string(answer.u16Count);
  for (uint32_t i = 0; i < answer.u16Count; ++i) {
    const QX_UF_RES_RECORD& record = answer.records[i];
    if (std::memchr(record.szName, 0, QX_UF_RES_TEXT_SIZE) == nullptr) return "owner name not terminated";
    if (std::strlen(record.szName) > QX_UF_RES_NAME_TEXT_MAX) return "owner name too long";
    switch (record.u32Type) {
      case QX_UF_RES_TYPE_A:
        if (record.u16RDLength != 4) return "A of " + std::to_string(record.u16RDLength);
        break;
      case QX_UF_RES_TYPE_AAAA:
        if (record.u16RDLength != 16) return "AAAA of " + std::to_string(record.u16RDLength);
        break;
      case QX_UF_RES_TYPE_CNAME:
      case QX_UF_RES_TYPE_NS:
        if (std::memchr(record.rdata, 0, QX_UF_RES_TEXT_SIZE) == nullptr) return "target not terminated";
        break;
      default:
        if (record.u16RDLength > QX_UF_RES_TEXT_SIZE) return "data of " + std::to_string(record.u16RDLength);
    }
  }
  return "";
}

TEST(ResolverRobustness, MutatedAnswersEndCleanly) {
  std::mt19937 random(20240527);
  std::mutex mutex;
  DnsTestPeer peer([&](const std::string& raw) {
    const dns_wire::Query query = dns_wire::parseQuery(raw);
    const std::string good = goodAnswer(query);
    std::lock_guard<std::mutex> lock(mutex);
    return std::vector<DnsTestPeer::Reply>{{mutate(good, random)}, {good}};
  });
  ASSERT_TRUE(peer.ok()) << peer.failure();
  resolver_test::TestResolvConf conf({peer.address()});
  resolver_test::TestClock clock;
  resolver_test::Resolver resolver;
  ASSERT_EQ(resolver.setTimeout(2), 1);
  const std::set<int32_t> documented = {1, -727, -761, -762, -763, -764, -765};
  const uint32_t types[] = {1, 1, 28, 1000, 16, 255};
  int succeeded = 0;
  int refused = 0;
  for (int i = 0; i < 600; ++i) {
    clock.advance(7);  // entries expire now and then, so stores and stale copies mix
    const uint32_t type = types[i % 6];
    const std::string name = "m" + std::to_string(i % 23) + ".test";
    const resolver_test::Lookup got = resolver_test::lookup(resolver.get(), name, type);
    ASSERT_TRUE(documented.count(got.code)) << "lookup " << i << " gave " << got.code;
    succeeded += got.code == 1;
    refused += got.code == -765;
    for (const QX_UF_RES_CACHE_SLOT& slot : resolver->cache) {
      if (!slot.bInUse) continue;
      ASSERT_EQ(brokenAnswer(slot.answer), "") << "slot " << slot.szName;
      ASSERT_LE(slot.u32NameLength, QX_UF_RES_CACHE_NAME_MAX);
      ASSERT_EQ(std::strlen(slot.szName), slot.u32NameLength);
      ASSERT_GE(slot.i64ExpiryTime, slot.i64SavedTime);
    }
  }
  // Both outcomes are common, so the mutations reach the parser and pass it.
  EXPECT_GT(succeeded, 100);
  EXPECT_GT(refused, 20);
}

TEST(ResolverRobustness, AnswersKeepTheirInvariants) {
  // Lookups that never meet the cache: the answer as the query left it.
  std::mt19937 random(7);
  std::mutex mutex;
  DnsTestPeer peer([&](const std::string& raw) {
    const dns_wire::Query query = dns_wire::parseQuery(raw);
    std::lock_guard<std::mutex> lock(mutex);
    return std::vector<DnsTestPeer::Reply>{{mutate(goodAnswer(query), random)}, {goodAnswer(query)}};
  });
  ASSERT_TRUE(peer.ok()) << peer.failure();
  resolver_test::TestResolvConf conf({peer.address()});
  resolver_test::Resolver resolver;
  for (int i = 0; i < 300; ++i) {
    auto answer = std::make_unique<QX_UF_RES_QUERY_DATA>();
    const std::string name = "n" + std::to_string(i) + ".test";  // never cached before
    const int32_t code = qx_uf_queryResloverEx(resolver.get(), name.data(), uint32_t(name.size()),
                                               i % 2 ? 16 : 1000, 0, 0, answer.get(), nullptr);
    ASSERT_TRUE(code == 1 || (code <= -761 && code >= -765) || code == -727) << code;
    ASSERT_EQ(brokenAnswer(*answer), "") << i << " gave " << code;
  }
}

}  // namespace
