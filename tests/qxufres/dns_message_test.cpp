// DNS messages: the query the resolver writes (read back by the tests' own
// reader) and the checked reading of answers built by the tests' own
// writer, including the packets that must be refused.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "dns_wire.h"
#include "qxufres/qxuf_dns_message.h"
#include "resolver_fixture.h"
#include "support/log_capture.h"

namespace {

using dns_wire::be16;
using dns_wire::record;

// Returns the message's raw bytes, or "refused" and the error code, so that one string comparison
// covers both outcomes.
std::string written(const std::string& name, uint16_t type = 1, uint16_t id = 0x1234) {
  uint8_t message[QX_UF_DNS_QUERY_MAX];
  // The buffer starts filled with 0xEE, so a byte the writer counts but does not set shows up in
  // the comparison instead of passing as zero.
  std::memset(message, 0xEE, sizeof message);
  // The name is passed with its length, which lets the cases below include one with a NUL inside.
  const int32_t length = qx_uf_dnsWriteQuery({id, name.data(), uint32_t(name.size()), type}, message);
  if (length < 0) return "refused " + std::to_string(length);
  return std::string(reinterpret_cast<const char*>(message), size_t(length));
}

TEST(DnsQueryMessage, HeaderQuestionAndIdByteOrder) {
  const std::string message = written("www.Example.test", 28, 0xA1B2);
  // The ID goes out low byte first, 0xA1B2 as B2 A1, while the other fields are big-endian. The
  // flags 01 00 ask for recursion. The explicit length 4 is needed because the literal contains a
  // NUL byte.
  const std::string expected = std::string("\xB2\xA1\x01\x00", 4) + be16(1) + be16(0) + be16(0) + be16(0) +
                               dns_wire::name("www.Example.test") + be16(28) + be16(1);
  // Comparing the whole string also shows that nothing follows the question and that the letter
  // case of the name is kept.
  EXPECT_EQ(message, expected);
  const dns_wire::Query read = dns_wire::parseQuery(message);
  ASSERT_TRUE(read.ok);
  EXPECT_EQ(read.qname, "www.Example.test");
  EXPECT_EQ(read.qtype, 28);
  EXPECT_EQ(read.qclass, 1);
  // One trailing dot is the same name.
  EXPECT_EQ(written("www.Example.test.", 28, 0xA1B2), expected);
}

TEST(DnsQueryMessage, NameRules) {
  const std::string label63(63, 'a');
  const std::string label64(64, 'a');
  // 253 characters: four labels of 63 and one of 1, joined by dots.
  const std::string name253 = label63 + "." + label63 + "." + label63 + "." + std::string(61, 'b');
  // Three labels of 63 with a dot after each and a last label of 61 make 189 + 3 + 61 = 253. On
  // the wire this takes 255 bytes, as a length byte comes before the first label and a zero byte
  // ends the name.
  ASSERT_EQ(name253.size(), 253u);
  const std::string name254 = name253 + "c";
  // One trailing dot is dropped before the length is judged, so 253 characters and a dot pass
  // while 254 do not. Any other empty label is refused, as are a label of 64, an empty name and a
  // NUL.
  struct Case {
    std::string name;
    bool sent;
  } cases[] = {
      {label63 + ".test", true},  {label64 + ".test", false},  {"a." + label64, false},
      {name253, true},           {name253 + ".", true},        {name254, false},
      {name254 + ".", false},    {"a..test", false},           {".a.test", false},
      {"a.test..", false},       {"", false},                  {".", false},
      {"..", false},             {std::string("a\0b.test", 8), false},
      {"a", true},               {std::string(1024, 'x'), false},
  };
  LogCapture log;
  for (const Case& c : cases) {
    const std::string got = written(c.name);
    if (c.sent) {
      const dns_wire::Query read = dns_wire::parseQuery(got);
      ASSERT_TRUE(read.ok) << c.name.size();
      std::string expected = c.name;
      if (!expected.empty() && expected.back() == '.') expected.pop_back();
      EXPECT_EQ(read.qname, expected);
      // The question also holds two bytes of type and two of class, and taking those off leaves
      // the name's length on the wire.
      EXPECT_LE(read.question.size() - 4, QX_UF_DNS_WIRE_NAME_MAX);
    } else {
      EXPECT_EQ(got, "refused -761") << "name of " << c.name.size() << " bytes";
    }
  }
  EXPECT_TRUE(log.has("Fail to encode Domain field!"));
}

// Answers to the question "q.test" type A, ID 0x1234 (bytes 34 12).
class ParseResponse : public ::testing::Test {
 protected:
  const std::string questionName = "q.test";
  // 6 is the length of the name. The ID and the type must match those that header() and
  // questionSection() write by default, or each reply built here would be turned away.
  QX_UF_DNS_QUESTION question{0x1234, "q.test", 6, 1};
  // The ID's low byte comes first, in the same order the query writer uses.
  std::string id = "\x34\x12";

