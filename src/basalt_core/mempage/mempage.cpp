// The paged object store: init, allocation, ids, dump and load.
#include "basalt_core/mempage/mempage.h"

#include <cstdlib>
#include <cstring>

#include "basalt_core/mempage/byte_order.h"
#include "qxuflog/qxuf_log.h"

namespace {

uint64_t pageBytes(const VKT_MemPage* store) {
  // Widening before multiplying matters: two positive 32-bit values can exceed 32 bits but not 64.
  // A page of 131072 four-byte objects takes 524288 bytes.
  return uint64_t(uint32_t(store->maxObjInPage)) * uint32_t(store->objSize);
}

// True when every id of maxObjInPage x maxPage objects stays at or below the
// highest id (the product is taken in 64 bits, so it cannot wrap).
bool idsFit(int32_t maxObjInPage, int32_t maxPage) {
  return uint64_t(uint32_t(maxObjInPage)) * uint32_t(maxPage) <= VKT_MEMPAGE_MAX_ID;
}

void resetStore(VKT_MemPage* store) { *store = VKT_MEMPAGE_NONE; }

// Frees pages 0 to curPage and the page list.
void freePages(VKT_MemPage* store) {
  if (store->pages != nullptr) {
    // curPage must be the last allocated page. With -1 the loop frees nothing and only the list is
    // released.
    for (int32_t page = 0; page <= store->curPage; ++page) std::free(store->pages[page]);
  }
  std::free(store->pages);
}

// A zeroed page: tails that are never handed out and bytes that callers leave
// unwritten read as zero, in memory and in dumps.
uint8_t* allocPage(const VKT_MemPage* store) {
  return static_cast<uint8_t*>(std::calloc(static_cast<size_t>(pageBytes(store)), 1));
}

// The id of (page, offset), or -1 when either is out of range.
int32_t oft2Id(const VKT_MemPage* store, int32_t page, int32_t offset, uint32_t* id) {
  if (page >= store->maxPage || offset >= store->maxObjInPage) {
    QXUF_LOG(QXUF_LOG_ERROR, "pageNo(%d) or objOft(%d) out of range", page, offset);
    return -1;
  }
  // With 100 objects per page, page 2 and offset 5 give id 205. _id2Oft reverses this with 205 /
  // 100 and 205 % 100, so ids stay meaningful only while maxObjInPage is unchanged.
  uint64_t value = uint64_t(uint32_t(page)) * uint32_t(store->maxObjInPage) + uint32_t(offset);
  // VKT_MEMPAGE_NO_ID is reserved, so it must not be given to a real object.
  if (value >= VKT_MEMPAGE_NO_ID) {
    QXUF_LOG(QXUF_LOG_ERROR, "Object ID of pageNo(%d) and objOft(%d) out of range", page, offset);
    return -1;
  }
  *id = uint32_t(value);
  return 0;
}

// Splits an id into page and offset; -1 past the page list, -4 past what was
// handed out (a page not yet allocated, or the current page's free part).
int32_t _id2Oft(const VKT_MemPage* store, uint32_t id, int32_t* page, int32_t* offset) {
  if (id == VKT_MEMPAGE_NO_ID) {
    QXUF_LOG(QXUF_LOG_ERROR, "Object ID(%u) out of range", id);
    return -1;
  }
  // Divides by maxObjInPage, which must be at least 1. Init and load ensure this for a store with
  // pages, and the public lookups test the page list before coming here.
  uint32_t pageNo = id / uint32_t(store->maxObjInPage);
  if (pageNo >= uint32_t(store->maxPage)) {
    QXUF_LOG(QXUF_LOG_ERROR, "calculate pageNo(%d) from objId(%u) failed", int32_t(pageNo), id);
    return -1;
  }
  // Pages after curPage have no memory yet, so their list entries must not be followed. The check
  // above bounds pageNo by maxPage, which keeps the signed cast from going negative.
  if (int32_t(pageNo) > store->curPage) {
    QXUF_LOG(QXUF_LOG_WARN, "pageNo(%d) is out of range from curPage(%d)", int32_t(pageNo), store->curPage);
    return VKT_MEMPAGE_ABSENT;
  }
  auto objOft = int32_t(id % uint32_t(store->maxObjInPage));
  // Only the current page has a fill count; earlier pages count as full. Ids in a tail that
  // allocObj skipped are therefore accepted and lead to zero bytes.
  if (int32_t(pageNo) == store->curPage && objOft >= store->curObjCount) {
    QXUF_LOG(QXUF_LOG_WARN, "objOft(%d) is out of range, because there are only (%d)object(s) in curPage(%d)",
             objOft, store->curObjCount, store->curPage);
    return VKT_MEMPAGE_ABSENT;
  }
  *page = int32_t(pageNo);
  *offset = objOft;
  return 0;
}

// The address of `count` objects from `id`, all in one page and handed out.
int32_t findRun(const VKT_MemPage* store, uint32_t id, uint64_t count, void** address) {
  int32_t page = 0;
  int32_t offset = 0;
  int32_t result = _id2Oft(store, id, &page, &offset);
  if (result != 0) return result;
  uint64_t end = page == store->curPage ? uint32_t(store->curObjCount) : uint32_t(store->maxObjInPage);
  // The offset is below `end` here, so the subtraction cannot wrap, while offset + count could
  // with a very large count. In a full page of 100 objects, a run from offset 97 may have 3
  // objects but not 4.
  if (count > end - uint32_t(offset)) {
    QXUF_LOG(QXUF_LOG_WARN, "run of (%llu)objects from objId(%u) passes the end of page[%d]",
             static_cast<unsigned long long>(count), id, page);
    return VKT_MEMPAGE_ABSENT;
  }
  *address = store->pages[page] + uint64_t(uint32_t(store->objSize)) * uint32_t(offset);
  return 0;
}

// Header fields in dump order.
void encodeHeader(const VKT_MemPage* store, uint8_t header[VKT_MEMPAGE_HEADER_SIZE]) {
  // decodeHeader reads the fields back by position, at bytes 0, 4, 8, 12 and 16, so both functions
  // must change together. The page list pointer is not dumped.
  const int32_t fields[] = {store->maxPage, store->maxObjInPage, store->curPage, store->objSize,
                            store->curObjCount};
  for (uint32_t i = 0; i < 5; ++i) vkt_storeLe32(header + 4 * i, uint32_t(fields[i]));
}

void decodeHeader(const uint8_t header[VKT_MEMPAGE_HEADER_SIZE], VKT_MemPage* store) {
  store->maxPage = int32_t(vkt_loadLe32(header));
  store->maxObjInPage = int32_t(vkt_loadLe32(header + 4));
  store->curPage = int32_t(vkt_loadLe32(header + 8));
  store->objSize = int32_t(vkt_loadLe32(header + 12));
  store->curObjCount = int32_t(vkt_loadLe32(header + 16));
  // The list is allocated only once headerValid has accepted the counts.
  store->pages = nullptr;
}

// The rules a loaded header must keep before anything is allocated for it:
// the store's own invariants, ids of the whole page list within 32 bits, and
// no page list or page above the load limit.
bool headerValid(const VKT_MemPage* h) {
  // The fields are signed, so a dumped word above INT32_MAX shows up as negative and is refused
  // here. This must come first, because the products below cast the fields to unsigned.
  if (h->maxPage < 1 || h->curPage < 0 || h->curPage >= h->maxPage || h->objSize < 1 || h->maxObjInPage < 1 ||
      h->curObjCount < 0 || h->curObjCount > h->maxObjInPage) {
    return false;
  }
  // This is the number of ids in use: whole pages before the current one plus its filled part.
  if (uint64_t(uint32_t(h->maxObjInPage)) * uint32_t(h->curPage) + uint32_t(h->curObjCount) > VKT_MEMPAGE_MAX_ID) {
    return false;
  }
  if (!idsFit(h->maxObjInPage, h->maxPage)) return false;
  // Limits both the size of one page and the size of the page list, so a header alone cannot
  // request an oversized block.
  return pageBytes(h) <= VKT_MEMPAGE_MAX_LOAD_BLOCK &&
         uint64_t(uint32_t(h->maxPage)) * sizeof(uint8_t*) <= VKT_MEMPAGE_MAX_LOAD_BLOCK;
}

// Allocates and reads pages 0 to curPage of `loaded`, whose header is valid
// and whose page list is allocated; on failure `loaded->curPage` is the last
// page allocated (-1 for none) so that freePages releases exactly those.
int32_t loadPages(VKT_MemPage* loaded, VKT_StreamFunc read, void* context, uint64_t* bytes) {
  // Kept apart because the failure paths below overwrite curPage.
  const int32_t lastPage = loaded->curPage;
  const uint64_t whole = pageBytes(loaded);
  for (int32_t page = 0; page <= lastPage; ++page) {
    loaded->pages[page] = allocPage(loaded);
    if (loaded->pages[page] == nullptr) {
      // This page got no memory, so the last one to free is the page before it.
      loaded->curPage = page - 1;
      QXUF_LOG(QXUF_LOG_ERROR, "alloc page[%d] failed: (%llu)bytes", page, static_cast<unsigned long long>(whole));
      return -1;
    }
    // The dump holds only the used part of the last page. With 100 objects per page and 250 in
    // use, pages 0 and 1 are read whole and page 2 gets 50 objects; the rest of it stays zero from
    // allocPage.
    uint64_t want = page < lastPage ? whole : uint64_t(uint32_t(loaded->curObjCount)) * uint32_t(loaded->objSize);
    if (want != 0 && !vkt_streamRead(read, context, loaded->pages[page], want)) {
      // This page is already allocated although its bytes did not arrive, so it must be freed as
      // well.
      loaded->curPage = page;
      QXUF_LOG(QXUF_LOG_ERROR, "failed to load data of page[%d], size(%llu bytes)", page,
               static_cast<unsigned long long>(want));
      return -1;
    }
    *bytes += want;
  }
  return 0;
}

}  // namespace

