// The Marzel rate record read from its JSON text with jansson.
#include "marzeldb/marzeldb_rate_data.h"

#include <cstring>

#include "qxuflog/qxuf_log.h"
#include "qxufutils/qxuf_string.h"

namespace {

constexpr uint32_t kDefaultAction = 1;
constexpr uint32_t kDefaultFlags = 2;
constexpr uint32_t kDefaultTtl = 2100;
constexpr uint8_t kDefaultCategories[4] = {79, 255, 255, 255};
constexpr uint32_t kDefaultScore = 49;

// Logs the wrong type of `key`. Returns -1.
int32_t wrongType(const MarzelJsonRecord* json, const char* key) {
  QXUF_LOG(QXUF_LOG_WARN, "Invailed data type of key \"%s\" in the Json string \"%s\"", key,
           json->text);
  return -1;
}

// The member `key` when the root is an object, else null.
json_t* member(const MarzelJsonRecord* json, const char* key) {
  return json_is_object(json->root) ? json_object_get(json->root, key) : nullptr;
}

// "r": a non-empty array; its first four elements set the categories.
int32_t readCategories(const MarzelJsonRecord* json, uint8_t categories[4]) {
  json_t* value = member(json, "r");
  if (value == nullptr) return 0;
  if (!json_is_array(value) || json_array_size(value) == 0) return wrongType(json, "r");
  size_t count = json_array_size(value);
  for (size_t i = 0; i < count && i < 4; ++i) {
    json_t* element = json_array_get(value, i);
    if (!json_is_integer(element)) return wrongType(json, "r");
    categories[i] = static_cast<uint8_t>(json_integer_value(element));
  }
  return 0;
}

// "q": a string, cut to MARZEL_RATE_Q_MAX bytes.
int32_t readText(const MarzelJsonRecord* json, char* q, size_t capacity) {
  json_t* value = member(json, "q");
  if (value == nullptr) return 0;
  if (!json_is_string(value)) return wrongType(json, "q");
  qxuf_strlcpy(q, json_string_value(value), capacity);
  return 0;
}

// The listed keys in their order; stops at the first of a wrong type.
int32_t readRateData(const MarzelJsonRecord* json, MarzelRateData* record) {
  if (MarzelDB_readJsonUint32(json, "a", &record->a) || MarzelDB_readJsonUint32(json, "f", &record->f) ||
      MarzelDB_readJsonUint32(json, "t", &record->t) || readCategories(json, record->r) ||
      MarzelDB_readJsonUint32(json, "s", &record->s) || readText(json, record->q, sizeof record->q) ||
      MarzelDB_readJsonUint32(json, "ql", &record->ql)) {
    return -1;
  }
  return 0;
}

}  // namespace

void _initMarzelRateData(MarzelRateData* record) {
  if (record == nullptr) return;
  record->a = kDefaultAction;
  record->f = kDefaultFlags;
  record->t = kDefaultTtl;
  std::memcpy(record->r, kDefaultCategories, sizeof record->r);
  record->s = kDefaultScore;
  record->q[0] = '\0';
  record->ql = 0;
}

int32_t MarzelDB_loadJsonRecord(const char* text, uint64_t length, const void* out,
                                MarzelJsonRecord* json) {
  json->root = nullptr;
  if (text == nullptr || out == nullptr || length == 0) {
    QXUF_LOG(QXUF_LOG_ERROR, "Invalid parameters");
    return -1;
  }
  if (length > MARZEL_JSON_MAX) {
    QXUF_LOG(QXUF_LOG_ERROR, "The json string is too long to parse");
    return -1;
  }
  std::memcpy(json->text, text, length);
  json->text[length] = '\0';
  json_error_t error;
  json->root = json_loads(json->text, 0, &error);
  // Only an object or an array is a record; jansson refuses other top levels
  // without JSON_DECODE_ANY, and this keeps it so whatever its version.
  if (json->root == nullptr || !(json_is_object(json->root) || json_is_array(json->root))) {
    MarzelDB_releaseJsonRecord(json);
    QXUF_LOG(QXUF_LOG_ERROR, "Error when parsing json string");
    return -1;
  }
  return 0;
}

int32_t MarzelDB_readJsonUint32(const MarzelJsonRecord* json, const char* key, uint32_t* field) {
  json_t* value = member(json, key);
  if (value == nullptr) return 0;
  if (!json_is_integer(value)) return wrongType(json, key);
  *field = static_cast<uint32_t>(json_integer_value(value));
  return 0;
}

void MarzelDB_releaseJsonRecord(MarzelJsonRecord* json) {
  if (json->root != nullptr) json_decref(json->root);
  json->root = nullptr;
}

int32_t MarzelDB_Json2RateData(const char* text, uint64_t length, MarzelRateData* record) {
  MarzelJsonRecord json;
  int32_t result = MarzelDB_loadJsonRecord(text, length, record, &json);
  if (result) return result;
  _initMarzelRateData(record);
  result = readRateData(&json, record);
  MarzelDB_releaseJsonRecord(&json);
  return result;
}

int32_t MarzelDB_GetActionFromJson(const char* text, uint64_t length, uint32_t* action) {
  MarzelJsonRecord json;
  int32_t result = MarzelDB_loadJsonRecord(text, length, action, &json);
  if (result) return result;
  *action = kDefaultAction;
  result = MarzelDB_readJsonUint32(&json, "a", action);
  MarzelDB_releaseJsonRecord(&json);
  return result;
}
