// The new-domain record read from its JSON text.
#include "marzeldb/newdomain_data.h"

#include "marzeldb/marzeldb_rate_data.h"

void _initNewDomainData(NewDomainData* record) {
  if (record == nullptr) return;
  record->a = 1;
  record->f = NEWDOMAIN_FLAG_EXISTING;
}

int32_t NewDomainDB_Json2RateData(const char* text, uint64_t length, NewDomainData* record) {
  // The load only sees the record as a const pointer, so a text that does not parse leaves the
  // caller's record untouched; the defaults go in after that.
  MarzelJsonRecord json;
  int32_t result = MarzelDB_loadJsonRecord(text, length, record, &json);
  if (result) return result;
  _initNewDomainData(record);
  result = MarzelDB_readJsonUint32(&json, "a", &record->a);
  if (result == 0) result = MarzelDB_readJsonUint32(&json, "f", &record->f);
  // Reached after a failed read too, so the root is always released.
  MarzelDB_releaseJsonRecord(&json);
  return result;
}