  // Always 12 bytes, with the authority and additional counts at zero. The answer count is simply
  // written down, so a test can claim more records than it appends.
  std::string header(uint16_t answers, uint16_t flags = dns_wire::kReplyFlags, uint16_t questions = 1) {
    return id + be16(flags) + be16(questions) + be16(answers) + be16(0) + be16(0);
  }
  // The defaults repeat the question that was asked, and a test changes one of them to get a reply
  // to some other question.
  std::string questionSection(const std::string& name = "q.test", uint16_t type = 1, uint16_t klass = 1) {
    return dns_wire::name(name) + be16(type) + be16(klass);
  }
  // A reply with the usual header and question, then `records` (raw).
  std::string replyWith(uint16_t answers, const std::string& records) {
    return header(answers) + questionSection() + records;
  }
  // Returns the parser's code and leaves the answer to the caller, who may pass one that already
  // holds records.
  int32_t parse(const std::string& message, QX_UF_RES_QUERY_DATA* answer) {
    return _parseResponse(reinterpret_cast<const uint8_t*>(message.data()), uint32_t(message.size()), question,
                          answer);
  }
  // Starts from an empty answer and describes whatever is stored after the call, even a refused
  // one, so callers must look at the code as well.
  std::vector<std::string> parsed(const std::string& message, int32_t* code) {
    auto answer = std::make_unique<QX_UF_RES_QUERY_DATA>();
    *code = parse(message, answer.get());
    return resolver_test::describe(*answer);
  }
};

// Each record's owner is a compression pointer to the question name. The descriptions must show
// that name written out, and the CNAME target as "t.q.test".
TEST_F(ParseResponse, ReadsRecordsOfEveryKind) {
  const std::string owner = dns_wire::pointer();
  // The CNAME target "t.q.test" is "t" and a pointer back to the question name.
  const std::string cnameData = std::string("\x01t", 2) + dns_wire::pointer();
  // Data of type 6 is not interpreted, so 20 arbitrary bytes are enough and come back as they were
  // sent.
  const std::string soaData = std::string(20, '\x07');
  const std::string message =
      replyWith(5, record(owner, 5, 60, cnameData) + record(owner, 1, 61, dns_wire::ipv4("192.0.2.7")) +
                       record(owner, 28, 62, dns_wire::ipv6("2001:db8::7")) +
                       record(owner, 16, 63, dns_wire::txt("v=1")) + record(owner, 6, 64, soaData));
  auto answer = std::make_unique<QX_UF_RES_QUERY_DATA>();
  ASSERT_EQ(parse(message, answer.get()), 0);
  EXPECT_EQ(resolver_test::describe(*answer),
            (std::vector<std::string>{"CNAME q.test -> t.q.test", "A 192.0.2.7", "AAAA 2001:db8::7",
                                      "TXT q.test \x03v=1", "6 q.test 0707070707070707070707070707070707070707"}));
  // The TTLs were sent as 60 to 64, so this also ties each stored record to its place in the
  // packet.
  for (uint32_t i = 0; i < 5; ++i) EXPECT_EQ(answer->records[i].u32TTL, 60 + i);
  // The stored length is the one on the wire, 4 bytes here for a label and a pointer, not the 8
  // characters of the expanded name.
  EXPECT_EQ(answer->records[0].u16RDLength, cnameData.size());
  EXPECT_EQ(answer->records[2].u16RDLength, 16);
}

// The header announces 20 records but an answer has room for 16. The first 16 are kept in order
// and the call still succeeds.
TEST_F(ParseResponse, KeepsSixteenRecordsOfTwenty) {
  std::string records;
  for (int i = 1; i <= 20; ++i) records += record(dns_wire::pointer(), 1, 30, dns_wire::ipv4("10.0.0." + std::to_string(i)));
  int32_t code = 99;
  const std::vector<std::string> got = parsed(replyWith(20, records), &code);
  EXPECT_EQ(code, 0);
  ASSERT_EQ(got.size(), 16u);
  EXPECT_EQ(got.front(), "A 10.0.0.1");
  EXPECT_EQ(got.back(), "A 10.0.0.16");
  // Records past the sixteenth are not read, so their damage does not count.
  EXPECT_EQ(parsed(replyWith(20, records.substr(0, records.size() - 3)), &code).size(), 16u);
  EXPECT_EQ(code, 0);
}

TEST_F(ParseResponse, RefusesMalformedAnswers) {
  const std::string owner = dns_wire::pointer();
  const std::string a = record(owner, 1, 30, dns_wire::ipv4("192.0.2.1"));
  // The header takes 12 bytes, the name 8, and type and class 4, so the first answer starts at
  // byte 24. Pointer cases count from here: an owner pointer takes 2 bytes and the fixed fields
  // 10, which puts the record's data at answerStart + 12.
  const size_t answerStart = header(1).size() + questionSection().size();
  // Each message departs from a good reply in one point. Owner cases carry four bytes of data, so
  // the length fits an A record and only the name can be the reason for refusal. A pointer must
  // lead to a place before the name it stands in, which rules out loops.
  struct Case {
    const char* what;
    std::string message;
  } cases[] = {
      {"A data of 5 bytes", replyWith(1, record(owner, 1, 30, std::string(5, '\1')))},
      {"A data of 3 bytes", replyWith(1, record(owner, 1, 30, std::string(3, '\1')))},
      {"AAAA data of 4 bytes", replyWith(1, record(owner, 28, 30, std::string(4, '\1')))},
      {"owner pointer forward", replyWith(1, record(dns_wire::pointer(uint16_t(answerStart + 2)), 1, 30, "1234"))},
      {"owner pointer to itself", replyWith(1, record(dns_wire::pointer(uint16_t(answerStart)), 1, 30, "1234"))},
      {"looping pointer: a label, then back to it",
       replyWith(1, std::string("\x01x", 2) + dns_wire::pointer(uint16_t(answerStart)) + be16(1) + be16(1) +
                        dns_wire::be32(30) + be16(4) + "1234")},
      {"pointer past the message", replyWith(1, record(dns_wire::pointer(0x3FFF), 1, 30, "1234"))},
      {"pointer cut after its first byte", replyWith(1, "\xC0")},
      {"label with top bits 01", replyWith(1, record(std::string("\x41x\0", 3), 1, 30, "1234"))},
      {"label with top bits 10", replyWith(1, record(std::string("\x81x\0", 3), 1, 30, "1234"))},
      {"label running past the message", replyWith(1, "\x3f" + std::string(10, 'x'))},
      {"NUL inside a label", replyWith(1, record(std::string("\x03" "a\0b\0", 5), 1, 30, "1234"))},
      {"fixed fields cut", replyWith(1, a.substr(0, 2 + 9))},
      {"data cut", replyWith(1, a.substr(0, a.size() - 1))},
      {"answer count past the packet", replyWith(3, a)},
      {"CNAME data that is no name", replyWith(1, record(owner, 5, 30, "\x05" "ab"))},
      {"CNAME name running past its data", replyWith(1, record(owner, 5, 30, "\x01t") + dns_wire::name("x"))},
      {"CNAME pointer to its own data", replyWith(1, record(owner, 5, 30, dns_wire::pointer(uint16_t(answerStart + 12))))},
      {"CNAME pointer forward", replyWith(1, record(owner, 5, 30, dns_wire::pointer(uint16_t(answerStart + 14))) + a)},
      {"TXT data of 1026 bytes", replyWith(1, record(owner, 16, 30, std::string(1026, 'x')))},
  };
  for (const Case& c : cases) {
    auto answer = std::make_unique<QX_UF_RES_QUERY_DATA>();
    // An answer that already holds a record keeps it, and only it.
    ASSERT_EQ(parse(replyWith(1, a), answer.get()), 0);
    // Copied before the bad message is read, so the comparison below covers the full record and
    // not just the count.
    const QX_UF_RES_RECORD before = answer->records[0];
    // The parser must not store records as it goes: in "answer count past the packet" the first
    // record is good, yet it may not appear in the answer.
    EXPECT_EQ(parse(c.message, answer.get()), -1) << c.what;
    EXPECT_EQ(answer->u16Count, 1) << c.what;
    EXPECT_EQ(std::memcmp(&answer->records[0], &before, sizeof before), 0) << c.what;
  }
}

TEST_F(ParseResponse, NameLengthLimits) {
  // Pointers let a short message spell a long name; 1023 characters is the limit.
  auto longOwner = [&](size_t labels, size_t lastLabel) {
    // Builds a name in wire form: the given number of labels of 63, a last label of its own
    // length, and the zero byte that ends it. The result has labels + 1 labels.
    std::string owner;
    for (size_t i = 0; i < labels; ++i) owner += char(63) + std::string(63, 'a');
    owner += char(lastLabel) + std::string(lastLabel, 'b');
    return owner + std::string(1, '\0');
  };
  // Sixteen labels of 63 and their fifteen dots are 1023 characters; one more label is too many.
  // The long name is kept as the question's CNAME target and as its TXT record's owner.
  int32_t code = 99;
  // The owner of the TXT record has to be on the question's CNAME chain, otherwise it would be
  // skipped and its length could not be checked.
  std::vector<std::string> got = parsed(
      replyWith(2, record(dns_wire::pointer(), 5, 1, longOwner(15, 63)) + record(longOwner(15, 63), 16, 1, "x")),
      &code);
  EXPECT_EQ(code, 0);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].size(), std::string("CNAME q.test -> ").size() + 1023);
  // The 2 stands for the space and the single data byte "x" that follow the owner.
  EXPECT_EQ(got[1].size(), std::string("TXT ").size() + 1023 + 2);
  // Sixteen labels of 63, one of 1 and sixteen dots make 1025 characters. The name is refused even
  // though its owner is not on the chain, since names are read before a record is skipped.
  got = parsed(replyWith(1, record(longOwner(16, 1), 16, 1, "x")), &code);
  EXPECT_EQ(code, -1);
  // TXT data of exactly 1025 bytes is kept whole.
  auto answer = std::make_unique<QX_UF_RES_QUERY_DATA>();
  ASSERT_EQ(parse(replyWith(1, record(dns_wire::pointer(), 16, 1, std::string(1025, 'z'))), answer.get()), 0);
  EXPECT_EQ(answer->records[0].u16RDLength, 1025);
  // The last byte sent, which shows that the data was not cut off one short.
  EXPECT_EQ(answer->records[0].rdata[1024], 'z');
}

