// qxuf_marzel_insert.h - Marzel records inserted by the host as JSON text:
// one record object, or an array of them.
//
// A record is a JSON object whose string member "p" is the key text (the form
// the lookup cascade builds its candidates in); the rest of the object,
// serialised by jansson with its default settings ({"s": 49}), is the value
// stored under the key of "p". Each record goes through the record step of a
// pattern file (qxuf_marzel_ptn_apply.h) with its action read from the value:
// "a" 2 deletes the key, 1 or none puts the record; a value the step cannot
// read as a record or an unknown action is passed over. A record without a
// string "p", one whose key cannot be made, one whose value has 2319 bytes or
// more (the step could never read it) and one that the store does not take
// count as failed: the other records are still written and the call returns
// -402 without touching version or type. After an insert without failures
// the store keeps its version (an empty store gets version 1) and is marked
// with the handle's own type: 1 for a URL handle, 2 for a new-domain handle
// (qx_uf_marzelOwnType).
//
// Results (the engine family of qxufutils/qxuf_status.h): 1 success; -1 null
// or empty text, a text that is not one JSON object or array; -23 no
// records; -402 a record not written; -13, -14 the read lock or the writer
// lock; -3738 the version or type not written.
//
// Thread safety: the insert holds the handle's read lock while it writes, so
// that an import does not switch or close the store under it, and within it
// the handle's writer lock, so that a patch applied in place and other
// inserts wait (the version an insert writes back is the one it read);
// lookups go on and see the records one by one as they are written.
#ifndef QXUF_MARZELUTILS_QXUF_MARZEL_INSERT_H
#define QXUF_MARZELUTILS_QXUF_MARZEL_INSERT_H

#include <jansson.h>

#include <cstdint>

#include "marzeldb/qxuf_marzel_handle.h"
#include "marzelutils/qxuf_marzel_ptn_apply.h"
#include "qxufutils/qxuf_status.h"

// Inserts the records of the zero-terminated JSON text `cpszPtnContentBuffer`
// into the open store of `hDB`: the text is one record when `bOneRecord` is
// set, else an array of records. Returns as the top of this file says.
int32_t qx_uf_insertMarzelPatternRecords(MarzelDBHandle* hDB, const char* cpszPtnContentBuffer, uint8_t bOneRecord);

// The insert behind the argument tests. Returns 1, -1, -23, -402, -13, -14 or
// a writer's code.
int32_t _insertJsonlToMarzelDB(MarzelDBHandle* hDB, const char* text, uint8_t bOneRecord);

// Writes the record `record` (a JSON object, left as it is: the stored value
// is a copy without "p") through the record step of `ctx`; `index` numbers
// it in log lines. Returns
// the step's result (0 written or passed over, -1 failed), -1 for a record
// without a usable "p", or -11 for a value of 2319 bytes or more.
int32_t _convertJsonDataToMarzelRecord(MarzelRecordCtx* ctx, uint32_t index, json_t* record);

#endif
