// rating_fake.h - the fake rating service of the tests: starts
// tests/support/rating_fake.py (Debian's python3 with python3-cryptography)
// as a server process on 127.0.0.1 and, where loopback has IPv6, on ::1,
// plain HTTP and, with a test certificate authority, HTTPS, each on a port
// the system picks; hands it the script of answers; and reads back what it
// recorded of every connection and request.
//
// The fake is the oracle of the engine's rating-service tests, so it shares
// no code with the library: it deciphers PQRS requests (DES-ECB, upper-case
// hexadecimal) and T requests (AES-128-CBC, Base64 with '-' and '_') and the
// X-QX-UF-INFO header itself, with the keys of the settings file, and
// enciphers its answers the way each request's protocol demands. A second
// instance is the backup server: instances share nothing.
//
// Thread safety: an instance is driven by one test thread. The fake is a
// process; every wait here has a bound.
#ifndef QXUF_TESTS_SUPPORT_RATING_FAKE_H
#define QXUF_TESTS_SUPPORT_RATING_FAKE_H

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/test_servers.h"

namespace qxuf_test {

// The Server value of an old rating server, which answers 400 to T requests.
inline constexpr char kOldRatingServer[] = "Nolvex Corp";

// One scripted answer. `body` is the answer text (the <Result> tags and the
// service's commands); by default it goes out as the request's protocol
// demands: PQRS "n/HEX" (padded with spaces, DES-ECB), T "n/BASE64" (padded
// with zero bytes, AES-128-CBC).
struct FakeAnswer {
  enum class Action {
    kAnswer,   // send the answer
    kSilence,  // read the request, never answer, hold the connection until the client closes it
    kDrop,     // read the request, close in order without an answer
    kReset,    // read the request, close with a reset
  };
  enum class Encoding { kAuto, kPqrs, kT, kPlain };

  Action action = Action::kAnswer;
  int status = 200;
  std::string body{};
  Encoding encoding = Encoding::kAuto;  // kPlain: `body` as it stands
  std::optional<std::string> server{};  // the Server value (none when unset)
  std::string reason{};                 // "" the usual phrase of the status
  std::string label{};                  // PQRS key label ("" the request's)
  std::optional<std::string> length{};  // replaces the announced length
  std::string append{};                 // bytes behind the encoded body
  size_t cut = 0;                       // bytes cut off the encoded body's end
  std::string connection{};             // the Connection value ("" none)
  bool closeAfter = false;              // close after answering, whatever the headers say
  std::optional<long> contentLength{};  // replaces Content-Length; -1 leaves it out
  bool chunked = false;                 // the body as one chunk
  std::vector<std::string> headers{};   // further header lines
};

// What the fake answers: `answers` one per request in order (across
// connections), then `fallback` (without one: 404 "script exhausted").
struct FakeScript {
  std::vector<FakeAnswer> answers;
  std::optional<FakeAnswer> fallback;
  std::map<std::string, std::string> kvelpKeys;  // label -> 8 key bytes, beside the default "T"
  std::string infoLabel = "T";                   // key label of T requests' X-QX-UF-INFO
};

// One request as the fake read and decoded it. Texts hold the bytes as sent.
struct FakeRequest {
  int connection = 0;  // 1 for the fake's first accepted connection
  int sequence = 0;    // 0 for the first request on its connection
  int answer = 0;      // index of the script answer it got, -1 the fallback
  std::string host;    // listener: "127.0.0.1" or "::1"
  std::string scheme;  // "http" or "https"
  std::string method, target, version;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string protocol;  // "PQRS", "T" or "" (neither)
  std::string prefix, letter, label, count;
  std::string plaintext;  // the deciphered payload
  // PQRS: id1, id2, address, domain, port, path. T: identifier, type,
  // versions, random, url_info, address, url, and from them mode (1 to 3),
  // list_version, purge_version, scheme, method, domain, port, path.
  std::map<std::string, std::string> fields;
  std::string error;  // why the payload was not decoded ("" when it was)
  struct Info {
    bool present = false;
    std::string count, plaintext, error;
    std::vector<std::pair<std::string, std::string>> pairs;     // values percent-decoded
    std::vector<std::pair<std::string, std::string>> rawPairs;  // as sent
  } info;                                                       // the X-QX-UF-INFO header

  // The first header `name` (any case), or "" when there is none.
  std::string header(const std::string& name) const;
  bool hasHeader(const std::string& name) const;
  // The field `name`, or "" when it was not decoded.
  std::string field(const std::string& name) const;
};

class RatingFake : public ServerProcess {
 public:
  // Starts the fake on 127.0.0.1 and on ::1 (left out where loopback has no
  // IPv6); with `authority` also HTTPS listeners with a certificate it
  // issues for `altNames` (subject alternative names as the authority takes
  // them). Returns the HTTP port on 127.0.0.1, or 0 (failure() says why).
  // The script starts empty and the record with nothing in it.
  uint16_t start(TestCertificateAuthority* authority = nullptr,
                 const std::string& altNames = "DNS:localhost,IP:127.0.0.1,IP:::1");
  // The HTTP or HTTPS port on `host`, 0 when there is none.
  uint16_t port(const std::string& host = "127.0.0.1") const { return portOf(host, "http"); }
  uint16_t tlsPort(const std::string& host = "127.0.0.1") const { return portOf(host, "https"); }
  bool hasIpv6() const { return port("::1") != 0; }

  // Replaces the script; the next request gets its first answer. Returns
  // false when it could not be written.
  bool setScript(const FakeScript& script);
  // The same with only `answers` changed.
  bool setAnswers(std::vector<FakeAnswer> answers);

  // The requests recorded so far, in the order they were read.
  std::vector<FakeRequest> requests() const;
  // Waits until at least `count` requests were recorded.
  bool waitRequests(size_t count, int timeoutMs = 10000) const;
  // The connections accepted so far.
  int connections() const;
  bool waitConnections(int count, int timeoutMs = 10000) const;
  // The failed TLS handshakes so far, each the fake's error text.
  std::vector<std::string> tlsErrors() const;
  bool waitTlsErrors(size_t count, int timeoutMs = 10000) const;

 private:
  uint16_t portOf(const std::string& host, const std::string& scheme) const;
  // Takes the log's lines added since the last read into the members below.
  void readLog() const;

  std::map<std::pair<std::string, std::string>, uint16_t> ports_;
  FakeScript script_;
  int version_ = 0;
  mutable size_t logOffset_ = 0;
  mutable std::vector<FakeRequest> requests_;
  mutable int accepts_ = 0;
  mutable std::vector<std::string> tlsErrors_;
};

}  // namespace qxuf_test

#endif
