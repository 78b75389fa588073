// Fuzz harness of the option setter and reader on one options block: host
// records and texts of every option ID. Input: u8 ID selector, u16 value
// size, then the value's bytes (the value buffer is exactly its size, so a
// read past it is caught). The extra-header (18) and certificate (34)
// records carry pointers: those are pointed at texts of the input.
//
// Checks: the setter's and the reader's results are documented codes; after
// every call each text field of the block ends within its field, the
// working folder ends within its field, counts and flags stay in their
// ranges (flags 0 or 1, socket family 0 to 4, normalization below 8, rating
// type a valid mask, protocol 1 to 4).
#include <cstring>
#include <string>

#include "qxufeng/qxuf_context_options.h"
#include "qxufeng/qxuf_engine_options.h"
#include "qxufeng/qxuf_option.h"
#include "support/fuzz_check.h"

namespace {

const uint32_t kIds[] = {1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21,
                         22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32, 33, 35, 36, 37, 38, 39, 41, 42,
                         43, 101, 11, 40, 0, 44, 100};

QX_UF_CONTEXT_OPTIONS* block() {
  static QX_UF_CONTEXT_OPTIONS* made = [] {
    qx_uf_initEngineOptions(1, QX_UF_INIT_NONETWORK);
    QX_UF_CONTEXT_OPTIONS* options = nullptr;
    qx_uf_initContextOptions(&options, u"/tmp", "fuzz-one", "fuzz-two");
    return options;
  }();
  return made;
}

bool terminatedIn(const char* field, size_t size) { return std::memchr(field, '\0', size) != nullptr; }

void checkBlock(const QX_UF_CONTEXT_OPTIONS& b) {
  const std::pair<const char*, size_t> texts[] = {
      {b.ratingServer.szHost, sizeof b.ratingServer.szHost},
      {b.ratingServer.szPort, sizeof b.ratingServer.szPort},
      {b.ratingServer.szApiPrefix, sizeof b.ratingServer.szApiPrefix},
      {b.ratingServer.szHttpHost, sizeof b.ratingServer.szHttpHost},
      {b.backupServer.szHost, sizeof b.backupServer.szHost},
      {b.backupServer.szApiPrefix, sizeof b.backupServer.szApiPrefix},
      {b.backupServer.szHttpHost, sizeof b.backupServer.szHttpHost},
      {b.proxy.host.szHost, sizeof b.proxy.host.szHost},
      {b.proxy.host.szPort, sizeof b.proxy.host.szPort},
      {b.proxy.szUser, sizeof b.proxy.szUser},
      {b.proxy.szPassword, sizeof b.proxy.szPassword},
      {b.szKpxZone, sizeof b.szKpxZone},
      {b.szDnsServer, sizeof b.szDnsServer},
      {b.szKvelpLabel, sizeof b.szKvelpLabel},
      {b.szExtraHeader, sizeof b.szExtraHeader},
      {b.szExtraHeaderLine, sizeof b.szExtraHeaderLine},
      {b.szJvqGuid, sizeof b.szJvqGuid},
      {b.szJvqPGuid, sizeof b.szJvqPGuid},
      {b.clickUrlInfo.szHost, sizeof b.clickUrlInfo.szHost},
  };
  for (const auto& text : texts) FUZZ_CHECK(terminatedIn(text.first, text.second), "a text field not terminated");
  bool folderEnds = false;
  for (const QX_WCHAR unit : b.wszWorkingFolder) folderEnds = folderEnds || unit == 0;
  FUZZ_CHECK(folderEnds, "working folder not terminated");
  for (const uint8_t flag : {b.bOnlineSwitch, b.bKeepAlive, b.bExtensionExclusion, b.bRetry, b.bLookupCacheFirst,
                             b.bUnpackQueryUrl, b.bNoteworthyCategory, b.bSharedCache, b.bNoCacheCascadeMap}) {
    FUZZ_CHECK(flag <= 1, "flag " + std::to_string(flag));
  }
  FUZZ_CHECK(b.u32SocketFamily <= 4, "socket family " + std::to_string(b.u32SocketFamily));
  FUZZ_CHECK(b.u32UrlNormalization < 8, "normalization " + std::to_string(b.u32UrlNormalization));
  FUZZ_CHECK(b.u32RatingType != 0 && (b.u32RatingType & ~0x70Fu) == 0, "rating type " + std::to_string(b.u32RatingType));
  FUZZ_CHECK(b.u32RatingProtocol >= 1 && b.u32RatingProtocol <= 4, "protocol " + std::to_string(b.u32RatingProtocol));
  FUZZ_CHECK(b.u8ResolverFlag <= 3, "resolver flag");
}

bool documented(int32_t result) {
  switch (result) {
    case 1: case -1: case -3: case -4: case -8: case -11: case -12: case -13: case -14: case -16: case -23:
    case -114: case -201: case -202: case -204: case -205: case -207: case -208: case -210: case -211:
    case -602: case -603: case -607: case -3904:
      return true;
    default:
      return result <= -1000 && result >= -1199;  // TLS container codes
  }
}

}  // namespace

QXUF_FUZZ_TARGET(data, size) {
  qxuf_fuzz::Input input(data, size);
  const uint32_t id = kIds[input.u8() % (sizeof kIds / sizeof kIds[0])];
  const uint32_t valueSize = input.u16() % 4200;
  std::string bytes = input.rest();
  bytes.resize(valueSize, '\0');
  auto value = qxuf_fuzz::exactBuffer(valueSize == 0 ? 1 : valueSize);
  std::memcpy(value.get(), bytes.data(), valueSize);
  // Records with pointers point them at texts of the input.
  std::string key = bytes.substr(0, bytes.size() / 2);
  std::string text = bytes.substr(bytes.size() / 2);
  if (id == 18 && valueSize == 20) {
    char* first = key.data();
    char* second = text.data();
    std::memcpy(value.get() + 4, &first, sizeof first);
    std::memcpy(value.get() + 12, &second, sizeof second);
  }
  QX_UF_CONTEXT_OPTIONS* options = block();
  const int32_t set = qx_uf_setOption(options, id, value.get(), valueSize);
  FUZZ_CHECK(documented(set), "set result " + std::to_string(set) + " of " + std::to_string(id));
  checkBlock(*options);
  auto out = qxuf_fuzz::exactBuffer(4096);
  uint32_t outSize = valueSize <= 4096 ? valueSize : 4096;
  if (id == 18 && outSize == 20) std::memcpy(out.get(), value.get(), 20);
  const int32_t got = qx_uf_getOption(options, id, out.get(), &outSize);
  FUZZ_CHECK(documented(got), "get result " + std::to_string(got) + " of " + std::to_string(id));
  FUZZ_CHECK(outSize <= 0x7FFFFFFF, "size written back");
}
