// mempage.h - VKT_MemPage, the core library's paged object store: a growing
// array of fixed-size objects addressed by 32-bit object ids and never freed
// one by one.
//
// Object id = page number x maxObjInPage + offset in the page; 0xFFFFFFFF is
// never an id, and maxObjInPage x maxPage stays at or below 0xFFFFFFFE. Pages
// are allocated (zeroed) when first needed, page 0 at init, and freed together
// at uninit. A run of objects handed out by one allocation lies in one page,
// so the caller may treat it as one block; a run that does not fit into the
// rest of the current page starts the next page and the old page's tail is
// never handed out (it stays zero, and so do the parts of objects callers
// leave unwritten, so a dump never carries stale heap bytes).
//
// Dump (little-endian): i32 maxPage, i32 maxObjInPage, i32 curPage, i32
// objSize, i32 curObjCount; pages 0 to curPage - 1 whole; then curObjCount x
// objSize bytes of page curPage (nothing when curObjCount is 0). A load checks
// every header field before it allocates and allocates no block (page list or
// page) above VKT_MEMPAGE_MAX_LOAD_BLOCK bytes.
//
// Results: 0 success, -1 bad argument or allocation failure, -3 store full,
// -4 id not yet handed out. Argument faults log "invalid parameters".
//
// Thread safety: none inside; one thread at a time uses a store (the owners of
// the stores built on it serialise every call).
#ifndef QXUF_BASALT_CORE_MEMPAGE_MEMPAGE_H
#define QXUF_BASALT_CORE_MEMPAGE_MEMPAGE_H

#include <cstdint>

#include "basalt_core/mempage/stream.h"

constexpr int32_t VKT_MEMPAGE_DEFAULT_OBJ_SIZE = 1;
constexpr int32_t VKT_MEMPAGE_DEFAULT_OBJ_IN_PAGE = 1024;
constexpr int32_t VKT_MEMPAGE_DEFAULT_PAGES = 1024;
constexpr uint32_t VKT_MEMPAGE_MAX_ID = 0xFFFFFFFEu;  // highest id; 0xFFFFFFFF is none
constexpr uint32_t VKT_MEMPAGE_NO_ID = 0xFFFFFFFFu;
constexpr uint32_t VKT_MEMPAGE_HEADER_SIZE = 20;     // the dump header
// Largest page list or page a load allocates: a dump cannot make the store
// reserve more on the strength of its header alone.
constexpr uint64_t VKT_MEMPAGE_MAX_LOAD_BLOCK = uint64_t{1} << 30;

constexpr int32_t VKT_MEMPAGE_FULL = -3;
constexpr int32_t VKT_MEMPAGE_ABSENT = -4;

struct VKT_MemPage {
  int32_t maxPage;       // pages the store may ever have
  int32_t maxObjInPage;  // objects per page
  int32_t curPage;       // page new objects come from; -1 after uninit
  int32_t objSize;       // bytes per object
  int32_t curObjCount;   // objects handed out from the current page
  uint8_t** pages;       // maxPage entries; pages 0 to curPage allocated
};

// A store without pages, as uninit and failed inits and loads leave it.
constexpr VKT_MemPage VKT_MEMPAGE_NONE = {0, 0, -1, 0, 0, nullptr};

// Creates an empty store with page 0 allocated. Arguments are each >= 0, 0
// taking the default (1-byte objects, 1024 per page, 1024 pages). Returns 0;
// -1 for a null store, a negative argument, ids that would not fit 32 bits
// or an allocation failure (the store is then left as after uninit).
int32_t VKT_MemPage_init(VKT_MemPage* store, int32_t objSize, int32_t maxObjInPage, int32_t maxPage);

// The page layout of a store meant for about `count` (>= 0) objects, as the
// indexes and stores built on the pages size themselves: 1 page below 1024
// objects, 8 below 1,048,576, 128 below 16,777,216, else 1024; objects per
// page = count / pages + 1.
void VKT_MemPage_layoutFor(int32_t count, int32_t* maxObjInPage, int32_t* maxPage);

// Frees every page and the page list; leaves the store as after uninit (zeros,
// curPage -1). Returns 0, -1 for a null store.
int32_t VKT_MemPage_uninit(VKT_MemPage* store);

// Hands out `count` (1 to maxObjInPage) consecutive objects of one page;
// `address` (optional) receives the first one's address, `id` (optional, but
// one of the two is required) its id. Returns 0; -3 when no page is left (the
// store unchanged); -1 for bad arguments or a failed page allocation.
int32_t VKT_MemPage_allocObj(VKT_MemPage* store, int32_t count, void** address, uint32_t* id);

// Hands out one object, copies objSize bytes of `object` into it and stores its
// id. Returns the result of VKT_MemPage_allocObj; -1 for a null object or id.
int32_t VKT_MemPage_push(VKT_MemPage* store, const void* object, uint32_t* id);

// Stores the address of object `id`. Returns 0; -1 for bad arguments or an id
// past the page list; -4 for an id past the objects handed out from the
// current page or in a page not yet allocated.
int32_t VKT_MemPage_getObjById(const VKT_MemPage* store, uint32_t id, void** address);

// As VKT_MemPage_getObjById for a run of `count` (>= 1) objects from `id`:
// also -4 when the run passes the end of its page or, in the current page,
// the objects handed out.
int32_t VKT_MemPage_getRunById(const VKT_MemPage* store, uint32_t id, uint64_t count, void** address);

// The address of object `id` when VKT_MemPage_getObjById would give it, else
// null. Logs nothing: for callers that only prefetch what they read later.
const void* VKT_MemPage_peekObj(const VKT_MemPage* store, uint32_t id);

// Number of objects a walk over the store can address: every object of the
// pages before the current one and those handed out from it.
uint64_t VKT_MemPage_objCount(const VKT_MemPage* store);

// Writes the store's dump through `write`; `size` (optional) receives the
// bytes written. Returns 0, -1 for bad arguments or a failed step.
int32_t VKT_MemPage_dump(const VKT_MemPage* store, uint64_t* size, VKT_StreamFunc write, void* context);

// Builds the store from a dump read through `read`, ignoring what the store
// held (uninit a store that holds pages first); `size` (optional) receives
// the bytes read. Returns 0; -1 for bad arguments, a header that breaks the
// store's rules or limits, a short read or an allocation failure, with the
// store left as after uninit.
int32_t VKT_MemPage_load(VKT_MemPage* store, uint64_t* size, VKT_StreamFunc read, void* context);

#endif
