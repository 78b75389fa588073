// Starts the fake rating service, writes its scripts and reads its record.
#include "support/rating_fake.h"

#include <jansson.h>
#include <strings.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <thread>

namespace qxuf_test {

namespace {

using Clock = std::chrono::steady_clock;

// Bounds the wait for ports.json in start(). That wait also ends as soon as the process is no
// longer running, so a fake that dies at once does not cost the full 30 seconds.
constexpr int kStartTimeoutMs = 30000;

using Json = std::unique_ptr<json_t, decltype(&json_decref)>;

// Two lower-case digits per byte, high half first: the byte 0x2F becomes "2f". Iterating as
// unsigned char keeps bytes from 0x80 up from turning into negative indexes where char is signed.
std::string hexOf(const std::string& bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string text;
  for (unsigned char byte : bytes) {
    text += kDigits[byte >> 4];
    text += kDigits[byte & 15];
  }
  return text;
}

// The fake writes bytes as one character per byte; jansson hands them back
// in UTF-8, so each character (below 256) is turned back into its byte.
// Texts may hold NUL bytes (the zero padding of T payloads).
std::string bytesOf(const json_t* value) {
  std::string bytes;
  // A missing key arrives here as a null pointer and gives "", so the readers built on this need
  // no check of their own.
  if (!json_is_string(value)) return bytes;
  const unsigned char* at = reinterpret_cast<const unsigned char*>(json_string_value(value));
  const unsigned char* end = at + json_string_length(value);
  for (; at < end; ++at) {
    if (*at < 0x80) {
      bytes += static_cast<char>(*at);
    } else if (at + 1 < end) {
      // A character from 0x80 to 0xFF takes two UTF-8 bytes: the lead byte carries the top two
      // bits, the next one the low six. For example, 0xE9 arrives as C3 A9: (0xC3 & 0x03) << 6 is
      // 0xC0, and 0xA9 & 0x3F is 0x29, which together give 0xE9 again.
      bytes += static_cast<char>(((*at & 0x03) << 6) | (at[1] & 0x3F));
      ++at;
    }
  }
  return bytes;
}

std::string textAt(const json_t* object, const char* key) { return bytesOf(json_object_get(object, key)); }

// A missing key or a value that is not an integer reads as 0, which cannot be told from a recorded
// 0.
int numberAt(const json_t* object, const char* key) {
  return static_cast<int>(json_integer_value(json_object_get(object, key)));
}

// Reads a list of two-element arrays, keeping order and duplicates, as repeated header names need.
// A missing list gives no pairs, and a missing element gives "".
std::vector<std::pair<std::string, std::string>> pairsAt(const json_t* object, const char* key) {
  std::vector<std::pair<std::string, std::string>> pairs;
  const json_t* list = json_object_get(object, key);
  size_t index;
  const json_t* pair;
  json_array_foreach(list, index, pair) {
    pairs.emplace_back(bytesOf(json_array_get(pair, 0)), bytesOf(json_array_get(pair, 1)));
  }
  return pairs;
}

FakeRequest requestOf(const json_t* record) {
  FakeRequest request;
  request.connection = numberAt(record, "connection");
  request.sequence = numberAt(record, "sequence");
  request.answer = numberAt(record, "answer");
  request.host = textAt(record, "host");
  request.scheme = textAt(record, "scheme");
  request.method = textAt(record, "method");
  request.target = textAt(record, "target");
  request.version = textAt(record, "version");
  request.headers = pairsAt(record, "headers");
  request.protocol = textAt(record, "protocol");
  request.prefix = textAt(record, "prefix");
  request.letter = textAt(record, "letter");
  request.label = textAt(record, "label");
  request.count = textAt(record, "count");
  request.plaintext = textAt(record, "plaintext");
  request.error = textAt(record, "error");
  const char* key;
  const json_t* value;
  json_object_foreach(json_object_get(record, "fields"), key, value) { request.fields[key] = bytesOf(value); }
  const json_t* info = json_object_get(record, "info");
  // `present` tells a request without the header from one whose header decoded to nothing; in both
  // cases the texts are empty.
  if (json_is_object(info)) {
    request.info.present = true;
    request.info.count = textAt(info, "count");
    request.info.plaintext = textAt(info, "plaintext");
    request.info.error = textAt(info, "error");
    request.info.pairs = pairsAt(info, "pairs");
    request.info.rawPairs = pairsAt(info, "raw_pairs");
  }
  return request;
}

// The length is passed along so that NUL bytes survive. jansson strings must be valid UTF-8, so
// arbitrary bytes such as bodies and keys go through hexOf() first.
void setText(json_t* object, const char* key, const std::string& text) {
  json_object_set_new(object, key, json_stringn(text.data(), text.size()));
}

// Returns a new reference that the caller must hand on or release; setScript() gives it to the
// `_new` setters, which take it over.
json_t* answerJson(const FakeAnswer& answer) {
  // Indexed by the numeric value of FakeAnswer::Action, as kEncodings is by Encoding, so names and
  // enumerators must stay in the same order: kDrop is 2 and selects "drop".
  static const char* const kActions[] = {"answer", "silence", "drop", "reset"};
  static const char* const kEncodings[] = {"auto", "pqrs", "t", "plain"};
  json_t* object = json_object();
  json_object_set_new(object, "action", json_string(kActions[static_cast<int>(answer.action)]));
  json_object_set_new(object, "status", json_integer(answer.status));
  setText(object, "body_hex", hexOf(answer.body));
  json_object_set_new(object, "encoding", json_string(kEncodings[static_cast<int>(answer.encoding)]));
  // An optional that is set is written even when it holds "", so an empty Server value differs
  // from none. For the plain strings below, "" means the key is left out.
  if (answer.server) setText(object, "server", *answer.server);
  if (!answer.reason.empty()) setText(object, "reason", answer.reason);
  if (!answer.label.empty()) setText(object, "label", answer.label);
  if (answer.length) setText(object, "length", *answer.length);
  setText(object, "append_hex", hexOf(answer.append));
  json_object_set_new(object, "cut", json_integer(static_cast<json_int_t>(answer.cut)));
  if (!answer.connection.empty()) setText(object, "connection", answer.connection);
  json_object_set_new(object, "close_after", json_boolean(answer.closeAfter));
  if (answer.contentLength) json_object_set_new(object, "content_length", json_integer(*answer.contentLength));
  json_object_set_new(object, "chunked", json_boolean(answer.chunked));
  json_t* headers = json_array();
  for (const std::string& line : answer.headers) json_array_append_new(headers, json_stringn(line.data(), line.size()));
  json_object_set_new(object, "headers", headers);
  return object;
}

// Waits up to `timeoutMs` for `done` to hold.
template <typename Done>
bool waitUntil(Done done, int timeoutMs) {
  // The condition is tested before the deadline, so it is tried at least once even with a timeout
  // of 0, and once more after the last sleep.
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    if (done()) return true;
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

}  // namespace

// Returns "" both for an absent header and for one with an empty value; hasHeader() tells them
// apart.
std::string FakeRequest::header(const std::string& name) const {
  for (const auto& [key, value] : headers) {
    if (strcasecmp(key.c_str(), name.c_str()) == 0) return value;
  }
  return "";
}

bool FakeRequest::hasHeader(const std::string& name) const {
  for (const auto& entry : headers) {
    if (strcasecmp(entry.first.c_str(), name.c_str()) == 0) return true;
  }
  return false;
}

std::string FakeRequest::field(const std::string& name) const {
  auto found = fields.find(name);
  return found == fields.end() ? "" : found->second;
}

uint16_t RatingFake::start(TestCertificateAuthority* authority, const std::string& altNames) {
  failure_.clear();
  ports_.clear();
  // A fake started again in the same folder begins with a new record.
  for (const char* name : {"ports.json", "requests.jsonl"}) std::filesystem::remove(pathOf(name));
  logOffset_ = 0;
  requests_.clear();
  accepts_ = 0;
  tlsErrors_.clear();
  logs_ = {"requests.jsonl"};
  std::vector<std::string> argv{QXUF_TEST_PYTHON, "-B", QXUF_TEST_SOURCE_DIR "/support/rating_fake.py"};
  argv.insert(argv.end(), {"--keys", QXUF_FORMAT_KEYS_PATH, "--folder", folder().string()});
  argv.insert(argv.end(), {"--host", "127.0.0.1", "--host", "::1"});
  if (authority != nullptr) {
    // One certificate per set of names, issued once per authority.
    const std::string name = "rating-fake-" + std::to_string(std::hash<std::string>{}(altNames));
    if (!std::filesystem::exists(authority->certFile(name)) && !authority->issue(name, altNames)) {
      failure_ = "no certificate: " + authority->failure();
      return 0;
    }
    argv.insert(argv.end(), {"--cert", authority->certFile(name), "--key", authority->keyFile(name)});
  }
  // The script is written before the process is spawned, so script.json is already in place when
  // the fake starts. A failure text that is already set is kept; the general one only fills an
  // empty failure_.
  if (!setScript(FakeScript{}) || !spawn(argv)) {
    if (failure_.empty()) failure_ = "cannot write the script";
    return 0;
  }
  const std::string portsFile = pathOf("ports.json");
  // The old ports.json was removed above, so finding one means that this start produced it. When
  // the process ended without writing it, the wait still succeeds, but loading the file then fails
  // and start() returns 0.
  const bool bound = waitUntil([&] { return std::filesystem::exists(portsFile) || !running(); }, kStartTimeoutMs);
  json_error_t error;
  Json ports(bound ? json_load_file(portsFile.c_str(), 0, &error) : nullptr, json_decref);
  if (!ports) {
    failure_ = "the fake rating service reported no ports\n" + describe();
    stop();
    return 0;
  }
  size_t index;
  const json_t* listener;
  // A host without a listener gets no entry, so portOf() returns 0 for it; hasIpv6() relies on
  // this.
  json_array_foreach(json_object_get(ports.get(), "listeners"), index, listener) {
    ports_[{textAt(listener, "host"), textAt(listener, "scheme")}] = static_cast<uint16_t>(numberAt(listener, "port"));
  }
  return port();
}

uint16_t RatingFake::portOf(const std::string& host, const std::string& scheme) const {
  auto found = ports_.find({host, scheme});
  return found == ports_.end() ? 0 : found->second;
}

bool RatingFake::setScript(const FakeScript& script) {
  script_ = script;
  Json object(json_object(), json_decref);
  // The number grows with each call and start() does not reset it, so two scripts written by one
  // instance differ in version even when their answers are equal.
  json_object_set_new(object.get(), "version", json_integer(++version_));
  json_t* answers = json_array();
  for (const FakeAnswer& answer : script.answers) json_array_append_new(answers, answerJson(answer));
  json_object_set_new(object.get(), "answers", answers);
  if (script.fallback) json_object_set_new(object.get(), "default", answerJson(*script.fallback));
  json_t* keys = json_object();
  for (const auto& [label, key] : script.kvelpKeys) setText(keys, label.c_str(), hexOf(key));
  json_object_set_new(object.get(), "kvelp_keys", keys);
  setText(object.get(), "info_label", script.infoLabel);
  const std::string path = pathOf("script.json");
  // Written under a temporary name and then renamed within the same folder, which replaces the old
  // file in one step: a reader finds either the old script or the new one, not a half-written
  // file.
  if (json_dump_file(object.get(), (path + ".tmp").c_str(), JSON_COMPACT) != 0) return false;
  return std::rename((path + ".tmp").c_str(), path.c_str()) == 0;
}

bool RatingFake::setAnswers(std::vector<FakeAnswer> answers) {
  // Starts from a copy of the current script, so the fallback, the keys and the info label stay as
  // they were.
  FakeScript script = script_;
  script.answers = std::move(answers);
  return setScript(script);
}

// Reads from logOffset_ onwards and appends to the mutable members, so repeated calls from the
// const getters count no line twice. While the log does not exist yet, the text is empty and
// nothing changes.
void RatingFake::readLog() const {
  std::ifstream in(pathOf("requests.jsonl"), std::ios::binary);
  in.seekg(static_cast<std::streamoff>(logOffset_));
  std::ostringstream added;
  added << in.rdbuf();
  const std::string text = added.str();
  // A last line still being written is left for the next read.
  for (size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1) {
    // Moves past the line and its newline before parsing. With offset 100 and the text "abc\nde",
    // `end` is 3 and the offset becomes 104; "de" is read again next time. A line that does not
    // parse is thus skipped for good, as its event reads as "".
    logOffset_ += end + 1 - at;
    json_error_t error;
    // Without JSON_ALLOW_NUL jansson rejects a text with an escaped NUL, and a request with zero
    // padding in its payload would be missing from the record.
    Json record(json_loadb(text.data() + at, end - at, JSON_ALLOW_NUL, &error), json_decref);
    const std::string event = textAt(record.get(), "event");
    if (event == "request") {
      requests_.push_back(requestOf(record.get()));
    } else if (event == "accept") {
      ++accepts_;
    } else if (event == "tls_error") {
      tlsErrors_.push_back(textAt(record.get(), "error"));
    }
  }
}

std::vector<FakeRequest> RatingFake::requests() const {
  readLog();
  return requests_;
}

bool RatingFake::waitRequests(size_t count, int timeoutMs) const {
  // Each try reads the log anew through requests(), so the wait sees lines the fake adds
  // meanwhile. More than `count` requests also satisfy it.
  return waitUntil([&] { return requests().size() >= count; }, timeoutMs);
}

int RatingFake::connections() const {
  readLog();
  return accepts_;
}

bool RatingFake::waitConnections(int count, int timeoutMs) const {
  return waitUntil([&] { return connections() >= count; }, timeoutMs);
}

std::vector<std::string> RatingFake::tlsErrors() const {
  readLog();
  return tlsErrors_;
}

bool RatingFake::waitTlsErrors(size_t count, int timeoutMs) const {
  return waitUntil([&] { return tlsErrors().size() >= count; }, timeoutMs);
}

}  // namespace qxuf_test
