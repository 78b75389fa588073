// Match list: bucketed singly linked nodes with recycling.
#include "qxufutils/qxuf_match_list.h"

#include <cstdlib>
#include <cstring>

#include "qxuflog/qxuf_log.h"
#include "qxufutils/qxuf_string.h"

namespace {

uint8_t lowerByte(uint8_t c) { return static_cast<uint8_t>(qxuf_toLowerAscii(c)); }

// Both end bytes are folded to lower case so that spellings differing only in case land in one
// bucket, the only one a lookup searches. For "EXE" the sum is 101 + 101 = 202, the same as for
// "exe". `length` must be at least 1, or data[length - 1] reads before the buffer; a single byte
// counts twice.
uint32_t bucketOf(const uint8_t* data, uint32_t length) {
  // The mask works as a remainder only while the bucket count is a power of two.
  return (lowerByte(data[0]) + lowerByte(data[length - 1])) & (QX_UF_MATCH_LIST_BUCKETS - 1);
}

// Compares `length` bytes without ASCII case; a 0 byte in both ends the
// comparison as equal.
bool equalNoCase(const uint8_t* a, const uint8_t* b, uint32_t length) {
  for (uint32_t i = 0; i < length; ++i) {
    uint8_t left = lowerByte(a[i]);
    if (left != lowerByte(b[i])) return false;
    // Both bytes are 0 here, since a differing pair has already returned false.
    if (left == 0) return true;
  }
  return true;
}

// Buffer size for an entry of `length` bytes: rounded up to 8, so that a
// recycled node fits later entries of similar length. 0 when it overflows.
uint32_t roundedCapacity(uint32_t length) {
  // Widened to 64 bits first, because adding 7 to a length near UINT32_MAX would wrap in 32 bits.
  // A length of 5 gives 12 and then 8, and 8 stays 8.
  uint64_t rounded = (static_cast<uint64_t>(length) + 7) & ~static_cast<uint64_t>(7);
  return rounded > UINT32_MAX ? 0 : static_cast<uint32_t>(rounded);
}

// Takes a detached chain: the caller's own pointer to the first node is left dangling.
void freeNodeChain(QX_UF_MATCH_NODE* node) {
  while (node != nullptr) {
    // The successor is read before the node holding it is freed.
    QX_UF_MATCH_NODE* next = node->next;
    std::free(node->data);
    std::free(node);
    node = next;
  }
}

// Returns a node whose buffer holds `length` bytes: a recycled one when there
// is one (its buffer replaced when too small), else a new one. Null (logged)
// when memory runs out.
QX_UF_MATCH_NODE* takeNode(QX_UF_MATCH_LIST* list, uint32_t length) {
  uint32_t capacity = roundedCapacity(length);
  // Only the front recycled node is looked at, so taking one costs the same however many are
  // waiting; a buffer that is too small is exchanged instead of searching on.
  QX_UF_MATCH_NODE* node = list->freeNodes;
  if (node != nullptr) {
    list->freeNodes = node->next;
    // The node still carries its old bytes, `length` and `next`; the caller has to fill in all
    // three.
    if (node->capacity >= length) return node;
    std::free(node->data);
    node->data = nullptr;
  } else {
    node = static_cast<QX_UF_MATCH_NODE*>(std::calloc(1, sizeof(QX_UF_MATCH_NODE)));
    if (node == nullptr) {
      QXUF_LOG(QXUF_LOG_ERROR, "Fail to allocate memory %d bytes for node",
               static_cast<int32_t>(sizeof(QX_UF_MATCH_NODE)));
      return nullptr;
    }
  }
  // A capacity of 0 means the rounding overflowed. It is handled as a failed allocation, so no
  // buffer shorter than `length` is ever handed out.
  node->data = capacity == 0 ? nullptr : static_cast<uint8_t*>(std::malloc(capacity));
  if (node->data == nullptr) {
    QXUF_LOG(QXUF_LOG_ERROR, "Fail to allocate memory %d bytes for node buffer",
             static_cast<int32_t>(capacity));
    // A recycled node was already unlinked and its old buffer freed, so the node alone is released
    // here and the recycled chain stays intact.
    std::free(node);
    return nullptr;
  }
  node->capacity = capacity;
  return node;
}

// Inserts `node` into its bucket before the first node that is not shorter.
void insertNode(QX_UF_MATCH_LIST* list, QX_UF_MATCH_NODE* node) {
  // `data` and `length` must be filled in before this call, since they choose the bucket. Walking
  // the links instead of the nodes lets an insertion at the head and one in the middle share the
  // same code. Among equal lengths the newest entry comes first, and duplicates are kept.
  QX_UF_MATCH_NODE** link = &list->buckets[bucketOf(node->data, node->length)];
  while (*link != nullptr && (*link)->length < node->length) link = &(*link)->next;
  node->next = *link;
  *link = node;
}

void cleanUnlocked(QX_UF_MATCH_LIST* list) {
  // `head` is a reference into the bucket array, so advancing it also empties the bucket.
  for (QX_UF_MATCH_NODE*& head : list->buckets) {
    while (head != nullptr) {
      QX_UF_MATCH_NODE* node = head;
      // The bucket moves on to the successor before `next` is reused for the recycled chain; the
      // other way round, the rest of the bucket would be lost.
      head = node->next;
      node->next = list->freeNodes;
      list->freeNodes = node;
    }
  }
}

// Dots are stripped so that ".exe" and "exe" in an option text give the same entry; writeExport
// puts one dot back in front.
bool isStripped(char c) { return c == ' ' || c == '.'; }

// Appends one piece of a build text, skipping an empty one; failures are logged only.
void appendPiece(QX_UF_MATCH_LIST* list, const char* begin, const char* end, const char* name) {
  while (begin < end && isStripped(*begin)) ++begin;
  while (end > begin && isStripped(end[-1])) --end;
  // Only the ends were stripped, so " .tar.gz " becomes "tar.gz" with its inner dot kept, and a
  // piece such as " . " shrinks to nothing.
  int32_t length = static_cast<int32_t>(end - begin);
  if (length == 0) return;
  int32_t result =
      qx_uf_appendMatchList(list, reinterpret_cast<const uint8_t*>(begin), static_cast<uint32_t>(length));
  if (result == QX_UF_OK) {
    QXUF_LOG(QXUF_LOG_DEBUG, "Add (%d) '%.*s' into %s list successfully", length, length, begin,
             name);
  } else {
    QXUF_LOG(QXUF_LOG_ERROR, "Fail to append value (%d) '%.*s' into %s list err=%d", length,
             length, begin, name, result);
  }
}

// Bytes of the export text of the list, terminator included.
uint64_t exportSize(const QX_UF_MATCH_LIST* list) {
  uint64_t size = 1;
  bool first = true;
  for (const QX_UF_MATCH_NODE* head : list->buckets) {
    for (const QX_UF_MATCH_NODE* node = head; node != nullptr; node = node->next) {
      // Counts what writeExport emits: a dot and the bytes, plus ", " before every entry but the
      // first. For "exe" and "zip" that is 1 + 4 + 6 = 11, the ten characters of ".exe, .zip" and
      // the terminator. The two functions must be changed together, or the output buffer can be
      // overrun.
      size += (first ? 0 : 2) + 1 + node->length;
      first = false;
    }
  }
  return size;
}

// Writes the export text into `out`, which holds exportSize() bytes. Returns its length.
uint32_t writeExport(const QX_UF_MATCH_LIST* list, char* out) {
  uint32_t used = 0;
  for (const QX_UF_MATCH_NODE* head : list->buckets) {
    for (const QX_UF_MATCH_NODE* node = head; node != nullptr; node = node->next) {
      // Each entry writes at least its dot, so a non-zero `used` means that an entry came before.
      if (used > 0) {
        out[used++] = ',';
        out[used++] = ' ';
      }
      out[used++] = '.';
      std::memcpy(out + used, node->data, node->length);
      used += node->length;
    }
  }
  out[used] = '\0';
  return used;
}

bool checkList(const QX_UF_MATCH_LIST* list) {
  if (list != nullptr) return true;
  QXUF_LOG(QXUF_LOG_FATAL, "hList is NULL, please check.");
  return false;
}

// Besides null data this refuses zero length, which bucketOf relies on.
bool checkData(const uint8_t* data, uint32_t length) {
  if (data != nullptr && length > 0) return true;
  QXUF_LOG(QXUF_LOG_FATAL, "cpszData is NULL or ui32DataLen is 0, please check.");
  return false;
}

}  // namespace

