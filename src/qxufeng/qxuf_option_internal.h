// qxuf_option_internal.h - how the option module's files share the work:
// each group of IDs is a table of entries (setter and reader per ID) in a
// file of its own, and the dispatcher (qxuf_option.cpp) looks an ID up in
// the groups after the checks every ID shares.
//
// A setter runs after the block and the data were found non-null; a reader
// after the block, the buffer and the size pointer were. Each checks its own
// size (qx_uf_optionSizeIs for the plain rule) and logs its own lines.
//
// Thread safety: as qxuf_option.h.
#ifndef QXUF_QXUFENG_QXUF_OPTION_INTERNAL_H
#define QXUF_QXUFENG_QXUF_OPTION_INTERNAL_H

#include <cstddef>
#include <cstdint>

#include "qxufeng/qxuf_options.h"

using QX_UF_OPTION_SETTER = int32_t (*)(QX_UF_CONTEXT_OPTIONS* block, const void* data, uint32_t size);
using QX_UF_OPTION_GETTER = int32_t (*)(QX_UF_CONTEXT_OPTIONS* block, void* buffer, uint32_t* size);

// One option ID: its setter, and its reader (null: the ID cannot be read and
// the reader answers -201 for it).
struct QX_UF_OPTION_ENTRY {
  uint32_t id;
  QX_UF_OPTION_SETTER set;
  QX_UF_OPTION_GETTER get;
};

// A group of entries.
struct QX_UF_OPTION_GROUP {
  const QX_UF_OPTION_ENTRY* entries;
  size_t count;
};

// The groups: servers, proxy, rating and cache settings (IDs 1 to 10);
// resolver, lists, keys, extra header and flags (12 to 27); click-time, TLS,
// GUIDs, forwarding, keep-alive and category settings (28 to 43); the
// working folder (101).
extern const QX_UF_OPTION_GROUP g_qxufOptionGroupServer;
extern const QX_UF_OPTION_GROUP g_qxufOptionGroupTransport;
extern const QX_UF_OPTION_GROUP g_qxufOptionGroupContainer;
extern const QX_UF_OPTION_GROUP g_qxufOptionGroupFolder;

// Returns true when `size` is `expected`; else logs "Incorrect data size -
// %d!" and returns false (the setter then answers -202).
bool qx_uf_optionSizeIs(uint32_t size, uint32_t expected);

// "On" or "Off" for the "Turn %s ..." lines.
const char* qx_uf_optionOnOff(bool on);

// Stores a flag byte as 0 or 1 and logs "Turn %s <what>" (the setter of the
// plain u8 flags). Returns 1 or -202.
int32_t qx_uf_setFlagOption(uint8_t* field, const void* data, uint32_t size, const char* turnText);

// Reads a flag byte into a 1-byte buffer, else "Incorrect output size - %d!
// The size should be %d." and -202 (the reader of the plain u8 flags).
int32_t qx_uf_getFlagOption(uint8_t field, void* buffer, const uint32_t* size);

#endif
