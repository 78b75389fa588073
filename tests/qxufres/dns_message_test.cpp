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

std::string written(const std::string& name, uint16_t type = 1, uint16_t id = 0x1234) {
  uint8_t message[QX_UF_DNS_QUERY_MAX];
  std::memset(message, 0xEE, sizeof message);
  const int32_t length = qx_uf_dnsWriteQuery({id, name.data(), uint32_t(name.size()), type}, message);
  if (length < 0) return "refused " + std::to_string(length);
  return std::string(reinterpret_cast<const char*>(message), size_t(length));
}

TEST(DnsQueryMessage, HeaderQuestionAndIdByteOrder) {
  const std::string message = written("www.Example.test", 28, 0xA1B2);
  const std::string expected = std::string("\xB2\xA1\x01\x00", 4) + be16(1) + be16(0) + be16(0) + be16(0) +
                               dns_wire::name("www.Example.test") + be16(28) + be16(1);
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
  ASSERT_EQ(name253.size(), 253u);
  const std::string name254 = name253 + "c";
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
  QX_UF_DNS_QUESTION question{0x1234, "q.test", 6, 1};
  std::string id = "\x34\x12";

  std::string header(uint16_t answers, uint16_t flags = dns_wire::kReplyFlags, uint16_t questions = 1) {
    return id + be16(flags) + be16(questions) + be16(answers) + be16(0) + be16(0);
  }
  std::string questionSection(const std::string& name = "q.test", uint16_t type = 1, uint16_t klass = 1) {
    return dns_wire::name(name) + be16(type) + be16(klass);
  }
  // A reply with the usual header and question, then `records` (raw).
  std::string replyWith(uint16_t answers, const std::string& records) {
    return header(answers) + questionSection() + records;
  }
  int32_t parse(const std::string& message, QX_UF_RES_QUERY_DATA* answer) {
    return _parseResponse(reinterpret_cast<const uint8_t*>(message.data()), uint32_t(message.size()), question,
                          answer);
  }
  std::vector<std::string> parsed(const std::string& message, int32_t* code) {
    auto answer = std::make_unique<QX_UF_RES_QUERY_DATA>();
    *code = parse(message, answer.get());
    return resolver_test::describe(*answer);
  }
};

TEST_F(ParseResponse, ReadsRecordsOfEveryKind) {
  const std::string owner = dns_wire::pointer();
  // The CNAME target "t.q.test" is "t" and a pointer back to the question name.
  const std::string cnameData = std::string("\x01t", 2) + dns_wire::pointer();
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
  for (uint32_t i = 0; i < 5; ++i) EXPECT_EQ(answer->records[i].u32TTL, 60 + i);
  EXPECT_EQ(answer->records[0].u16RDLength, cnameData.size());
  EXPECT_EQ(answer->records[2].u16RDLength, 16);
}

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
  const size_t answerStart = header(1).size() + questionSection().size();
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
    const QX_UF_RES_RECORD before = answer->records[0];
    EXPECT_EQ(parse(c.message, answer.get()), -1) << c.what;
    EXPECT_EQ(answer->u16Count, 1) << c.what;
    EXPECT_EQ(std::memcmp(&answer->records[0], &before, sizeof before), 0) << c.what;
  }
}

TEST_F(ParseResponse, NameLengthLimits) {
  // Pointers let a short message spell a long name; 1023 characters is the limit.
  auto longOwner = [&](size_t labels, size_t lastLabel) {
    std::string owner;
    for (size_t i = 0; i < labels; ++i) owner += char(63) + std::string(63, 'a');
    owner += char(lastLabel) + std::string(lastLabel, 'b');
    return owner + std::string(1, '\0');
  };
  // Sixteen labels of 63 and their fifteen dots are 1023 characters; one more label is too many.
  int32_t code = 99;
  std::vector<std::string> got = parsed(replyWith(1, record(longOwner(15, 63), 16, 1, "x")), &code);
  EXPECT_EQ(code, 0);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].size(), std::string("TXT ").size() + 1023 + 2);
  got = parsed(replyWith(1, record(longOwner(16, 1), 16, 1, "x")), &code);
  EXPECT_EQ(code, -1);
  // TXT data of exactly 1025 bytes is kept whole.
  auto answer = std::make_unique<QX_UF_RES_QUERY_DATA>();
  ASSERT_EQ(parse(replyWith(1, record(dns_wire::pointer(), 16, 1, std::string(1025, 'z'))), answer.get()), 0);
  EXPECT_EQ(answer->records[0].u16RDLength, 1025);
  EXPECT_EQ(answer->records[0].rdata[1024], 'z');
}

TEST_F(ParseResponse, OnlyTheReplyToTheQuestionIsRead) {
  const std::string a = record(dns_wire::pointer(), 1, 30, dns_wire::ipv4("192.0.2.1"));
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
    EXPECT_EQ(answer->u16Count, c.expected == 0 ? 1 : 0) << c.what;
    EXPECT_EQ(qx_uf_dnsRepliesTo(reinterpret_cast<const uint8_t*>(c.message.data()), uint32_t(c.message.size()),
                                 question),
              c.expected == 0)
        << c.what;
  }
}

TEST_F(ParseResponse, HeaderFields) {
  QX_UF_DNS_HEADER header{};
  const std::string message = std::string("\x34\x12\x84\x03", 4) + be16(1) + be16(7) + be16(0) + be16(0);
  ASSERT_TRUE(qx_uf_dnsReadHeader(reinterpret_cast<const uint8_t*>(message.data()), 12, &header));
  EXPECT_EQ(header.u16ID, 0x1234);
  EXPECT_TRUE(header.bResponse);
  EXPECT_TRUE(header.bAuthoritative);
  EXPECT_EQ(header.u8RCode, 3);
  EXPECT_EQ(header.u16QuestionCount, 1);
  EXPECT_EQ(header.u16AnswerCount, 7);
  EXPECT_FALSE(qx_uf_dnsReadHeader(reinterpret_cast<const uint8_t*>(message.data()), 11, &header));
}

}  // namespace
