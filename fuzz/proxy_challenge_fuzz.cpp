// Fuzz harness of the proxy challenge readers: the text after a 407's
// scheme word as the authorization writer takes it. Input: u8 selector
// (bit 0: NTLM, else Digest; bit 1: the decoded bytes also go straight to
// the NTLM message builder), u16 output room, then the challenge text (cut
// at its first NUL and at 511 bytes, as the response reader keeps it).
//
// Checks: the Digest reader's fields lie inside the text and are
// terminated there; the writer returns a documented code, stays within its
// room, and a line it writes is exactly one line (no CR or LF before its CR
// LF, so no challenge can add a header) that names the scheme, a Digest
// line only for MD5 or MD5-sess; Base64 decoding yields at most 3 bytes per
// 4 characters, terminated; an NTLM message's security buffers lie inside it.
#include <algorithm>
#include <cstring>
#include <string>

#include "qxufhttp/qxuf_ntlm.h"
#include "qxufhttp/qxuf_proxy.h"
#include "support/fuzz_check.h"

namespace {

std::string show(const std::string& s) { return "'" + qxuf_fuzz::escaped(s.data(), s.size()) + "'"; }

void checkField(const char* field, const std::string& text, const char* begin, const char* name) {
  const bool empty = field[0] == '\0';
  const bool inside = field >= begin && field <= begin + text.size();
  FUZZ_CHECK(empty || inside, std::string(name) + " outside the text " + show(text));
  if (inside) FUZZ_CHECK(std::strlen(field) <= text.size(), std::string(name) + " not terminated in the text");
}

void digestFields(const std::string& text) {
  std::string copy = text;
  QX_UF_DIGEST_CHALLENGE fields;
  FUZZ_CHECK(qx_uf_parseDigestChallenge(copy.data(), &fields) == 1, "parse result");
  checkField(fields.realm, text, copy.data(), "realm");
  checkField(fields.nonce, text, copy.data(), "nonce");
  checkField(fields.opaque, text, copy.data(), "opaque");
  checkField(fields.algorithm, text, copy.data(), "algorithm");
  checkField(fields.qop, text, copy.data(), "qop");
}

// Reads the comma-separated name=value list of an authorization line (values
// plain tokens or quoted strings with backslash pairs) and stores the value
// of the first parameter called `name`; false when there is none.
bool digestParameter(const std::string& list, const std::string& name, std::string* value) {
  size_t at = 0;
  while (at < list.size()) {
    while (at < list.size() && (list[at] == ' ' || list[at] == ',')) ++at;
    const size_t equals = list.find('=', at);
    if (equals == std::string::npos) return false;
    const std::string key = list.substr(at, equals - at);
    std::string text;
    at = equals + 1;
    if (at < list.size() && list[at] == '"') {
      for (++at; at < list.size() && list[at] != '"'; ++at) {
        if (list[at] == '\\' && at + 1 < list.size()) ++at;
        text += list[at];
      }
      ++at;
    } else {
      const size_t end = std::min(list.find(',', at), list.size());
      text = list.substr(at, end - at);
      at = end;
    }
    if (key == name) {
      *value = text;
      return true;
    }
  }
  return false;
}

void writerLine(const std::string& text, uint32_t room, uint32_t type) {
  auto output = qxuf_fuzz::exactBuffer(room + 1);
  output[room] = '\x5A';
  const int32_t result = qx_uf_makeAuthHeader(output.get(), room, text.c_str(), "fuzz\\user", "pa ss",
                                              type == QX_UF_AUTH_NTLM ? "GET" : "CONNECT", "/p?q=1",
                                              "Proxy-Authorization:", type);
  FUZZ_CHECK(output[room] == '\x5A', "write past the room");
  FUZZ_CHECK(result == 0 || result == -2 || result == -3 || result == -4, "writer result " + std::to_string(result));
  if (room == 0) return;
  const size_t length = strnlen(output.get(), room);
  FUZZ_CHECK(length < room, "line not terminated within its room");
  if (result != 0) return;
  const std::string line(output.get(), length);
  const std::string scheme = type == QX_UF_AUTH_NTLM ? "Proxy-Authorization: NTLM " : "Proxy-Authorization: Digest ";
  FUZZ_CHECK(line.rfind(scheme, 0) == 0, "line " + show(line));
  FUZZ_CHECK(line.size() >= 2 && line.compare(line.size() - 2, 2, "\r\n") == 0, "line without CR LF " + show(line));
  FUZZ_CHECK(line.find_first_of("\r\n") == line.size() - 2, "more than one line from " + show(text));
  if (type != QX_UF_AUTH_DIGEST) return;
  // Only MD5 and MD5-sess are ever answered (the response is an MD5 one).
  // The parameters are read as a proxy reads them, quoted strings whole, so
  // an "algorithm=" inside the realm's value is not taken for the parameter.
  std::string algorithm;
  FUZZ_CHECK(digestParameter(line.substr(scheme.size(), line.size() - 2 - scheme.size()), "algorithm", &algorithm),
             "Digest line without algorithm " + show(line));
  std::transform(algorithm.begin(), algorithm.end(), algorithm.begin(),
                 [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; });
  FUZZ_CHECK(algorithm == "md5" || algorithm == "md5-sess", "Digest line for algorithm " + show(line));
}

void ntlmBytes(const std::string& text) {
  QX_UF_AUTH_BUFFER buffer;
  _initAuthBuffer(&buffer);
  uint32_t length = 0;
  FUZZ_CHECK(qx_uf_base64Decode(text.c_str(), &buffer, &length) == 1, "decode failed");
  FUZZ_CHECK(length <= (text.size() + 3) / 4 * 3 && length < buffer.capacity, "decoded " + std::to_string(length));
  FUZZ_CHECK(buffer.data[length] == 0, "decoded bytes not terminated");
  uint8_t* message = nullptr;
  uint32_t size = 0;
  if (Create_NTLM_Auth(buffer.data, length, "D", "u\xC3\xA4", "p", &message, &size) == 1) {
    FUZZ_CHECK(message != nullptr && size >= 32, "message of " + std::to_string(size));
    const uint32_t type = message[8];
    FUZZ_CHECK(type == (length >= QX_UF_NTLM_MIN_CHALLENGE ? 3u : 1u), "message type " + std::to_string(type));
    // Security buffers: domain and workstation of a negotiate message (16,
    // 24); the two responses, domain, user, workstation and session key of
    // an authenticate message (12 to 52).
    for (uint32_t at = type == 3 ? 12u : 16u; at + 8 <= (type == 3 ? 60u : 32u); at += 8) {
      const uint32_t bytes = message[at] | message[at + 1] << 8;
      const uint32_t offset = message[at + 4] | message[at + 5] << 8 | message[at + 6] << 16 | uint32_t(message[at + 7]) << 24;
      FUZZ_CHECK(bytes == 0 || uint64_t(offset) + bytes <= size, "security buffer at " + std::to_string(at));
    }
  }
  qx_uf_freeNtlmMessage(message, size);
  _freeAuthBuffer(&buffer);
}

}  // namespace

QXUF_FUZZ_TARGET(data, size) {
  qxuf_fuzz::Input input(data, size);
  const uint8_t selector = input.u8();
  const uint32_t room = input.u16() % 2048;
  std::string text = input.rest();
  text = text.substr(0, std::min(text.find('\0'), size_t(QX_UF_HTTP_AUTH_DATA_SIZE - 1)));
  digestFields(text);
  writerLine(text, room, (selector & 1) != 0 ? QX_UF_AUTH_NTLM : QX_UF_AUTH_DIGEST);
  if ((selector & 2) != 0) ntlmBytes(text);
}
