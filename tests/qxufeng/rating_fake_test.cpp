// The fake rating service of the tests (tests/support/rating_fake.*) against
// requests made by hand here: payloads enciphered with OpenSSL (the legacy
// single-block DES_ecb_encrypt, EVP AES-128-CBC) and sent over plain
// sockets; the fake must decode and record them, and its answers, decoded
// here with the same OpenSSL calls, must be what its script says.
#define OPENSSL_SUPPRESS_DEPRECATED 1  // the DES oracle is OpenSSL's single-block DES

#include "support/rating_fake.h"

#include <gtest/gtest.h>
#include <openssl/des.h>
#include <openssl/evp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "qxuf_format_keys.h"
#include "support/http_wire.h"
#include "support/net_peers.h"

namespace {

using qxuf_test::FakeAnswer;
using qxuf_test::FakeRequest;
using qxuf_test::FakeScript;
using qxuf_test::RatingFake;

// The length is passed explicitly because the key is raw bytes, which need not end in a zero. This
// key serves label T, and also T-protocol info headers whose script names label T.
const std::string kDefaultKey(reinterpret_cast<const char*>(QXUF_FMTKEY_URL_KVELP_DEFAULT_KEY),
                              QXUF_FMTKEY_URL_KVELP_DEFAULT_KEY_LEN);
// Eight raw bytes, as many as desEcb copies out of a key. Scripts tie this key to the labels 7Z
// and 9, so a request deciphered under the wrong label's key shows up as garbled text.
const std::string kOtherKey("\x1f\x2e\x3d\x4c\x5b\x6a\x79\x88", 8);
// 75 characters, so neither cipher's block size divides it: DES padding adds 5 spaces and AES
// padding 5 zero bytes, both giving 80. Answers built from it therefore exercise the padding too.
const std::string kBody = "<Result><Code>0</Code><DomC>1A27</DomC><Score>81</Score></Result><S>3,9</S>";

// --- oracles: OpenSSL and the test's own encoders ---------------------------

std::string desEcb(const std::string& key, const std::string& data, bool encrypt) {
  // Exactly sizeof block bytes are read from the key, so a key must hold at least 8.
  DES_cblock block;
  std::memcpy(block, key.data(), sizeof block);
  DES_key_schedule schedule;
  // The unchecked form takes a key whatever its parity bits. kOtherKey needs this: its byte 0x2e
  // has an even number of set bits, which the parity check of the checked form refuses.
  DES_set_key_unchecked(&block, &schedule);
  std::string out(data.size(), '\0');
  // ECB enciphers each 8-byte block on its own. A shorter rest is not enciphered and leaves zero
  // bytes in the result, so callers that encipher pass text already padded to whole blocks.
  for (size_t at = 0; at + 8 <= data.size(); at += 8) {
    // OpenSSL's const_DES_cblock is not really a const type, so the constness of data has to be
    // cast away; the input block is only read.
    DES_ecb_encrypt(reinterpret_cast<const_DES_cblock*>(const_cast<char*>(data.data() + at)),
                    reinterpret_cast<DES_cblock*>(&out[at]), &schedule, encrypt ? DES_ENCRYPT : DES_DECRYPT);
  }
  return out;
}

// Enciphers or deciphers with the fixed key and IV of the T protocol. The data must be a whole
// number of 16-byte blocks, since padding is left to the caller.
std::string aesCbc(const std::string& data, bool encrypt) {
  EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
  EVP_CipherInit_ex(context, EVP_aes_128_cbc(), nullptr, QXUF_FMTKEY_URL_T_PROTOCOL_AES_KEY,
                    QXUF_FMTKEY_URL_T_PROTOCOL_AES_IV, encrypt ? 1 : 0);
  // With OpenSSL's own padding left on, a 16-byte text would encipher to 32 bytes, and deciphering
  // would look for padding bytes that the zero-filled payloads do not have.
  EVP_CIPHER_CTX_set_padding(context, 0);
  // EVP_CipherUpdate may write up to a block more than it was given; the spare 16 bytes are cut
  // off again by the resize below.
  std::string out(data.size() + 16, '\0');
  int length = 0;
  int last = 0;
  EVP_CipherUpdate(context, reinterpret_cast<unsigned char*>(&out[0]), &length,
                   reinterpret_cast<const unsigned char*>(data.data()), static_cast<int>(data.size()));
  EVP_CipherFinal_ex(context, reinterpret_cast<unsigned char*>(&out[length]), &last);
  EVP_CIPHER_CTX_free(context);
  out.resize(size_t(length + last));
  return out;
}

// Fills text up to the next multiple of block and leaves it alone when it already is one; the
// outer remainder does that. With block 8, 75 characters get 8 - 3 = 5 more, while 80 get 8 % 8 =
// 0. Empty text stays empty.
std::string padded(std::string text, size_t block, char pad) {
  text.append((block - text.size() % block) % block, pad);
  return text;
}

std::string hexUpper(const std::string& bytes) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string text;
  // The bytes are taken as unsigned char because a negative char, shifted right, would index
  // before the digit table. Byte 0x1F becomes "1F".
  for (unsigned char byte : bytes) text += {kDigits[byte >> 4], kDigits[byte & 15]};
  return text;
}

// Reads two digits at a time and ignores an odd last one. std::stoi throws where it finds no hex
// number, so pqrsAnswer reports foreign characters before it calls this.
std::string unhex(const std::string& text) {
  std::string bytes;
  for (size_t at = 0; at + 1 < text.size(); at += 2) bytes += char(std::stoi(text.substr(at, 2), nullptr, 16));
  return bytes;
}

