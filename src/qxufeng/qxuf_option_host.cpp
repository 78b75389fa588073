// Options 1, 2 and 7: the rating server, the proxy and the backup server.
// Each record is checked whole and built in a local copy, which replaces
// the block's only when every check has passed.
#include "qxufeng/qxuf_option_host.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "qxufeng/qxuf_option_internal.h"
#include "qxuflog/qxuf_log.h"
#include "qxufurl/qxuf_ip.h"
#include "qxufutils/qxuf_api_prefix.h"
#include "qxufutils/qxuf_status.h"
#include "qxufutils/qxuf_string.h"

namespace {

constexpr uint32_t kServerShortSize = QX_UF_SERVER_INFO_SHORT_SIZE;
constexpr uint32_t kServerLongSize = sizeof(QX_UF_SERVER_INFO);
constexpr uint32_t kProxyShortSize = sizeof(QX_UF_PROXY_SETTING);
constexpr uint32_t kProxyLongSize = sizeof(QX_UF_PROXY_SETTING_LONG);
constexpr size_t kMaxApiPrefixLength = QX_UF_SERVER_API_PREFIX_SIZE - 1;

static_assert(QX_UF_SERVER_HOST_SIZE == QX_UF_HOST_TEXT_SIZE, "a record's host fits the block's host text");

// Characters of a `size`-byte field that may lack its terminator: those
// before the first NUL, at most size - 1 (the last byte is the terminator's).
size_t fieldLength(const char* field, size_t size) { return std::min(strnlen(field, size), size - 1); }

// Copies the text of a `fieldSize`-byte field into `out` of `outSize` bytes.
void copyField(char* out, size_t outSize, const char* field, size_t fieldSize) {
  const size_t length = std::min(fieldLength(field, fieldSize), outSize - 1);
  std::memcpy(out, field, length);
  out[length] = '\0';
}

// Returns true when the `length` characters of `host` hold no control byte;
// else logs where the first one is (never the text: it would break the log
// line as it would the request) and returns false.
bool hostIsClean(const char* host, size_t length, const char* what) {
  for (size_t i = 0; i < length; ++i) {
    const unsigned char byte = static_cast<unsigned char>(host[i]);
    if (qxuf_isClass(byte, QXUF_CC_CONTROL)) {
      QXUF_LOG(QXUF_LOG_ERROR, "%s host holds a control byte (0x%02X) at %u!", what, byte,
               static_cast<unsigned>(i));
      return false;
    }
  }
  return true;
}

// The decimal text of `port`.
void writePort(char (&text)[QX_UF_PORT_TEXT_SIZE], uint16_t port) {
  qxuf_snprintf(text, sizeof text, "%u", static_cast<unsigned>(port));
}

// The port a stored decimal port text stands for.
uint16_t readPort(const char* text) { return static_cast<uint16_t>(std::strtoul(text, nullptr, 10)); }

// Fills the HTTP form of `server`'s host: an IPv6 literal (the part before a
// zone's '%') in brackets, any other host as it is.
void writeHttpHost(QX_UF_HOST_INFO* server) {
  const char* host = server->szHost;
  const char* zone = std::strchr(host, '%');
  const size_t length = zone != nullptr ? static_cast<size_t>(zone - host) : std::strlen(host);
  if (!qxuf_convertIPv6Addr(host, length, nullptr, 0)) {
    qxuf_strlcpy(server->szHttpHost, host, sizeof server->szHttpHost);
    return;
  }
  qxuf_snprintf(server->szHttpHost, sizeof server->szHttpHost, "[%.*s]", static_cast<int>(length), host);
  QXUF_LOG(QXUF_LOG_DEBUG, "IPv6 format '%s' host detected, the domain for proxy is converted to '%s'", host,
           server->szHttpHost);
}

// What sets the rating server and the backup server apart.
struct ServerKind {
  QX_UF_HOST_INFO QX_UF_CONTEXT_OPTIONS::*field;
  const char* name;         // for the control-byte line
  const char* portInvalid;  // "%i"
  const char* hostInvalid;  // "'%s'"
  const char* changed;      // host, port, HTTP host, port, prefix
  bool primary;             // the server of the requests: connections and T requests follow it
};

const ServerKind kRatingServer = {
    &QX_UF_CONTEXT_OPTIONS::ratingServer,
    "RS server",
    "RS port value invalid %i!",
    "RS server value invalid '%s'!",
    "RS server has been changed to '%s:%s' and domain in http format is '%s:%s' and API prefix is '%s'",
    true,
};

const ServerKind kBackupServer = {
    &QX_UF_CONTEXT_OPTIONS::backupServer,
    "Backup RS server",
    "Backup RS port value invalid %i!",
    "Backup RS server value invalid '%s'!",
    "Backup RS server has been changed to '%s:%s' and domain in http format is '%s:%s' and API prefix is '%s'",
    false,
};

// Kept connections lead to the old server and must close, except under an
// HTTP proxy over plain HTTP: there they lead to the proxy, and each request
// names its server itself.
void ratingServerChanged(QX_UF_CONTEXT_OPTIONS* block) {
  if (block->u32RatingProtocol == QX_UF_RATING_PROTOCOL_HTTPS) {
    ++block->u32ConnectionVersion;
    QXUF_LOG(QXUF_LOG_DEBUG,
             "RS info has been changed and the protocol is HTTPS, version of connection in option = %u",
             block->u32ConnectionVersion);
  } else if (block->proxy.u32Type != QX_UF_PROXY_HTTP) {
    ++block->u32ConnectionVersion;
    QXUF_LOG(QXUF_LOG_DEBUG, "RS info has been changed under non-HTTP proxy, version of connection in option = %u",
             block->u32ConnectionVersion);
  }
  block->bTProtocol = 1;
  QXUF_LOG(QXUF_LOG_DEBUG, "Turn %s T protocol query flag", qx_uf_optionOnOff(true));
}

int32_t setServer(QX_UF_CONTEXT_OPTIONS* block, const void* data, uint32_t size, const ServerKind& kind) {
  if (size != kServerShortSize && !qx_uf_optionSizeIs(size, kServerLongSize)) return QX_UF_ERR_OPTION_SIZE;
  // The short form ends with a padding byte where the prefix would begin:
  // only the port and the host are taken, the prefix stays empty.
  QX_UF_SERVER_INFO record{};
  std::memcpy(&record, data, size == kServerLongSize ? size : offsetof(QX_UF_SERVER_INFO, szApiPrefix));
  const size_t prefixLength = strnlen(record.szApiPrefix, sizeof record.szApiPrefix);
  if (prefixLength > kMaxApiPrefixLength) {
    QXUF_LOG(QXUF_LOG_ERROR,
             "The API prefix is too long (%d)! Acceptable length (not including null terminator) is %d.",
             static_cast<int>(prefixLength), static_cast<int>(kMaxApiPrefixLength));
    return QX_UF_ERR_OPTION_VALUE;
  }
  if (record.u16Port == 0) {
    QXUF_LOG(QXUF_LOG_ERROR, kind.portInvalid, 0);
    return QX_UF_ERR_OPTION_VALUE;
  }
  QX_UF_HOST_INFO server{};
  copyField(server.szHost, sizeof server.szHost, record.szHost, sizeof record.szHost);
  const size_t hostLength = std::strlen(server.szHost);
  if (hostLength == 0) {
    QXUF_LOG(QXUF_LOG_ERROR, kind.hostInvalid, server.szHost);
    return QX_UF_ERR_OPTION_VALUE;
  }
  if (!hostIsClean(server.szHost, hostLength, kind.name)) return QX_UF_ERR_OPTION_VALUE;
  const int32_t result =
      qx_uf_normalizeApiPrefix(server.szApiPrefix, record.szApiPrefix, static_cast<uint32_t>(prefixLength));
  if (result != QX_UF_OK) {
    QXUF_LOG(QXUF_LOG_ERROR, "API prefix '%s' is too long, max length is %d with prefix: '/'", record.szApiPrefix,
             static_cast<int>(QX_UF_SERVER_API_PREFIX_SIZE));
    return result;
  }
  writePort(server.szPort, record.u16Port);
  writeHttpHost(&server);
  block->*kind.field = server;
  QXUF_LOG(QXUF_LOG_DEBUG, kind.changed, server.szHost, server.szPort, server.szHttpHost, server.szPort,
           server.szApiPrefix);
  if (kind.primary) ratingServerChanged(block);
  return QX_UF_OK;
}

int32_t getServer(const QX_UF_HOST_INFO& server, void* buffer, uint32_t* size) {
  if (*size != kServerShortSize && *size != kServerLongSize) {
    QXUF_LOG(QXUF_LOG_ERROR, "Incorrect buffer size - %d! The size should be %d or %d.", static_cast<int>(*size),
             static_cast<int>(kServerShortSize), static_cast<int>(kServerLongSize));
    *size = kServerLongSize;
    return QX_UF_ERR_OPTION_SIZE;
  }
  if (*size == kServerShortSize && server.szApiPrefix[0] != '\0') {
    QXUF_LOG(QXUF_LOG_ERROR,
             "Incorrect buffer size - %d! The size should be %d, because the API prefix cannot be returned.",
             static_cast<int>(*size), static_cast<int>(kServerLongSize));
    *size = kServerLongSize;
    return QX_UF_ERR_RECORD;
  }
  QX_UF_SERVER_INFO record{};
  record.u16Port = readPort(server.szPort);
  qxuf_strlcpy(record.szHost, server.szHost, sizeof record.szHost);
  qxuf_strlcpy(record.szApiPrefix, server.szApiPrefix, sizeof record.szApiPrefix);
  std::memcpy(buffer, &record, *size);
  return QX_UF_OK;
}

// Reads either proxy record form into `proxy` (type, host, user, password)
// and `port`; the local copy of the credentials is cleansed.
template <typename Record>
void readProxyRecord(const void* data, QX_UF_PROXY_INFO* proxy, uint16_t* port) {
  Record record;
  std::memcpy(&record, data, sizeof record);
  proxy->u32Type = record.u32Type;
  *port = record.u16Port;
  copyField(proxy->host.szHost, sizeof proxy->host.szHost, record.szHost, sizeof record.szHost);
  copyField(proxy->szUser, sizeof proxy->szUser, record.szUser, sizeof record.szUser);
  copyField(proxy->szPassword, sizeof proxy->szPassword, record.szPassword, sizeof record.szPassword);
  OPENSSL_cleanse(&record, sizeof record);
}

// Writes `proxy` as the record form `Record` into `buffer`; texts longer
// than the form's fields are cut.
template <typename Record>
void writeProxyRecord(const QX_UF_PROXY_INFO& proxy, void* buffer) {
  Record record{};
  record.u32Type = proxy.u32Type;
  record.u16Port = readPort(proxy.host.szPort);
  qxuf_strlcpy(record.szHost, proxy.host.szHost, sizeof record.szHost);
  qxuf_strlcpy(record.szUser, proxy.szUser, sizeof record.szUser);
  qxuf_strlcpy(record.szPassword, proxy.szPassword, sizeof record.szPassword);
  std::memcpy(buffer, &record, sizeof record);
  OPENSSL_cleanse(&record, sizeof record);
}

// Stores a checked proxy setting; the credentials are logged only as set or
// not.
void storeProxy(QX_UF_CONTEXT_OPTIONS* block, const QX_UF_PROXY_INFO& proxy) {
  OPENSSL_cleanse(&block->proxy, sizeof block->proxy);
  block->proxy = proxy;
  QXUF_LOG(QXUF_LOG_DEBUG, "U1: %s", proxy.szUser[0] != '\0' ? "Set" : "None");
  QXUF_LOG(QXUF_LOG_DEBUG, "U2: %s", proxy.szPassword[0] != '\0' ? "Set" : "None");
  // The saved challenge was another proxy's (or came under other credentials).
  const int32_t result = qx_uf_cleanSmartProxy(block->pSmartProxy);
  if (result == QX_UF_OK) {
    QXUF_LOG(QXUF_LOG_DEBUG, "Clean smart proxy content successfully");
  } else {
    QXUF_LOG(QXUF_LOG_WARN, "Fail to clean smart proxy, err=%d", result);
  }
  ++block->u32ConnectionVersion;
  QXUF_LOG(QXUF_LOG_DEBUG, "Proxy has been changed to '%s:%s', version of connection in option = %u",
           block->proxy.host.szHost, block->proxy.host.szPort, block->u32ConnectionVersion);
}

// Checks a proxy setting read from its record. Returns 1 or -204.
int32_t checkProxy(const QX_UF_PROXY_INFO& proxy, uint16_t port) {
  if (proxy.u32Type != QX_UF_PROXY_NONE && (port == 0 || proxy.host.szHost[0] == '\0')) {
    QXUF_LOG(QXUF_LOG_ERROR, "The proxy data must be set if the type is not QX_UF_PROXY_NONE!");
    return QX_UF_ERR_PROXY_INCOMPLETE;
  }
  if (!hostIsClean(proxy.host.szHost, std::strlen(proxy.host.szHost), "Proxy")) return QX_UF_ERR_PROXY_INCOMPLETE;
  return QX_UF_OK;
}

}  // namespace

