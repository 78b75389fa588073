// The own resolver against a scripted DNS peer on its own 127.0.0.x:53:
// RCODEs, answers that must be ignored (wrong sender, ID, QR, question)
// while the query waits on, malformed answers, the time-out, the ANY-mode
// flip, CNAME follow-ups, held-back answers collected by a session, names
// that cannot be sent, and stale answers.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "dns_test_peer.h"
#include "dns_wait_record.h"
#include "dns_wire.h"
#include "qxufres/qxuf_addrinfo.h"
#include "qxufres/qxuf_resolver.h"
#include "resolver_fixture.h"
#include "support/fake_name_service.h"
#include "support/log_capture.h"

namespace {

using dns_wire::pointer;
using dns_wire::record;
using resolver_test::lookup;
using resolver_test::Lookup;
using resolver_test::Resolver;
using resolver_test::TestClock;
using resolver_test::TestResolvConf;
using Reply = DnsTestPeer::Reply;

// The owner is a pointer to the name in the question, so the record belongs to whatever name was
// asked. The default TTL of 60 is what the cache tests reckon with.
std::string aRecord(const std::string& address, uint32_t ttl = 60) {
  return record(pointer(), 1, ttl, dns_wire::ipv4(address));
}

// Type 28 is AAAA; the owner is the question's name, as in aRecord.
std::string aaaaRecord(const std::string& address, uint32_t ttl = 60) {
  return record(pointer(), 28, ttl, dns_wire::ipv6(address));
}

// The usual answer: an A record for A questions, AAAA for AAAA, both for ANY.
std::string usualReply(const dns_wire::Query& query) {
  // A question of any other type, such as TXT, gets a well-formed reply without records.
  std::vector<std::string> records;
  if (query.qtype == 1 || query.qtype == 255) records.push_back(aRecord("192.0.2.1"));
  if (query.qtype == 28 || query.qtype == 255) records.push_back(aaaaRecord("2001:db8::1"));
  return dns_wire::reply(query, records);
}

// A peer whose answers the test changes while it runs.
class PeerResolver : public ::testing::Test {
 protected:
  using Script = std::function<std::vector<Reply>(const dns_wire::Query& query, const std::string& raw)>;

  // The order matters: the peer's address goes into the file, and the file must be in force before
  // the handle is made. The name server check proves that the handle will ask this peer and no
  // other machine.
  void SetUp() override {
    ASSERT_TRUE(peer.ok()) << peer.failure();
    conf = std::make_unique<TestResolvConf>(std::vector<std::string>{peer.address()});
    resolver = std::make_unique<Resolver>();
    ASSERT_EQ(resolver->nameServer(), peer.address());
    ASSERT_EQ(resolver->setTimeout(2), 1);
  }
  // The handle goes before the configuration it was made from. The peer is a member and outlives
  // both.
  void TearDown() override {
    resolver.reset();
    conf.reset();
  }
  // Takes the lock the peer's handler takes, so a request sees either the old script or the new
  // one. A script that captures a test's locals by reference must not be asked any more once they
  // are gone.
  void play(Script next) {
    std::lock_guard<std::mutex> lock(mutex);
    script = std::move(next);
  }
  // Parses the requests in the order the peer holds them, so an index here matches the same index
  // in peer.requests(). Requests sent again are included.
  std::vector<dns_wire::Query> questions() {
    std::vector<dns_wire::Query> out;
    for (const std::string& raw : peer.requests()) out.push_back(dns_wire::parseQuery(raw));
    return out;
  }