int32_t VKT_MemPage_init(VKT_MemPage* store, int32_t objSize, int32_t maxObjInPage, int32_t maxPage) {
  if (store == nullptr || objSize < 0 || maxObjInPage < 0 || maxPage < 0) {
    QXUF_LOG(QXUF_LOG_ERROR, "invalid parameters");
    if (store != nullptr) resetStore(store);
    return -1;
  }
  // Clears the store before anything can fail, so each error return below leaves it empty. Pages
  // it still owned would be lost, so a live store needs an uninit first.
  resetStore(store);
  if (objSize == 0) objSize = VKT_MEMPAGE_DEFAULT_OBJ_SIZE;
  if (maxObjInPage == 0) maxObjInPage = VKT_MEMPAGE_DEFAULT_OBJ_IN_PAGE;
  if (maxPage == 0) maxPage = VKT_MEMPAGE_DEFAULT_PAGES;
  // Runs after the defaults are filled in, so it checks the counts that will really be used, and
  // before the list is allocated.
  if (!idsFit(maxObjInPage, maxPage)) {
    QXUF_LOG(QXUF_LOG_ERROR, "invalid maxObjInPage(%d) or maxPage(%d)", maxObjInPage, maxPage);
    return -1;
  }
  // The list is sized for all pages at once, but only page 0 is allocated now; allocObj adds the
  // others when they are needed.
  auto** pages = static_cast<uint8_t**>(std::calloc(static_cast<size_t>(maxPage), sizeof(uint8_t*)));
  if (pages == nullptr) {
    QXUF_LOG(QXUF_LOG_ERROR, "alloc page list failed: (%llu)bytes for (%d)pages",
             static_cast<unsigned long long>(uint64_t(uint32_t(maxPage)) * sizeof(uint8_t*)), maxPage);
    return -1;
  }
  // Built in a local copy, so the caller's store receives only a complete result.
  VKT_MemPage made = {maxPage, maxObjInPage, 0, objSize, 0, pages};
  pages[0] = allocPage(&made);
  if (pages[0] == nullptr) {
    std::free(pages);
    QXUF_LOG(QXUF_LOG_ERROR, "alloc page[0] failed: (%llu)bytes", static_cast<unsigned long long>(pageBytes(&made)));
    return -1;
  }
  *store = made;
  return 0;
}