std::string base64url(const std::string& bytes) {
  // Four characters for each started group of three bytes, plus one for the zero byte that
  // EVP_EncodeBlock writes after the text. For 80 bytes that is 4 * 27 + 1 = 109, and the resize
  // keeps 108.
  std::string text(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int length =
      EVP_EncodeBlock(reinterpret_cast<unsigned char*>(&text[0]), reinterpret_cast<const unsigned char*>(bytes.data()),
                      static_cast<int>(bytes.size()));
  text.resize(size_t(length));
  // Only the two characters that differ in the URL alphabet are swapped. The '=' padding stays, so
  // the encoded length remains a multiple of four, which unbase64url insists on.
  for (char& c : text) c = c == '+' ? '-' : c == '/' ? '_' : c;
  return text;
}

// Decodes Base64 with '-' and '_'; "" with *ok false when a byte is outside
// that alphabet (so '+' and '/' are refused).
std::string unbase64url(std::string text, bool* ok) {
  *ok = text.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_=") ==
            std::string::npos &&
        text.size() % 4 == 0;
  // Empty text counts as well-formed: *ok stays true and the result is empty.
  if (!*ok || text.empty()) return "";
  // EVP_DecodeBlock knows just the standard alphabet, so the two URL characters are turned back
  // first.
  for (char& c : text) c = c == '-' ? '+' : c == '_' ? '/' : c;
  std::string bytes(text.size(), '\0');
  const int length =
      EVP_DecodeBlock(reinterpret_cast<unsigned char*>(&bytes[0]), reinterpret_cast<const unsigned char*>(text.data()),
                      static_cast<int>(text.size()));
  // EVP_DecodeBlock counts each '=' as a decoded zero byte, so its length is a multiple of three
  // and the trailing '=' characters must be subtracted. An 80-byte payload is 108 characters with
  // one '=': 81 - 1 = 80.
  bytes.resize(size_t(length) - (text.size() - text.find_last_not_of('=') - 1));
  return bytes;
}

// Builds prefix/head/count/HEX, where head is the request letter followed by the key label, as in
// "R7Z". The caller must pass the key that belongs to that label.
std::string pqrsTarget(const std::string& prefix, const std::string& head, const std::string& key,
                       const std::string& text) {
  // The count in the path is of hex digits, not bytes: "//-/a.test/1/" has 13 characters, is
  // padded to 16 and goes out as 32 digits.
  const std::string hex = hexUpper(desEcb(key, padded(text, 8, ' '), true));
  return prefix + "/" + head + "/" + std::to_string(hex.size()) + "/" + hex;
}

// Builds prefix/T/count/BASE64, the count being that of the Base64 characters with their '='.
// "ident/3/-/-/9/-/h.test" has 22 characters, is padded to 32 bytes and makes a count of 44.
std::string tTarget(const std::string& prefix, const std::string& text) {
  const std::string encoded = base64url(aesCbc(padded(text, 16, '\0'), true));
  return prefix + "/T/" + std::to_string(encoded.size()) + "/" + encoded;
}

// The info header is DES under a label's key even when the request itself is a T one, but is
// written in Base64 rather than hex. The line ends in CRLF because get() inserts its headers text
// as it is.
std::string infoHeader(const std::string& key, const std::string& plaintext) {
  const std::string encoded = base64url(desEcb(key, padded(plaintext, 8, ' '), true));
  return "X-QX-UF-INFO: " + std::to_string(encoded.size()) + "/" + encoded + "\r\n";
}

// An empty connection leaves the Connection line out, and HTTP/1.1 then takes the connection as
// persistent. Text passed as headers must consist of whole lines, each with its CRLF.
std::string get(const std::string& target, const std::string& headers = "", const std::string& connection = "close") {
  return "GET " + target + " HTTP/1.1\r\nHost: rs.test\r\nUser-Agent: QXUFE\r\n" + headers +
         (connection.empty() ? "" : "Connection: " + connection + "\r\n") + "\r\n";
}

// An answer taken apart by split() or readOne(). Status -1 means that no complete header block
// arrived.
struct Answer {
  int status = -1;
  std::string head;
  std::string body;
};

// The head keeps its closing blank line, and the body is whatever follows on the wire, with chunk
// framing still in it and no regard to Content-Length. Tests can thus see bytes that a normal
// client would drop.
Answer split(const std::string& wire) {
  Answer answer;
  const size_t end = qxuf_test::httpHeaderEnd(wire);
  if (end == std::string::npos) return answer;
  answer.status = qxuf_test::httpStatusCode(wire);
  answer.head = wire.substr(0, end);
  answer.body = wire.substr(end);
  return answer;
}

// Reads one answer with a Content-Length from a kept-alive connection.
Answer readOne(int fd) {
  std::string head;
  while (head.find("\r\n\r\n") == std::string::npos) {
    // One byte at a time, so that the loop stops exactly at the blank line and leaves the body in
    // the socket for the read below.
    const std::string byte = qxuf_test::readBytes(fd, 1, 10000);
    // An empty read ends the loop; split() then finds no header end and the status stays -1.
    if (byte.empty()) break;
    head += byte;
  }
  Answer answer = split(head);
  const size_t at = head.find("Content-Length: ");
  // std::stoul stops at the CR after the digits. Reading just that many bytes is what lets the
  // next answer on the same connection start cleanly.
  if (at != std::string::npos) answer.body = qxuf_test::readBytes(fd, std::stoul(head.substr(at + 16)), 10000);
  return answer;
}

// The answer text inside a PQRS "n/HEX" body, or "" with a failure.
std::string pqrsAnswer(const std::string& body, const std::string& key) {
  // GoogleTest's ASSERT macros need a function returning void, so the failure is recorded with
  // EXPECT and the function leaves by hand.
  const size_t slash = body.find('/');
  EXPECT_NE(slash, std::string::npos) << body;
  if (slash == std::string::npos) return "";
  const std::string hex = body.substr(slash + 1);
  EXPECT_EQ(body.substr(0, slash), std::to_string(hex.size()));
  EXPECT_EQ(hex.find_first_not_of("0123456789ABCDEF"), std::string::npos) << hex;
  // The padding spaces are left on, so callers compare with padded(text, 8, ' ').
  return desEcb(key, unhex(hex), false);
}

// The answer text inside a T "n/BASE64" body, zero padding removed.
std::string tAnswer(const std::string& body) {
  const size_t slash = body.find('/');
  EXPECT_NE(slash, std::string::npos) << body;
  if (slash == std::string::npos) return "";
  const std::string encoded = body.substr(slash + 1);
  EXPECT_EQ(body.substr(0, slash), std::to_string(encoded.size()));
  bool ok = false;
  // Characters outside the URL alphabet make unbase64url return "", which aesCbc turns into an
  // empty text; the check of ok after it reports the cause.
  std::string text = aesCbc(unbase64url(encoded, &ok), false);
  EXPECT_TRUE(ok) << encoded;
  // When nothing but zero bytes is left, find_last_not_of gives npos, and npos + 1 wraps to 0,
  // which yields an empty text. "one", sent as 16 bytes, comes back as 3.
  return text.substr(0, text.find_last_not_of('\0') + 1);
}

// GoogleTest makes a new fixture object for each test, so each test has its own fake with its own
// script, record and ports.
class RatingFakeTest : public ::testing::Test {
 protected:
  // A fatal failure in SetUp keeps GoogleTest from running the test body, so the tests can rely on
  // a running fake.
  void SetUp() override { ASSERT_NE(fake_.start(), 0) << fake_.failure(); }

  // The port is looked up by host because the IPv4 and IPv6 listeners each have their own.
  Answer exchange(const std::string& request, const std::string& host = "127.0.0.1") {
    return split(qxuf_test::tcpExchange(host, fake_.port(host), request));
  }
  // The one request recorded so far.
  FakeRequest only() {
    // Waits for the record before reading it. The checks do not stop the function, hence the
    // default request returned for an empty record, where front() would be undefined.
    EXPECT_TRUE(fake_.waitRequests(1));
    std::vector<FakeRequest> all = fake_.requests();
    EXPECT_EQ(all.size(), 1u);
    return all.empty() ? FakeRequest{} : all.front();
  }

  RatingFake fake_;
};

// --- requests -------------------------------------------------------------------

TEST_F(RatingFakeTest, DecodesPqrsRequestsOfEveryLetterUnderTheirLabelsKey) {
  // head is the letter with the label, label the part the fake must split off it, and key the one
  // that label stands for in the script.
  struct Case {
    std::string head, label, prefix, key, text;
  };
  // The first text fills whole blocks (no padding); the others need spaces.
  const std::vector<Case> cases = {
      {"PT", "T", "", kDefaultKey, "id-one/id-two/10.1.2.3/www.example.com/80/ab.htm"},
      {"QT", "T", "/api", kDefaultKey, "id-one/id-two/-/host.test/8080/"},
      {"R7Z", "7Z", "/api/v2", kOtherKey, "i/j/-/h.test/443/p?q=1&r=/x/"},
      {"S9", "9", "", kOtherKey, "//-/a.test/1/"},
  };
  FakeScript script;
  // Label T is not listed, yet the two T cases must decode: the default key needs no script entry.
  script.kvelpKeys = {{"7Z", kOtherKey}, {"9", kOtherKey}};
  for (size_t index = 0; index < cases.size(); ++index) script.answers.push_back(FakeAnswer{.body = kBody});
  ASSERT_TRUE(fake_.setScript(script));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.head + " " + c.text);
    const std::string target = pqrsTarget(c.prefix, c.head, c.key, c.text);
    const Answer answer = exchange(get(target));
    ASSERT_EQ(answer.status, 200) << answer.head;
    // The answer comes back under the key of the request's label, with kBody's 75 characters
    // filled up to 80.
    EXPECT_EQ(pqrsAnswer(answer.body, c.key), padded(kBody, 8, ' '));
  }
  ASSERT_TRUE(fake_.waitRequests(cases.size()));
  const std::vector<FakeRequest> requests = fake_.requests();
  ASSERT_EQ(requests.size(), cases.size());
  const char* const names[] = {"id1", "id2", "address", "domain", "port", "path"};
  for (size_t index = 0; index < cases.size(); ++index) {
    const Case& c = cases[index];
    const FakeRequest& request = requests[index];
    SCOPED_TRACE(c.text);
    EXPECT_EQ(request.error, "");
    EXPECT_EQ(request.protocol, "PQRS");
    EXPECT_EQ(request.letter, c.head.substr(0, 1));
    EXPECT_EQ(request.label, c.label);
    EXPECT_EQ(request.prefix, c.prefix);
    // Two hex digits for each byte of padded text: the first case has 48 characters and so a count
    // of 96.
    EXPECT_EQ(request.count, std::to_string(2 * padded(c.text, 8, ' ').size()));
    EXPECT_EQ(request.plaintext, padded(c.text, 8, ' '));
    // Joining the six fields with slashes must give back the unpadded text. That also covers empty
    // fields, as in "//-/a.test/1/", and a path with slashes of its own, which must stay in one
    // piece after the fifth separator.
    std::string joined = request.field(names[0]);
    // This compares pointers, not text; it works because the loop copies the very pointers held in
    // names. It skips id1, with which joined already starts.
    for (const char* name : names) joined += name == names[0] ? "" : "/" + request.field(name);
    EXPECT_EQ(joined, c.text);
    // Each exchange is over before the next begins, so requests and scripted answers pair up by
    // index.
    EXPECT_EQ(request.answer, static_cast<int>(index));
  }
  EXPECT_EQ(requests[0].field("domain"), "www.example.com");
  EXPECT_EQ(requests[0].field("path"), "ab.htm");
  EXPECT_EQ(requests[0].plaintext.size() % 8, 0u);  // no padding
  EXPECT_EQ(requests[2].field("path"), "p?q=1&r=/x/");
}

