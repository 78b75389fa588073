// Fuzz harness of the resolver configuration reader (qx_uf_detectNativeDNS).
// Input: u8 position of the server asked for, then the file's bytes, written
// to a scratch file that the reader is pointed at.
//
// Oracle: the file read here: its first 64 KiB, split at LF; a line counts
// when it opens with "nameserver" and a blank (space, TAB, CR), and its word
// is what follows the blanks up to a blank, '#', ';' or the line's end; the
// word is a server when it is IPv4 text by the classic parser's rules
// (qxufurl/qxuf_ip.h, read here apart from the library: one to four parts,
// each decimal, 0x-hexadecimal or 0-octal and at most 0xFFFFFFFE, the last
// filling the remaining bytes, one trailing '.') or IPv6 text (glibc's
// inet_pton, a dotted tail by the same classic rules: support/ip_text.h)
// other than fec0:0:0:ffff::1 to ::3. The reader must
// give the asked server (position 0 asks for the first), else the first one
// with 1, else 0 with an empty output; its text is terminated within the
// output's 46 bytes, the dotted quad of an IPv4 server (inet_ntop), and for
// IPv6 a text glibc reads back as the same address.
#include <arpa/inet.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "qxufres/qxuf_native_dns.h"
#include "qxufres/qxuf_res_options.h"
#include "support/fuzz_check.h"
#include "support/fuzz_files.h"
#include "support/ip_text.h"
#include "support/known_faults.h"

namespace {

constexpr size_t kFileMax = 64 * 1024;
constexpr size_t kKeyword = sizeof "nameserver" - 1;

bool blank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

// A server as glibc reads its word: its family and address bytes.
struct Server {
  int family;
  unsigned char address[16];
};

bool placeholder(const unsigned char address[16]) {
  static const unsigned char kPrefix[15] = {0xfe, 0xc0, 0, 0, 0, 0, 0xff, 0xff, 0, 0, 0, 0, 0, 0, 0};
  return std::memcmp(address, kPrefix, 15) == 0 && address[15] >= 1 && address[15] <= 3;
}

bool serverOf(const std::string& word, Server* server) {
  if (word.find('\0') != std::string::npos) return false;
  if (qxuf_fuzz::classicIPv4(word, server->address)) {
    server->family = AF_INET;
    return true;
  }
  if (!qxuf_fuzz::ipv6Text(word, server->address) || placeholder(server->address)) return false;
  server->family = AF_INET6;
  return true;
}

// The servers of the file.
std::vector<Server> serversOf(const std::string& file) {
  const std::string content = file.substr(0, kFileMax);
  std::vector<Server> servers;
  for (size_t line = 0; line < content.size();) {
    size_t end = content.find('\n', line);
    if (end == std::string::npos) end = content.size();
    if (end - line > kKeyword && content.compare(line, kKeyword, "nameserver") == 0 &&
        blank(content[line + kKeyword])) {
      size_t word = line + kKeyword;
      while (word < end && blank(content[word])) ++word;
      size_t wordEnd = word;
      while (wordEnd < end && !blank(content[wordEnd]) && content[wordEnd] != '#' && content[wordEnd] != ';') {
        ++wordEnd;
      }
      const std::string text = content.substr(word, wordEnd - word);
      Server server;
      if (!text.empty() && serverOf(text, &server)) servers.push_back(server);
    }
    line = end + 1;
  }
  return servers;
}

// Checks that `text` (terminated in its 46 bytes) names `server`.
void checkText(const char* text, const Server& server) {
  FUZZ_CHECK(std::memchr(text, 0, QX_UF_RES_NAME_SERVER_SIZE) != nullptr, "the server text is not terminated");
  const std::string shown = "server '" + qxuf_fuzz::escaped(text, strnlen(text, QX_UF_RES_NAME_SERVER_SIZE)) + "'";
  if (server.family == AF_INET) {
    char dotted[INET_ADDRSTRLEN];
    inet_ntop(AF_INET, server.address, dotted, sizeof dotted);
    FUZZ_CHECK(std::strcmp(text, dotted) == 0, shown + " for " + dotted);
    return;
  }
  unsigned char back[16];
  FUZZ_CHECK(inet_pton(AF_INET6, text, back) == 1 && std::memcmp(back, server.address, 16) == 0, shown);
}

}  // namespace

QXUF_FUZZ_TARGET(data, size) {
  qxuf_fuzz::Input in(data, size);
  const uint32_t position = in.u8();
  const std::string file = in.rest();
  static const std::string path = qxuf_fuzz::scratchPath("resolv.conf");
  qxuf_fuzz::writeFile(path, file);
  FUZZ_CHECK(qx_uf_setResolvConfPath(path.c_str()), "path not taken");

  std::unique_ptr<char[]> output = qxuf_fuzz::exactBuffer(QX_UF_RES_NAME_SERVER_SIZE);
  std::memset(output.get(), 'x', QX_UF_RES_NAME_SERVER_SIZE);
  const int32_t result = qx_uf_detectNativeDNS(output.get(), position);
  const std::vector<Server> servers = serversOf(file);
  const uint32_t wanted = position == 0 ? 1 : position;
  if (servers.empty()) {
    FUZZ_CHECK(result == 0 && output[0] == '\0', "no server, result " + std::to_string(result));
    return;
  }
  const bool there = wanted <= servers.size();
  FUZZ_CHECK(result == int32_t(there ? wanted : 1),
             "result " + std::to_string(result) + " of " + std::to_string(servers.size()) + " servers");
  checkText(output.get(), servers[there ? wanted - 1 : 0]);
}