TEST_F(ParseResponse, OnlyTheReplyToTheQuestionIsRead) {
  const std::string a = record(dns_wire::pointer(), 1, 30, dns_wire::ipv4("192.0.2.1"));
  // A message that does not answer the question gets a code of its own, different from the -1 for
  // a malformed answer. Letter case in the name makes no difference. 0x0580 is a flags value
  // without the top bit that marks a reply, and "other ID" has the two expected bytes swapped.
  struct Case {
    const char* what;
    std::string message;
    int32_t expected;
  } cases[] = {
      {"the reply", replyWith(1, a), 0},
      {"name in other letter case", header(1) + questionSection("Q.TeSt") + a, 0},
      {"QR clear", header(1, 0x0580) + questionSection() + a, QX_UF_DNS_NOT_A_REPLY},
      {"other ID", std::string("\x12\x34", 2) + header(1).substr(2) + questionSection() + a, QX_UF_DNS_NOT_A_REPLY},
      {"no question", header(1, dns_wire::kReplyFlags, 0) + a, QX_UF_DNS_NOT_A_REPLY},
      {"two questions", header(1, dns_wire::kReplyFlags, 2) + questionSection() + questionSection() + a,
       QX_UF_DNS_NOT_A_REPLY},
      {"other name", header(1) + questionSection("r.test") + a, QX_UF_DNS_NOT_A_REPLY},
      {"longer name", header(1) + questionSection("q.test.x") + a, QX_UF_DNS_NOT_A_REPLY},
      {"other type", header(1) + questionSection("q.test", 28) + a, QX_UF_DNS_NOT_A_REPLY},
      {"other class", header(1) + questionSection("q.test", 1, 3) + a, QX_UF_DNS_NOT_A_REPLY},
      {"question cut", header(1) + questionSection().substr(0, 9), QX_UF_DNS_NOT_A_REPLY},
      {"header only", header(0), QX_UF_DNS_NOT_A_REPLY},
      {"shorter than a header", header(0).substr(0, 11), QX_UF_DNS_NOT_A_REPLY},
  };
  for (const Case& c : cases) {
    auto answer = std::make_unique<QX_UF_RES_QUERY_DATA>();
    EXPECT_EQ(parse(c.message, answer.get()), c.expected) << c.what;
    // A message turned away must leave the answer empty, even when a good record follows its
    // question.
    EXPECT_EQ(answer->u16Count, c.expected == 0 ? 1 : 0) << c.what;
    // The separate check has to agree with the parser on each message, so that both apply the same
    // rule to what counts as the reply.
    EXPECT_EQ(qx_uf_dnsRepliesTo(reinterpret_cast<const uint8_t*>(c.message.data()), uint32_t(c.message.size()),
                                 question),
              c.expected == 0)
        << c.what;
  }
}

