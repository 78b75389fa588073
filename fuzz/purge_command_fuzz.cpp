// Fuzz harness of the rating answer's purge commands ("cascade,version,URL in
// base64url") as the engine cache applies them. Input: u32 URL flags, then
// the command.
//
// Checks: the result is 1 or -17; a command is applied only when its third
// field is whole Base64url, line feeds aside (by OpenSSL's decoder on the
// standard alphabet), of a URL without NUL, and then the purge version is the
// command's version (the first digits of the second field, held at
// 2^32 - 1); a refused one leaves the version at 0.
#include <openssl/evp.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "qxufeng/qxuf_engine_cache.h"
#include "qxufeng/qxuf_engine_options.h"
#include "support/fuzz_check.h"

namespace {

QX_UF_CACHE_HANDLE* cache() {
  static QX_UF_CACHE_HANDLE* handle = [] {
    qx_uf_initEngineOptions(1, QX_UF_INIT_NORMAL);
    QX_UF_CACHE_HANDLE* made = nullptr;
    qx_uf_initCache(&made, 0, 0, 0);
    return made;
  }();
  return handle;
}

// The bytes of Base64url `text` by OpenSSL, or false when it is not whole
// groups of the alphabet with at most two '=' at the end.
bool decodeBase64Url(std::string text, std::string* out) {
  text.erase(std::remove(text.begin(), text.end(), '\n'), text.end());  // the decoder skips line feeds
  if (text.empty() || text.size() % 4 != 0) return false;
  for (char& c : text) {
    if (c == '+' || c == '/') return false;
    if (c == '-') c = '+';
    if (c == '_') c = '/';
  }
  const size_t padding = text.size() - std::min(text.find_last_not_of('='), text.size() - 1) - 1;
  if (padding > 2 || text.find('=') < text.size() - padding) return false;
  std::string bytes(text.size() / 4 * 3, '\0');
  const int length = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(bytes.data()),
                                     reinterpret_cast<const unsigned char*>(text.data()), int(text.size()));
  if (length < 0) return false;
  bytes.resize(size_t(length) - padding);
  *out = bytes;
  return true;
}

uint32_t digits(const std::string& text) {
  uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') break;
    value = std::min<uint64_t>(value * 10 + uint64_t(c - '0'), UINT32_MAX);
  }
  return uint32_t(value);
}

}  // namespace

QXUF_FUZZ_TARGET(data, size) {
  qxuf_fuzz::Input input(data, size);
  const uint32_t flags = input.u32();
  const std::string command = input.rest();
  QX_UF_CACHE_HANDLE* handle = cache();
  qx_uf_cleanPurgeList(handle);
  const int32_t result = qx_uf_simplePurgeURL(handle, command.data(), uint32_t(command.size()), 60, flags);
  FUZZ_CHECK(result == 1 || result == -17, "result " + std::to_string(result));
  QX_UF_CACHE_INFO info;
  FUZZ_CHECK(qx_uf_getCacheInfo(handle, &info) == 1, "information");
  if (result != 1) {
    FUZZ_CHECK(info.u32PurgeVersion == 0, "a refused command set the version");
    return;
  }
  const size_t first = command.find(',');
  const size_t second = command.find(',', first + 1);
  FUZZ_CHECK(first != std::string::npos && second != std::string::npos, "applied without two commas");
  std::string url;
  FUZZ_CHECK(decodeBase64Url(command.substr(second + 1), &url), "applied a URL that is no whole Base64url");
  FUZZ_CHECK(!url.empty() && url.find('\0') == std::string::npos, "applied an empty URL or one with a NUL");
  FUZZ_CHECK(info.u32PurgeVersion == digits(command.substr(first + 1, second - first - 1)),
             "version " + std::to_string(info.u32PurgeVersion));
}