void VKT_MemPage_layoutFor(int32_t count, int32_t* maxObjInPage, int32_t* maxPage) {
  // Larger counts are split over more pages. The + 1 makes up for the rounding of the division, so
  // the capacity is above `count`: 5000 gives 8 pages of 626 objects, 5008 in all.
  int32_t pages = count < 1024 ? 1 : count < 1048576 ? 8 : count < 16777216 ? 128 : 1024;
  *maxPage = pages;
  *maxObjInPage = count / pages + 1;
}

int32_t VKT_MemPage_uninit(VKT_MemPage* store) {
  if (store == nullptr) {
    QXUF_LOG(QXUF_LOG_ERROR, "invalid parameters");
    return -1;
  }
  freePages(store);
  // Drops the pointers just freed, so the store no longer refers to them.
  resetStore(store);
  return 0;
}

int32_t VKT_MemPage_allocObj(VKT_MemPage* store, int32_t count, void** address, uint32_t* id) {
  // A run must lie in one page, so one longer than a page can never fit and is refused before any
  // page is added.
  if (store == nullptr || store->pages == nullptr || count < 1 || count > store->maxObjInPage ||
      (address == nullptr && id == nullptr)) {
    QXUF_LOG(QXUF_LOG_ERROR, "invalid parameters");
    return -1;
  }
  // A run that does not fit starts a new page and leaves the tail unused. With 100 objects per
  // page and 98 used in page 0, a run of 3 gets id 100, and ids 98 and 99 are skipped.
  if (count > store->maxObjInPage - store->curObjCount) {
    if (store->curPage >= store->maxPage - 1) {
      QXUF_LOG(QXUF_LOG_ERROR, "memory page is full");
      // Nothing has changed at this point, so a shorter run may still fit in the current page
      // later.
      return VKT_MEMPAGE_FULL;
    }
    // Allocated before curPage moves, so a failure leaves the store as it was.
    uint8_t* page = allocPage(store);
    if (page == nullptr) {
      QXUF_LOG(QXUF_LOG_ERROR, "alloc page[%d] failed: (%llu)bytes", store->curPage + 1,
               static_cast<unsigned long long>(pageBytes(store)));
      return -1;
    }
    store->pages[++store->curPage] = page;
    store->curObjCount = 0;
  }
  uint32_t objId = 0;
  if (oft2Id(store, store->curPage, store->curObjCount, &objId) != 0) {
    QXUF_LOG(QXUF_LOG_ERROR, "alloc (%d)object(s) from page[%d] failed", count, store->curPage);
    return -1;
  }
  if (address != nullptr) {
    *address = store->pages[store->curPage] + uint64_t(uint32_t(store->objSize)) * uint32_t(store->curObjCount);
  }
  if (id != nullptr) *id = objId;
  // Objects are handed out in order and are not taken back one by one, so the new ones are still
  // zeroed. Pages do not move when others are added, so earlier addresses stay valid until uninit.
  store->curObjCount += count;
  return 0;
}

