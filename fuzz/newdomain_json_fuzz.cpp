// Fuzz harness of the new-domain record reader (NewDomainDB_Json2RateData).
// Input: the JSON text, handed over as a buffer of exactly its size, so that
// a read past its length is caught. The reader must give 0 or -1 exactly
// when the oracle (json_record_oracle.h, jansson on its own) says the text
// reads, and then the low 32 bits of "a" and "f", or their defaults 1 and 1
// when absent or for a top-level array.
#include <cstring>
#include <string>

#include "marzeldb/newdomain_data.h"
#include "support/fuzz_check.h"
#include "support/json_record_oracle.h"

QXUF_FUZZ_TARGET(data, size) {
  auto text = qxuf_fuzz::exactBuffer(size);
  if (size > 0) std::memcpy(text.get(), data, size);
  NewDomainData record = {0xA5A5A5A5, 0xA5A5A5A5};
  const int32_t result = NewDomainDB_Json2RateData(text.get(), size, &record);
  FUZZ_CHECK(result == 0 || result == -1, "result " + std::to_string(result));

  const qxuf_fuzz::JsonRecordOracle oracle(data, size);
  NewDomainData expected = {1, NEWDOMAIN_FLAG_EXISTING};
  const bool reads = oracle.parsed() && oracle.readUint32("a", &expected.a) && oracle.readUint32("f", &expected.f);
  FUZZ_CHECK((result == 0) == reads, "result " + std::to_string(result));
  if (reads) {
    FUZZ_CHECK(record.a == expected.a && record.f == expected.f,
               "a f " + std::to_string(record.a) + " " + std::to_string(record.f));
  }
}
