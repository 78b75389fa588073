// Fuzz harness of the two ways outside records reach a Marzel store: the
// host's JSON insert (qx_uf_insertMarzelPatternRecords) and the record step
// of a pattern file (qx_uf_applyMarzelRecord), on a store in a scratch
// folder that lives across inputs. Input: u8 control (bit 0 the insert's
// one-record flag; bit 1 start from an empty store; bit 2 mark the store as
// a new-domain store (type 2) first; bit 3 the record step instead of the
// insert; bit 4 the record step of an empty store's full section, from
// version 0), then for the insert the JSON text (up to its first zero byte),
// for the record step records of a 10-byte key, a u16 value length and the
// value.
//
// Model, kept here from the text alone (jansson for the JSON, OpenSSL's
// SHA-1 for the keys): the records are the one root (one-record flag) or the
// elements of a root array; each needs a string "p" of at least one byte,
// whose key (marzeldb_key.h) takes the root without "p" as jansson writes it
// with its default settings, at most 2318 bytes; that value's "a" (1 when
// absent) puts it with 1, deletes the key with 2, and anything else or a
// value that does not read as a record passes it over. The insert gives -1
// for a text that is not one object or array, -23 without records, -402 when
// a record fails (the others written, version and type untouched), else 1
// with the version kept (1 for an empty store) and the store marked with
// the handle's own type (qx_uf_marzelOwnType: 1 for the URL handle used
// here, whatever type the store had). The record step puts every value from version
// 0, else it reads the action likewise (any length), and gives 0. Every key
// a record names must then hold what the model says.
#include <jansson.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "marzeldb/marzeldb_rate_data.h"
#include "marzeldb/qxuf_marzel_handle.h"
#include "marzelutils/qxuf_marzel_insert.h"
#include "marzelutils/qxuf_marzel_ptn_apply.h"
#include "support/fuzz_check.h"
#include "support/json_record_oracle.h"
#include "support/marzel_store.h"

