// The rules of the Marzel JSON record readers, on jansson directly.
#include "support/json_record_oracle.h"

#include <cstring>

namespace qxuf_fuzz {
namespace {
constexpr size_t kLongestRecord = 2318;
}  // namespace

JsonRecordOracle::JsonRecordOracle(const uint8_t* data, size_t size) {
  // The size is tested before the text is cut at a zero byte, so 3000 bytes that open with a short
  // record and a NUL are still refused.
  if (size == 0 || size > kLongestRecord) return;
  const void* zero = std::memchr(data, 0, size);
  const size_t length = zero != nullptr ? static_cast<size_t>(static_cast<const uint8_t*>(zero) - data) : size;
  json_error_t error;
  json_t* root = json_loadb(reinterpret_cast<const char*>(data), length, 0, &error);
  if (root != nullptr && !json_is_object(root) && !json_is_array(root)) {
    json_decref(root);
    root = nullptr;
  }
  root_ = root;
}

JsonRecordOracle::~JsonRecordOracle() {
  if (root_ != nullptr) json_decref(root_);
}

json_t* JsonRecordOracle::member(const char* key) const {
  // The result is a borrowed reference that root_ keeps alive: callers must not release it or use
  // it after the oracle is gone.
  return json_is_object(root_) ? json_object_get(root_, key) : nullptr;
}

bool JsonRecordOracle::readUint32(const char* key, uint32_t* field) const {
  json_t* value = member(key);
  if (value == nullptr) return true;
  // A JSON null is a value too, so it is refused here, unlike an absent key. An integer of -1 is
  // stored as 4294967295.
  if (!json_is_integer(value)) return false;
  *field = static_cast<uint32_t>(json_integer_value(value));
  return true;
}

}  // namespace qxuf_fuzz
