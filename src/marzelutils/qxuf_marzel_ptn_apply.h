// qxuf_marzel_ptn_apply.h - applying a Marzel pattern file to an open store:
// its data sections in order, each record put into the store or deleted from
// it, the store's version written after each section, the host's resource
// control asked between records, and at the end the file's lookup settings
// and the handle's type written.
//
// A section is applied when it is a full section (type 0) and the store is
// empty (version 0), or a patch (type 1) whose version is the store's version
// plus one; every other section is passed over. So a store only moves forward
// one section at a time, and an interrupted application leaves it at the
// version of the last completed section (that section's records all in), the
// interrupted section's records partly in.
//
// Records of an empty store's full section are put whatever their value.
// Otherwise a record's action comes from its value read as a JSON record
// ("a": 1 or absent put, 2 delete); a value that does not read (among them
// every value of 2319 bytes or more) or an unknown action is logged and
// passed over without failing the call.
//
// Results: 1 success; -1 bad argument; -6 I/O error and -3738 another store
// failure of a record; -3702 the file does not bring the store to its
// to-version; -3703 the host's callback stopped the walk; -3734 store not
// open; -3764 sections or records not readable; the codes of the
// special-key writers (qxuf_marzel_handle.h).
//
// Thread safety: no lock is taken. The caller keeps the handle open and runs
// one application per store at a time, holding the handle's writer lock
// where other writers may reach the handle (the import's patch of the
// current store); lookups may read the store meanwhile (LevelDB orders
// concurrent reads and writes).
#ifndef QXUF_MARZELUTILS_QXUF_MARZEL_PTN_APPLY_H
#define QXUF_MARZELUTILS_QXUF_MARZEL_PTN_APPLY_H

#include <cstdint>

#include "marzeldb/marzel_ptn_file.h"
#include "marzeldb/qxuf_marzel_handle.h"
#include "qxuf.h"
#include "marzelutils/qxuf_marzel_ptn.h"

// The record step's context.
struct MarzelRecordCtx {
  MarzelDB* pDB;                                 // the store the records go into
  uint32_t ui32Counter;                          // records applied since the last callback
  uint32_t ui32FromVer;                          // store version before the section; 0: plain puts
  uint32_t ui32ToVer;                            // version of the section being applied
  const QX_UF_CPU_RES_CTRL_OPT* pCpuResCtrlOpt;  // may be null
  int32_t i32Status;                             // 1 while all is well, else what stopped the walk
};

// Applies the open pattern file `hPtnInfo` to the open store of `hDB`, whose
// type the caller has set to the type of the file's family. With
// `bSyncLastWrite` the last write (the type) is a synced one, which makes the
// whole store durable. Returns as the top of this file says.
int32_t _updateMarzelDB(MarzelDBHandle* hDB, MarzelPtnInfo* hPtnInfo, const QX_UF_CPU_RES_CTRL_OPT* pCpuResCtrlOpt,
                        bool bSyncLastWrite = false);

// The record step (a MarzelRecordCallback; `pvParam` is a MarzelRecordCtx).
// Returns 0 to go on (also for a record passed over) and -1 to stop the walk,
// the reason left in the context's status: -3734, -6, -3738 or -3703.
int32_t _readRecCallback(void* pvParam, MarzelRecord* pRecord);

// The record step on a key and value of the caller's. Returns as
// _readRecCallback.
int32_t qx_uf_applyMarzelRecord(MarzelRecordCtx* ctx, const uint8_t* key, uint64_t keyLength, const char* value,
                                uint64_t valueLength);

#endif
