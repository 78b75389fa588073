// System DNS servers from the resolver configuration file.
#include "qxufres/qxuf_native_dns.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/plat_fs.h"
#include "platform/plat_sync.h"
#include "qxuflog/qxuf_log.h"
#include "qxufres/qxuf_res_options.h"
#include "qxufres/qxuf_res_types.h"
#include "qxufurl/qxuf_ip.h"
#include "qxufutils/qxuf_string.h"

namespace {

constexpr size_t kPathSize = 4096;
constexpr size_t kFileMax = 64 * 1024;

// The configured path and its guard, made on first use.
struct PathSetting {
  PathSetting() {
    plat_mutexInit(&guard);
    qxuf_strlcpy(path, QX_UF_RESOLV_CONF_DEFAULT, sizeof path);
  }
  PLAT_MUTEX guard;
  char path[kPathSize];
};

PathSetting& pathSetting() {
  static PathSetting setting;
  return setting;
}

void currentPath(char* out) {
  PathSetting& setting = pathSetting();
  plat_mutexLock(&setting.guard);
  std::memcpy(out, setting.path, kPathSize);
  plat_mutexUnlock(&setting.guard);
}

// Reads at most kFileMax bytes of `path` into `buffer` (kFileMax + 1 bytes,
// terminated). Returns the count, or -1 with *error set.
int64_t readConfiguration(const char* path, char* buffer, int32_t* error) {
  const int fd = plat_fsOpen(path, PLAT_FS_READ, PLAT_FS_OPEN_EXISTING);
  if (fd < 0) {
    *error = errno;
    return -1;
  }
  size_t filled = 0;
  while (filled < kFileMax) {
    const int64_t got = plat_fsRead(fd, buffer + filled, kFileMax - filled);
    if (got < 0) {
      *error = errno;
      plat_fsClose(fd);
      return -1;
    }
    if (got == 0) break;
    filled += static_cast<size_t>(got);
  }
  plat_fsClose(fd);
  buffer[filled] = '\0';
  return static_cast<int64_t>(filled);
}

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

// The three site-local addresses that stand for "no server configured".
bool isPlaceholder(const uint8_t address[16]) {
  static const uint8_t kPrefix[15] = {0xfe, 0xc0, 0, 0, 0, 0, 0xff, 0xff, 0, 0, 0, 0, 0, 0, 0};
  return std::memcmp(address, kPrefix, 15) == 0 && address[15] >= 1 && address[15] <= 3;
}

// Writes the canonical text of the address `word` (`length` bytes) into
// `output` (46 bytes). Returns false when it is no usable server address.
bool serverText(const char* word, size_t length, char* output) {
  uint8_t address[16];
  if (_convertIPv4AddrImpl(word, length, address, 4)) {
    return qxuf_IPv4ToString(address, 4, output, QX_UF_RES_NAME_SERVER_SIZE) > 0;
  }
  if (!qxuf_convertIPv6Addr(word, length, address, 16) || isPlaceholder(address)) return false;
  return qxuf_IPv6ToString(address, 16, output, QX_UF_RES_NAME_SERVER_SIZE) > 0;
}

// Returns the address word of a "nameserver" line starting at `line` (up to
// `end`) with its length in *length, or null for any other line.
const char* nameserverWord(const char* line, const char* end, size_t* length) {
  static const char kKeyword[] = "nameserver";
  const size_t keyword = sizeof kKeyword - 1;
  if (static_cast<size_t>(end - line) <= keyword || std::memcmp(line, kKeyword, keyword) != 0 ||
      !isBlank(line[keyword])) {
    return nullptr;
  }
  const char* word = line + keyword;
  while (word < end && isBlank(*word)) ++word;
  const char* wordEnd = word;
  while (wordEnd < end && !isBlank(*wordEnd) && *wordEnd != '#' && *wordEnd != ';') ++wordEnd;
  *length = static_cast<size_t>(wordEnd - word);
  return *length > 0 ? word : nullptr;
}

// Walks the "nameserver" lines of `content` (`size` bytes) for the
// `wanted`-th server. Returns as qx_uf_detectNativeDNS does.
int32_t findServer(const char* content, size_t size, uint32_t wanted, char* output) {
  char first[QX_UF_RES_NAME_SERVER_SIZE] = "";
  uint32_t count = 0;
  const char* end = content + size;
  for (const char* line = content; line < end;) {
    const char* lineEnd = static_cast<const char*>(std::memchr(line, '\n', static_cast<size_t>(end - line)));
    if (lineEnd == nullptr) lineEnd = end;
    size_t length = 0;
    const char* word = nameserverWord(line, lineEnd, &length);
    char text[QX_UF_RES_NAME_SERVER_SIZE];
    if (word != nullptr && serverText(word, length, text)) {
      ++count;
      QXUF_LOG(QXUF_LOG_DEBUG, "%u-th DNS found: '%s'", count, text);
      if (count == 1) qxuf_strlcpy(first, text, sizeof first);
      if (count == wanted) {
        qxuf_strlcpy(output, text, QX_UF_RES_NAME_SERVER_SIZE);
        return static_cast<int32_t>(wanted);
      }
    }
    line = lineEnd + 1;
  }
  if (count == 0) return 0;
  qxuf_strlcpy(output, first, QX_UF_RES_NAME_SERVER_SIZE);
  return 1;
}

}  // namespace

bool qx_uf_setResolvConfPath(const char* path) {
  const char* wanted = path != nullptr && path[0] != '\0' ? path : QX_UF_RESOLV_CONF_DEFAULT;
  if (std::strlen(wanted) >= kPathSize) return false;
  PathSetting& setting = pathSetting();
  plat_mutexLock(&setting.guard);
  qxuf_strlcpy(setting.path, wanted, sizeof setting.path);
  plat_mutexUnlock(&setting.guard);
  return true;
}

int32_t qx_uf_detectNativeDNS(char* output, uint32_t position) {
  if (output == nullptr) {
    QXUF_LOG(QXUF_LOG_ERROR, "NULL data is not acceptable!");
    return QX_UF_ERR_PARAM;
  }
  output[0] = '\0';
  const uint32_t wanted = position == 0 ? 1 : position;
  char path[kPathSize];
  currentPath(path);
  char* content = static_cast<char*>(std::malloc(kFileMax + 1));
  if (content == nullptr) {
    QXUF_LOG(QXUF_LOG_ERROR, "Fail to allocate %d bytes for storing DNS configuration", static_cast<int>(kFileMax + 1));
    return QX_UF_ERR_NO_MEMORY;
  }
  int32_t error = 0;
  const int64_t size = readConfiguration(path, content, &error);
  if (size < 0) {
    QXUF_LOG(QXUF_LOG_ERROR, "Fail to read the DNS configuration '%s', errno=%d", path, error);
    std::free(content);
    return QX_UF_ERR_INTERNAL;
  }
  const int32_t found = findServer(content, static_cast<size_t>(size), wanted, output);
  std::free(content);
  return found;
}
