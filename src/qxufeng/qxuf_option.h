// qxuf_option.h - the option setter and reader of an options block
// (QX_UF_CONTEXT_OPTIONS, qxuf_options.h): every option ID, its value's size
// rules, checks, side effects on the block's machinery and its log lines.
// The exports QX_UF_setOption and QX_UF_getOption, and the container calls,
// filter the IDs they pass on; the block's making sets option 101.
//
// Results: 1, or -1 null arguments and bad values, -201 an unknown ID, -202
// a wrong size, and the codes each ID names (qxufutils/qxuf_status.h).
//
// Thread safety: no lock of its own. QX_UF_setContainerOpt holds the
// container option lock around a change; the exports write the default
// container's block without it, so the host serialises engine-level changes
// with its own ratings. The lists, the smart proxy, the resolver and the TLS
// container carry their own locks.
#ifndef QXUF_QXUFENG_QXUF_OPTION_H
#define QXUF_QXUFENG_QXUF_OPTION_H

#include <cstdint>

#include "qxufeng/qxuf_options.h"

// Sets option `id` of `block` from `size` bytes at `data`. Returns 1 or a
// negative code; the block keeps its earlier value unless the ID says so.
int32_t qx_uf_setOption(QX_UF_CONTEXT_OPTIONS* block, uint32_t id, const void* data, uint32_t size);

// Reads option `id` of `block` into `buffer` of *size bytes; for some IDs
// the needed size is written back to *size. Returns 1 or a negative code.
int32_t qx_uf_getOption(QX_UF_CONTEXT_OPTIONS* block, uint32_t id, void* buffer, uint32_t* size);

// Returns true when `type` is a rating type option 3 takes: not 0, and no
// bit outside QX_UF_RATING_TYPE_VALID.
bool qx_uf_validRatingType(uint32_t type);

// Writes the label of KVELP key `keyId` (one or two base-36 characters and a
// terminator) into `label`. Returns 1; -1 (logged) above 1331.
int32_t _convertAuthKey(uint16_t keyId, char label[QX_UF_KVELP_LABEL_SIZE]);

#endif