int32_t VKT_MemPage_push(VKT_MemPage* store, const void* object, uint32_t* id) {
  if (object == nullptr || id == nullptr) {
    QXUF_LOG(QXUF_LOG_ERROR, "invalid parameters");
    return -1;
  }
  void* address = nullptr;
  int32_t result = VKT_MemPage_allocObj(store, 1, &address, id);
  if (result != 0) return result;
  // Copies objSize bytes whatever the caller's type is, so `object` must be at least that long.
  std::memcpy(address, object, static_cast<size_t>(store->objSize));
  return 0;
}

int32_t VKT_MemPage_getObjById(const VKT_MemPage* store, uint32_t id, void** address) {
  if (store == nullptr || store->pages == nullptr || address == nullptr) {
    QXUF_LOG(QXUF_LOG_ERROR, "invalid parameters");
    return -1;
  }
  // A single object is a run of one, so both lookups share the same checks and result codes.
  return findRun(store, id, 1, address);
}

int32_t VKT_MemPage_getRunById(const VKT_MemPage* store, uint32_t id, uint64_t count, void** address) {
  if (store == nullptr || store->pages == nullptr || address == nullptr || count < 1) {
    QXUF_LOG(QXUF_LOG_ERROR, "invalid parameters");
    return -1;
  }
  return findRun(store, id, count, address);
}