TEST_F(ParseResponse, KeepsOnlyRecordsOfTheQuestionAndItsCnameChain) {
  // The question is q.test; every case's records come in the order given.
  auto a = [](const std::string& owner, const std::string& address) {
    // The owner is written out in full instead of as a pointer, so each case can choose its name
    // and its letter case.
    return record(dns_wire::name(owner), 1, 30, dns_wire::ipv4(address));
  };
  auto cname = [](const std::string& owner, const std::string& target) {
    return record(dns_wire::name(owner), 5, 30, dns_wire::name(target));
  };
  std::string junk;
  // Sixteen foreign records would fill the answer completely. If they took places, the real record
  // sent after them would be lost.
  for (int i = 0; i < 16; ++i) junk += a("victim.test", "6.6.6." + std::to_string(i));
  // Links q.test -> n1.test -> ... -> n9.test: nine, one more than followed.
  std::string nineLinks = cname("q.test", "n1.test");
  // Adds the links n1 to n2 up to n8 to n9 behind the first one, nine in all.
  for (int i = 1; i < 9; ++i) nineLinks += cname("n" + std::to_string(i) + ".test", "n" + std::to_string(i + 1) + ".test");
  // A record is kept when its owner is the question's name or a name reached from it by CNAME
  // links, and kept records stay in packet order. Links are found whatever their order, so an
  // address may come before the CNAME that leads to it. With nine links, the record of n8 pointing
  // to n9 is kept because n8 is on the chain, but n9's own address is not.
  struct Case {
    const char* what;
    uint16_t count;
    std::string records;
    std::vector<std::string> kept;
  } cases[] = {
      {"another owner first", 2, a("victim.test", "6.6.6.6") + a("q.test", "192.0.2.1"), {"A 192.0.2.1"}},
      {"another owner only", 1, a("victim.test", "6.6.6.6"), {}},
      {"owner in other letter case", 1, a("Q.TeSt", "192.0.2.2"), {"A 192.0.2.2"}},
      {"a name below the question", 1, a("x.q.test", "6.6.6.6"), {}},
      {"a name above the question", 1, a("test", "6.6.6.6"), {}},
      {"the question with a label more", 1, a("q.test.x", "6.6.6.6"), {}},
      {"the chain in order", 3, cname("q.test", "b.test") + cname("B.test", "c.test") + a("c.TEST", "192.0.2.3"),
       {"CNAME q.test -> b.test", "CNAME B.test -> c.test", "A 192.0.2.3"}},
      {"the chain backwards", 3, a("c.test", "192.0.2.4") + cname("b.test", "c.test") + cname("q.test", "b.test"),
       {"A 192.0.2.4", "CNAME b.test -> c.test", "CNAME q.test -> b.test"}},
      {"a CNAME of another owner and its target", 3,
       cname("x.test", "victim.test") + a("victim.test", "6.6.6.6") + a("q.test", "192.0.2.5"), {"A 192.0.2.5"}},
      {"a CNAME that leads to the question", 2, cname("x.test", "q.test") + a("x.test", "6.6.6.6"), {}},
      {"a second CNAME of the question is no link", 3,
       cname("q.test", "b.test") + cname("q.test", "victim.test") + a("victim.test", "6.6.6.6"),
       {"CNAME q.test -> b.test", "CNAME q.test -> victim.test"}},
      {"a loop keeps the records of its names", 3, cname("q.test", "b.test") + cname("b.test", "q.test") + a("b.test", "192.0.2.6"),
       {"CNAME q.test -> b.test", "CNAME b.test -> q.test", "A 192.0.2.6"}},
      {"eight links are followed, the ninth is not", 11, nineLinks + a("n8.test", "192.0.2.8") + a("n9.test", "6.6.6.6"),
       {"CNAME q.test -> n1.test", "CNAME n1.test -> n2.test", "CNAME n2.test -> n3.test", "CNAME n3.test -> n4.test",
        "CNAME n4.test -> n5.test", "CNAME n5.test -> n6.test", "CNAME n6.test -> n7.test", "CNAME n7.test -> n8.test",
        "CNAME n8.test -> n9.test", "A 192.0.2.8"}},
      {"records of other owners take none of the sixteen places", 17, junk + a("q.test", "192.0.2.9"), {"A 192.0.2.9"}},
  };
  for (const Case& c : cases) {
    int32_t code = 99;
    EXPECT_EQ(parsed(replyWith(c.count, c.records), &code), c.kept) << c.what;
    // Keeping nothing is still success: skipped records are no error, so callers have to look at
    // the count.
    EXPECT_EQ(code, 0) << c.what;
  }
  // A record that is skipped must still be whole.
  int32_t code = 99;
  // The foreign record has five bytes of data where an address needs four. This refuses the whole
  // reply, including the good record after it.
  EXPECT_TRUE(parsed(replyWith(2, record(dns_wire::name("victim.test"), 1, 30, "12345") + a("q.test", "192.0.2.1")),
                     &code).empty());
  EXPECT_EQ(code, -1);
}

