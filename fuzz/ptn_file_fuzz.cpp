// Fuzz harness of the rating pattern file reader: header, full, cache and
// delta loading. Input: a control byte (bits 0-1 the operation: 0 full load,
// 1 delta load, 2 cache load, 3 header only; bits 2-4 the base patch; bit 5
// spoils the last section's digest, bit 6 the header's; bit 7 makes the
// delta callback answer a stopping code at its third record), then the
// plain sections, each a u16 length and its bytes. The harness lays them out
// as a protected section file (fuzz_files.h: OpenSSL's SHA-1 and AES), so
// that the reader gets behind the digests, and loads it from a scratch file.
// Results are documented codes; a loaded database dumps back to the bytes it
// was read from, and written as a cache file it loads again to the same
// dump; every delta record the callback sees lies inside its line, has its
// fields within their ranges and is applied to a database.
#include <cstring>
#include <string>
#include <vector>

#include "basalt_core/PatternUtils/vkt_ptn_file.h"
#include "basalt_core/ratedb/ratedb.h"
#include "support/fuzz_check.h"
#include "support/fuzz_files.h"

namespace {

constexpr uint32_t kMaxSections = 16;

int32_t appendToString(void* context, void* buffer, uint64_t length, uint64_t* count) {
  static_cast<std::string*>(context)->append(static_cast<const char*>(buffer), length);
  *count = length;
  return 0;
}

std::string dumpOf(VKT_RateDB* db) {
  std::string out;
  uint64_t size = 0;
  FUZZ_CHECK(VKT_RateDB_dumpPtn(&db, &size, appendToString, &out) == 0 && size == out.size(), "dump");
  return out;
}

bool documented(int32_t result) { return result == 0 || result == VKT_PTN_FAILED || result == VKT_PTN_CHECKSUM; }

// Reads `size` bytes so that the sanitizers see any byte outside a live object.
uint32_t touch(const void* bytes, size_t size) {
  uint32_t sum = 0;
  for (size_t i = 0; i < size; ++i) sum += static_cast<const uint8_t*>(bytes)[i];
  return sum;
}

struct DeltaCheck {
  VKT_RateDB* db;
  uint32_t seen;
  bool stop;
};

int32_t checkRecord(void* context, VKT_RecInfo* rec) {
  auto* check = static_cast<DeltaCheck*>(context);
  ++check->seen;
  FUZZ_CHECK(rec->action >= VKT_REC_PATH_ADD && rec->action <= VKT_REC_HOST_DELETE, "action");
  FUZZ_CHECK(rec->key != nullptr && rec->keyLength >= 1 && rec->keyLength < VKT_PTN_LINE_CAPACITY, "key");
  touch(rec->key, rec->keyLength);
  const VKT_RateData& data = rec->data;
  FUZZ_CHECK(data.asnCount == 0 || data.asnList != nullptr, "ASN list");
  touch(data.asnList, data.asnCount * 2u);
  FUZZ_CHECK(data.regExp == nullptr ? data.regExpLength == 0 : data.regExpLength >= 1 && data.regExpLength <= 256,
             "expression");
  touch(data.regExp, data.regExpLength);
  FUZZ_CHECK(data.rating.credLevel <= 3 && data.rating.factorCount <= 8 && rec->categoryCount <= 4, "rating");
  if (check->stop && check->seen == 3) return VKT_PTN_STOP_STORE_FULL;
  const uint32_t action = vkt_recActionToAddAction(rec->action);
  const bool remove = (action & VKT_RATEDB_ACT_DEL) != 0;
  VKT_RateDB_add(&check->db, action, rec->key, int32_t(rec->keyLength), remove ? nullptr : &rec->data,
                 int32_t(sizeof rec->data));
  return 0;
}

// A database read from section `index` must dump back to that section's
// first bytes, and survive a cache file.
void checkDatabase(VKT_RateDB* db, const std::vector<std::string>& sections, uint32_t index) {
  const std::string dump = dumpOf(db);
  FUZZ_CHECK(index < sections.size() && sections[index].compare(0, dump.size(), dump) == 0,
             "the dump is the section it was read from");
  static const std::u16string cache = qxuf_fuzz::widePath(qxuf_fuzz::scratchPath("UrlPtnCache.bin"));
  VKT_PtnFile* file = nullptr;
  FUZZ_CHECK(vkt_openPtnFile(&file, cache.c_str(), VKT_PTN_MODE_WRITE) == 0, "open the cache");
  FUZZ_CHECK(vkt_dumpCache(&file, &db, nullptr) == 0 && vkt_closePtnFile(&file) == 0, "write the cache");
  FUZZ_CHECK(vkt_openPtnFile(&file, cache.c_str(), VKT_PTN_MODE_READ) == 0, "reopen the cache");
  VKT_RateDB* again = nullptr;
  uint64_t read = 0;
  FUZZ_CHECK(vkt_loadCache(&file, &again, &read) == 0 && read == dump.size(), "load the cache");
  FUZZ_CHECK(dumpOf(again) == dump, "the cache holds the same database");
  VKT_RateDB_uninit(&again);
  FUZZ_CHECK(vkt_closePtnFile(&file) == 0 && file == nullptr, "close the cache");
}

}  // namespace