TEST_F(RatingFakeTest, DecodesTRequestsOfEveryModeAndHostOnlyForm) {
  // The fields expected from text. In these rows the mode is 1 when the third part is "-", 2 when
  // it holds versions but the fourth is "-", and 3 when both are filled.
  struct Case {
    std::string text, mode, listVersion, purgeVersion, scheme, method, domain, port, path;
  };
  // In all rows scheme and method fit the fifth part, read as hex, as value >> 3 and value & 7: 1B
  // is 27 and gives 3 and 3, A gives 1 and 2, 9 gives 1 and 1. A host without a slash leaves port
  // and path empty; otherwise the path keeps its leading slash, unlike a PQRS path.
  const std::vector<Case> cases = {
      {"ident/83/-/-/1B/10.0.0.1/www.example.com:80/index.html", "1", "", "", "3", "3", "www.example.com", "80",
       "/index.html"},
      {"ident/3/-/-/A/-/dns.example.com", "1", "", "", "1", "2", "dns.example.com", "", ""},
      {"ident/83/4,7/-/A/-/host.test:8080/a/b", "2", "4", "7", "1", "2", "host.test", "8080", "/a/b"},
      {"ident/3/0,0/123456789/9/-/host.test:443/", "3", "0", "0", "1", "1", "host.test", "443", "/"},
      {"ident/3/12,345/7/9/-/host.test", "3", "12", "345", "1", "1", "host.test", "", ""},
  };
  std::vector<FakeAnswer> answers;
  for (size_t index = 0; index < cases.size(); ++index) answers.push_back(FakeAnswer{.body = kBody});
  ASSERT_TRUE(fake_.setAnswers(answers));
  for (const Case& c : cases) {
    const Answer answer = exchange(get(tTarget("/api", c.text)));
    ASSERT_EQ(answer.status, 200) << answer.head;
    EXPECT_EQ(tAnswer(answer.body), kBody);
  }
  ASSERT_TRUE(fake_.waitRequests(cases.size()));
  const std::vector<FakeRequest> requests = fake_.requests();
  ASSERT_EQ(requests.size(), cases.size());
  for (size_t index = 0; index < cases.size(); ++index) {
    const Case& c = cases[index];
    const FakeRequest& request = requests[index];
    SCOPED_TRACE(c.text);
    EXPECT_EQ(request.error, "");
    EXPECT_EQ(request.protocol, "T");
    EXPECT_EQ(request.prefix, "/api");
    // The recorded plaintext still has its zero padding; the fields checked below must come out
    // without it.
    EXPECT_EQ(request.plaintext, padded(c.text, 16, '\0'));
    EXPECT_EQ(request.field("identifier"), "ident");
    EXPECT_EQ(request.field("mode"), c.mode);
    EXPECT_EQ(request.field("list_version"), c.listVersion);
    EXPECT_EQ(request.field("purge_version"), c.purgeVersion);
    EXPECT_EQ(request.field("scheme"), c.scheme);
    EXPECT_EQ(request.field("method"), c.method);
    EXPECT_EQ(request.field("domain"), c.domain);
    EXPECT_EQ(request.field("port"), c.port);
    EXPECT_EQ(request.field("path"), c.path);
  }
  EXPECT_EQ(requests[0].field("type"), "83");
  EXPECT_EQ(requests[0].field("address"), "10.0.0.1");
  EXPECT_EQ(requests[3].field("random"), "123456789");
}