TEST_F(ParseResponse, ChainCarriesOverFromAnswerToAnswer) {
  auto cname = [](const std::string& owner, const std::string& target) {
    return record(dns_wire::name(owner), 5, 30, dns_wire::name(target));
  };
  // The reply to `asked` (type A) with `records`, read onto `chain`.
  auto readOn = [&](QX_UF_DNS_CHAIN* chain, const std::string& asked, uint16_t count, const std::string& records) {
    const std::string message = header(count) + questionSection(asked) + records;
    // The question only points into asked, so that string has to live until the parse call below
    // has returned.
    const QX_UF_DNS_QUESTION q{0x1234, asked.data(), uint32_t(asked.size()), 1};
    auto answer = std::make_unique<QX_UF_RES_QUERY_DATA>();
    return qx_uf_dnsParseResponseOnChain(reinterpret_cast<const uint8_t*>(message.data()), uint32_t(message.size()),
                                         q, chain, answer.get());
  };
  auto names = [](const QX_UF_DNS_CHAIN& chain) {
    // The chain's names start with the question itself, so a chain of n links holds n + 1 names.
    std::vector<std::string> out(chain.names, chain.names + chain.u32Count);
    return out;
  };
  auto chain = std::make_unique<QX_UF_DNS_CHAIN>();
  // The length 7 includes the trailing dot, which does not become part of the stored name.
  ASSERT_TRUE(qx_uf_dnsChainStart(chain.get(), "q.test.", 7));
  EXPECT_EQ(names(*chain), std::vector<std::string>{"q.test"});
  // The link from b.test comes first in the packet, before b.test is on the chain, and must still
  // be followed in the same answer.
  ASSERT_EQ(readOn(chain.get(), "q.test", 2, cname("b.test", "c.test") + cname("q.test", "b.test")), 0);
  EXPECT_EQ(names(*chain), (std::vector<std::string>{"q.test", "b.test", "c.test"}));
  EXPECT_EQ(chain->u8End, QX_UF_DNS_CHAIN_OPEN);
  EXPECT_STREQ(qx_uf_dnsChainEnd(*chain), "c.test");
  // Only the chain's end may be asked next; a malformed answer leaves the chain as it was.
  EXPECT_EQ(readOn(chain.get(), "b.test", 0, ""), -1);
  // The first link is good and would add d.test, but the address record after it has five bytes.
  // The chain must therefore change only once the entire answer has been read.
  EXPECT_EQ(readOn(chain.get(), "c.test", 2, cname("c.test", "d.test") + record(dns_wire::pointer(), 1, 30, "12345")), -1);
  EXPECT_EQ(names(*chain), (std::vector<std::string>{"q.test", "b.test", "c.test"}));
  // A link back to a name an earlier answer put on the chain is a loop.
  ASSERT_EQ(readOn(chain.get(), "c.test", 2, cname("c.test", "d.test") + cname("d.test", "B.TEST")), 0);
  // d.test is added, but the target that closes the loop is not, so the names stay distinct.
  // "B.TEST" matches b.test regardless of letter case.
  EXPECT_EQ(names(*chain), (std::vector<std::string>{"q.test", "b.test", "c.test", "d.test"}));
  EXPECT_EQ(chain->u8End, QX_UF_DNS_CHAIN_LOOP);
  // Links up to eight in all; the ninth ends the chain.
  ASSERT_EQ(readOn(chain.get(), "d.test", 4, cname("d.test", "e.test") + cname("e.test", "f.test") +
                                                 cname("f.test", "g.test") + cname("g.test", "h.test")),
            0);
  // Four names were there and four links add four more, which makes eight names joined by seven
  // links. The end is open again, so each answer sets the state afresh, even after a loop.
  EXPECT_EQ(chain->u32Count, 8u);
  EXPECT_EQ(chain->u8End, QX_UF_DNS_CHAIN_OPEN);
  ASSERT_EQ(readOn(chain.get(), "h.test", 2, cname("h.test", "i.test") + cname("i.test", "j.test")), 0);
  // h.test to i.test is the eighth link and is followed, while i.test to j.test would be the
  // ninth. The chain stops at nine names and its end stays i.test.
  EXPECT_EQ(chain->u32Count, QX_UF_DNS_CHAIN_LINKS_MAX + 1);
  EXPECT_STREQ(qx_uf_dnsChainEnd(*chain), "i.test");
  EXPECT_EQ(chain->u8End, QX_UF_DNS_CHAIN_TOO_LONG);
  // A name of QX_UF_RES_TEXT_SIZE characters is too long to start a chain.
  EXPECT_FALSE(qx_uf_dnsChainStart(chain.get(), std::string(QX_UF_RES_TEXT_SIZE, 'x').c_str(), QX_UF_RES_TEXT_SIZE));
}