namespace {

constexpr char kStore[] = "insert_store";
constexpr size_t kLongestValue = 2318;

// What each key the input names holds: before, and as the model goes on.
using Keys = std::map<std::string, std::optional<std::string>>;

// Notes the key's value before the call, the first time the model meets it.
void meet(MarzelDBHandle* h, Keys* before, Keys* model, const std::string& key) {
  if (before->count(key) != 0) return;
  (*before)[key] = qxuf_fuzz::storedValue(h, key);
  (*model)[key] = (*before)[key];
}

// Applies `value` to the model's `key` as the record step reads its action.
void applyAction(Keys* model, const std::string& key, const std::string& value, bool plainPut) {
  if (plainPut) {
    (*model)[key] = value;
    return;
  }
  const qxuf_fuzz::JsonRecordOracle record(reinterpret_cast<const uint8_t*>(value.data()), value.size());
  uint32_t action = 1;
  if (!record.parsed() || !record.readUint32("a", &action)) return;
  if (action == 1) (*model)[key] = value;
  if (action == 2) (*model)[key] = std::nullopt;
}

void checkKeys(MarzelDBHandle* h, const Keys& model) {
  for (const auto& [key, value] : model) {
    const std::optional<std::string> stored = qxuf_fuzz::storedValue(h, key);
    FUZZ_CHECK(stored == value, "key " + qxuf_fuzz::escaped(key.data(), key.size()) + " holds " +
                                    (stored ? "'" + qxuf_fuzz::escaped(stored->data(), stored->size()) + "'"
                                            : std::string("nothing")));
  }
}

// The value of a record of the insert: the object without "p" as jansson
// writes it; nothing for a record without a usable "p".
std::optional<std::string> insertedValue(json_t* record, std::string* keyText) {
  json_t* p = json_is_object(record) ? json_object_get(record, "p") : nullptr;
  if (!json_is_string(p) || json_string_length(p) == 0) return std::nullopt;
  keyText->assign(json_string_value(p), json_string_length(p));
  json_t* rest = json_copy(record);
  json_object_del(rest, "p");
  char* text = json_dumps(rest, 0);
  json_decref(rest);
  FUZZ_CHECK(text != nullptr, "json_dumps");
  std::string value(text);
  std::free(text);
  return value;
}

void fuzzInsert(MarzelDBHandle* h, bool oneRecord, const std::string& input) {
  const std::string text = input.substr(0, input.find('\0'));
  const uint32_t version = h->ui32Version.load();
  const int32_t type = h->i32Type.load();
  Keys before, model;
  int32_t expected = 1;
  json_error_t error;
  json_t* root = text.empty() ? nullptr : json_loads(text.c_str(), 0, &error);
  if (root == nullptr || !(json_is_object(root) || json_is_array(root))) {
    expected = -1;
  } else {
    std::vector<json_t*> records;
    if (oneRecord) records.push_back(root);
    if (!oneRecord && json_is_array(root)) {
      for (size_t i = 0; i < json_array_size(root); ++i) records.push_back(json_array_get(root, i));
    }
    if (records.empty()) expected = -23;
    for (json_t* record : records) {
      std::string keyText;
      const std::optional<std::string> value = insertedValue(record, &keyText);
      if (!value || value->size() > kLongestValue) {
        expected = -402;
        continue;
      }
      const std::string key = qxuf_fuzz::marzelKey(keyText);
      meet(h, &before, &model, key);
      applyAction(&model, key, *value, false);
    }
  }
  json_decref(root);
  const int32_t result = qx_uf_insertMarzelPatternRecords(h, text.c_str(), oneRecord ? 1 : 0);
  FUZZ_CHECK(result == expected, "insert " + std::to_string(result) + " for " + std::to_string(expected));
  checkKeys(h, expected == -1 || expected == -23 ? before : model);
  if (result != 1) {
    FUZZ_CHECK(h->ui32Version.load() == version && h->i32Type.load() == type, "a failed insert changed the version");
    return;
  }
  const uint32_t target = version != 0 ? version : 1;
  const int32_t ownType = qx_uf_marzelOwnType(h);
  FUZZ_CHECK(h->ui32Version.load() == target && h->i32Type.load() == ownType,
             "version " + std::to_string(h->ui32Version.load()) + " type " + std::to_string(h->i32Type.load()));
  FUZZ_CHECK(_updateVersionFromMarzelDB(h) == 1 && _updateTypeFromMarzelDB(h) == 1 && h->ui32Version.load() == target &&
                 h->i32Type.load() == ownType,
             "the store's version and type read back otherwise");
}

void fuzzRecordStep(MarzelDBHandle* h, bool fromEmpty, qxuf_fuzz::Input& in) {
  MarzelRecordCtx ctx = {h->pDB.load(), 0, fromEmpty ? 0u : 5u, fromEmpty ? 1u : 6u, nullptr, 1};
  Keys before, model;
  while (!in.empty()) {
    const std::string key = in.bytes(MARZELDB_KEY_SIZE);
    if (key.size() != MARZELDB_KEY_SIZE) break;
    const std::string value = in.bytes(in.u16());
    meet(h, &before, &model, key);
    std::unique_ptr<char[]> exact = qxuf_fuzz::exactBuffer(value.size());
    std::memcpy(exact.get(), value.data(), value.size());
    const int32_t result = qx_uf_applyMarzelRecord(&ctx, reinterpret_cast<const uint8_t*>(key.data()), key.size(),
                                                   exact.get(), value.size());
    FUZZ_CHECK(result == 0 && ctx.i32Status == 1, "record step " + std::to_string(result));
    applyAction(&model, key, value, fromEmpty);
  }
  checkKeys(h, model);
}

}  // namespace

QXUF_FUZZ_TARGET(data, size) {
  qxuf_fuzz::Input in(data, size);
  const uint8_t control = in.u8();
  MarzelDBHandle* h = qxuf_fuzz::scratchMarzelHandle(kStore);
  if ((control & 2) != 0) qxuf_fuzz::resetScratchMarzelStore(kStore);
  if ((control & 4) != 0) FUZZ_CHECK(_updateTypeToMarzelDB(h, 2) == 1, "mark a new-domain store");
  if ((control & 8) != 0) {
    fuzzRecordStep(h, (control & 16) != 0, in);
  } else {
    fuzzInsert(h, (control & 1) != 0, in.rest());
  }
}