// The first of `head` + n + `tail` (n from 0) whose T encoding holds both
// '-' and '_', or "" when none of the first 10000 does.
std::string withUrlCharacters(const std::string& head, const std::string& tail) {
  // Changing n changes the ciphertext. Key and IV are fixed, so the search ends at the same text
  // on each run and the test is repeatable.
  for (int n = 0; n < 10000; ++n) {
    const std::string text = head + std::to_string(n) + tail;
    const std::string encoded = base64url(aesCbc(padded(text, 16, '\0'), true));
    if (encoded.find('-') != std::string::npos && encoded.find('_') != std::string::npos) return text;
  }
  return "";
}

// The payloads and answers of the T protocol use the '-' and '_' characters
// of the Base64 alphabet; texts are chosen here so that they do.
TEST_F(RatingFakeTest, TakesAndWritesTheBase64UrlAlphabet) {
  const std::string text = withUrlCharacters("ident/3/-/-/9/-/h", ".test");
  const std::string body = withUrlCharacters("<Result><MID>", "</MID></Result>");
  // The search returns "" when it finds nothing; without these two checks the test could go on
  // without touching either character.
  ASSERT_FALSE(text.empty());
  ASSERT_FALSE(body.empty());
  ASSERT_TRUE(fake_.setAnswers({FakeAnswer{.body = body}}));
  const Answer answer = exchange(get(tTarget("", text)));
  // tAnswer refuses '+' and '/', so this fails if the fake answers in the standard alphabet.
  EXPECT_EQ(tAnswer(answer.body), body);
  const FakeRequest request = only();
  EXPECT_EQ(request.error, "");
  // The url field is the last part of the text, here the host alone.
  EXPECT_EQ(request.field("url"), text.substr(text.rfind('/') + 1));
}

TEST_F(RatingFakeTest, RecordsWhyAMalformedRequestWasNotDecoded) {
  // The text is exactly 16 characters, two DES blocks, so it needs no padding and gives 32 digits.
  const std::string hex = hexUpper(desEcb(kDefaultKey, "a/b/-/h.test/80/", true));
  std::string lower = hex;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const std::string encoded = base64url(aesCbc(padded("ident/3/-/-/9/-/h.test", 16, '\0'), true));
  std::string slashed = encoded;
  // Replacing a character instead of adding one keeps the count right, so the alphabet is the one
  // thing wrong.
  slashed[0] = '+';
  struct Case {
    std::string target, protocol, error;
  };
  // Each wrong target keeps the rest valid, so that the intended check is the one that fails.
  // Dropping two of 32 digits leaves 15 bytes, no whole number of DES blocks, while the count is
  // lowered to 30 to match. "a/b/c/d/" splits into five fields, the last one empty, and
  // "a/b/c/d/e/f" into six. The protocol is recorded as soon as the letter is known, even if
  // decoding fails later.
  const std::vector<Case> cases = {
      {"/", "", "not a rating request path"},
      {"/X/4/ABCD", "", "unknown request letter"},
      {"/PT/" + std::to_string(hex.size() + 2) + "/" + hex, "PQRS", "does not match"},
      {"/PT/" + std::to_string(hex.size()) + "/" + lower, "PQRS", "upper-case"},
      {"/PT/" + std::to_string(hex.size() - 2) + "/" + hex.substr(2), "PQRS", "whole number of DES blocks"},
      {"/PQ/" + std::to_string(hex.size()) + "/" + hex, "PQRS", "no key for label 'Q'"},
      {"/P/" + std::to_string(hex.size()) + "/" + hex, "PQRS", "no key for label ''"},
      {"/PT/16/" + hexUpper(desEcb(kDefaultKey, "a/b/c/d/", true)), "PQRS", "fewer than six fields"},
      {"/T/" + std::to_string(encoded.size()) + "/" + slashed, "T", "Base64"},
      {"/T/" + std::to_string(encoded.size() - 4) + "/" + encoded.substr(4), "T", "AES blocks"},
      {"/T/24/" + base64url(aesCbc(padded("a/b/c/d/e/f", 16, '\0'), true)), "T", "fewer than seven fields"},
  };
  for (const Case& c : cases) {
    const Answer answer = exchange(get(c.target));
    EXPECT_EQ(answer.status, 404) << c.target;  // the empty script's fallback
  }
  ASSERT_TRUE(fake_.waitRequests(cases.size()));
  const std::vector<FakeRequest> requests = fake_.requests();
  ASSERT_EQ(requests.size(), cases.size());
  for (size_t index = 0; index < cases.size(); ++index) {
    SCOPED_TRACE(cases[index].target);
    EXPECT_EQ(requests[index].target, cases[index].target);
    EXPECT_EQ(requests[index].protocol, cases[index].protocol);
    // Looks for a telling part of the message, so its exact wording is free to change.
    EXPECT_NE(requests[index].error.find(cases[index].error), std::string::npos) << requests[index].error;
    EXPECT_TRUE(requests[index].fields.empty());
    // -1 marks a request answered by the fallback rather than by a scripted answer.
    EXPECT_EQ(requests[index].answer, -1);
  }
}

