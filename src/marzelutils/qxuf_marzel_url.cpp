// Steps shared by the Marzel and new-domain lookups: URL normalization, host
// screening and the engine codes of store failures.
#include "marzelutils/qxuf_marzel_url.h"

#include <cstring>

#include "marzeldb/marzeldb.h"
#include "qxuflog/qxuf_log.h"
#include "qxufurl/qxuf_ip.h"
#include "qxufurl/qxuf_url.h"
#include "qxufurl/qxuf_url_options.h"
#include "qxufurl/qxuf_url_record.h"
#include "qxufutils/qxuf_string.h"

namespace {

// Gives lookups their common steps: normalize the URL, screen the host that came out, and
// translate a store failure into an engine code. Screening reads only the host fields that
// normalization filled, so it has to run second. The text helpers at the end work on pointer and
// length and need no terminator.
constexpr uint32_t kMaxDomainName = 255;
constexpr uint32_t kMaxLabel = 63;

bool isAlnum(char c) { return qxuf_isClass(static_cast<unsigned char>(c), QXUF_CC_ALNUM); }

}  // namespace

int32_t qx_uf_marzelNullHandle() {
  QXUF_LOG(QXUF_LOG_FATAL, "hPtn is NULL, please check.");
  return QX_UF_ERR_PARAM;
}

int32_t qx_uf_marzelNormalize(const char* url, uint64_t length, uint32_t options, NormalizedUrlParts* parts) {
  const QxufShownUrl shown(url, length);
  QXUF_LOG(QXUF_LOG_DEBUG, "Try to normalize URL: (%u) '%.*s'", static_cast<unsigned>(length), shown.length(),
           shown.text());
  qxuf_clearUrlRecord(parts);
  const int32_t code = processRawUrl(url, length, options, parts);
  // Any code from 0 up is success. Of the failures, only the private and the short host keep a
  // code of their own.
  if (code >= 0) return QX_UF_OK;
  QXUF_LOG(QXUF_LOG_FATAL, "Fail to normalize URL (%d) '%.*s', err=%d", static_cast<int>(length), shown.length(),
           shown.text(), code);
  if (code == QXUF_URL_ERR_PRIVATE_HOST) return QX_UF_ERR_URL_PRIVATE_HOST;
  if (code == QXUF_URL_ERR_SHORT_HOST) return QX_UF_ERR_URL_SHORT_HOST;
  return QX_UF_ERR_URL_INVALID;
}

int32_t qx_uf_marzelScreenHost(const NormalizedUrlParts* parts, const char* url, uint64_t urlLength) {
  const char* host = parts->pszHost;
  // A missing host counts as empty, which passes both checks below.
  const uint64_t hostLength = host != nullptr ? parts->ui64HostLen : 0;
  // Longer hosts are passed as 256, which is enough to be refused. A plain cast to 32 bits could
  // wrap: 4294967301 would become 5.
  if (!_isValidDomainName(host, static_cast<uint32_t>(hostLength > kMaxDomainName ? kMaxDomainName + 1 : hostLength))) {
    const QxufShownUrl shown(url, urlLength);
    QXUF_LOG(QXUF_LOG_DEBUG, "Failed to lookup new domain with URL (%.*s) because the host is an invalid",
             shown.length(), shown.text());
    return QX_UF_ERR_NEWDOMAIN_HOST;
  }
  if (hostLength != 0 && _isIPAddressText(host, hostLength)) {
    const QxufShownUrl shown(url, urlLength);
    QXUF_LOG(QXUF_LOG_DEBUG, "Failed to lookup new domain with URL (%.*s) because the host is an IP address",
             shown.length(), shown.text());
    return QX_UF_ERR_NEWDOMAIN_HOST;
  }
  return QX_UF_OK;
}

// The caller supplies the checksum code, as it is the one result that depends on which lookup
// asks.
int32_t qx_uf_marzelStoreFailure(int32_t storeResult, int32_t checksumCode) {
  if (storeResult == MARZELDB_IO) {
    QXUF_LOG(QXUF_LOG_FATAL, "Failed to lookup since I/O error occurred");
    return QX_UF_ERR_IO;
  }
  if (storeResult == MARZELDB_CHECKSUM) {
    QXUF_LOG(QXUF_LOG_FATAL, "Failed to lookup since the checksum of lookup data is incorrect in database");
    return checksumCode;
  }
  QXUF_LOG(QXUF_LOG_FATAL, "Failed to lookup, errCode=%d", storeResult);
  return QX_UF_FAILED;
}

bool _isValidDomainName(const char* host, uint32_t length) {
  if (length > kMaxDomainName) return false;
  uint32_t label = 0;
  for (uint32_t i = 0; i < length; ++i) {
    const char c = host[i];
    if (c == '.') {
      if (label == 0) return false;
      label = 0;
      continue;
    }
    if (++label > kMaxLabel) return false;
    // In "a-.b" the '-' is followed by '.', so it is an edge and is refused; in "a-b" it is inside
    // the label and passes.
    const bool edge = label == 1 || (i + 1 < length && host[i + 1] == '.');
    if (!(isAlnum(c) || (!edge && c == '-'))) return false;
  }
  // The last label is not tested for being empty, so "a." is valid.
  return true;
}

bool _isIPAddressText(const char* host, uint64_t length) {
  if (host == nullptr || length == 0) return false;
  // "[::1]" hands on the three bytes "::1". The null output with size 0 asks only for the verdict.
  if (length >= 4 && host[0] == '[' && host[length - 1] == ']')
    return qxuf_convertIPv6Addr(host + 1, length - 2, nullptr, 0);
  return _convertIPv4AddrImpl(host, length, nullptr, 0);
}

// For "a.com:80/x" the result is 5, also the length of the host. A colon at the very start gives 0
// as well, the same as none.
uint32_t _findPortColon(const char* text, uint32_t length) {
  if (text == nullptr) return 0;
  const void* colon = std::memchr(text, ':', length);
  return colon != nullptr ? static_cast<uint32_t>(static_cast<const char*>(colon) - text) : 0;
}
