// qxuf_option_tls.h - the TLS options of an options block (IDs 30 to 34 and
// 41 to 43): each reaches the block's TLS container, made on first use, and
// every setting raises the container's version counter so that connections
// apply the settings again at their next binding.
//
// Thread safety: as qxuf_option.h; the container's values are atomic and its
// lists and store carry their own locks.
#ifndef QXUF_QXUFENG_QXUF_OPTION_TLS_H
#define QXUF_QXUFENG_QXUF_OPTION_TLS_H

#include <cstdint>

#include "qxufeng/qxuf_options.h"

// Sets TLS option `id` (30-34, 41-43) of `block` from `size` bytes at `data`
// (non-null). Returns the container setter's result; -202 a wrong size; -1 a
// list without its terminator; -12 for 41; the code of a container that
// could not be made.
int32_t qx_uf_setTLSOption(QX_UF_CONTEXT_OPTIONS* block, uint32_t id, const void* data, uint32_t size);

// Reads TLS option `id` (30-34, 41-43) of `block` into `buffer` of *size
// bytes. Returns 1; -202 with the needed size in *size; -12 for 34; the code
// of a container that could not be made.
int32_t qx_uf_getTLSOption(QX_UF_CONTEXT_OPTIONS* block, uint32_t id, void* buffer, uint32_t* size);

#endif
