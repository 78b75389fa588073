// plat_process.h - process facts the library needs: ids, environment and the
// debugger line.
//
// Thread safety: every function may be called from any thread. The debugger
// hook is an atomic pointer; installing it races only with the lines it catches.
#ifndef QXUF_PLATFORM_PLAT_PROCESS_H
#define QXUF_PLATFORM_PLAT_PROCESS_H

#include <cstdint>

// Returns the id of the calling process.
uint32_t plat_processId();

// Returns the kernel id of the calling thread (unique among live threads).
uint32_t plat_threadId();

// Returns the value of environment variable `name`, or null when it is unset or
// the process runs with elevated rights (set-user-id and the like): the library
// runs inside its host and must not take paths from an untrusted environment.
const char* plat_secureGetenv(const char* name);

// Returns true while a debugger (a tracer) is attached to the process.
bool plat_debuggerAttached();

// Receives each debugger line instead of standard error while installed.
using PLAT_DEBUG_OUTPUT_HOOK = void (*)(const char* text);

// Sends one terminated line to the debugger: to the hook when one is installed,
// else to standard error while a debugger is attached, else nowhere.
void plat_debugOutput(const char* text);

// Installs (or with null removes) the hook that catches debugger lines; tests use it.
void plat_setDebugOutputHook(PLAT_DEBUG_OUTPUT_HOOK hook);

#endif
