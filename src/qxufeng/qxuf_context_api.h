// qxuf_context_api.h - the guard and the handle checks that every export of
// the context interface (objects, containers, rating contexts) begins with.
//
// Thread safety: both read the engine state and the handles' first words
// only; the host keeps handles alive while it passes them.
#ifndef QXUF_QXUFENG_QXUF_CONTEXT_API_H
#define QXUF_QXUFENG_QXUF_CONTEXT_API_H

#include <cstdint>

#include "qxufeng/qxuf_container.h"

// The signature word that opens every rating context.
constexpr uint32_t QX_UF_CTX2_SIGNATURE = 0x34567890;
// The signature word that opens every object.
constexpr uint32_t QX_UF_OBJECT_SIGNATURE = 0x12345678;

// The guard of the context interface, `call` naming the export. Returns 1;
// -106 (logged) the engine not ready; -114 started by QX_UF_initEng; -117
// an init type other than QX_UF_INIT_CONTEXT.
int32_t _checkContextAPI(const char* call);

// Checks the signature of each non-null handle: an object, a container and a
// rating context, in this order. Returns 1; -1 after logging the first wrong
// signature. `call` names the export.
int32_t _checkSignature(const char* call, const void* object, const QX_UF_CONTAINER* container,
                        const void* context);

#endif