TEST_F(ParseResponse, TtlWithItsTopBitSetCountsAsZero) {
  // RFC 2181 section 8: a TTL is a 31-bit value; one with the top bit set is read as 0.
  const uint32_t sent[] = {0, 1, 300, 0x7FFFFFFF, 0x80000000, 0x80000001, 0xFFFFFFFF};
  const uint32_t read[] = {0, 1, 300, 0x7FFFFFFF, 0, 0, 0};
  std::string records;
  for (uint32_t ttl : sent) records += record(dns_wire::pointer(), 1, ttl, dns_wire::ipv4("192.0.2.1"));
  auto answer = std::make_unique<QX_UF_RES_QUERY_DATA>();
  // The odd TTLs do not make the answer malformed, and their records are still kept.
  ASSERT_EQ(parse(replyWith(uint16_t(std::size(sent)), records), answer.get()), 0);
  ASSERT_EQ(answer->u16Count, std::size(sent));
  for (size_t i = 0; i < std::size(sent); ++i) EXPECT_EQ(answer->records[i].u32TTL, read[i]) << sent[i];
}

TEST_F(ParseResponse, HeaderFields) {
  QX_UF_DNS_HEADER header{};
  // In the byte 0x84, 0x80 marks a reply and 0x04 an authoritative one. The low bits of the next
  // byte hold the response code 3.
  const std::string message = std::string("\x34\x12\x84\x03", 4) + be16(1) + be16(7) + be16(0) + be16(0);
  ASSERT_TRUE(qx_uf_dnsReadHeader(reinterpret_cast<const uint8_t*>(message.data()), 12, &header));
  EXPECT_EQ(header.u16ID, 0x1234);
  EXPECT_TRUE(header.bResponse);
  EXPECT_TRUE(header.bAuthoritative);
  EXPECT_EQ(header.u8RCode, 3);
  EXPECT_EQ(header.u16QuestionCount, 1);
  // Seven answers are reported although no record follows, because reading the header looks at
  // nothing beyond its 12 bytes.
  EXPECT_EQ(header.u16AnswerCount, 7);
  // One byte less than a header is refused.
  EXPECT_FALSE(qx_uf_dnsReadHeader(reinterpret_cast<const uint8_t*>(message.data()), 11, &header));
}

}  // namespace