// Does the lookup without logging or result codes: an id outside the store simply gives null,
// which suits walks that probe for the end.
const void* VKT_MemPage_peekObj(const VKT_MemPage* store, uint32_t id) {
  // The objects a walk can address are exactly the ids below the count.
  if (store == nullptr || store->pages == nullptr || store->maxObjInPage < 1 || id >= VKT_MemPage_objCount(store)) {
    return nullptr;
  }
  const uint32_t perPage = uint32_t(store->maxObjInPage);
  // An id below the count lies at or before curPage, so its page is allocated.
  return store->pages[id / perPage] + uint64_t(uint32_t(store->objSize)) * (id % perPage);
}

uint64_t VKT_MemPage_objCount(const VKT_MemPage* store) {
  if (store == nullptr || store->pages == nullptr) return 0;
  // Skipped tails are included, so this is the upper bound of the ids, not the number of objects
  // handed out. With 100 per page, 98 objects followed by a run of 3 give 103.
  return uint64_t(uint32_t(store->curPage)) * uint32_t(store->maxObjInPage) + uint32_t(store->curObjCount);
}

int32_t VKT_MemPage_dump(const VKT_MemPage* store, uint64_t* size, VKT_StreamFunc write, void* context) {
  if (store == nullptr || store->pages == nullptr || write == nullptr) {
    QXUF_LOG(QXUF_LOG_ERROR, "invalid parameters");
    return -1;
  }
  uint8_t header[VKT_MEMPAGE_HEADER_SIZE];
  encodeHeader(store, header);
  if (!vkt_streamWrite(write, context, header, sizeof header)) {
    QXUF_LOG(QXUF_LOG_ERROR, "failed to dump data members");
    return -1;
  }
  uint64_t written = sizeof header;
  for (int32_t page = 0; page <= store->curPage; ++page) {
    // The last page is written only up to its used part, the same length that loadPages works out
    // from the header.
    uint64_t length = page < store->curPage
                          ? pageBytes(store)
                          : uint64_t(uint32_t(store->curObjCount)) * uint32_t(store->objSize);
    // An empty last page adds no bytes, and the load skips its read in the same way.
    if (length == 0) continue;
    if (!vkt_streamWrite(write, context, store->pages[page], length)) {
      QXUF_LOG(QXUF_LOG_ERROR, "failed to dump data of page[%d], size(%llu bytes)", page,
               static_cast<unsigned long long>(length));
      return -1;
    }
    written += length;
  }
  // Set only on success; after a failed write the caller's value is unchanged.
  if (size != nullptr) *size = written;
  return 0;
}

int32_t VKT_MemPage_load(VKT_MemPage* store, uint64_t* size, VKT_StreamFunc read, void* context) {
  if (store == nullptr || read == nullptr) {
    QXUF_LOG(QXUF_LOG_ERROR, "invalid parameters");
    if (store != nullptr) resetStore(store);
    return -1;
  }
  resetStore(store);
  uint8_t header[VKT_MEMPAGE_HEADER_SIZE];
  VKT_MemPage loaded;
  bool headerRead = vkt_streamRead(read, context, header, sizeof header);
  if (headerRead) decodeHeader(header, &loaded);
  // `loaded` has no values until the header is decoded, so the order of this test keeps
  // headerValid from reading it after a failed read.
  if (!headerRead || !headerValid(&loaded)) {
    QXUF_LOG(QXUF_LOG_ERROR, "failed to load data member of mempage");
    return -1;
  }
  loaded.pages = static_cast<uint8_t**>(std::calloc(static_cast<size_t>(loaded.maxPage), sizeof(uint8_t*)));
  if (loaded.pages == nullptr) {
    QXUF_LOG(QXUF_LOG_ERROR, "alloc page list failed: (%llu)bytes for (%d)pages",
             static_cast<unsigned long long>(uint64_t(uint32_t(loaded.maxPage)) * sizeof(uint8_t*)), loaded.maxPage);
    return -1;
  }
  uint64_t bytes = sizeof header;
  // loadPages leaves curPage at the last page it allocated, which freePages relies on. The
  // caller's store was cleared above and is filled only after every page has arrived.
  if (loadPages(&loaded, read, context, &bytes) != 0) {
    freePages(&loaded);
    return -1;
  }
  *store = loaded;
  if (size != nullptr) *size = bytes;
  return 0;
}
