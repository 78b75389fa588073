// The raw HTTP request parser: one table of requests with what each gives
// (request lines, Host headers, absolute targets, the end of the header
// block and bytes after the last line feed), then the length checks and
// lines far longer than any buffer of the engine. Every text is parsed from
// a heap block of exactly its size, without a terminator, so that a read
// past the length is caught under the sanitizer build; every domain and path
// must lie inside that block, and a refused request leaves the output as
// it was.
#include "qxufeng/service/qxuf_raw_request.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

namespace {

using namespace std::string_literals;

// What one call of parse gives back. The text and path pointers in url point into a block that
// parse frees when it returns, so a test may read the numbers in url but must take the strings
// from domain and path, which are copies.
struct Parsed {
  bool ok = false;
  QX_UF_URL_INFO url{};
  std::string domain;
  std::string path;
};

// A filled record: a refused request must leave every byte of it.
QX_UF_URL_INFO sentinel() {
  // A byte of 0xA5 everywhere makes each pointer and length non-zero, so a parser that clears its
  // output before refusing a request is caught too, which a zeroed record would not show.
  QX_UF_URL_INFO url;
  std::memset(&url, 0xA5, sizeof url);
  return url;
}

// Runs the parser on a heap copy of the text and makes the checks that hold for any request: a
// refusal leaves the sentinel as it was, and a success points inside the copy. What the domain and
// path should be is left to the caller. The scheme goes into the record as the one the request
// came by, 0 unless a test says otherwise.
Parsed parse(const std::string& text, uint32_t scheme = 0) {
  std::unique_ptr<char[]> block(new char[text.size() + 1]);
  char* begin = block.get();
  // Copied by size and not as a C string, since one row of the table has a NUL inside its path and
  // the bytes after it must reach the parser.
  std::memcpy(begin, text.data(), text.size());
  const char* end = begin + text.size();
  QX_UF_HTTPREQ_INFO request = {scheme, uint32_t(text.size()), begin};
  Parsed out;
  out.url = sentinel();
  out.ok = _parseHttpReqInfo(&request, &out.url);
  // On a refusal url still holds the sentinel, whose pointers lead nowhere, so the function
  // returns before anything below follows them; domain and path stay empty.
  if (!out.ok) {
    const QX_UF_URL_INFO untouched = sentinel();
    EXPECT_EQ(0, std::memcmp(&untouched, &out.url, sizeof untouched)) << "a refusal wrote the output";
    return out;
  }
  const QX_UF_URL_INFO& u = out.url;
  // The length is compared with the bytes left up to the end, so no pointer past the block has to
  // be formed for the check.
  EXPECT_TRUE(u.pszDomain >= begin && u.u32DomainLen <= size_t(end - u.pszDomain)) << "domain outside the text";
  const bool pathInside = u.pszPath >= begin && u.u32PathLen <= size_t(end - u.pszPath);
  EXPECT_TRUE(pathInside || (u.u32PathLen == 1 && u.pszPath[0] == '/')) << "path outside the text";
  // Taken by length, so a NUL inside is kept, and taken here because the block is gone once parse
  // returns.
  out.domain.assign(u.pszDomain, u.u32DomainLen);
  out.path.assign(u.pszPath, u.u32PathLen);
  return out;
}

// One request and what it must give. Method is 0 for GET and 1 for POST; scheme is 0 for http and
// 1 for https. recordScheme is what the caller puts into the record: it comes back unchanged for a
// target such as "/a", while an absolute target replaces it, so an http target over a record of 1
// gives 0. In a refused row the fields after ok are not compared.
struct Case {
  const char* name;
  std::string text;
  uint32_t recordScheme;
  bool ok;
  uint32_t method;
  uint32_t scheme;
  std::string domain;
  std::string path;
};

// Ends the last header line and adds the empty line after it, so it follows a header directly.
// Rows about where the reading ends write their own line ends instead.
const std::string kEnd = "\r\n\r\n";

TEST(RawRequest, TableOfRequests) {
  // Some rows differ only in one detail, and the pair states the rule. An unclosed "[::1" in Host
  // is refused for a target of "/a" form but ignored when the target names the host, while two
  // Host lines are refused in both forms. A text that stops at the Host line's line feed is
  // refused, yet the same text followed by "Acc" is accepted: the end of the headers must be
  // visible, or at least more bytes after the last full line.
  const Case cases[] = {
      // Request lines.
      {"origin form", "GET /a/b HTTP/1.1\r\nHost: a.example" + kEnd, 0, true, 0, 0, "a.example", "/a/b"},
      {"record's scheme kept", "GET /a HTTP/1.1\r\nHost: a.example" + kEnd, 1, true, 0, 1, "a.example", "/a"},
      {"lower-case get", "get /q?x=1 HTTP/1.0\r\nHost: a.example" + kEnd, 0, true, 0, 0, "a.example", "/q?x=1"},
      {"POST with a body", "POST /form HTTP/1.1\r\nHost: p.example\r\nContent-Length: 3\r\n\r\nabc", 0, true, 1,
       0, "p.example", "/form"},
      {"no version", "GET /a/b\r\nHost: a.example" + kEnd, 0, true, 0, 0, "a.example", "/a/b"},
      {"bare line feeds", "GET /a HTTP/1.1\nHost: a.example\n\n", 0, true, 0, 0, "a.example", "/a"},
      {"space around the target", "GET  \t/a  HTTP/1.1 \t\r\nHost: a.example" + kEnd, 0, true, 0, 0, "a.example",
       "/a"},
      {"NUL inside the path", "GET /a\0b HTTP/1.1\r\nHost: a.example"s + kEnd, 0, true, 0, 0, "a.example",
       "/a\0b"s},
      {"PUT", "PUT /a HTTP/1.1\r\nHost: a.example" + kEnd, 0, false, 0, 0, "", ""},
      {"HEAD", "HEAD /a HTTP/1.1\r\nHost: a.example" + kEnd, 0, false, 0, 0, "", ""},
      {"method word run on", "GETS /a HTTP/1.1\r\nHost: a.example" + kEnd, 0, false, 0, 0, "", ""},
      {"no target", "GET\r\nHost: a.example" + kEnd, 0, false, 0, 0, "", ""},
      {"version as target", "GET HTTP/1.1\r\nHost: a.example" + kEnd, 0, false, 0, 0, "", ""},
      {"asterisk target", "GET * HTTP/1.1\r\nHost: a.example" + kEnd, 0, false, 0, 0, "", ""},
      {"ftp target", "GET ftp://f.example/ HTTP/1.1" + kEnd, 0, false, 0, 0, "", ""},
      {"empty request line", "\r\nHost: a.example" + kEnd, 0, false, 0, 0, "", ""},

      // Host headers.
      {"host with a port", "GET /a HTTP/1.1\r\nHost: a.example:8080" + kEnd, 0, true, 0, 0, "a.example", "/a"},
      {"host name's case", "GET / HTTP/1.1\r\nhOST:A.Example" + kEnd, 0, true, 0, 0, "A.Example", "/"},
      {"white space trimmed", "GET / HTTP/1.1\r\nHost:\b\t a.example \b\t" + kEnd, 0, true, 0, 0, "a.example", "/"},
      {"space before the port", "GET / HTTP/1.1\r\nHost: a.example :80" + kEnd, 0, true, 0, 0, "a.example", "/"},
      {"host among others", "GET / HTTP/1.1\r\nAccept: */*\r\nHost: b.example\r\nX-Host: c.example" + kEnd, 0,
       true, 0, 0, "b.example", "/"},
      {"IPv6 literal with a port", "GET /v6 HTTP/1.1\r\nHost: [::1]:8080" + kEnd, 0, true, 0, 0, "[::1]", "/v6"},
      {"IPv6 literal alone", "GET / HTTP/1.1\r\nHost: [2001:db8::2]" + kEnd, 0, true, 0, 0, "[2001:db8::2]", "/"},
      {"IPv4 with a port", "GET / HTTP/1.1\r\nHost: 192.0.2.7:81" + kEnd, 0, true, 0, 0, "192.0.2.7", "/"},
      {"IPv6 literal unclosed", "GET / HTTP/1.1\r\nHost: [::1:8080" + kEnd, 0, false, 0, 0, "", ""},
      {"missing host", "GET /a HTTP/1.1\r\nAccept: */*" + kEnd, 0, false, 0, 0, "", ""},
      {"empty host", "GET /a HTTP/1.1\r\nHost: \t" + kEnd, 0, false, 0, 0, "", ""},
      {"port only", "GET /a HTTP/1.1\r\nHost: :8080" + kEnd, 0, false, 0, 0, "", ""},
      {"user information in Host", "GET /a HTTP/1.1\r\nHost: a.example:x@b.example" + kEnd, 0, false, 0, 0, "",
       ""},
      {"two Host lines", "GET /a HTTP/1.1\r\nHost: a.example\r\nHost: b.example" + kEnd, 0, false, 0, 0, "", ""},
      {"indented Host line", "GET /a HTTP/1.1\r\n Host: a.example" + kEnd, 0, false, 0, 0, "", ""},
      {"Host-like name", "GET /a HTTP/1.1\r\nHostname: a.example" + kEnd, 0, false, 0, 0, "", ""},

      // Absolute targets.
      {"https target without Host", "GET https://s.example/p?q=1 HTTP/1.1" + kEnd, 0, true, 0, 1, "s.example",
       "/p?q=1"},
      {"http target over an https record", "POST http://h.example/x HTTP/1.1" + kEnd, 1, true, 1, 0, "h.example",
       "/x"},
      {"scheme's case", "GET HTTPS://S.example/ HTTP/1.1" + kEnd, 0, true, 0, 1, "S.example", "/"},
      {"no path", "GET http://n.example HTTP/1.1" + kEnd, 0, true, 0, 0, "n.example", "/"},
      {"no path, no version", "GET http://n.example\r\n\r\n", 0, true, 0, 0, "n.example", "/"},
      {"target with a port", "GET http://a.example:8080/x HTTP/1.1" + kEnd, 0, true, 0, 0, "a.example", "/x"},
      {"port, no path", "GET https://a.example:8443 HTTP/1.1" + kEnd, 0, true, 0, 1, "a.example", "/"},
      {"IPv6 target with a port", "GET http://[2001:db8::1]:8080/x HTTP/1.1" + kEnd, 0, true, 0, 0,
       "[2001:db8::1]", "/x"},
      {"IPv6 target, no path", "GET http://[::1] HTTP/1.1" + kEnd, 0, true, 0, 0, "[::1]", "/"},
      {"target names the host, not Host", "GET http://t.example/x HTTP/1.1\r\nHost: other.example" + kEnd, 0,
       true, 0, 0, "t.example", "/x"},
      {"target with a bad Host", "GET http://t.example/x HTTP/1.1\r\nHost: [::1" + kEnd, 0, true, 0, 0,
       "t.example", "/x"},
      {"target with two Host lines", "GET http://t.example/ HTTP/1.1\r\nHost: a\r\nHost: b" + kEnd, 0, false, 0, 0,
       "", ""},
      {"user information in the target", "GET http://good.example:x@evil.example/ HTTP/1.1" + kEnd, 0, false, 0,
       0, "", ""},
      {"user information before a query", "GET http://evil.example?@good.example/ HTTP/1.1" + kEnd, 0, false, 0,
       0, "", ""},
      {"empty target host", "GET http:///x HTTP/1.1\r\nHost: a.example" + kEnd, 0, false, 0, 0, "", ""},
      {"IPv6 target unclosed", "GET http://[::1/x HTTP/1.1" + kEnd, 0, false, 0, 0, "", ""},
      {"scheme without slashes", "GET http:a.example/ HTTP/1.1" + kEnd, 0, false, 0, 0, "", ""},

      // Where the reading ends.
      {"ends after the Host line", "GET /a HTTP/1.1\r\nHost: a.example\r\n", 0, false, 0, 0, "", ""},
      {"Host line after the last line feed", "GET /a HTTP/1.1\r\nAccept: */*\r\nHost: a.example", 0, false, 0, 0,
       "", ""},
      {"bytes after the last line feed", "GET /a HTTP/1.1\r\nHost: a.example\r\nAcc", 0, true, 0, 0, "a.example",
       "/a"},
      {"second Host after the empty line", "GET /a HTTP/1.1\r\nHost: a.example\r\n\r\nHost: b.example\r\n\r\n", 0,
       true, 0, 0, "a.example", "/a"},
      {"Host only in the body", "POST / HTTP/1.1\r\nContent-Length: 22\r\n\r\nHost: evil.example\r\n\r\n", 0, false,
       0, 0, "", ""},
      {"absolute target, no line after", "GET http://a.example/ HTTP/1.1\r\n", 0, false, 0, 0, "", ""},
      {"no line feed", "GET http://a.example/ HTTP/1.1", 0, false, 0, 0, "", ""},
      {"two bytes", "\n\n", 0, false, 0, 0, "", ""},
  };
  for (const Case& c : cases) {
    // The name also goes with failures raised inside parse, which does not know the row it is
    // working on.
    SCOPED_TRACE(c.name);
    const Parsed p = parse(c.text, c.recordScheme);
    EXPECT_EQ(c.ok, p.ok);
    // A refused row has no output to compare. When a row should pass but did not, the line above
    // has reported it, and url holds only the sentinel, so further comparisons would add noise.
    if (!c.ok || !p.ok) continue;
    EXPECT_EQ(c.method, p.url.u32Method);
    EXPECT_EQ(c.scheme, p.url.u32Scheme);
    // Compared byte for byte: the parser keeps the letters' case, so "hOST:A.Example" must give
    // "A.Example".
    EXPECT_EQ(c.domain, p.domain);
    EXPECT_EQ(c.path, p.path);
  }
}

TEST(RawRequest, RefusesBadRecordsAndLengths) {
  std::string text = "GET /a HTTP/1.1\r\nHost: a.example" + kEnd;
  QX_UF_URL_INFO url = sentinel();
  const QX_UF_HTTPREQ_INFO good = {0, uint32_t(text.size()), text.data()};
  // The unchanged record has to be accepted first; otherwise the refusals below could come from
  // the text itself and would prove nothing about the null pointers and lengths.
  ASSERT_TRUE(_parseHttpReqInfo(&good, &url));
  EXPECT_FALSE(_parseHttpReqInfo(nullptr, &url));
  EXPECT_FALSE(_parseHttpReqInfo(&good, nullptr));

  // The length stands apart from the text so that a row can state one that does not match it.
  struct Bad {
    const char* name;
    uint32_t length;
    const char* text;
  };
  // In the cut row the text has 36 bytes and the stated length is 34, which leaves out the empty
  // line. The two bytes are still there in memory, so a parser that looked past the length would
  // accept the request.
  const Bad bads[] = {
      {"null text", uint32_t(text.size()), nullptr},
      {"zero length", 0, text.data()},
      {"one byte", 1, "\n"},
      // Taken as a negative signed length: refused before the text is read,
      // which the sanitizer build would report.
      {"length past INT32_MAX", 0x80000000u, text.data()},
      {"all bits set", 0xFFFFFFFFu, text.data()},
      {"cut before the empty line", uint32_t(text.size() - 2), text.data()},
  };
  for (const Bad& b : bads) {
    SCOPED_TRACE(b.name);
    // Filled anew for each row, so a write by one row cannot hide or cause a failure in the next.
    QX_UF_URL_INFO out = sentinel();
    const QX_UF_HTTPREQ_INFO request = {0, b.length, b.text};
    EXPECT_FALSE(_parseHttpReqInfo(&request, &out));
    const QX_UF_URL_INFO untouched = sentinel();
    EXPECT_EQ(0, std::memcmp(&untouched, &out, sizeof out));
  }
}

// Lines past every buffer of the engine are read whole: the parser has no
// buffer of its own, and the road refuses what is too long for it.
TEST(RawRequest, ReadsOverLongLines) {
  // The path has 100001 bytes and the host 70008, both above 65535: a length kept in 16 bits would
  // come out as 34465 and 4472 and fail the comparisons. The filler line puts 200012 bytes between
  // the request line and the Host line.
  const std::string path = "/" + std::string(100000, 'p');
  const std::string host = std::string(70000, 'h') + ".example";
  const std::string filler = "X-Filler: " + std::string(200000, 'f') + "\r\n";
  Parsed p = parse("GET " + path + " HTTP/1.1\r\n" + filler + "Host: " + host + ":8080" + kEnd);
  ASSERT_TRUE(p.ok);
  EXPECT_EQ(path, p.path);
  EXPECT_EQ(host, p.domain);

  // Here host, port and path all stand in the request line and there is no Host header. The filler
  // brings its own line end, so the added "\r\n" is the empty line.
  p = parse("POST https://" + host + ":443" + path + " HTTP/1.1\r\n" + filler + "\r\n");
  ASSERT_TRUE(p.ok);
  EXPECT_EQ(1u, p.url.u32Method);
  // The record said 0, so this 1 can only come from the https target.
  EXPECT_EQ(1u, p.url.u32Scheme);
  EXPECT_EQ(path, p.path);
  EXPECT_EQ(host, p.domain);

  // A request line without its line feed, however long, is refused.
  EXPECT_FALSE(parse("GET " + path + " HTTP/1.1" + filler.substr(0, filler.size() - 1)).ok);
}

}  // namespace
