// qxuf_match_list.h - QX_UF_MATCH_LIST, a membership set of short byte strings.
//
// The URL engine keeps its file-extension lists in match lists, built from a
// comma-separated option text and asked whether a URL's path extension is
// listed. Entries are compared without regard to ASCII case. They sit in 256
// buckets chosen by their first and last byte, each bucket ordered by length, so
// a lookup compares only entries of its own length in one bucket. Cleaned nodes
// are recycled, so a list that is rebuilt allocates nothing once it has reached
// its size.
//
// Thread safety: a list created with its own lock may be used from any thread
// (changes take the write lock, lookups and export the read lock; a rebuild is
// a clean followed by appends, so a reader may see it partly built). A list
// created without a lock is guarded by its owner. Init and uninit must not race
// with other use.
#ifndef QXUF_QXUFUTILS_QXUF_MATCH_LIST_H
#define QXUF_QXUFUTILS_QXUF_MATCH_LIST_H

#include <cstdint>

#include "qxufutils/qxuf_list_common.h"
#include "qxufutils/qxuf_rwlock.h"

constexpr uint32_t QX_UF_MATCH_LIST_BUCKETS = 256;

struct QX_UF_MATCH_NODE {
  uint8_t* data;            // heap buffer of `capacity` bytes
  uint32_t length;          // bytes in use
  uint32_t capacity;        // the length it was sized for, rounded up to 8
  QX_UF_MATCH_NODE* next;
};

struct QX_UF_MATCH_LIST {
  QX_UF_RWLOCK* lock;                                // null: guarded by the owner
  QX_UF_MATCH_NODE* buckets[QX_UF_MATCH_LIST_BUCKETS];
  QX_UF_MATCH_NODE* freeNodes;                       // recycled nodes
};

// Creates an empty list, with its own lock when `withLock`. Returns 1 with
// *out set; -1 null `out`; -3 no memory; -15 lock not created (*out untouched).
int32_t qx_uf_initMatchList(QX_UF_MATCH_LIST** out, bool withLock);

// Frees the list with its nodes and lock and sets *list to null. Returns 1
// (also for a null *list, left alone); -1 for a null `list`.
int32_t qx_uf_uninitMatchList(QX_UF_MATCH_LIST** list);

// Adds `length` bytes of `data` as an entry. Returns 1; -1 null list or data or
// zero length; -3 no memory; -13/-14 lock failures.
int32_t qx_uf_appendMatchList(QX_UF_MATCH_LIST* list, const uint8_t* data, uint32_t length);

// Removes every entry (the nodes are kept for reuse). Returns 1; -1; -13; -14.
int32_t qx_uf_cleanMatchList(QX_UF_MATCH_LIST* list);

// Sets *found to 1 when some entry equals `data` without ASCII case, else 0.
// Returns 1; -1 null list, found or data, or zero length; -13; -14.
int32_t qx_uf_inMatchList(QX_UF_MATCH_LIST* list, const uint8_t* data, uint32_t length,
                          uint8_t* found);

// Empties the list, then adds every ','-separated piece of `text` with spaces
// and dots stripped from both ends; empty pieces are skipped and a piece that
// cannot be added is only logged. A null or empty text leaves the list empty.
// `listName` (may be null) names the list in log lines. Returns 1; -1 null
// list; the cleaning's code when it fails.
int32_t qx_uf_buildSimpleMatchList(QX_UF_MATCH_LIST* list, const char* text, uint32_t length,
                                   const char* listName);

// Writes the entries as ".a, .b, ..." in bucket order, terminated, and sets
// *size to the written length plus 1. Returns 1; -1 null list, out or size, or
// *size 0; -11 when *size is smaller than the text and terminator (*size is set
// to that need, `out` untouched); -13; -14.
int32_t qx_uf_getSimpleMatchList(QX_UF_MATCH_LIST* list, char* out, uint32_t* size);

#endif
