// qxuf_http_lib.h - the HTTP library's process-wide start and stop and the
// dual-stack failover status that every engine makes at initialisation,
// with its retry wait from "QXUFE_DUAL_STACK_FAILOVER_RETRY_WAIT".
//
// Thread safety: start and stop may be called from any thread and in any
// order by several engines. The status calls are made while an engine
// initialises, changes options or uninitialises; see qxuf_socket.h for
// concurrent use of a status.
#ifndef QXUF_QXUFHTTP_QXUF_HTTP_LIB_H
#define QXUF_QXUFHTTP_QXUF_HTTP_LIB_H

#include <cstddef>
#include <cstdint>

#include "qxufhttp/qxuf_socket.h"

// The retry wait used when the environment gives none that is usable.
constexpr uint32_t QX_UF_DEFAULT_FAILOVER_RETRY_WAIT = 600;

// Starts the socket library. Returns 1; -702 (logged) when it cannot start.
int32_t qx_uf_initHttpLib();

// Stops the socket library. Returns 1; -703 (logged) when it fails.
int32_t qx_uf_uninitHttpLib();

// Sets *status to null, then allocates a status (enabled, `retryWait`
// seconds) into it. Returns 1; -1 null `status`; -3 no memory.
int32_t qx_uf_initHttpDualStackFailoverStatus(QX_UF_DUAL_STACK_FAILOVER_STATUS** status,
                                              uint32_t retryWait);

// Frees *status and clears the pointer. Returns 1 (also for null).
int32_t qx_uf_uninitHttpDualStackFailoverStatus(QX_UF_DUAL_STACK_FAILOVER_STATUS** status);

// Enables the favoured family again. Returns 1; -1 for null.
int32_t qx_uf_resetHttpDualStackFailoverStatus(QX_UF_DUAL_STACK_FAILOVER_STATUS* status);

// Returns the retry wait that `length` bytes of `text` give: a decimal
// number after optional white space and an optional sign, trailing bytes
// ignored once a digit was read; 600 for null or empty text, no digits, a
// negative number or a value above 2147483647.
uint32_t qx_uf_parseFailoverRetryWait(const char* text, size_t length);

// Returns the retry wait from the environment variable
// "QXUFE_DUAL_STACK_FAILOVER_RETRY_WAIT" (600 when it is unset).
uint32_t qx_uf_getFailoverRetryWait();

#endif