QXUF_FUZZ_TARGET(data, size) {
  qxuf_fuzz::Input in(data, size);
  const uint8_t control = in.u8();
  std::vector<std::string> sections;
  while (!in.empty() && sections.size() < kMaxSections) sections.push_back(in.bytes(in.u16()));
  static const std::string name = qxuf_fuzz::scratchPath("UrlFuzz.ptn");
  qxuf_fuzz::writeFile(name, qxuf_fuzz::sectionFile(sections, uint8_t(control >> 5 & 3)));
  static const std::u16string path = qxuf_fuzz::widePath(name);

  VKT_PtnFile* file = nullptr;
  const int32_t opened = vkt_openPtnFile(&file, path.c_str(), VKT_PTN_MODE_READ);
  FUZZ_CHECK(documented(opened), "open " + std::to_string(opened));
  if (opened != 0) {
    FUZZ_CHECK(file == nullptr, "a refused open leaves no handle");
    return;
  }
  FUZZ_CHECK(vkt_setBasePatch(file, control >> 2 & 7) == 0, "base patch");
  const uint32_t operation = control & 3;
  VKT_RateDB* db = nullptr;
  int32_t result = 0;
  if (operation == 0) result = vkt_loadFullRating(&file, &db);
  if (operation == 2) result = vkt_loadCache(&file, &db, nullptr);
  if (operation == 0 || operation == 2) {
    FUZZ_CHECK(result == 0 || result == -1 || result == -2, "load " + std::to_string(result));
    FUZZ_CHECK(result == 0 || db == nullptr, "a failed load leaves no database");
    const uint32_t index = operation == 0 ? file->header.startSection : file->basePatch;
    if (db != nullptr) checkDatabase(db, sections, index);
    FUZZ_CHECK(operation != 2 || result != 0 || db != nullptr, "a cache always holds a database");
  }
  if (operation == 1) {
    DeltaCheck check = {nullptr, 0, (control & 0x80) != 0};
    const VKT_RateDBOpt options = {VKT_RATEDB_FLAG_INFOEX, 0, 0, 64, 0, 0, 0};
    FUZZ_CHECK(VKT_RateDB_init(&check.db, 64, &options) == 0, "database");
    result = vkt_loadDeltaRating(&file, checkRecord, &check);
    FUZZ_CHECK(documented(result) || (result == VKT_PTN_STOP_STORE_FULL && check.stop && check.seen == 3),
               "delta " + std::to_string(result));
    VKT_RateDB_uninit(&check.db);
  }
  if (operation == 3) {
    VKT_PtnHeader header;
    result = vkt_getPtnHeader(&file, &header);
    FUZZ_CHECK(result == 0 || result == -1, "header");
    FUZZ_CHECK(result != 0 || header.signature == VKT_PTN_SIGNATURE, "signature");
    uint16_t config = 0;
    FUZZ_CHECK(vkt_getPtnConfig(&file, &config) == 0, "config");
    FUZZ_CHECK(result == 0 || config == 0x0100, "a refused header leaves the default flags");
  }
  if (db != nullptr) VKT_RateDB_uninit(&db);
  FUZZ_CHECK(vkt_closePtnFile(&file) == 0 && file == nullptr, "close");
}
