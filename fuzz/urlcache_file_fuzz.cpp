// Fuzz harness of the URL cache file loader. Input: u8 flags, then either
// (bit 0) edits laid over a cache file that the harness saved from a filled
// cache (u16 offset, u8 length, bytes; repeated), or a whole file whose
// fixed header fields the harness sets to this cache's (bit 1) so that the
// loader reaches the engine record and hash memory. A load must give 0 or
// -1; lookups in the loaded cache give documented results; its save, loaded
// into a fresh cache and saved again, gives the same bytes.
#include <cstddef>
#include <cstring>
#include <memory>
#include <string>

#include "mhash/mhash.h"
#include "qxufurl/qxuf_url_options.h"
#include "qxufurl/qxuf_url_process.h"
#include "support/fuzz_check.h"
#include "support/fuzz_files.h"
#include "urlcache/urlcache.h"

namespace {

constexpr int32_t kMemSize = 102400;
constexpr uint32_t kDataSize = 28;
constexpr int8_t kCascade = 3;
constexpr uint32_t kHeaderSize = 16;
const char* const kUrls[] = {"http://a.example/x/y/z.html?q", "http://a.example/x/", "http://b.example/",
                             "http://c.example:8080/p/q", "http://10.1.2.3/"};

int64_t fixedClock() { return 1700000000; }

struct Cache {
  QX_URLCACHE_ENGINE engine{};
  Cache() { FUZZ_CHECK(QX_URLCACHE_init(&engine, kMemSize, kDataSize, 0, kCascade) == 0, "init"); }
  ~Cache() { QX_URLCACHE_uninit(&engine); }
};

std::u16string save(const Cache& cache, const std::string& name) {
  const std::u16string path = qxuf_fuzz::widePath(name);
  const uint8_t header[kHeaderSize] = {'f', 'u', 'z', 'z'};
  FUZZ_CHECK(QX_URLCACHE_save(&cache.engine, path.c_str(), header, kHeaderSize) == 0, "save failed");
  return path;
}

// The file the edits are laid over: a cache with records at several levels.
const std::string& baseline() {
  static const std::string bytes = [] {
    Cache cache;
    uint8_t data[kDataSize];
    for (size_t i = 0; i < sizeof kUrls / sizeof kUrls[0]; ++i) {
      NormalizedURLData key;
      FUZZ_CHECK(qx_uf_processURLEx_Raw(QXUF_URL_OPT_ALLOW_PRIVATE_IP, kUrls[i],
                                        static_cast<uint32_t>(std::strlen(kUrls[i])), &key) == 1,
                 "baseline key");
      std::memset(data, static_cast<int>(i + 1), sizeof data);
      const int32_t inserted = QX_URLCACHE_insert(&cache.engine, &key, data, kDataSize,
                                                  static_cast<int8_t>(i % 3 - 1), 1, 1, 600, nullptr, 0);
      FUZZ_CHECK(inserted == 0 || inserted == QX_URLCACHE_NO_LEVEL, "baseline insert " + std::to_string(inserted));
    }
    const std::string name = qxuf_fuzz::scratchPath("baseline.bin");
    save(cache, name);
    return qxuf_fuzz::readFile(name);
  }();
  return bytes;
}

void lookups(const Cache& cache) {
  for (const char* url : kUrls) {
    NormalizedURLData key;
    if (qx_uf_processURLEx_Raw(QXUF_URL_OPT_ALLOW_PRIVATE_IP, url, static_cast<uint32_t>(std::strlen(url)),
                               &key) != 1)
      continue;
    uint8_t data[kDataSize + 1];
    data[kDataSize] = 0x5A;
    uint8_t level = 0;
    uint32_t ttl = 0;
    const int32_t result = QX_URLCACHE_lookup(&cache.engine, &key, data, kDataSize, &level, 1, &ttl, nullptr, 0,
                                              nullptr, 0);
    FUZZ_CHECK(result == 0 || result == -1 || result == QX_URLCACHE_NOT_FOUND || result == QX_URLCACHE_BAD_KEY,
               "lookup result " + std::to_string(result));
    FUZZ_CHECK(data[kDataSize] == 0x5A, "lookup wrote past the datum");
  }
}

}  // namespace