int32_t qx_uf_initMatchList(QX_UF_MATCH_LIST** out, bool withLock) {
  if (out == nullptr) {
    QXUF_LOG(QXUF_LOG_FATAL, "phList is NULL, please check.");
    return QX_UF_ERR_PARAM;
  }
  // The zeroed memory is already a valid empty list: null buckets, no recycled nodes, and a null
  // lock that stands for guarding by the owner.
  QX_UF_MATCH_LIST* list = static_cast<QX_UF_MATCH_LIST*>(std::calloc(1, sizeof(QX_UF_MATCH_LIST)));
  if (list == nullptr) {
    QXUF_LOG(QXUF_LOG_ERROR, "Fail to allocate memory %d bytes for match list",
             static_cast<int32_t>(sizeof(QX_UF_MATCH_LIST)));
    return QX_UF_ERR_NO_MEMORY;
  }
  if (withLock) {
    list->lock = qx_uf_createRWLock(false);
    if (list->lock == nullptr) {
      QXUF_LOG(QXUF_LOG_ERROR, "Fail to create read-write lock");
      std::free(list);
      return QX_UF_ERR_LOCK_CREATE;
    }
  }
  *out = list;
  return QX_UF_OK;
}

int32_t qx_uf_uninitMatchList(QX_UF_MATCH_LIST** list) {
  if (list == nullptr) {
    QXUF_LOG(QXUF_LOG_FATAL, "phList is NULL, please check.");
    return QX_UF_ERR_PARAM;
  }
  QX_UF_MATCH_LIST* target = *list;
  if (target == nullptr) return QX_UF_OK;
  // Nobody else may use the list now, so its nodes are freed without the lock.
  cleanUnlocked(target);
  // Cleaning has moved every entry to the recycled chain, so freeing this one chain releases all
  // nodes.
  freeNodeChain(target->freeNodes);
  if (target->lock != nullptr) qx_uf_freeRWLock(target->lock);
  std::free(target);
  *list = nullptr;
  return QX_UF_OK;
}

