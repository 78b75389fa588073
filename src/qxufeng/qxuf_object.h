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

#endif
