// qxuf_container.h - QX_UF_CONTAINER, the handle that owns one options block:
// the engine's default container, and each container of the context API.
//
// Thread safety: a container's fields are written only while it is made and
// freed; its options block says how it is shared.
#ifndef QXUF_QXUFENG_QXUF_CONTAINER_H
#define QXUF_QXUFENG_QXUF_CONTAINER_H

#include <cstddef>
#include <cstdint>

#include "qxuf_types.h"
#include "qxufeng/qxuf_options.h"

// The signature word that opens every container.
constexpr uint32_t QX_UF_CONTAINER_SIGNATURE = 0x23456789;

// Packed to 4, so the options pointer is unaligned: read and write it whole,
// never through its address.
QXUF_PACK_BEGIN
struct QX_UF_CONTAINER {
  uint32_t u32Signature;            // QX_UF_CONTAINER_SIGNATURE
  QX_UF_CONTEXT_OPTIONS* pOptions;  // owned
};
QXUF_PACK_END
static_assert(sizeof(QX_UF_CONTAINER) == 12, "signature and options block");

#endif