TEST_F(RatingFakeTest, DeciphersTheInfoHeaderUnderTheRequestsKey) {
  // The comma inside the referer is written %2C because a bare comma separates the pairs. The last
  // pair has an empty value and must still be listed.
  const std::string plaintext =
      "OPT-A=1,_QXUF_JVQID=abc,_QXUF_REFERER_RAW=http%3A%2F%2Fa.test%2F%C3%A9%2C,_QXUF_PRIVATE_IP=";
  const std::string pqrs = pqrsTarget("", "P7Z", kOtherKey, "a/b/-/h.test/80/");
  const std::string t = tTarget("", "ident/3/-/-/9/-/h.test");
  struct Case {
    // infoLabel goes into the script, and key is the one the header is really enciphered with; the
    // case passes if the fake picks the same key.
    std::string target, infoLabel, key;
  };
  const std::vector<Case> cases = {
      {pqrs, "T", kOtherKey},  // the PQRS label's key, whatever the info label
      {t, "T", kDefaultKey},   // T requests: the info label's key
      {t, "7Z", kOtherKey},
  };
  for (size_t index = 0; index < cases.size(); ++index) {
    FakeScript script;
    script.kvelpKeys = {{"7Z", kOtherKey}};
    script.infoLabel = cases[index].infoLabel;
    ASSERT_TRUE(fake_.setScript(script));
    exchange(get(cases[index].target, infoHeader(cases[index].key, plaintext)));
    // Setting a new script does not clear the record, so the wait and the index count requests
    // across all the scripts of this test.
    ASSERT_TRUE(fake_.waitRequests(index + 1));
    const FakeRequest request = fake_.requests().at(index);
    SCOPED_TRACE(index);
    ASSERT_TRUE(request.info.present);
    EXPECT_EQ(request.info.error, "");
    // Unlike a request's own plaintext, this one comes without its padding: the text has 91
    // characters and was sent as 96.
    EXPECT_EQ(request.info.plaintext, plaintext);
    const std::vector<std::pair<std::string, std::string>> pairs = {{"OPT-A", "1"},
                                                                    {"_QXUF_JVQID", "abc"},
                                                                    {"_QXUF_REFERER_RAW", "http://a.test/\xC3\xA9,"},
                                                                    {"_QXUF_PRIVATE_IP", ""}};
    EXPECT_EQ(request.info.pairs, pairs);
    ASSERT_EQ(request.info.rawPairs.size(), 4u);
    // rawPairs keeps the values as sent, while pairs has the percent escapes decoded.
    EXPECT_EQ(request.info.rawPairs[2].second, "http%3A%2F%2Fa.test%2F%C3%A9%2C");
  }
  // Under another key the text does not come out, and a wrong count is named.
  ASSERT_TRUE(fake_.setScript(FakeScript{}));
  exchange(get(t, infoHeader(kOtherKey, plaintext)));
  const std::string header = infoHeader(kDefaultKey, plaintext);
  // Puts a 1 in front of the true count, so 128 becomes 1128 while the payload stays as it was.
  exchange(get(t, "X-QX-UF-INFO: 1" + header.substr(header.find(": ") + 2)));
  exchange(get(t));
  ASSERT_TRUE(fake_.waitRequests(cases.size() + 3));
  const std::vector<FakeRequest> requests = fake_.requests();
  EXPECT_NE(requests[cases.size()].info.plaintext, plaintext);
  EXPECT_NE(requests[cases.size() + 1].info.error.find("count"), std::string::npos);
  EXPECT_FALSE(requests[cases.size() + 2].info.present);
  EXPECT_EQ(requests[cases.size() + 2].header("User-Agent"), "QXUFE");
  // The header was sent as "Connection"; finding it in lower case shows that the lookup ignores
  // case.
  EXPECT_EQ(requests[cases.size() + 2].header("connection"), "close");
}

// --- answers --------------------------------------------------------------------

TEST_F(RatingFakeTest, AnswersEveryScriptedStatusWithOrWithoutTheOldServerValue) {
  // An empty server means that the answer must have no Server header at all, which differs from a
  // header with some other value.
  struct Case {
    int status;
    std::optional<std::string> server;
  };
  const std::vector<Case> cases = {{400, qxuf_test::kOldRatingServer},
                                   {400, std::nullopt},
                                   {400, "nginx"},
                                   {408, std::nullopt},
                                   {500, std::nullopt},
                                   {501, std::nullopt},
                                   {502, std::nullopt},
                                   {503, std::nullopt},
                                   {504, std::nullopt},
                                   {505, std::nullopt},
                                   {200, qxuf_test::kOldRatingServer}};
  std::vector<FakeAnswer> answers;
  for (const Case& c : cases) answers.push_back(FakeAnswer{.status = c.status, .server = c.server});
  ASSERT_TRUE(fake_.setAnswers(answers));
  for (const Case& c : cases) {
    const Answer answer = exchange(get(tTarget("", "ident/3/-/-/9/-/h.test")));
    EXPECT_EQ(answer.status, c.status);
    // With a value the whole line must match; without one the bare header name is searched for, so
    // that a Server line of whatever content fails the check.
    const std::string line = c.server ? "\r\nServer: " + *c.server + "\r\n" : "\r\nServer:";
    EXPECT_EQ(answer.head.find(line) != std::string::npos, c.server.has_value()) << answer.head;
  }
  // Each exchange opens a connection of its own.
  EXPECT_EQ(fake_.connections(), static_cast<int>(cases.size()));
}