QXUF_FUZZ_TARGET(data, size) {
  static bool ready = (qx_mhash_setClock(fixedClock), true);
  (void)ready;
  qxuf_fuzz::Input in(data, size);
  const uint8_t flags = in.u8();
  std::string file;
  Cache cache;
  if (flags & 1) {
    file = baseline();
    while (!in.empty()) {
      const size_t offset = in.u16() % file.size();
      const std::string bytes = in.bytes(in.u8());
      file.replace(offset, bytes.size() < file.size() - offset ? bytes.size() : file.size() - offset, bytes);
    }
  } else {
    file = in.rest();
    const size_t fixed = QX_URLCACHE_FILE_HEADER_FIXED_SIZE + kHeaderSize;
    if ((flags & 2) && file.size() >= fixed) {
      file.replace(0, QX_URLCACHE_FILE_SIGNATURE_SIZE, QX_URLCACHE_FILE_SIGNATURE);
      qxuf_fuzz::putU32(file, 21, kHeaderSize);
      size_t at = 25 + kHeaderSize;
      qxuf_fuzz::putU32(file, at, kDataSize);
      qxuf_fuzz::putU32(file, at + 4, cache.engine.u32CascadeSize);
      file[at + 8] = 0;
      file[at + 9] = kCascade;
      qxuf_fuzz::putU32(file, at + 10, static_cast<uint32_t>(cache.engine.i32HashMemSize));
    }
  }
  static const std::string name = qxuf_fuzz::scratchPath("UrlCache.bin");
  static const std::u16string path = qxuf_fuzz::widePath(name);
  qxuf_fuzz::writeFile(name, file);
  uint8_t header[kHeaderSize + 1];
  header[kHeaderSize] = 0x5A;
  const int32_t loaded = QX_URLCACHE_load(&cache.engine, path.c_str(), header, kHeaderSize);
  FUZZ_CHECK(loaded == 0 || loaded == -1, "load result " + std::to_string(loaded));
  FUZZ_CHECK(header[kHeaderSize] == 0x5A, "load wrote past the caller header");
  if (loaded != 0) {
    lookups(cache);
    return;
  }
  // Lookups count hits, which the file keeps: they come after each save.
  save(cache, qxuf_fuzz::scratchPath("first.bin"));
  lookups(cache);
  Cache fresh;
  const std::u16string first = qxuf_fuzz::widePath(qxuf_fuzz::scratchPath("first.bin"));
  FUZZ_CHECK(QX_URLCACHE_load(&fresh.engine, first.c_str(), header, kHeaderSize) == 0, "a saved file does not load");
  save(fresh, qxuf_fuzz::scratchPath("second.bin"));
  lookups(fresh);
  std::string a = qxuf_fuzz::readFile(qxuf_fuzz::scratchPath("first.bin"));
  std::string b = qxuf_fuzz::readFile(qxuf_fuzz::scratchPath("second.bin"));
  // The engine record holds the saving cache's own addresses (block, free
  // head, index, records): they differ between two caches and are not read back.
  const size_t engineAt = QX_URLCACHE_FILE_HEADER_FIXED_SIZE + kHeaderSize + cache.engine.u32CascadeSize;
  for (std::string* bytes : {&a, &b}) {
    if (bytes->size() < engineAt + QX_URLCACHE_ENGINE_SECTION_SIZE) continue;
    bytes->replace(engineAt + offsetof(QX_MHASH_ENGINE, pMemory), sizeof(void*), sizeof(void*), '\0');
    bytes->replace(engineAt + offsetof(QX_MHASH_ENGINE, pFreeHead), 3 * sizeof(void*), 3 * sizeof(void*), '\0');
  }
  size_t at = 0;
  while (at < a.size() && at < b.size() && a[at] == b[at]) ++at;
  FUZZ_CHECK(a == b, "save, load and save again gives other bytes (" + std::to_string(a.size()) + " and " +
                         std::to_string(b.size()) + " bytes, first difference at " + std::to_string(at) + ")");
}
