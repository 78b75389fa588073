// qxuf_ctx_state.h - what the content scanner knows of the URL engine: whether
// an engine started through QX_UF_initEngEx is running, and the engine's
// handle-dependency registry, into which configurations and contexts are
// entered. The engine's start turns the flag on and its stop turns it off.
//
// Thread safety: the flag and the registry pointer are atomics. The engine
// turns them on and off while no other call of the library runs (its start and
// stop take no lock, as the host serialises them); scanner calls on any
// thread read them.
#ifndef QXUF_QXUFSTATE_QXUF_CTX_STATE_H
#define QXUF_QXUFSTATE_QXUF_CTX_STATE_H

#include "qxufutils/qxuf_ordered_list.h"

// Turns the engine-ready flag on and keeps `registry`. Returns true; false
// (logged "Engine already init") when the flag is on already.
bool QX_UF_turnOnInitFlag(QX_UF_ORDERED_LIST* registry);

// Turns the flag off and forgets the registry. Returns true; false (logged
// "Uninit is already called or init is not called") when it is off.
bool QX_UF_turnOffInitFlag();

// Returns true while the flag is on.
bool qx_uf_ctxEngineReady();

// Returns the registry kept by the flag, null while it is off.
QX_UF_ORDERED_LIST* qx_uf_ctxRegistry();

#endif
