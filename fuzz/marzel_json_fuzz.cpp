// Fuzz harness of the Marzel rate-record reader (MarzelDB_Json2RateData) and
// of its action reader (MarzelDB_GetActionFromJson). Input: the JSON text,
// handed to both as a buffer of exactly its size, so that a read past its
// length is caught. Both must give 0 or -1 exactly when the oracle
// (json_record_oracle.h, jansson on its own) says the text reads, and a
// record read must hold what the oracle expects in every field: the low 32
// bits of "a", "f", "t", "s" and "ql", the low 8 bits of the first four
// elements of "r" (the defaults behind them), "q" cut to 2048 bytes and
// terminated, the defaults for absent keys and for a top-level array.
#include <cstring>
#include <string>

#include "marzeldb/marzeldb_rate_data.h"
#include "support/fuzz_check.h"
#include "support/json_record_oracle.h"

namespace {

// The record the oracle expects; false when the reader must refuse it.
bool expectedRecord(const qxuf_fuzz::JsonRecordOracle& oracle, MarzelRateData* record, std::string* q) {
  *record = MarzelRateData{1, 2, 2100, {79, 255, 255, 255}, 49, {0}, 0};
  q->clear();
  if (!oracle.parsed() || !oracle.readUint32("a", &record->a) || !oracle.readUint32("f", &record->f) ||
      !oracle.readUint32("t", &record->t)) {
    return false;
  }
  if (json_t* r = oracle.member("r")) {
    if (!json_is_array(r) || json_array_size(r) == 0) return false;
    for (size_t i = 0; i < json_array_size(r) && i < 4; ++i) {
      json_t* element = json_array_get(r, i);
      if (!json_is_integer(element)) return false;
      record->r[i] = static_cast<uint8_t>(json_integer_value(element));
    }
  }
  if (!oracle.readUint32("s", &record->s)) return false;
  if (json_t* text = oracle.member("q")) {
    if (!json_is_string(text)) return false;
    *q = std::string(json_string_value(text)).substr(0, MARZEL_RATE_Q_MAX);
  }
  return oracle.readUint32("ql", &record->ql);
}

}  // namespace

QXUF_FUZZ_TARGET(data, size) {
  auto text = qxuf_fuzz::exactBuffer(size);
  if (size > 0) std::memcpy(text.get(), data, size);
  MarzelRateData record;
  std::memset(&record, 0xA5, sizeof record);
  const int32_t result = MarzelDB_Json2RateData(text.get(), size, &record);
  FUZZ_CHECK(result == 0 || result == -1, "result " + std::to_string(result));
  uint32_t action = 0xA5A5A5A5;
  const int32_t actionResult = MarzelDB_GetActionFromJson(text.get(), size, &action);
  FUZZ_CHECK(actionResult == 0 || actionResult == -1, "action result " + std::to_string(actionResult));

  const qxuf_fuzz::JsonRecordOracle oracle(data, size);
  MarzelRateData expected;
  std::string q;
  const bool reads = expectedRecord(oracle, &expected, &q);
  FUZZ_CHECK((result == 0) == reads, "record result " + std::to_string(result));
  uint32_t expectedAction = 1;
  const bool actionReads = oracle.parsed() && oracle.readUint32("a", &expectedAction);
  FUZZ_CHECK((actionResult == 0) == actionReads, "action result " + std::to_string(actionResult));
  if (actionReads) FUZZ_CHECK(action == expectedAction, "action " + std::to_string(action));
  if (!reads) return;
  FUZZ_CHECK(record.a == expected.a && record.f == expected.f && record.t == expected.t && record.s == expected.s &&
                 record.ql == expected.ql,
             "a f t s ql " + std::to_string(record.a) + " " + std::to_string(record.f) + " " +
                 std::to_string(record.t) + " " + std::to_string(record.s) + " " + std::to_string(record.ql));
  FUZZ_CHECK(std::memcmp(record.r, expected.r, sizeof record.r) == 0, "categories");
  const size_t qLength = strnlen(record.q, sizeof record.q);
  FUZZ_CHECK(qLength < sizeof record.q, "q not terminated");
  FUZZ_CHECK(std::string(record.q, qLength) == q, "q " + qxuf_fuzz::escaped(record.q, qLength));
}