  // The mutex and the script are declared before the peer, whose handler uses both. They are thus
  // built before it and destroyed after it.
  std::mutex mutex;
  Script script = [](const dns_wire::Query& query, const std::string&) {
    return std::vector<Reply>{{usualReply(query)}};
  };
  DnsTestPeer peer{[this](const std::string& raw) {
    // The script is copied under the lock and run outside it, so play() can replace it while an
    // answer is being built without pulling it from under the running call.
    Script current;
    {
      std::lock_guard<std::mutex> lock(mutex);
      current = script;
    }
    return current(dns_wire::parseQuery(raw), raw);
  }};
  std::unique_ptr<TestResolvConf> conf;
  std::unique_ptr<Resolver> resolver;
};

// Checks how the RCODE of a reply becomes a return code and a log line. RCODEs 4 and 9 have no
// code of their own here and share -761.
TEST_F(PeerResolver, RcodeTable) {
  struct Case {
    uint8_t rcode;
    int32_t expected;
    const char* message;
  } cases[] = {
      {1, -765, "Fail to get result from remote DNS! The format of DNS packet is misformat!"},
      {2, -762, "Fail to get result from remote DNS! Server fail!"},
      {3, -763, "Fail to get result from remote DNS! The domain name does not exist!"},
      {5, -764, "Fail to get result from remote DNS! The domain refuses this query!"},
      {4, -761, "Fail to get result from remote DNS! Unexpect error!"},
      {9, -761, "Fail to get result from remote DNS! Unexpect error!"},
  };
  int n = 0;
  for (const Case& c : cases) {
    play([&](const dns_wire::Query& query, const std::string&) {
      // Each reply carries a usable A record as well, so the test also shows that the RCODE
      // outweighs the records.
      return std::vector<Reply>{{dns_wire::reply(query, {aRecord("192.0.2.9")}, c.rcode)}};
    });
    LogCapture log;
    // A new name for each case, rcode0.test, rcode1.test and so on, keeps the cache out of the
    // result.
    const Lookup got = lookup(resolver->get(), "rcode" + std::to_string(n++) + ".test", 1);
    EXPECT_EQ(got.code, c.expected) << int(c.rcode);
    EXPECT_TRUE(log.has(c.message)) << int(c.rcode);
  }
}

TEST_F(PeerResolver, AnswersThatAreNoReplyAreIgnoredAndTheQueryWaitsOn) {
  // Each bad datagram carries 6.6.6.6 and comes before the good reply.
  auto spoof = [](const dns_wire::Query& query, uint8_t rcode = 0) {
    return dns_wire::reply(query, {aRecord("6.6.6.6")}, rcode);
  };
  // The ID is the first two bytes of the message. The explicit length of 2 matters because an ID
  // may contain a zero byte, which would end a C string early.
  auto withId = [](std::string packet, const char* id) { return packet.replace(0, 2, id, 2); };
  struct Case {
    const char* what;
    std::function<Reply(const dns_wire::Query&)> bad;
  } cases[] = {
      {"from another port", [&](const dns_wire::Query& q) { return Reply{spoof(q), DnsTestPeer::kOtherPort}; }},
      {"from another address", [&](const dns_wire::Query& q) { return Reply{spoof(q), DnsTestPeer::kOtherAddress}; }},
      {"another ID", [&](const dns_wire::Query& q) {
         // Flipping one bit guarantees a different ID whatever the query drew: 12 34 becomes 13
         // 34.
         std::string id = q.id;
         id[0] = char(id[0] ^ 0x01);
         return Reply{withId(spoof(q), id.c_str())};
       }},
      {"another ID with RCODE 3", [&](const dns_wire::Query& q) {
         // This time a bit of the second ID byte differs, so both bytes have to be compared. The
         // RCODE would end the lookup with -763 if it were looked at before the ID.
         std::string id = q.id;
         id[1] = char(id[1] ^ 0x80);
         return Reply{withId(spoof(q, 3), id.c_str())};
       }},
      {"RCODE 2 from another port", [&](const dns_wire::Query& q) { return Reply{spoof(q, 2), DnsTestPeer::kOtherPort}; }},
      {"QR clear", [&](const dns_wire::Query& q) { return Reply{dns_wire::reply(q, {aRecord("6.6.6.6")}, 0, 0x0580)}; }},
      {"another name", [&](const dns_wire::Query& q) {
         // The question is rebuilt with the same type 1 and class 1, so the name is the one thing
         // in it that differs.
         dns_wire::Query other = q;
         other.question = dns_wire::name("evil.test") + dns_wire::be16(1) + dns_wire::be16(1);
         return Reply{dns_wire::reply(other, {aRecord("6.6.6.6")})};
       }},
      {"another type", [&](const dns_wire::Query& q) {
         dns_wire::Query other = q;
         // A question ends with two bytes of type and two of class, so size - 3 is the low byte of
         // the type: 00 01 becomes 00 1c, which is AAAA.
         other.question[other.question.size() - 3] = 28;
         return Reply{dns_wire::reply(other, {aRecord("6.6.6.6")})};
       }},
      {"another class", [&](const dns_wire::Query& q) {
         dns_wire::Query other = q;
         // The last byte is the low byte of the class: 00 01 becomes 00 03.
         other.question[other.question.size() - 1] = 3;
         return Reply{dns_wire::reply(other, {aRecord("6.6.6.6")})};
       }},
      {"no question", [&](const dns_wire::Query& q) {
         std::string packet = spoof(q);
         // Bytes 4 and 5 hold the question count. They are set to 0, the remaining six header
         // bytes are kept, and the record follows the header directly, with the question left out.
         return Reply{packet.substr(0, 4) + dns_wire::be16(0) + packet.substr(6, 6) + aRecord("6.6.6.6")};
       }},
      {"shorter than a header", [&](const dns_wire::Query& q) { return Reply{q.id + std::string(5, '\x80')}; }},
  };
  int n = 0;
  for (const Case& c : cases) {
    play([&](const dns_wire::Query& query, const std::string&) {
      // The bad datagram and the good one answer the same request, so the good one is found only
      // if the query goes on reading after it dropped the first.
      return std::vector<Reply>{c.bad(query), {usualReply(query)}};
    });
    // A fresh name makes each case reach the peer; an answer from the cache would skip the
    // datagrams under test and upset the count at the end.
    const Lookup got = lookup(resolver->get(), "spoof" + std::to_string(n++) + ".test", 1);
    EXPECT_EQ(got.code, 1) << c.what;
    EXPECT_EQ(got.records, std::vector<std::string>{"A 192.0.2.1"}) << c.what;
  }
  // Eleven cases, eleven requests: dropping a datagram leads back to waiting and not to a new
  // send.
  EXPECT_EQ(peer.requests().size(), std::size(cases)) << "no bad datagram made the query send again";
}

// These replies match the query in ID, sender and question, so they get as far as the record
// parser. The parser has to refuse the whole answer instead of reading past the packet or
// following a pointer for ever.
TEST_F(PeerResolver, MalformedAnswersAreRefused) {
  // Offset of the first answer record: 12 header bytes, 11 for the encoded name and 4 for type and
  // class make 27. The names bad0.test to bad4.test are equally long, so it holds for each case.
  // The forward pointer at 27 aims at 29, just behind itself; the looping one leads from behind a
  // one-letter label back to that label at 27.
  const size_t answerStart = 12 + dns_wire::name("bad0.test").size() + 4;
  struct Case {
    const char* what;
    // The raw bytes of the answer section. A record with a pointer as owner has 12 bytes before
    // its data, so the one cut to 13 bytes keeps a single byte of its four-byte address.
    std::string records;
    // The number of records the header claims, which need not match what the bytes hold: one case
    // announces 2 and delivers 1.
    uint16_t count;
  } cases[] = {
      {"forward pointer", record(pointer(uint16_t(answerStart + 2)), 1, 60, "1234"), 1},
      {"looping pointer", std::string("\x01x", 2) + pointer(uint16_t(answerStart)) + dns_wire::be16(1) +
                              dns_wire::be16(1) + dns_wire::be32(1) + dns_wire::be16(4) + "1234", 1},
      {"truncated record", aRecord("192.0.2.1").substr(0, 13), 1},
      {"count past the packet", aRecord("192.0.2.1"), 2},
      {"A data of 5 bytes", record(pointer(), 1, 60, "12345"), 1},
  };
  int n = 0;
  for (const Case& c : cases) {
    play([&](const dns_wire::Query& query, const std::string&) {
      std::string packet = dns_wire::reply(query, {}) + c.records;
      // The reply was built without records, so its answer count is 0 and has to be patched. Bytes
      // 6 and 7 hold the count, high byte first, and the small counts used here fit the low byte.
      packet[7] = char(c.count);
      return std::vector<Reply>{{packet}};
    });
    LogCapture log;
    const Lookup got = lookup(resolver->get(), "bad" + std::to_string(n++) + ".test", 1);
    // A broken message gives the same code as RCODE 1, the server's own report of a format error;
    // the log line tells the two apart.
    EXPECT_EQ(got.code, -765) << c.what;
    EXPECT_TRUE(got.records.empty()) << c.what;
    EXPECT_TRUE(log.has("Fail to parseResponse")) << c.what;
  }
}

// Without a reply the lookup sends its request again after each short wait and ends with -727 once
// the second is spent. The re-send line reports whole seconds, hence 0 for the early attempts.
TEST_F(PeerResolver, NoAnswerTimesOutAfterItsWaits) {
  ASSERT_EQ(resolver->setTimeout(1), 1);
  play([](const dns_wire::Query&, const std::string&) { return std::vector<Reply>{}; });
  LogCapture log;
  const Lookup got = lookup(resolver->get(), "silent.test", 1);
  EXPECT_EQ(got.code, -727);
  EXPECT_TRUE(log.has("Fail to recv response from remote DNS due to timeout!"));
  EXPECT_TRUE(log.has("DNS resolver spent 0 sec, timeout 1 sec, re-send DNS packet"));
  const std::vector<std::string> sent = peer.requests();
  // Four short waits of 100 ms, then a long one: up to five sends, each the
  // same message with the same ID.
  EXPECT_GE(sent.size(), 2u);
  EXPECT_LE(sent.size(), 5u);
  // Whole messages are compared, ID included, so a late reply to an earlier send still matches the
  // pending request.
  for (const std::string& again : sent) EXPECT_EQ(again, sent.front());
}

// Looks at the length of each wait instead of the time the lookup took, so the result does not
// depend on how busy the machine is.
TEST_F(PeerResolver, NoWaitOfALookupPassesItsTimeBudget) {
  ASSERT_EQ(resolver->setTimeout(1), 1);
  play([](const dns_wire::Query&, const std::string&) { return std::vector<Reply>{}; });
  WaitRecord record;
  EXPECT_EQ(lookup(resolver->get(), "slow.test", 1).code, -727);
  int64_t receiving = 0;
  size_t receives = 0;
  for (const WaitRecord::Wait& wait : record.waits()) {
    // The time left can already be negative when a wait is recorded. It then counts as 0, and
    // nothing but a wait of 0 ms passes.
    EXPECT_LE(wait.waitMs, std::max<int64_t>(wait.leftMs, 0)) << (wait.send ? "send" : "receive");
    if (wait.send) {
      EXPECT_GT(wait.leftMs, 0) << "a request went out after the time was spent";
    }
    if (!wait.send) receiving += wait.waitMs;
    // Adds 1 for a receive and 0 for a send.
    receives += !wait.send;
  }
  // Each attempt sends once and waits once; no answer ends a wait early, so
  // the waits together stay within the second.
  EXPECT_EQ(record.sends(), peer.requests().size());
  // One receive for each send: a wait that runs out leads to the next attempt or to the end of the
  // lookup, never to a second wait on the same send.
  EXPECT_EQ(receives, record.sends());
  EXPECT_GE(receives, 2u);
  EXPECT_LE(receives, 5u);
  EXPECT_LE(receiving, 1000);
}

TEST_F(PeerResolver, CnameFollowUpsShareTheTimeBudget) {
  // An ever-new chain, answered at once, but every send takes 150 ms: the
  // second runs out before the link limit, and no follow-up goes out after it.
  ASSERT_EQ(resolver->setTimeout(1), 1);
  play([](const dns_wire::Query& query, const std::string&) {
    // stoi stops at the dot, so "w0.test" without its first letter gives 0 and the next name is
    // w1.test. No name comes twice, which keeps the loop check out of this test.
    const std::string next = "w" + std::to_string(std::stoi(query.qname.substr(1)) + 1) + ".test";
    return std::vector<Reply>{{dns_wire::reply(query, {record(pointer(), 5, 60, dns_wire::name(next))})}};
  });
  // At 150 ms a send, six sends take 900 ms and a seventh passes the second. The nine names that
  // the link limit allows would need 1350 ms, so the time has to run out first.
  WaitRecord record(150);
  LogCapture log;
  // The code of a time-out and not the -761 of a chain that is too long. Had each follow-up
  // started a second of its own, the chain would have run into the link limit.
  EXPECT_EQ(lookup(resolver->get(), "w0.test", 1).code, -727);
  EXPECT_TRUE(log.has("Stop to recv response from remote DNS due to timeout!"));
  for (const WaitRecord::Wait& wait : record.waits()) {
    EXPECT_LE(wait.waitMs, std::max<int64_t>(wait.leftMs, 0)) << (wait.send ? "send" : "receive");
    if (wait.send) {
      EXPECT_GT(wait.leftMs, 0) << "a request went out after the time was spent";
    }
  }
  // The lookup may return before the peer has taken in its last request, so the peer's list is
  // read once all sends have arrived.
  ASSERT_TRUE(peer.waitForRequests(record.sends()));
  // A set, so a request sent again does not count as another link of the chain.
  std::set<std::string> asked;
  for (const dns_wire::Query& query : questions()) asked.insert(query.qname);
  // At least one follow-up must have gone out, or the test would say nothing about a shared
  // budget.
  EXPECT_GE(asked.size(), 2u);
  EXPECT_LT(asked.size(), 9u) << "the time budget, not the link limit, ended the chain";
  EXPECT_EQ(peer.requests().size(), record.sends());
}

// Type 1000 asks for both address families: as an A and an AAAA request normally, or as one ANY
// request (type 255) while bAnyMode is set. A failed lookup of that type switches to the other
// way, and the test walks through both switches.
TEST_F(PeerResolver, AnyModeFlipsAfterEachFailedUnspecifiedLookup) {
  // Returns the types asked since request number `from`. They are sorted because the two requests
  // of a pair are compared as a set, whatever order the peer holds them in.
  auto types = [&](size_t from) {
    std::vector<uint16_t> out;
    const auto all = questions();
    for (size_t i = from; i < all.size(); ++i) out.push_back(all[i].qtype);
    std::sort(out.begin(), out.end());
    return out;
  };
  // RCODE 2 makes the lookup fail at once, without waiting for a time-out.
  auto fail = [](const dns_wire::Query& query, const std::string&) {
    return std::vector<Reply>{{dns_wire::reply(query, {}, 2)}};
  };
  play(fail);
  EXPECT_EQ(lookup(resolver->get(), "any1.test", 1000).code, -762);
  // The first failure ends the lookup; the AAAA request may still be on its way.
  ASSERT_TRUE(peer.waitForRequests(2));
  EXPECT_EQ(types(0), (std::vector<uint16_t>{1, 28}));
  EXPECT_EQ(resolver->get()->bAnyMode, 1);
  play([](const dns_wire::Query& query, const std::string&) { return std::vector<Reply>{{usualReply(query)}}; });
  size_t seen = peer.requests().size();
  // One ANY reply brings both records. The success leaves the mode as it is, which the next lookup
  // shows by sending type 255 again.
  Lookup got = lookup(resolver->get(), "any2.test", 1000);
  EXPECT_EQ(got.code, 1);
  EXPECT_EQ(got.records, (std::vector<std::string>{"A 192.0.2.1", "AAAA 2001:db8::1"}));
  EXPECT_EQ(types(seen), (std::vector<uint16_t>{255}));
  play(fail);
  seen = peer.requests().size();
  // The second failure, now in ANY mode, switches back to the pair of requests.
  EXPECT_EQ(lookup(resolver->get(), "any3.test", 1000).code, -762);
  EXPECT_EQ(types(seen), (std::vector<uint16_t>{255}));
  EXPECT_EQ(resolver->get()->bAnyMode, 0);
  // Other types leave the mode alone.
  EXPECT_EQ(lookup(resolver->get(), "any4.test", 1).code, -762);
  EXPECT_EQ(resolver->get()->bAnyMode, 0);
  play([](const dns_wire::Query& query, const std::string&) { return std::vector<Reply>{{usualReply(query)}}; });
  seen = peer.requests().size();
  // The closing check goes by what is sent and not just by the field: the lookup is a pair of
  // requests again.
  EXPECT_EQ(lookup(resolver->get(), "any5.test", 1000).code, 1);
  EXPECT_EQ(types(seen), (std::vector<uint16_t>{1, 28}));
}

// One failed half fails the whole lookup: the A answer is already in when the AAAA request gets
// RCODE 3, and still the caller sees -763 and not the address.
TEST_F(PeerResolver, RcodeThreeOnTheAaaaRequestAfterTheAAnswer) {
  play([](const dns_wire::Query& query, const std::string&) {
    if (query.qtype == 28) return std::vector<Reply>{{dns_wire::reply(query, {}, 3)}};
    return std::vector<Reply>{{usualReply(query)}};
  });
  const Lookup got = lookup(resolver->get(), "half.test", 1000);
  EXPECT_EQ(got.code, -763);
  ASSERT_EQ(peer.requests().size(), 2u);
  EXPECT_EQ(questions()[0].qtype, 1) << "the A request is answered first";
}

// The reply holds a CNAME but no address for its target, so the resolver has to ask for the target
// itself.
TEST_F(PeerResolver, CnameToANameOutsideTheAnswerIsFollowed) {
  play([](const dns_wire::Query& query, const std::string&) {
    if (query.qname == "alias.test") {
      return std::vector<Reply>{{dns_wire::reply(query, {record(pointer(), 5, 60, dns_wire::name("target.test"))})}};
    }
    return std::vector<Reply>{{dns_wire::reply(query, {aRecord("192.0.2.77")})}};
  });
  const Lookup got = lookup(resolver->get(), "alias.test", 1);
  EXPECT_EQ(got.code, 1);
  // The result is the answer to the last question; the CNAME record that led there is not part of
  // it.
  EXPECT_EQ(got.records, std::vector<std::string>{"A 192.0.2.77"});
  const auto asked = questions();
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_EQ(asked[1].qname, "target.test");
  // The follow-up keeps the type the caller asked for.
  EXPECT_EQ(asked[1].qtype, 1);
  // A follow-up is a new request with an ID of its own, so a late copy of the first reply cannot
  // pass for its answer.
  EXPECT_NE(asked[0].id, asked[1].id);
}

// Two rules end a chain: a target that is already on it, and more than 8 links. Both give -761,
// and the log line tells which one applied. The cases cover chains spread over several answers and
// chains within one.
TEST_F(PeerResolver, CnameChainsEndAfterAFewQueries) {
  auto cname = [](const std::string& owner, const std::string& target) {
    return record(dns_wire::name(owner), 5, 60, dns_wire::name(target));
  };
  // An ever-new chain: each answer leads one link (or two) further.
  auto endless = [&](const std::string& prefix, int step) {
    // Maps each name to the records the peer returns for it. With a step of 1, h0.test gets h0 ->
    // h1; with a step of 2, g0.test gets g0 -> g1 and g1 -> g2.
    std::map<std::string, std::vector<std::string>> answers;
    // Forty names reach far beyond the limit, so the chain never ends because the script has run
    // out of links.
    for (int i = 0; i < 40; ++i) {
      std::vector<std::string>& records = answers[prefix + std::to_string(i) + ".test"];
      for (int k = i; k < i + step; ++k) {
        records.push_back(cname(prefix + std::to_string(k) + ".test", prefix + std::to_string(k + 1) + ".test"));
      }
    }
    return answers;
  };
  // The longest chain still accepted: k0 to k8 are joined by eight links, and k8 gets an address
  // in place of its ninth link.
  std::map<std::string, std::vector<std::string>> eightLinks = endless("k", 1);
  const char* kLoop = "leads back to a name on it";
  const char* kTooLong = "is longer than 8 links";
  eightLinks["k8.test"] = {record(dns_wire::name("k8.test"), 1, 60, dns_wire::ipv4("192.0.2.8"))};
  struct Case {
    const char* what;
    std::string name;
    uint32_t type;
    std::map<std::string, std::vector<std::string>> answers;
    int32_t code;
    // At one link an answer, h0 to h8 are asked, nine names, and the ninth answer brings the link
    // too many. With both request types that makes 18. At two links an answer g0, g2, g4, g6 and
    // g8 are asked, which makes 5. The loop that returns to X.test after x.test stops at 3, so
    // names are compared without regard to case.
    size_t questions;  // distinct name and type pairs asked
    const char* why;   // how the log line ends
  } cases[] = {
      {"a loop over two answers", "a.test", 1, {{"a.test", {cname("a.test", "b.test")}}, {"b.test", {cname("b.test", "a.test")}}},
       -761, 2, kLoop},
      {"a loop over three answers", "x.test", 28,
       {{"x.test", {cname("x.test", "y.test")}}, {"y.test", {cname("y.test", "z.test")}}, {"z.test", {cname("z.test", "X.test")}}},
       -761, 3, kLoop},
      {"a loop inside one answer", "l.test", 1, {{"l.test", {cname("l.test", "m.test"), cname("m.test", "l.test")}}}, -761, 1, kLoop},
      {"a CNAME to itself", "s.test", 1, {{"s.test", {cname("s.test", "s.test")}}}, -761, 1, kLoop},
      {"an ever-new chain", "h0.test", 1, endless("h", 1), -761, 9, kTooLong},
      {"an ever-new chain, both requests", "j0.test", 1000, endless("j", 1), -761, 18, kTooLong},
      {"an ever-new chain, two links an answer", "g0.test", 1, endless("g", 2), -761, 5, kTooLong},
      {"eight links", "k0.test", 1, eightLinks, 1, 9, nullptr},
  };
  for (const Case& c : cases) {
    play([&](const dns_wire::Query& query, const std::string&) {
      const auto found = c.answers.find(query.qname);
      // A name the case does not know gets a reply without records.
      return std::vector<Reply>{{dns_wire::reply(query, found == c.answers.end() ? std::vector<std::string>{} : found->second)}};
    });
    // The peer keeps the requests of all cases, so each case counts from here.
    const size_t before = peer.requests().size();
    LogCapture log;
    WaitRecord record;
    const Lookup got = lookup(resolver->get(), c.name, c.type);
    EXPECT_EQ(got.code, c.code) << c.what;
    // The end of one chain ends the lookup while the other's last request may still be on its way.
    ASSERT_TRUE(peer.waitForRequests(before + record.sends())) << c.what;
    const auto asked = questions();
    // Name and type together make a question, so the A and AAAA requests for one name count as
    // two.
    std::set<std::pair<std::string, uint16_t>> distinct;
    for (size_t i = before; i < asked.size(); ++i) distinct.insert({asked[i].qname, asked[i].qtype});
    EXPECT_EQ(distinct.size(), c.questions) << c.what;
    // Each question once; a lost datagram may be sent again.
    EXPECT_EQ(asked.size() - before, record.sends()) << c.what;
    // Allows one repeat for each question, while a chain followed past its limit would already
    // have failed the exact count above.
    EXPECT_LE(asked.size() - before, 2 * c.questions) << c.what;
    if (c.code == 1) {
      EXPECT_EQ(got.records, std::vector<std::string>{"A 192.0.2.8"});
    } else {
      EXPECT_TRUE(log.has("CNAME chain of '" + c.name + "' " + c.why + ", stop following it")) << c.what;
    }
  }
}

TEST_F(PeerResolver, AChainAnsweredWithItsAddressIsNotAskedAgain) {
  // The A answer of an A-and-AAAA pair carries the chain and its address;
  // only the AAAA request is missing, so no request follows the chain.
  play([](const dns_wire::Query& query, const std::string&) {
    const std::string cname = record(pointer(), 5, 60, dns_wire::name("end.test"));
    std::vector<std::string> records{cname};
    // The target's address travels in the same reply as the CNAME, filed under end.test and not
    // under the name asked.
    if (query.qtype == 1) records.push_back(record(dns_wire::name("end.test"), 1, 60, dns_wire::ipv4("192.0.2.5")));
    if (query.qtype == 28) records.push_back(record(dns_wire::name("end.test"), 28, 60, dns_wire::ipv6("2001:db8::5")));
    return std::vector<Reply>{{dns_wire::reply(query, records)}};
  });
  const Lookup got = lookup(resolver->get(), "c.test", 1000);
  EXPECT_EQ(got.code, 1);
  // The two replies may be taken in either order, so the records are sorted before the comparison.
  // The CNAME appears twice because each reply brings its own copy.
  std::vector<std::string> records = got.records;
  std::sort(records.begin(), records.end());
  EXPECT_EQ(records, (std::vector<std::string>{"A 192.0.2.5", "AAAA 2001:db8::5", "CNAME c.test -> end.test",
                                               "CNAME c.test -> end.test"}));
  // The A and the AAAA request and nothing for end.test: a chain that already has its address
  // needs no follow-up.
  EXPECT_EQ(peer.requests().size(), 2u);
}

// A TXT query counts any valid reply as success, whereas an address query without usable records
// fails with -761. The caller has to look at the record count and not just at the code.
TEST_F(PeerResolver, TxtSucceedsOnTheFirstReplyEvenWithoutRecords) {
  play([](const dns_wire::Query& query, const std::string&) {
    return std::vector<Reply>{{dns_wire::reply(query, {})}};
  });
  QX_UF_RES_SESSION* session = nullptr;
  auto answer = std::make_unique<QX_UF_RES_QUERY_DATA>();
  // Asks for a session although none is expected, so that a request left pending would show up.
  // The length 8 is that of "txt.test".
  EXPECT_EQ(qx_uf_queryResloverEx(resolver->get(), "txt.test", 8, 16, 0, 0, answer.get(), &session), 1);
  EXPECT_EQ(answer->u16Count, 0);
  EXPECT_EQ(session, nullptr) << "an answered TXT query leaves nothing pending";
  EXPECT_EQ(questions().at(0).qtype, 16);
  // An answer without records is not cached: the next lookup asks again.
  EXPECT_EQ(qx_uf_queryResloverEx(resolver->get(), "txt.test", 8, 16, 0, 0, answer.get(), nullptr), 1);
  EXPECT_EQ(peer.requests().size(), 2u);
}

// Follows a late answer all the way: the lookup returns with the A record and a session, the AAAA
// reply arrives afterwards, and the collection adds it to the cached entry so that later lookups
// get both.
TEST_F(PeerResolver, HeldBackAaaaAnswerIsMergedIntoTheLiveEntry) {
  // Set before the first lookup so that the times in the cache come from this clock and can be
  // compared exactly.
  TestClock clock;
  ASSERT_EQ(resolver->setTimeout(1), 1);
  play([](const dns_wire::Query& query, const std::string&) {
    if (query.qtype == 28) return std::vector<Reply>{};  // held back
    return std::vector<Reply>{{usualReply(query)}};
  });
  // The A answer makes this a success although the AAAA request stays unanswered through the
  // time-out. The session holds that request, and its socket must stay open for the reply sent
  // later.
  Lookup got = lookup(resolver->get(), "late.test", 1000, true);
  ASSERT_EQ(got.code, 1);
  EXPECT_EQ(got.records, std::vector<std::string>{"A 192.0.2.1"});
  ASSERT_NE(got.session, nullptr);
  // The A and AAAA requests, then the AAAA request sent again, unchanged.
  const auto asked = questions();
  ASSERT_GE(asked.size(), 2u);
  EXPECT_EQ(asked[0].qtype, 1);
  // Kept because the late reply needs the ID and the question of exactly this request.
  const dns_wire::Query aaaa = asked[1];
  ASSERT_EQ(aaaa.qtype, 28);
  const std::vector<std::string> sent = peer.requests();
  // A repeated request is byte for byte the first one, so a reply built from the first still
  // matches.
  for (size_t i = 2; i < sent.size(); ++i) EXPECT_EQ(sent[i], sent[1]);
  // The cache holds the A answer alone under the pseudo-type.
  Lookup cached = lookup(resolver->get(), "late.test", 1000);
  EXPECT_EQ(cached.records, std::vector<std::string>{"A 192.0.2.1"});
  // A datagram with another ID is ignored by the collection, too.
  std::string wrong = dns_wire::reply(aaaa, {aaaaRecord("2001:db8::666")});
  // One changed bit in the ID is enough to make the datagram foreign. It goes out before the good
  // reply, so the collection has to drop it and read on.
  wrong[0] = char(wrong[0] ^ 0x40);
  peer.send(wrong);
  peer.send(dns_wire::reply(aaaa, {aaaaRecord("2001:db8::1", 300)}));
  // Puts five seconds between the first answer and the merge, so a saved time left over from the
  // lookup would be noticed.
  clock.advance(5);
  LogCapture log;
  // 9 is the length of "late.test", and 1000 the type under which the entry was cached; the
  // collection needs both to find the entry to extend.
  EXPECT_EQ(qx_uf_updateResloverSession(resolver->get(), "late.test", 9, 1000, 0, got.session), 1);
  EXPECT_TRUE(log.contains("is not what we need, try to collect another packet"));
  EXPECT_EQ(qx_uf_releaseResloverSession(got.session), 1);
  EXPECT_TRUE(log.has("Release DNS query session"));
  // The slot is searched by name, since the merge must have changed the entry that is there and
  // its place in the table is not the point.
  const QX_UF_RES_CACHE_SLOT* slot = nullptr;
  for (const QX_UF_RES_CACHE_SLOT& one : resolver->get()->cache) {
    if (one.bInUse && std::string(one.szName) == "late.test") slot = &one;
  }
  ASSERT_NE(slot, nullptr);
  EXPECT_EQ(slot->u32QueryType, 1000u);
  EXPECT_EQ(resolver_test::describe(slot->answer), (std::vector<std::string>{"A 192.0.2.1", "AAAA 2001:db8::1"}));
  // The merge renews the saved time. The clock started at 1700000000, so the entry is saved at
  // 1700000005 and expires at 1700000065: the A record's 60 seconds decide, not the 300 of the
  // AAAA record.
  EXPECT_EQ(slot->i64SavedTime, clock.now());
  EXPECT_EQ(slot->i64ExpiryTime, clock.now() + 60) << "the older A record's TTL counts";
  cached = lookup(resolver->get(), "late.test", 1000);
  EXPECT_EQ(cached.records, (std::vector<std::string>{"A 192.0.2.1", "AAAA 2001:db8::1"}));
  EXPECT_EQ(peer.requests().size(), sent.size()) << "answered from the cache";
}

// Checks both sides of the DNS limits: 63 bytes for a label and 253 characters for a name. An
// empty label in the middle is refused as well.
TEST_F(PeerResolver, NamesThatCannotBeSentAreRefusedBeforeAnyPacket) {
  const std::string label63(63, 'a');
  // Three labels of 63, three dots and a last label of 61 make 189 + 3 + 61 = 253. On the wire
  // this is 255 bytes with the length bytes and the closing zero. One more letter gives 254 and is
  // refused, although its last label of 62 would be allowed.
  const std::string name253 = label63 + "." + label63 + "." + label63 + "." + std::string(61, 'b');
  struct Case {
    std::string name;
    int32_t expected;
  } cases[] = {
      {std::string(64, 'a') + ".test", -761}, {name253 + "c", -761}, {"a..test", -761},
      {label63 + ".test", 1},                 {name253, 1},
  };
  for (const Case& c : cases) {
    const size_t before = peer.requests().size();
    const Lookup got = lookup(resolver->get(), c.name, 1);
    EXPECT_EQ(got.code, c.expected) << c.name.size();
    if (c.expected == 1) {
      ASSERT_EQ(peer.requests().size(), before + 1);
      // The longest names arrive whole, neither cut nor changed.
      EXPECT_EQ(questions().back().qname, c.name);
    } else {
      EXPECT_EQ(peer.requests().size(), before) << "nothing is sent for a name of " << c.name.size();
    }
  }
}

// A reply may carry records for names other than the one asked. They must not reach the caller,
// the address list or the cache, or one reply could decide where another name leads.
TEST_F(PeerResolver, RecordsOfAnotherOwnerAreNeverUsed) {
  // Each answer leads with records for victim.test, a name nobody asked for.
  const std::string victim = dns_wire::name("victim.test");
  play([&](const dns_wire::Query& query, const std::string&) {
    // The foreign records come first and in both types, so code that simply took the first record
    // of the right type would pick them up.
    std::vector<std::string> records{record(victim, 1, 60, dns_wire::ipv4("6.6.6.6")),
                                     record(victim, 28, 60, dns_wire::ipv6("2001:db8::666"))};
    if (query.qname == "a.test" && query.qtype == 1) records.push_back(aRecord("192.0.2.1"));
    if (query.qname == "a.test" && query.qtype == 28) records.push_back(aaaaRecord("2001:db8::1"));
    return std::vector<Reply>{{dns_wire::reply(query, records)}};
  });
  qxuf_test::FakeNameService names;  // no failover here, but nothing may reach the system resolver
  // Sends the host name resolution through the handle's own resolver and thus to the peer.
  ASSERT_EQ(resolver->setSwitch(QX_UF_RES_OPTION_USE_OWN_RESOLVER, 1), 1);
  resolver_test::Resolution got = resolver_test::resolve(resolver->get(), "a.test", PLAT_AF_UNSPEC);
  // The order of the two families is not what this test is about.
  std::sort(got.addresses.begin(), got.addresses.end());
  EXPECT_EQ(got.result, 0);
  EXPECT_EQ(got.addresses, (std::vector<std::string>{"192.0.2.1 80", "2001:db8::1 80"}));
  // Type 1000 is the query type the cache keeps for both families together, so this shows what the
  // resolution above left behind.
  const Lookup cached = lookup(resolver->get(), "a.test", 1000);
  EXPECT_EQ(cached.code, 1);
  std::vector<std::string> records = cached.records;
  std::sort(records.begin(), records.end());
  EXPECT_EQ(records, (std::vector<std::string>{"A 192.0.2.1", "AAAA 2001:db8::1"})) << "what the cache kept";
  // An answer with nothing but the other owner's records is no answer.
  got = resolver_test::resolve(resolver->get(), "b.test", PLAT_AF_UNSPEC);
  EXPECT_EQ(got.result, PLAT_RESOLVE_FAILED);
  EXPECT_TRUE(got.addresses.empty());
  // The direct lookup shows the code behind the failure: the reply was valid, but nothing in it
  // belonged to b.test.
  EXPECT_EQ(lookup(resolver->get(), "b.test", 1).code, -761);
  // Goes through the whole table and not just the entry of a.test, as a foreign record could also
  // have been filed under another name. Free slots are passed over by the loop's condition.
  for (const QX_UF_RES_CACHE_SLOT& slot : resolver->get()->cache) {
    for (uint32_t i = 0; slot.bInUse && i < slot.answer.u16Count; ++i) {
      EXPECT_STRNE(slot.answer.records[i].szName, "victim.test") << "cached under " << slot.szName;
    }
  }
  EXPECT_TRUE(names.questions().empty());
}

TEST_F(PeerResolver, TtlWithItsTopBitSetIsZeroAndNotCached) {
  // A clock that stands still keeps the first lookup within one second, so expiry depends on the
  // step below and not on the real time.
  TestClock clock;
  play([](const dns_wire::Query& query, const std::string&) {
    // 0x80000000 is the smallest value with the top bit set. Taken as an unsigned number of
    // seconds it would keep the entry for about 68 years.
    return std::vector<Reply>{{dns_wire::reply(query, {aRecord("192.0.2.1", 0x80000000u)})}};
  });
  Lookup got = lookup(resolver->get(), "ttl.test", 1);
  EXPECT_EQ(got.code, 1);
  EXPECT_EQ(got.ttls, std::vector<uint32_t>{0});
  // A TTL of 0 lives for the second it came in; the next second asks again.
  clock.advance(1);
  got = lookup(resolver->get(), "ttl.test", 1);
  EXPECT_EQ(got.code, 1);
  EXPECT_EQ(got.ttls, std::vector<uint32_t>{0});
  // The second lookup went to the peer, so the first answer had expired one second later.
  EXPECT_EQ(peer.requests().size(), 2u);
}

// An expired entry is kept as a last resort: if the server fails and failover is off, the caller
// gets the old records with code 1. With failover on it gets the error code.
TEST_F(PeerResolver, StaleAnswerWhenTheServerFailsAndFailoverIsOff) {
  TestClock clock;
  ASSERT_EQ(resolver->setTimeout(1), 1);
  // Fills the cache while the peer still answers; the entry expires 60 seconds later.
  ASSERT_EQ(lookup(resolver->get(), "stale.test", 1).code, 1);  // TTL 60
  play([](const dns_wire::Query& query, const std::string&) {
    return std::vector<Reply>{{dns_wire::reply(query, {}, 2)}};
  });
  // Five seconds past the expiry, so the lookup has to ask the server before it may fall back on
  // the entry.
  clock.advance(65);
  LogCapture log;
  Lookup got = lookup(resolver->get(), "stale.test", 1);
  EXPECT_EQ(got.code, 1);
  EXPECT_EQ(got.records, std::vector<std::string>{"A 192.0.2.1"});
  // The TTL handed out is the record's own less the seconds since expiry: 60 - 5 = 55. After 100
  // more seconds it would be 60 - 105, which is given as 0 and does not wrap round to a huge
  // value.
  EXPECT_EQ(got.ttls, std::vector<uint32_t>{55});
  EXPECT_TRUE(log.has("Find 'stale.test' in DNS cache Index(0) Expire(5)"));
  clock.advance(100);
  got = lookup(resolver->get(), "stale.test", 1);
  EXPECT_EQ(got.code, 1);
  EXPECT_EQ(got.ttls, std::vector<uint32_t>{0});
  // With failover on the query's code comes back instead.
  ASSERT_EQ(resolver->setSwitch(QX_UF_RES_OPTION_RESOLVER_FAILOVER, 1), 1);
  // The entry is still in the cache, so the code shows that it was passed over on purpose.
  EXPECT_EQ(lookup(resolver->get(), "stale.test", 1).code, -762);
  // A time-out spent before the query (disabled: -1) fails at once.
  ASSERT_EQ(resolver->setTimeout(0), 1);
  const size_t before = peer.requests().size();
  // A name that was never cached, so no old answer can stand in and the time-out shows. The
  // unchanged request count proves that nothing was sent.
  EXPECT_EQ(lookup(resolver->get(), "other.test", 1).code, -727);
  EXPECT_EQ(peer.requests().size(), before);
}

}  // namespace
