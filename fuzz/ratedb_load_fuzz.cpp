// Fuzz harness of the rating database load, and through it of every module
// load (memory pages, URL hash index, data hash, expression list). Input: a
// rating database dump read through the memory stream; whatever the load
// leaves unread is a list of lookups, each a flags byte and a key, ended by
// LF. A refused load must give -1 with a null database and leave nothing
// allocated (LeakSanitizer checks each input); an accepted load must report
// the bytes it read and dump back to exactly those bytes; each lookup on it
// gives a documented code, and a hit gives a record whose every byte can be
// read (AddressSanitizer sees a read past the stored object), match
// positions inside the key and an ASN list of stored values.
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "basalt_core/ratedb/ratedb.h"
#include "basalt_core/ratedb/ratedb_internal.h"
#include "support/fuzz_check.h"
#include "support/known_faults.h"
#include "support/seed_expressions.h"

namespace {

int32_t appendToString(void* context, void* buffer, uint64_t length, uint64_t* count) {
  static_cast<std::string*>(context)->append(static_cast<const char*>(buffer), length);
  *count = length;
  return 0;
}

// Reads `size` bytes at `bytes` so that the sanitizers see any byte that is
// not inside a live object.
uint32_t touch(const void* bytes, size_t size) {
  std::vector<uint8_t> copy(size);
  if (size != 0) std::memcpy(copy.data(), bytes, size);
  uint32_t sum = 0;
  for (uint8_t byte : copy) sum += byte;
  return sum;
}

void checkLookup(VKT_RateDB* db, bool infoKind, uint8_t flags, const std::string& text) {
  if (text.empty()) return;
  std::unique_ptr<char[]> key = qxuf_fuzz::exactBuffer(text.size());
  std::memcpy(key.get(), text.data(), text.size());
  VKT_RateDBResult result;
  const int32_t found = VKT_RateDB_lookup(&db, flags, key.get(), int32_t(text.size()), &result);
  FUZZ_CHECK(found == 0 || found == -1 || found == VKT_RATEDB_NOT_FOUND, "lookup " + std::to_string(found));
  // Without a result record nothing past the match is read, so a damaged
  // record or expression fails only the lookup that fills a result.
  const int32_t bare = VKT_RateDB_lookup(&db, flags, key.get(), int32_t(text.size()), nullptr);
  FUZZ_CHECK(bare == found || (found == -1 && bare == 0), "same verdict");
  if (found != 0) return;
  FUZZ_CHECK(result.info != nullptr, "a hit names its record");
  if (!infoKind) {
    FUZZ_CHECK(result.matchBegin == nullptr && result.asnList == nullptr, "exact kinds fill the record only");
    touch(result.info, result.dataSize);
    return;
  }
  FUZZ_CHECK(result.dataSize == 20, "rating size");
  touch(result.info, vkt_rateDBHasEx(db) ? 21 : sizeof(VKT_RateInfo));
  const char* end = key.get() + text.size();
  FUZZ_CHECK(result.matchBegin >= key.get() && result.matchBegin <= result.matchEnd && result.matchEnd < end,
             "match inside the key");
  FUZZ_CHECK(result.parentDomain <= 1 && result.domainLevel <= 1 && result.doPharm <= 1, "flags");
  FUZZ_CHECK(result.matchLevel >= -1, "level");
  FUZZ_CHECK(result.asnList != nullptr || result.asnCount == 0, "no list, no count");
  if (result.asnList != nullptr) touch(result.asnList, result.asnCount * 2u);
  if (result.furtherKey != nullptr) {
    FUZZ_CHECK(result.furtherKey >= key.get() && result.furtherKey + result.furtherKeyLen <= end, "further key");
  } else {
    FUZZ_CHECK(result.furtherKeyLen == 0, "no further key, no length");
  }
}

}  // namespace

QXUF_FUZZ_TARGET(data, size) {
  std::vector<uint8_t> input(data, data + size);
  VKT_MemStream stream = {input.data(), input.size(), 0};
  VKT_RateDB* db = reinterpret_cast<VKT_RateDB*>(&stream);  // must be replaced
  uint64_t used = ~uint64_t{0};
  const int32_t loaded = VKT_RateDB_initFromPtn(&db, &used, vkt_memStreamRead, &stream);
  FUZZ_CHECK(loaded == 0 || loaded == -1, "load " + std::to_string(loaded));
  if (loaded != 0) {
    FUZZ_CHECK(db == nullptr, "a refused load leaves no database");
    return;
  }
  FUZZ_CHECK(db != nullptr && used == stream.position, "bytes read");
  std::string dump;
  uint64_t written = 0;
  FUZZ_CHECK(VKT_RateDB_dumpPtn(&db, &written, appendToString, &dump) == 0, "dump");
  FUZZ_CHECK(written == dump.size() && dump.size() == used, "dump size");
  FUZZ_CHECK(std::memcmp(dump.data(), data, dump.size()) == 0, "the dump is the input");
  const int32_t kind = vkt_rateDBKind(db);
  const bool infoKind = kind >= int32_t(VKT_RATEDB_KIND_INFO);
  // Expressions run only where the known fault of altered compiled code
  // cannot be met.
  const uint8_t allowed = qxuf_fuzz::kSkipCraftedCompiledCode && !qxuf_fuzz::expressionsFromSeeds(db)
                              ? uint8_t(7 & ~VKT_RATEDB_LOOKUP_REGEXP)
                              : uint8_t(7);
  qxuf_fuzz::Input rest(data + used, size - used);
  for (int lookups = 0; !rest.empty() && lookups < 64; ++lookups) {
    const uint8_t flags = rest.u8();
    checkLookup(db, infoKind, flags & allowed, rest.until('\n'));
  }
  FUZZ_CHECK(VKT_RateDB_uninit(&db) == 0, "uninit");
}
