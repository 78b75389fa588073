// Marzel records inserted as JSON text.
#include "marzelutils/qxuf_marzel_insert.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "marzeldb/marzeldb_key.h"
#include "marzeldb/marzeldb_rate_data.h"
#include "marzelutils/qxuf_marzel_url.h"
#include "qxuflog/qxuf_log.h"

namespace {

// The record step asks no resource control for inserted records.
constexpr QX_UF_CPU_RES_CTRL_OPT kNoResourceControl = {0, nullptr, nullptr};

// The key hasher of one record, freed with it.
struct RecordHasher {
  VKT_Digest* digest = nullptr;
  ~RecordHasher() {
    if (digest != nullptr) MarzelDB_uninit_hasher(&digest);
  }
};

// Writes the key of the record's "p" into `key`. Returns 0 or -1 (logged).
int32_t recordKey(const json_t* record, uint8_t key[MARZELDB_KEY_SIZE]) {
  RecordHasher hasher;
  if (MarzelDB_init_hasher(&hasher.digest) != 0) {
    QXUF_LOG(QXUF_LOG_ERROR, "Failed to init hash handler, the error code is (%d)", -1);
    return -1;
  }
  const json_t* p = json_object_get(record, "p");
  if (!json_is_string(p)) {
    QXUF_LOG(QXUF_LOG_WARN, "The record has no string member \"p\", skip to insert it");
    return -1;
  }
  const char* text = json_string_value(p);
  if (MarzelDB_get_url_hash(hasher.digest, text, json_string_length(p), key) != 0) {
    QXUF_LOG(QXUF_LOG_WARN, "Failed to get hash of url \"%s\", skip to insert it", text);
    return -1;
  }
  return 0;
}

// The stored value of `record`: the record without "p", serialised with
// jansson's default settings. Returns the text (std::free it) or null (logged).
char* recordValue(json_t* record) {
  // A shallow copy loses "p", so that the caller's record still names its key.
  json_t* rest = json_copy(record);
  if (rest == nullptr || json_object_del(rest, "p") != 0) {
    json_decref(rest);
    QXUF_LOG(QXUF_LOG_WARN, "Failed to remove URL from input string");
    return nullptr;
  }
  char* value = json_dumps(rest, 0);
  json_decref(rest);
  if (value == nullptr) QXUF_LOG(QXUF_LOG_FATAL, "Cannot malloc for internal data structure.");
  return value;
}

void logFailedRecord(const json_t* record) {
  char* text = json_dumps(record, 0);
  QXUF_LOG(QXUF_LOG_ERROR, "Insert %s to DB fail", text != nullptr ? text : "(record)");
  std::free(text);
}

// Writes the records and then version and type, on the store as it is
// while the read lock and the writer lock are held. Returns 1, -402 or a
// writer's code.
int32_t insertRecords(MarzelDBHandle* hDB, const std::vector<json_t*>& records) {
  const uint32_t version = hDB->ui32Version.load();
  const uint32_t target = version != 0 ? version : 1;
  QXUF_LOG(QXUF_LOG_DEBUG, "Expect to update database from pattern version %lu to %lu",
           static_cast<unsigned long>(version), static_cast<unsigned long>(target));
  MarzelRecordCtx ctx = {hDB->pDB.load(), 0, target, target, &kNoResourceControl, QX_UF_OK};
  bool failed = false;
  for (size_t i = 0; i < records.size(); ++i) {
    if (_convertJsonDataToMarzelRecord(&ctx, static_cast<uint32_t>(i), records[i]) < 0) {
      logFailedRecord(records[i]);
      failed = true;
    }
  }
  if (failed) return QX_UF_ERR_MARZEL_RECORD_FAILED;
  int32_t result = _updateVersionToMarzelDB(hDB, target);
  if (result != QX_UF_OK) {
    QXUF_LOG(QXUF_LOG_ERROR, "Update DB version fail");
    return result;
  }
  // The handle's own type: a new-domain store marked as type 1 would be
  // refused by its next import, which looks for type 2 only.
  result = _updateTypeToMarzelDB(hDB, qx_uf_marzelOwnType(hDB));
  if (result != QX_UF_OK) {
    QXUF_LOG(QXUF_LOG_ERROR, "Update DB type fail");
    return result;
  }
  return QX_UF_OK;
}

}  // namespace

