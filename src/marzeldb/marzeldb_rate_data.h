// marzeldb_rate_data.h - the Marzel rate record and its JSON form, and the
// JSON record loading that the readers of both Marzel stores share.
//
// A record is one JSON object of at most 2318 bytes. Listed keys that are
// absent keep their defaults; unlisted keys are ignored. "a", "f", "t", "s"
// and "ql" must be JSON integers (their low 32 bits are taken); "r" a non-empty
// array whose first four elements are integers (their low 8 bits are the
// categories at those positions; later elements are ignored); "q" a string,
// cut to its first 2048 bytes. A top-level array reads as all defaults; any
// other top level is a parse error. The readers work on a byte buffer of a
// given length (outside input: stored values and import files).
//
// Results: 0 success, -1 failure (logged).
//
// Thread safety: no state; every function may be called from any thread.
#ifndef QXUF_MARZELDB_MARZELDB_RATE_DATA_H
#define QXUF_MARZELDB_MARZELDB_RATE_DATA_H

#include <jansson.h>

#include <cstdint>

// Longest JSON text of a record, in bytes.
constexpr uint32_t MARZEL_JSON_MAX = 2318;
// Longest "q" text kept, in bytes.
constexpr uint32_t MARZEL_RATE_Q_MAX = 2048;

struct MarzelRateData {
  uint32_t a;                      // action in a patch: 1 put, 2 delete
  uint32_t f;                      // bit 0: cascaded candidates may match; bit 1: result-code bit 0x20000
  uint32_t t;                      // time to live in seconds
  uint8_t r[4];                    // categories, 255 = none
  uint32_t s;                      // score
  char q[MARZEL_RATE_Q_MAX + 1];   // carried, never interpreted; terminated
  uint32_t ql;                     // carried, never interpreted
};

// Sets every field to its default: a 1, f 2, t 2100, r 79/255/255/255, s 49, q empty, ql 0.
void _initMarzelRateData(MarzelRateData* record);

// Reads the `length` bytes of JSON at `text` into `record` (defaults first).
// Returns 0; -1 for a null argument, length 0, a text of 2319 bytes or more, a
// text that does not parse, or a listed key of the wrong type (the fields read
// before it keep their new values).
int32_t MarzelDB_Json2RateData(const char* text, uint64_t length, MarzelRateData* record);

// Reads only the action "a" (1 when absent or for a top-level array) into
// `*action`. Returns as MarzelDB_Json2RateData.
int32_t MarzelDB_GetActionFromJson(const char* text, uint64_t length, uint32_t* action);

// A parsed record: the terminated copy of its text (for messages) and the root.
struct MarzelJsonRecord {
  char text[MARZEL_JSON_MAX + 1];
  json_t* root;
};

// Checks and parses a record's text into `json` (release it with
// MarzelDB_releaseJsonRecord). `out` is the caller's output, checked for null
// with the text. Returns 0, -1.
int32_t MarzelDB_loadJsonRecord(const char* text, uint64_t length, const void* out,
                                MarzelJsonRecord* json);

// When the root is an object holding `key`, stores the low 32 bits of its
// integer in `*field`. Returns 0 (also when absent), -1 for another type.
int32_t MarzelDB_readJsonUint32(const MarzelJsonRecord* json, const char* key, uint32_t* field);

// Releases the parsed root.
void MarzelDB_releaseJsonRecord(MarzelJsonRecord* json);

#endif
