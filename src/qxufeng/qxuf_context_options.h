// qxuf_context_options.h - making an options block (QX_UF_CONTEXT_OPTIONS,
// qxuf_options.h) with every default and the machinery it owns, and freeing
// it again; and the working-folder option, which a block is made with.
//
// A block is made for the engine's default container at engine start and
// for each container of the context API; it lives as long as its container.
// The pattern database, Marzel, new-domain and engine-cache handles that a
// block holds belong to their objects or to the engine start: freeing the
// block leaves them alone.
//
// Thread safety: making and freeing a block run on the caller's thread
// without locks; the engine start and the container calls make sure that
// nothing else uses the block meanwhile. The working-folder option writes
// the block without a lock, as every option setter does.
#ifndef QXUF_QXUFENG_QXUF_CONTEXT_OPTIONS_H
#define QXUF_QXUFENG_QXUF_CONTEXT_OPTIONS_H

#include <cstdint>

#include "qxufeng/qxuf_options.h"

// Defaults of a new block.
constexpr uint32_t QX_UF_DEFAULT_RATING_TYPE = QX_UF_RATING_TYPE_LOCAL | QX_UF_RATING_TYPE_CLOUD;
constexpr uint32_t QX_UF_DEFAULT_CACHE_SIZE = 0x400000;
constexpr int32_t QX_UF_DEFAULT_TIMEOUT = 5;       // transmit and connect, seconds
constexpr uint32_t QX_UF_DEFAULT_DNS_TIMEOUT = 3;  // seconds
constexpr uint32_t QX_UF_DEFAULT_SOCKET_FAMILY = 3;
constexpr uint32_t QX_UF_DEFAULT_LOCAL_CLOUD_TTL = 300;  // seconds
constexpr uint32_t QX_UF_DEFAULT_URL_NORMALIZATION = 3;
constexpr uint16_t QX_UF_DEFAULT_CLICK_PORT = 443;
constexpr int64_t QX_UF_DEFAULT_HEART_BEAT_PERIOD = 300;  // seconds
extern const char QX_UF_DEFAULT_NO_CASCADE_LIST[];   // option 15
extern const char QX_UF_DEFAULT_EXCLUSION_LIST[];    // file extensions not scanned

// Makes a block with every default into *out: the lists, the cipher modules,
// the resolver (not under QX_UF_INIT_NONETWORK), the working folder, the
// identifiers, the heart beat, the locks, the smart proxy and the failover
// status. Requires the engine-option state (qxuf_engine_options.h). Returns
// 1; -1 for a null argument; -106 without the engine-option state; -3 no
// memory for the block; -4 a cipher module not made; -15 a lock not made;
// -109 the working folder refused; the code of a list, the resolver, the
// smart proxy or the failover status that could not be made. *out is null
// on failure and nothing stays allocated.
int32_t qx_uf_initContextOptions(QX_UF_CONTEXT_OPTIONS** out, const QX_WCHAR* workingFolder,
                                 const char* identifier1, const char* identifier2);

// Frees the block and what it owns, and clears *block. Returns 1, also for a
// null pointer or a null block (nothing happens then).
int32_t qx_uf_uninitContextOptions(QX_UF_CONTEXT_OPTIONS** block);

// Option 101: sets the block's working folder from `size` bytes of UTF-16 at
// `folder` (up to its first 0 unit): its full path made from the text alone,
// a '/' appended when missing. Returns 1; -202 for an empty text; -11 for a
// text that is not valid UTF-16 or a path longer than 4095 bytes with its
// '/'; -16 when the full path cannot be made; -8 when no folder is there.
// Requires a non-null block and folder.
int32_t qx_uf_setWorkingFolder(QX_UF_CONTEXT_OPTIONS* block, const QX_WCHAR* folder, uint32_t size);

#endif
