// qxuf_engine.h - the URL engine's life cycle: the shared start and stop
// workers behind QX_UF_initEng, QX_UF_initEngEx, QX_UF_uninitEng and
// QX_UF_uninitEngEx, the engine's state (kept in the engine-option state,
// qxuf_engine_options.h), its default container, and the state tests that
// every exported call of the engine begins with.
//
// Thread safety: the life-cycle calls take no lock: the host calls them
// while no other call of the engine runs. Between them the state is only
// read; the pool-usable byte, written first by the stop, is the one value a
// rating may read while the engine stops.
#ifndef QXUF_QXUFENG_QXUF_ENGINE_H
#define QXUF_QXUFENG_QXUF_ENGINE_H

#include <cstdint>

#include "qxuf.h"
#include "qxufeng/qxuf_container.h"
#include "qxufeng/qxuf_engine_options.h"

// Engine states (g_qxufEngineOptions.u8EngineState).
enum : uint8_t {
  QX_UF_ENGINE_STOPPED = 0,
  QX_UF_ENGINE_STARTED = 1,  // started through QX_UF_initEngEx, environment not allocated
  QX_UF_ENGINE_READY = 2,
};

// The engine's default container, present for init types 1 and 2.
extern QX_UF_CONTAINER* g_qxufDefaultContainer;

// Starts the engine's parts in order (engine options; for types 1 and 2 the
// default container with its options block, the local pattern handle, and
// for the classic start the engine cache; for types 1 and 3 the network
// library), undoing the made ones in reverse order when a step fails.
// `initEx` may be null (type 1). Returns 1; -1 for a bad record; else the
// failed step's code. The state byte is left to the caller.
int32_t QX_UF_initEngImpl(const char* identifier1, const char* identifier2, uint8_t extendedStart,
                          const QX_UF_INIT_EX* initEx);

// Stops what the start made: drains the idle pool, then the network
// library, the cache, the pattern handle, the default container and the
// engine options. Returns 1.
int32_t QX_UF_uninitEngImpl();

// The test of an exported call that needs a started engine: -106 (logged)
// in state 0, or in state 1 when `needEnvironment`; -117 (logged with
// `call`) when `needTypes12` and the init type is 3. Returns 1 when the call
// may run.
int32_t qx_uf_checkEngineState(const char* call, bool needEnvironment, bool needTypes12);

// The dependency record of a pooled HTTP connection: the connection (kind
// 6) depends on the engine.
bool qx_uf_addPoolDependency(const void* connection);
bool qx_uf_removePoolDependency(const void* connection);

#endif
