// qxuf_object.h - the objects of the context interface: each QX_UF_OBJECT
// wraps one store (engine cache, local pattern database, Marzel or
// new-domain database), which the host fills and maintains through numbered
// actions and loads into containers.
//
// Thread safety: the actions take no lock of their own; each store guards
// itself (its header says how). The host must not free an object while
// another thread uses it.
#ifndef QXUF_QXUFENG_QXUF_OBJECT_H
#define QXUF_QXUFENG_QXUF_OBJECT_H

#include <cstdint>

#include "qxuf.h"

// The name a log line gives a Marzel store of object `id`: "marzel" for
// object 2, "new domain" otherwise.
const char* qx_uf_objectStoreName(uint32_t id);

// Runs action `action` on the store of `object` (not null, its signature
// checked) with `size` bytes of parameter at `param`. Returns 1; -1 an
// unknown action, one of another object, a missing parameter or a size other
// than the action's record; else as the action says.
int32_t qx_uf_actOnObject(const QX_UF_OBJECT* object, uint32_t action, void* param, uint32_t size);

// An action on `store` of object `id`, its parameter present when the
// action takes one. Returns 1 or the action's failure (logged).
using QX_UF_OBJECT_ACTION = int32_t (*)(void* store, uint32_t id, uint32_t action, void* param);

// The Marzel and new-domain actions (qxuf_object_marzel.cpp):
// the imports 20, 21, 30, 31: 1, or -3731 (20, 21) and -3751 (30, 31) a
// damaged store, -1 a missing folder, -3701, -3703, -3704, -6, -16 passed
// on; other import failures leave the previous data in use and give 1.
int32_t qx_uf_importMarzelObject(void* store, uint32_t id, uint32_t action, void* param);
// the versions 22, 32: 1; -11 the text not made.
int32_t qx_uf_getMarzelObjectVersion(void* store, uint32_t id, uint32_t action, void* param);
// the inserts 23 (one record) and 24 (an array): 1; -1 a null, empty or
// malformed text; -3; -23 no records; -402 a record not written.
int32_t qx_uf_insertMarzelObjectRecords(void* store, uint32_t id, uint32_t action, void* param);
// the connect 25: 1 whatever the connection gave; -1 a null folder.
int32_t qx_uf_connectMarzelObject(void* store, uint32_t id, uint32_t action, void* param);

#endif
