// qxuf_ordered_list.h - QX_UF_ORDERED_LIST, a last-in first-out stack of records.
//
// Records are byte copies of fixed-size structures: appended at the front,
// popped from the front, and walked newest first by a callback that may stop
// the walk or remove records. The URL engine keeps its idle connection handles
// in one; the handle-dependency registry is another. Popped and removed nodes
// are recycled (a node is reused when its buffer is large enough), so a list
// that is cycled allocates nothing once it has reached its size.
//
// Thread safety: every operation except init and uninit takes the list's own
// write lock and may be called from any thread. The walk holds the lock for its
// whole length, so a callback must not call into the same list. Init and uninit
// must not race with other use.
#ifndef QXUF_QXUFUTILS_QXUF_ORDERED_LIST_H
#define QXUF_QXUFUTILS_QXUF_ORDERED_LIST_H

#include <cstdint>

#include "qxufutils/qxuf_list_common.h"
#include "qxufutils/qxuf_rwlock.h"

// Flags a walk callback returns.
enum : uint32_t {
  QX_UF_ORDERED_LIST_STOP = 0x01,    // end the walk after this record
  QX_UF_ORDERED_LIST_REMOVE = 0x10,  // remove this record
};

// Walk callback: sees each record (newest first) with its size; returns flags.
typedef uint32_t (*QX_UF_ORDERED_LIST_CALLBACK)(void* context, const void* record, uint32_t size);

struct QX_UF_ORDERED_NODE {
  void* data;          // heap buffer of `capacity` bytes
  uint32_t length;     // record size
  uint32_t capacity;   // size the buffer was allocated with
  QX_UF_ORDERED_NODE* next;
};

struct QX_UF_ORDERED_LIST {
  QX_UF_RWLOCK* lock;             // always present
  QX_UF_ORDERED_NODE* head;       // newest record
  QX_UF_ORDERED_NODE* freeNodes;  // recycled nodes, most recently recycled first
};

// Creates an empty list with its lock. Returns 1 with *out set; -1 null out;
// -3 no memory; -15 lock not created.
int32_t qx_uf_initOrderedList(QX_UF_ORDERED_LIST** out);

// Drops every record, frees the list and sets *list to null. Returns 1 (also
// for a null *list); -1 null `list`.
int32_t qx_uf_uninitOrderedList(QX_UF_ORDERED_LIST** list);

// Pushes a copy of `size` bytes of `data` at the front. Returns 1; -1 null list
// or data, or size 0; -3 no memory; -13; -14.
int32_t qx_uf_appendOrderedList(QX_UF_ORDERED_LIST* list, const void* data, uint32_t size);

// Takes the newest record: copies it into `out` when `out` is set (its size
// must equal `size`), or drops it when `out` is null and `size` 0. Returns 1;
// -1 null list, or null out with size > 0; -22 empty; -23 size differs (the
// record stays); -13; -14.
int32_t qx_uf_popOrderedList(QX_UF_ORDERED_LIST* list, void* out, uint32_t size);

// Walks the records newest first, calling `callback` with each and acting on
// its flags. Returns 1; -1 null list or callback; -13; -14.
int32_t qx_uf_lookupOrderedList(QX_UF_ORDERED_LIST* list, QX_UF_ORDERED_LIST_CALLBACK callback,
                                void* context);

#endif
