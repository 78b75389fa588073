// Fuzz harness of the tagged text pattern import. Input: a control byte
// (bit 0: the default record callback into a rating database, else a
// checking callback; bits 1-3: the record, counted from 1, at which the
// checking callback answers -3, 0 for never), then the tagged text, read
// through the plain-text source from a scratch file. The import gives 0 or
// -1; every record has an action of its kind, a key within the key buffer
// that holds no NUL it was not given, an ASN list, expression and rating
// within their ranges; a callback's -3 ends the import at once.
#include <cstring>
#include <string>

#include "basalt_core/PatternUtils/vkt_file_reader_text.h"
#include "basalt_core/PatternUtils/vkt_ptn_reader.h"
#include "basalt_core/datainfo/datainfo.h"
#include "basalt_core/ratedb/ratedb.h"
#include "support/fuzz_check.h"
#include "support/fuzz_files.h"

namespace {

uint32_t touch(const void* bytes, size_t size) {
  uint32_t sum = 0;
  for (size_t i = 0; i < size; ++i) sum += static_cast<const uint8_t*>(bytes)[i];
  return sum;
}

struct Check {
  uint32_t seen;
  uint32_t stopAt;
  bool stopped;
};

int32_t checkRecord(void* param, VKT_RecInfo* rec) {
  auto* check = static_cast<Check*>(param);
  FUZZ_CHECK(!check->stopped, "a record after the import was stopped");
  ++check->seen;
  FUZZ_CHECK(rec->action <= VKT_REC_HOST_DELETE, "action " + std::to_string(rec->action));
  FUZZ_CHECK(rec->key != nullptr && rec->keyLength >= 1 && rec->keyLength < VKT_PTN_KEY_SIZE, "key");
  touch(rec->key, rec->keyLength);
  const bool host = rec->action >= VKT_REC_HOST_ADD;
  const VKT_RateData& data = rec->data;
  FUZZ_CHECK(host || data.asnCount == 0, "ASNs of a path record");
  FUZZ_CHECK(data.asnCount <= VKT_REC_MAX_ASN_COUNT && (data.asnCount == 0 || data.asnList != nullptr), "ASN list");
  for (uint32_t i = 0; i < data.asnCount; ++i) {
    uint16_t asn = 0;
    std::memcpy(&asn, data.asnList + 2 * i, sizeof asn);
    FUZZ_CHECK(asn >= 1 && asn <= VKT_REC_MAX_ASN, "ASN value");
  }
  FUZZ_CHECK(host || rec->keyLength == 0 || std::memchr(rec->key, ':', rec->keyLength) != nullptr, "a port");
  FUZZ_CHECK(data.regExp == nullptr || (data.regExpLength >= 1 && data.regExpLength <= VKT_PTN_REGEXP_SIZE),
             "expression");
  touch(data.regExp, data.regExpLength);
  FUZZ_CHECK(data.regExpDigit <= 9 && rec->categoryCount <= 4 && data.rating.factorCount <= 8, "counts");
  FUZZ_CHECK(data.rating.credLevel <= 3 && data.rating.ttl <= VKT_REC_MAX_TTL, "level and ttl");
  FUZZ_CHECK(data.rating.score <= 100 || data.rating.score == VKT_RATING_NO_SCORE, "score");
  if (check->seen == check->stopAt) {
    check->stopped = true;
    return VKT_RATEDB_INDEX_FULL;
  }
  return 0;
}

}  // namespace

QXUF_FUZZ_TARGET(data, size) {
  qxuf_fuzz::Input in(data, size);
  const uint8_t control = in.u8();
  static const std::string name = qxuf_fuzz::scratchPath("tagged.txt");
  static const std::u16string path = qxuf_fuzz::widePath(name);
  qxuf_fuzz::writeFile(name, in.rest());
  VKT_PtnFileReader reader = {0, nullptr, 0, VKT_openPtnFileText, VKT_readlinePtnFileText, VKT_closePtnFileText};
  FUZZ_CHECK(reader.open(path.c_str(), &reader) == 0, "open");
  Check check = {0, uint32_t(control >> 1 & 7), false};
  VKT_RateDB* db = nullptr;
  VKT_PtnImportCtx ctx = {nullptr, nullptr, checkRecord, &check};
  if (control & 1) {
    const VKT_RateDBOpt options = {VKT_RATEDB_FLAG_INFOEX, 0, 0, 256, 0, 0, 0};
    FUZZ_CHECK(VKT_RateDB_init(&db, 128, &options) == 0, "database");
    ctx.recordCallback = _defProcRecCallback;
    ctx.recordParam = db;
  }
  const int32_t result = _processOnePattern(&reader, &ctx);
  FUZZ_CHECK(result == 0 || result == -1, "import " + std::to_string(result));
  FUZZ_CHECK(!check.stopped || result == -1, "a full database ends the import with -1");
  FUZZ_CHECK(reader.close(&reader) == 0, "close");
  if (db != nullptr) VKT_RateDB_uninit(&db);
}