int32_t _convertJsonDataToMarzelRecord(MarzelRecordCtx* ctx, uint32_t index, json_t* record) {
  if (ctx == nullptr) return qx_uf_marzelNullParameter("ctx", __func__);
  if (record == nullptr) return qx_uf_marzelNullParameter("record", __func__);
  uint8_t key[MARZELDB_KEY_SIZE];
  if (recordKey(record, key) != 0) return -1;
  char* value = recordValue(record);
  if (value == nullptr) return -1;
  const size_t length = std::strlen(value);
  int32_t result;
  if (length >= MARZEL_PTN_VALUE_MAX) {
    QXUF_LOG(QXUF_LOG_FATAL, "pattern content longer than default buffer size");
    result = QX_UF_ERR_TOO_SMALL;
  } else if (length > MARZEL_JSON_MAX) {
    // The record step reads the action from the value, which it cannot do
    // above this length: such a record would be passed over unwritten.
    QXUF_LOG(QXUF_LOG_ERROR, "Record #%u is too long to be read back (%zu bytes, at most %u)", index, length,
             MARZEL_JSON_MAX);
    result = QX_UF_ERR_TOO_SMALL;
  } else {
    result = qx_uf_applyMarzelRecord(ctx, key, MARZELDB_KEY_SIZE, value, length);
  }
  std::free(value);
  return result;
}

int32_t _insertJsonlToMarzelDB(MarzelDBHandle* hDB, const char* text, uint8_t bOneRecord) {
  if (hDB == nullptr) return qx_uf_marzelNullParameter("hDB", __func__);
  if (text == nullptr) return qx_uf_marzelNullParameter("text", __func__);
  json_error_t error;
  json_t* root = json_loads(text, 0, &error);
  if (root == nullptr || !(json_is_object(root) || json_is_array(root))) {
    json_decref(root);
    QXUF_LOG(QXUF_LOG_FATAL, "The parameter 'pTemp' should not be NULL, please check");
    return QX_UF_ERR_PARAM;
  }
  std::vector<json_t*> records;
  int32_t result = QX_UF_OK;
  try {
    if (bOneRecord) {
      records.push_back(root);
    } else if (json_is_array(root)) {
      for (size_t i = 0; i < json_array_size(root); ++i) records.push_back(json_array_get(root, i));
    }
  } catch (const std::bad_alloc&) {
    QXUF_LOG(QXUF_LOG_FATAL, "Cannot malloc for internal data structure.");
    result = QX_UF_ERR_NO_MEMORY;
  }
  if (result == QX_UF_OK && records.empty()) {
    QXUF_LOG(QXUF_LOG_FATAL, "The parameter 'json_array_size(pData)' should not be 0, please check");
    result = QX_UF_ERR_RECORD;
  }
  if (result == QX_UF_OK) {
    int32_t inserted = QX_UF_OK;
    // The read lock keeps an import from switching or closing the store; the
    // writer lock keeps a patch from writing records and versions between
    // the version read here and the one written back.
    result = QXUF_UNDER_LOCK(QX_UF_MARZEL_READ_LOCK, hDB->lock, [&] {
      return QXUF_UNDER_LOCK(QX_UF_MARZEL_WRITE_LOCK, hDB->writerLock, [&] { inserted = insertRecords(hDB, records); });
    });
    if (result == QX_UF_OK) result = inserted;
  }
  json_decref(root);
  return result;
}

int32_t qx_uf_insertMarzelPatternRecords(MarzelDBHandle* hDB, const char* cpszPtnContentBuffer, uint8_t bOneRecord) {
  if (hDB == nullptr) return qx_uf_marzelNullParameter("hDB", __func__);
  if (cpszPtnContentBuffer == nullptr) return qx_uf_marzelNullParameter("cpszPtnContentBuffer", __func__);
  if (cpszPtnContentBuffer[0] == '\0') {
    QXUF_LOG(QXUF_LOG_ERROR, "The content buffer (cpszPtnContentBuffer) should not be empty string.");
    return QX_UF_ERR_PARAM;
  }
  int32_t result = _insertJsonlToMarzelDB(hDB, cpszPtnContentBuffer, bOneRecord);
  if (result > 0) return QX_UF_OK;
  QXUF_LOG(QXUF_LOG_ERROR, "Fail to insert pattern record, err = %d", result);
  return result;
}