int32_t qx_uf_appendMatchList(QX_UF_MATCH_LIST* list, const uint8_t* data, uint32_t length) {
  if (!checkList(list) || !checkData(data, length)) return QX_UF_ERR_PARAM;
  return QXUF_UNDER_LOCK(QX_UF_LIST_WRITE_LOCK, list->lock, [&]() -> int32_t {
    QX_UF_MATCH_NODE* node = takeNode(list, length);
    if (node == nullptr) return QX_UF_ERR_NO_MEMORY;
    // The bytes and length go in before insertNode, which reads them to pick the bucket and the
    // position.
    std::memcpy(node->data, data, length);
    node->length = length;
    insertNode(list, node);
    return QX_UF_OK;
  });
}

int32_t qx_uf_cleanMatchList(QX_UF_MATCH_LIST* list) {
  if (!checkList(list)) return QX_UF_ERR_PARAM;
  return QXUF_UNDER_LOCK(QX_UF_LIST_WRITE_LOCK, list->lock, [&] { cleanUnlocked(list); });
}

int32_t qx_uf_inMatchList(QX_UF_MATCH_LIST* list, const uint8_t* data, uint32_t length,
                          uint8_t* found) {
  if (!checkList(list)) return QX_UF_ERR_PARAM;
  if (found == nullptr) {
    QXUF_LOG(QXUF_LOG_FATAL, "pbFound is NULL, please check.");
    return QX_UF_ERR_PARAM;
  }
  if (!checkData(data, length)) return QX_UF_ERR_PARAM;
  return QXUF_UNDER_LOCK(QX_UF_LIST_READ_LOCK, list->lock, [&] {
    uint8_t hit = 0;
    // Buckets are ordered by length, so the scan ends at the first longer entry: looking for 3
    // bytes among lengths 2, 3, 3, 5 stops at the 5. bucketOf must match the one used on
    // insertion, or listed entries are missed.
    for (const QX_UF_MATCH_NODE* node = list->buckets[bucketOf(data, length)];
         node != nullptr && node->length <= length; node = node->next) {
      if (node->length == length && equalNoCase(node->data, data, length)) {
        hit = 1;
        break;
      }
    }
    *found = hit;
  });
}

int32_t qx_uf_buildSimpleMatchList(QX_UF_MATCH_LIST* list, const char* text, uint32_t length,
                                   const char* listName) {
  if (!checkList(list)) return QX_UF_ERR_PARAM;
  // Cleaning comes before the text is checked, so that a null or empty text still drops the old
  // entries.
  int32_t result = qx_uf_cleanMatchList(list);
  if (result < 0) {
    QXUF_LOG(QXUF_LOG_ERROR, "Fail to clean the list, err=%d", result);
    return result;
  }
  if (text == nullptr || length == 0) {
    QXUF_LOG(QXUF_LOG_WARN, "cpszData is NULL or ui32DataLen is 0: list will be empty.");
    return QX_UF_OK;
  }
  const char* name = listName != nullptr ? listName : "";
  QXUF_LOG(QXUF_LOG_DEBUG, "Try to build %s list(%d): '%.*s'", name, static_cast<int32_t>(length),
           static_cast<int32_t>(length), text);
  const char* end = text + length;
  const char* piece = text;
  // The loop includes `end` so that the last piece, which no comma follows, is added too; the test
  // for `end` comes first, so the byte past the text is not read. For "exe, .dll" the comma at 3
  // yields "exe", and the end at 9 yields " .dll", stored as "dll".
  for (const char* cursor = text; cursor <= end; ++cursor) {
    if (cursor == end || *cursor == ',') {
      appendPiece(list, piece, cursor, name);
      piece = cursor + 1;
    }
  }
  return QX_UF_OK;
}

int32_t qx_uf_getSimpleMatchList(QX_UF_MATCH_LIST* list, char* out, uint32_t* size) {
  if (!checkList(list)) return QX_UF_ERR_PARAM;
  if (out == nullptr || size == nullptr || *size == 0) {
    QXUF_LOG(QXUF_LOG_FATAL, "Outpupt buffer is invalid, please check.");
    return QX_UF_ERR_PARAM;
  }
  // Measuring and writing share one read lock, so no append can lengthen the text between the size
  // check and the copy.
  return QXUF_UNDER_LOCK(QX_UF_LIST_READ_LOCK, list->lock, [&]() -> int32_t {
    uint64_t needed = exportSize(list);
    if (needed > *size) {
      *size = needed > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(needed);
      return QX_UF_ERR_TOO_SMALL;
    }
    *size = writeExport(list, out) + 1;
    return QX_UF_OK;
  });
}
