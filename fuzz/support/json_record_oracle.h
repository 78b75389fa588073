// json_record_oracle.h - what the readers of Marzel JSON records must make of
// a byte buffer, worked out here from jansson directly, for the harnesses of
// the two record readers.
//
// The rules: the text ends at the given length or at its first zero byte;
// 1 to 2318 bytes; it parses as JSON (no flags) with an object or an array at
// the top; listed integer keys give their low 32 bits, any other type of a
// listed key refuses the record; absent keys keep their defaults; a
// top-level array reads as all defaults.
//
// Thread safety: an oracle belongs to one thread.
#ifndef QXUF_FUZZ_SUPPORT_JSON_RECORD_ORACLE_H
#define QXUF_FUZZ_SUPPORT_JSON_RECORD_ORACLE_H

#include <jansson.h>

#include <cstddef>
#include <cstdint>

namespace qxuf_fuzz {

class JsonRecordOracle {
 public:
  JsonRecordOracle(const uint8_t* data, size_t size);
  ~JsonRecordOracle();
  JsonRecordOracle(const JsonRecordOracle&) = delete;
  JsonRecordOracle& operator=(const JsonRecordOracle&) = delete;

  // False when the readers must refuse the text whatever its keys say.
  bool parsed() const { return root_ != nullptr; }
  // The member `key` of a top-level object; null otherwise.
  json_t* member(const char* key) const;
  // Reads the integer key `key` into `*field` (left alone when absent).
  // Returns false when the key holds another type.
  bool readUint32(const char* key, uint32_t* field) const;

 private:
  json_t* root_ = nullptr;
};

}  // namespace qxuf_fuzz

#endif