int32_t qx_uf_setRatingServerOption(QX_UF_CONTEXT_OPTIONS* block, const void* data, uint32_t size) {
  return setServer(block, data, size, kRatingServer);
}

int32_t qx_uf_setBackupServerOption(QX_UF_CONTEXT_OPTIONS* block, const void* data, uint32_t size) {
  return setServer(block, data, size, kBackupServer);
}

int32_t qx_uf_getRatingServerOption(QX_UF_CONTEXT_OPTIONS* block, void* buffer, uint32_t* size) {
  return getServer(block->ratingServer, buffer, size);
}

int32_t qx_uf_getBackupServerOption(QX_UF_CONTEXT_OPTIONS* block, void* buffer, uint32_t* size) {
  return getServer(block->backupServer, buffer, size);
}

int32_t qx_uf_setProxyOption(QX_UF_CONTEXT_OPTIONS* block, const void* data, uint32_t size) {
  if (size != kProxyShortSize && !qx_uf_optionSizeIs(size, kProxyLongSize)) return QX_UF_ERR_OPTION_SIZE;
  QX_UF_PROXY_INFO proxy{};
  uint16_t port = 0;
  if (size == kProxyShortSize) {
    readProxyRecord<QX_UF_PROXY_SETTING>(data, &proxy, &port);
  } else {
    readProxyRecord<QX_UF_PROXY_SETTING_LONG>(data, &proxy, &port);
  }
  const int32_t result = checkProxy(proxy, port);
  if (result == QX_UF_OK) {
    writePort(proxy.host.szPort, port);
    qxuf_strlcpy(proxy.host.szHttpHost, proxy.host.szHost, sizeof proxy.host.szHttpHost);
    storeProxy(block, proxy);
  }
  OPENSSL_cleanse(&proxy, sizeof proxy);
  return result;
}

int32_t qx_uf_getProxyOption(QX_UF_CONTEXT_OPTIONS* block, void* buffer, uint32_t* size) {
  if (*size == kProxyShortSize) {
    writeProxyRecord<QX_UF_PROXY_SETTING>(block->proxy, buffer);
  } else if (*size == kProxyLongSize) {
    writeProxyRecord<QX_UF_PROXY_SETTING_LONG>(block->proxy, buffer);
  } else {
    QXUF_LOG(QXUF_LOG_ERROR, "Incorrect buffer size - %d! The size should be %d.", static_cast<int>(*size),
             static_cast<int>(kProxyLongSize));
    *size = kProxyLongSize;
    return QX_UF_ERR_OPTION_SIZE;
  }
  return QX_UF_OK;
}