TEST_F(RatingFakeTest, ShapesTheBodyAsScripted) {
  const std::string longBody = "<Result><RIP>" + std::string(3000, 'x') + "</RIP></Result>";
  const std::string pqrs = pqrsTarget("", "ST", kDefaultKey, "a/b/-/h.test/80/");
  // The expected bodies are built with the OpenSSL helpers here, not by the fake. kBody becomes
  // 160 digits, so whole is "160/" and the digits, 164 characters.
  const std::string hex = hexUpper(desEcb(kDefaultKey, padded(kBody, 8, ' '), true));
  const std::string t64 = base64url(aesCbc(padded(kBody, 16, '\0'), true));
  const std::string whole = std::to_string(hex.size()) + "/" + hex;
  // Fields not named in an answer's initializer keep their defaults. An empty header means that no
  // line is looked for.
  struct Case {
    FakeAnswer answer;
    std::string target, wireBody, header;  // `header`: a line the answer must carry
  };
  // length replaces the count text alone, so "" leaves a body starting with the slash. append and
  // cut work on the finished body: the junk follows the digits in the clear, and cut takes its 3
  // characters off the end.
  const std::vector<Case> cases = {
      {{.body = kBody}, pqrs, whole, "Content-Length: " + std::to_string(whole.size())},
      {{.body = kBody, .encoding = FakeAnswer::Encoding::kT}, pqrs, std::to_string(t64.size()) + "/" + t64, ""},
      {{.body = kBody, .encoding = FakeAnswer::Encoding::kPlain}, pqrs, kBody, ""},
      {{.body = kBody, .length = "0"}, pqrs, "0/" + hex, ""},
      {{.body = kBody, .length = ""}, pqrs, "/" + hex, ""},
      {{.body = kBody, .length = "9999"}, pqrs, "9999/" + hex, ""},
      {{.body = kBody, .append = "<junk>"}, pqrs, whole + "<junk>", ""},
      {{.body = kBody, .cut = 3}, pqrs, whole.substr(0, whole.size() - 3), ""},
      {{.body = "", .encoding = FakeAnswer::Encoding::kPlain}, pqrs, "", "Content-Length: 0"},
      {{.body = "odd\x01\xff", .encoding = FakeAnswer::Encoding::kPlain}, pqrs, "odd\x01\xff", ""},
      {{.body = kBody, .chunked = true}, pqrs, whole, "Transfer-Encoding: chunked"},
      {{.body = kBody, .reason = "Fine", .headers = {"X-Extra: 1"}}, pqrs, whole, "X-Extra: 1"},
  };
  std::vector<FakeAnswer> answers;
  for (const Case& c : cases) answers.push_back(c.answer);
  // These three come after the cases in the script and are used up in this order by the exchanges
  // at the end of the test.
  answers.push_back(FakeAnswer{.body = longBody});
  // A contentLength of -1 leaves the header out; other values are sent even if they are untrue.
  answers.push_back(FakeAnswer{.body = kBody, .contentLength = -1});
  answers.push_back(FakeAnswer{.body = kBody, .contentLength = 5});
  ASSERT_TRUE(fake_.setAnswers(answers));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.wireBody);
    const std::string wire = qxuf_test::tcpExchange("127.0.0.1", fake_.port(), get(c.target));
    const Answer answer = split(wire);
    ASSERT_EQ(answer.status, 200) << wire;
    if (c.answer.chunked) {
      // split() leaves the chunk framing in the body, so it is decoded here; complete also tells
      // that the final chunk arrived.
      bool complete = false;
      EXPECT_EQ(qxuf_test::httpDecodeChunks(answer.body, &complete), c.wireBody);
      EXPECT_TRUE(complete);
    } else {
      EXPECT_EQ(answer.body, c.wireBody);
    }
    if (!c.header.empty()) {
      EXPECT_NE(answer.head.find("\r\n" + c.header + "\r\n"), std::string::npos) << answer.head;
    }
    if (!c.answer.reason.empty()) {
      EXPECT_EQ(answer.head.substr(0, 17), "HTTP/1.1 200 Fine");
    }
  }
  // Over-long: the whole text, enciphered, whatever the client's buffer.
  const Answer longAnswer = exchange(get(tTarget("", "ident/3/-/-/9/-/h.test")));
  // 3028 characters are padded to 3040 bytes and become 4056 Base64 characters, above 4000 even
  // before the count in front.
  EXPECT_GT(longAnswer.body.size(), 4000u);
  EXPECT_EQ(tAnswer(longAnswer.body), longBody);
  // Without Content-Length the close ends the body; a wrong one is sent as it is.
  const Answer unlimited = exchange(get(pqrs, "", ""));
  EXPECT_EQ(unlimited.head.find("Content-Length"), std::string::npos);
  EXPECT_EQ(unlimited.body, whole);
  const Answer wrong = exchange(get(pqrs));
  EXPECT_NE(wrong.head.find("\r\nContent-Length: 5\r\n"), std::string::npos);
  // All 164 characters are there although the header says 5, since exchange() reads the raw stream
  // and does not cut at Content-Length.
  EXPECT_EQ(wrong.body, whole);
}

TEST_F(RatingFakeTest, KeepsAConnectionOpenOrClosesItAsScripted) {
  const std::string target = tTarget("", "ident/3/-/-/9/-/h.test");
  // The first answer sets no connection option, the second announces keep-alive, the third closes
  // without saying so, and the fourth says close against the client's wish.
  ASSERT_TRUE(fake_.setAnswers({FakeAnswer{.body = "one"}, FakeAnswer{.body = "two", .connection = "keep-alive"},
                                FakeAnswer{.body = "three", .closeAfter = true},
                                FakeAnswer{.body = "four", .connection = "close"}}));
  const int first = qxuf_test::connectTcp("127.0.0.1", fake_.port());
  ASSERT_GE(first, 0);
  for (const char* expected : {"one", "two", "three"}) {
    // MSG_NOSIGNAL turns a send on a closed connection into an error the check can report, where
    // SIGPIPE would end the whole test program. With the Connection line left out, the client asks
    // for no close.
    ASSERT_EQ(::send(first, get(target, "", "").data(), get(target, "", "").size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(get(target, "", "").size()));
    // The connection stays open between answers, so the end of each must come from its
    // Content-Length and not from a close.
    const Answer answer = readOne(first);
    EXPECT_EQ(tAnswer(answer.body), expected);
  }
  // After the third answer the fake closed, though the answer said nothing.
  EXPECT_EQ(qxuf_test::readBytes(first, 1, 10000), "");
  ::close(first);
  const std::string wire = qxuf_test::tcpExchange("127.0.0.1", fake_.port(), get(target, "", "keep-alive"));
  EXPECT_NE(wire.find("\r\nConnection: close\r\n"), std::string::npos);
  EXPECT_EQ(tAnswer(split(wire).body), "four");  // read up to the close
  ASSERT_TRUE(fake_.waitRequests(4));
  const std::vector<FakeRequest> requests = fake_.requests();
  for (int index = 0; index < 3; ++index) {
    // Connections are numbered from 1, and sequence counts the requests within one connection from
    // 0.
    EXPECT_EQ(requests[size_t(index)].connection, 1);
    EXPECT_EQ(requests[size_t(index)].sequence, index);
  }
  EXPECT_EQ(requests[3].connection, 2);
  EXPECT_EQ(fake_.connections(), 2);
}

TEST_F(RatingFakeTest, StaysSilentDropsOrResetsAsScripted) {
  const std::string request = get(tTarget("", "ident/3/-/-/9/-/h.test"), "", "");
  ASSERT_TRUE(fake_.setAnswers({FakeAnswer{.action = FakeAnswer::Action::kSilence},
                                FakeAnswer{.action = FakeAnswer::Action::kDrop},
                                FakeAnswer{.action = FakeAnswer::Action::kReset}, FakeAnswer{.body = "after"}}));
  int fds[3];
  for (size_t index = 0; index < 3; ++index) {  // one after the other, in script order
    fds[index] = qxuf_test::connectTcp("127.0.0.1", fake_.port());
    ASSERT_GE(fds[index], 0);
    ASSERT_EQ(::send(fds[index], request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
    // Waiting for the record before opening the next connection fixes which one gets which answer:
    // fds[0] silence, fds[1] the drop, fds[2] the reset.
    ASSERT_TRUE(fake_.waitRequests(index + 1));
  }
  // Dropped: an orderly end without a byte; reset: ECONNRESET.
  char byte;
  pollfd dropped{fds[1], POLLIN, 0};
  // poll puts a limit of 10 seconds on the wait, so a fake that fails to close makes the test fail
  // rather than hang in recv. An orderly end also counts as readable.
  ASSERT_EQ(poll(&dropped, 1, 10000), 1);
  EXPECT_EQ(::recv(fds[1], &byte, 1, 0), 0);
  pollfd reset{fds[2], POLLIN, 0};
  ASSERT_EQ(poll(&reset, 1, 10000), 1);
  // Cleared so that the ECONNRESET checked below can only come from this recv.
  errno = 0;
  EXPECT_EQ(::recv(fds[2], &byte, 1, 0), -1);
  EXPECT_EQ(errno, ECONNRESET);
  // The fake answers others meanwhile, and the silent connection stays open and mute.
  EXPECT_EQ(tAnswer(exchange(get(tTarget("", "ident/3/-/-/9/-/h.test"))).body), "after");
  pollfd silent{fds[0], POLLIN, 0};
  // A timeout of 0 asks about this moment alone: 0 descriptors ready means neither data nor a
  // close has arrived on the silent connection.
  EXPECT_EQ(poll(&silent, 1, 0), 0);
  for (int fd : fds) ::close(fd);
  EXPECT_EQ(fake_.connections(), 4);
}

// The script position starts anew with each script, but the record of requests goes on, which is
// why the last checks cover all seven requests.
TEST_F(RatingFakeTest, PlaysTheScriptInOrderThenTheFallbackAndRestartsWithANewScript) {
  const std::string target = tTarget("", "ident/3/-/-/9/-/h.test");
  ASSERT_TRUE(fake_.setAnswers({FakeAnswer{.body = "a"}, FakeAnswer{.body = "b"}}));
  EXPECT_EQ(tAnswer(exchange(get(target)).body), "a");
  EXPECT_EQ(tAnswer(exchange(get(target)).body), "b");
  const Answer exhausted = exchange(get(target));
  EXPECT_EQ(exhausted.status, 404);
  EXPECT_NE(exhausted.head.find("script exhausted"), std::string::npos);
  // The same answers again: a new script starts at its first answer.
  ASSERT_TRUE(fake_.setAnswers({FakeAnswer{.body = "a"}, FakeAnswer{.body = "b"}}));
  EXPECT_EQ(tAnswer(exchange(get(target)).body), "a");
  FakeScript script;
  script.answers = {FakeAnswer{.status = 503}};
  script.fallback = FakeAnswer{.body = "fallback"};
  ASSERT_TRUE(fake_.setScript(script));
  EXPECT_EQ(exchange(get(target)).status, 503);
  EXPECT_EQ(tAnswer(exchange(get(target)).body), "fallback");
  EXPECT_EQ(tAnswer(exchange(get(target)).body), "fallback");
  ASSERT_TRUE(fake_.waitRequests(7));
  std::vector<int> indexes;
  for (const FakeRequest& request : fake_.requests()) indexes.push_back(request.answer);
  // By script: 0, 1 and the built-in fallback; then 0; then 0 and twice the scripted fallback.
  // Both kinds of fallback are recorded as -1.
  EXPECT_EQ(indexes, (std::vector<int>{0, 1, -1, 0, 0, -1, -1}));
}

// --- listeners ------------------------------------------------------------------

TEST_F(RatingFakeTest, ServesIpv6LoopbackWhereThereIsOne) {
  // GTEST_SKIP leaves the test at once, so a machine without IPv6 reports it as skipped, not
  // failed.
  if (!fake_.hasIpv6()) GTEST_SKIP() << "loopback has no IPv6 here";
  ASSERT_TRUE(fake_.setAnswers({FakeAnswer{.body = kBody}}));
  // The colons of "::1" do not disturb the decoding, as the parts of the text are separated by
  // slashes. The second argument selects both the address and that listener's port.
  EXPECT_EQ(tAnswer(exchange(get(tTarget("", "ident/3/-/-/9/::1/h.test")), "::1").body), kBody);
  const FakeRequest request = only();
  EXPECT_EQ(request.host, "::1");
  EXPECT_EQ(request.field("address"), "::1");
  // Its own listener: the system picks its port apart from the IPv4 one's,
  // so the two may be equal or not.
  EXPECT_NE(fake_.port("::1"), 0);
}

// Both fakes run at the same time in one process with different scripts; an answer or a record
// passed between them would break the checks on status, body or request count.
TEST(RatingFakeInstances, APrimaryAndABackupShareNothing) {
  RatingFake primary;
  RatingFake backup;
  ASSERT_NE(primary.start(), 0) << primary.failure();
  ASSERT_NE(backup.start(), 0) << backup.failure();
  EXPECT_NE(primary.port(), backup.port());
  ASSERT_TRUE(primary.setAnswers({FakeAnswer{.status = 503}}));
  ASSERT_TRUE(backup.setAnswers({FakeAnswer{.body = kBody}}));
  // The same bytes go to both, so different answers can come only from the scripts.
  const std::string request = get(tTarget("", "ident/3/-/-/9/-/h.test"));
  EXPECT_EQ(split(qxuf_test::tcpExchange("127.0.0.1", primary.port(), request)).status, 503);
  EXPECT_EQ(tAnswer(split(qxuf_test::tcpExchange("127.0.0.1", backup.port(), request)).body), kBody);
  ASSERT_TRUE(primary.waitRequests(1));
  ASSERT_TRUE(backup.waitRequests(1));
  EXPECT_EQ(primary.requests().size(), 1u);
  EXPECT_EQ(backup.requests().size(), 1u);
  EXPECT_EQ(backup.requests()[0].answer, 0);
  EXPECT_TRUE(primary.stop());
  EXPECT_FALSE(primary.running());
  // After stop() the listener must be gone, so the connection attempt has to fail.
  EXPECT_EQ(qxuf_test::connectTcp("127.0.0.1", primary.port(), 2000), -1);
  // Started again, it begins with an empty script and an empty record.
  ASSERT_NE(primary.start(), 0) << primary.failure();
  EXPECT_TRUE(primary.requests().empty());
  EXPECT_EQ(primary.connections(), 0);
  EXPECT_EQ(split(qxuf_test::tcpExchange("127.0.0.1", primary.port(), request)).status, 404);
  ASSERT_TRUE(primary.waitRequests(1));
  EXPECT_EQ(primary.requests().size(), 1u);
  // The count of connections starts over as well: 0 after the restart, and 1 after this exchange.
  EXPECT_EQ(primary.connections(), 1);
}

TEST(RatingFakeTls, AnswersOverHttpsWithTheTestAuthoritysCertificate) {
  // Passed to the fakes by address, so it is declared before them and destroyed after them.
  qxuf_test::TestCertificateAuthority authority;
  ASSERT_TRUE(authority.ok()) << authority.failure();
  RatingFake fake;
  ASSERT_NE(fake.start(&authority), 0) << fake.failure();
  ASSERT_NE(fake.tlsPort(), 0);
  const std::string pqrs = pqrsTarget("", "RT", kDefaultKey, "a/b/-/h.test/443/");
  std::vector<std::string> hosts = {"127.0.0.1"};
  if (fake.hasIpv6()) hosts.push_back("::1");
  // One answer for each host, so the HTTPS exchanges below use up the script.
  ASSERT_TRUE(fake.setAnswers(std::vector<FakeAnswer>(hosts.size(), FakeAnswer{.body = kBody})));
  for (const std::string& host : hosts) {
    const std::string wire =
        qxuf_test::tlsExchange(host, fake.tlsPort(host), "localhost", authority.caFile(), get(pqrs));
    EXPECT_EQ(pqrsAnswer(split(wire).body, kDefaultKey), padded(kBody, 8, ' ')) << wire;
  }
  // A name the certificate does not carry fails the client's verification,
  // and the fake records the failed handshake.
  const std::string refused =
      qxuf_test::tlsExchange("127.0.0.1", fake.tlsPort(), "wrong.test", authority.caFile(), get(pqrs));
  // rfind from position 0 tests whether the text begins with "TLS error", which is how the client
  // helper reports a failed connection.
  EXPECT_EQ(refused.rfind("TLS error", 0), 0u) << refused;
  // The refused client never got to send its request, so just the exchanges with a good name are
  // recorded; the exact count is checked further down.
  ASSERT_TRUE(fake.waitRequests(hosts.size()));
  for (const FakeRequest& request : fake.requests()) {
    EXPECT_EQ(request.scheme, "https");
    EXPECT_EQ(request.error, "");
    EXPECT_EQ(request.field("port"), "443");
  }
  // Waits, because the client can be back before the fake has recorded the failed handshake.
  EXPECT_TRUE(fake.waitTlsErrors(1));
  EXPECT_EQ(fake.requests().size(), hosts.size());
  // The plain listener still speaks plain HTTP.
  EXPECT_EQ(split(qxuf_test::tcpExchange("127.0.0.1", fake.port(), get(pqrs))).status, 404);

  // A fake with a certificate for other names is verified under those.
  RatingFake named;
  // The names given here replace the default ones: rs.test is accepted, and localhost, accepted by
  // the first fake's certificate, is now refused.
  ASSERT_NE(named.start(&authority, "DNS:rs.test"), 0) << named.failure();
  ASSERT_TRUE(named.setAnswers({FakeAnswer{.body = kBody}}));
  const std::string wire =
      qxuf_test::tlsExchange("127.0.0.1", named.tlsPort(), "rs.test", authority.caFile(), get(pqrs));
  EXPECT_EQ(pqrsAnswer(split(wire).body, kDefaultKey), padded(kBody, 8, ' ')) << wire;
  const std::string localhost =
      qxuf_test::tlsExchange("127.0.0.1", named.tlsPort(), "localhost", authority.caFile(), get(pqrs));
  EXPECT_EQ(localhost.rfind("TLS error", 0), 0u) << localhost;
}

}  // namespace
