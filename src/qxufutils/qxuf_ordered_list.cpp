// Ordered list: a singly linked stack with recycled nodes.
#include "qxufutils/qxuf_ordered_list.h"

#include <cstdlib>
#include <cstring>

#include "qxuflog/qxuf_log.h"

namespace {

// Unlinks the first recycled node, most recently recycled first, whose buffer
// holds `size` bytes. Returns null when none does.
QX_UF_ORDERED_NODE* reuseNode(QX_UF_ORDERED_LIST* list, uint32_t size) {
  // `link` addresses the pointer that leads to the node, so unlinking works alike at the front and
  // further in. With recycled capacities 8, 32 and 16, a request for 20 bytes takes the 32; if
  // none fits, the whole chain has been walked.
  for (QX_UF_ORDERED_NODE** link = &list->freeNodes; *link != nullptr; link = &(*link)->next) {
    QX_UF_ORDERED_NODE* node = *link;
    if (node->capacity >= size) {
      *link = node->next;
      return node;
    }
  }
  return nullptr;
}

// Returns a node for a record of `size` bytes, reused or new. Null (logged)
// when memory runs out.
QX_UF_ORDERED_NODE* takeNode(QX_UF_ORDERED_LIST* list, uint32_t size) {
  // A reused node keeps its old `length`, `next` and bytes, which the append overwrites.
  QX_UF_ORDERED_NODE* node = reuseNode(list, size);
  if (node != nullptr) return node;
  node = static_cast<QX_UF_ORDERED_NODE*>(std::calloc(1, sizeof(QX_UF_ORDERED_NODE)));
  if (node == nullptr) {
    QXUF_LOG(QXUF_LOG_ERROR, "Fail to allocate %u bytes for list node",
             static_cast<uint32_t>(sizeof(QX_UF_ORDERED_NODE)));
    return nullptr;
  }
  node->data = std::malloc(size);
  if (node->data == nullptr) {
    QXUF_LOG(QXUF_LOG_ERROR, "Fail to allocate %u bytes for list node", size);
    std::free(node);
    return nullptr;
  }
  // `capacity` stays with the buffer for its lifetime while `length` follows the record: a 16-byte
  // buffer reused for 4 bytes has length 4 and can later take 16 again.
  node->capacity = size;
  return node;
}

// Unlinks the node at `*link` and puts it at the front of the recycled nodes.
void recycle(QX_UF_ORDERED_LIST* list, QX_UF_ORDERED_NODE** link) {
  // The node is held in a local because the next step overwrites *link, which may be the list's
  // head itself.
  QX_UF_ORDERED_NODE* node = *link;
  *link = node->next;
  // `next` may change only now that *link has taken the successor from it.
  node->next = list->freeNodes;
  list->freeNodes = node;
}

bool checkList(const QX_UF_ORDERED_LIST* list) {
  if (list != nullptr) return true;
  QXUF_LOG(QXUF_LOG_FATAL, "hList is NULL, please check.");
  return false;
}

}  // namespace

int32_t qx_uf_initOrderedList(QX_UF_ORDERED_LIST** out) {
  if (out == nullptr) {
    QXUF_LOG(QXUF_LOG_FATAL, "phList is NULL, please check.");
    return QX_UF_ERR_PARAM;
  }
  // Zeroed memory gives a null head and no recycled nodes, which is the empty list.
  QX_UF_ORDERED_LIST* list =
      static_cast<QX_UF_ORDERED_LIST*>(std::calloc(1, sizeof(QX_UF_ORDERED_LIST)));
  if (list == nullptr) {
    QXUF_LOG(QXUF_LOG_ERROR, "Fail to allocate memory %d bytes for ordered list",
             static_cast<int32_t>(sizeof(QX_UF_ORDERED_LIST)));
    return QX_UF_ERR_NO_MEMORY;
  }
  // This list always has its own lock, so a failure to create one fails the whole init, and `out`
  // is left untouched.
  list->lock = qx_uf_createRWLock(false);
  if (list->lock == nullptr) {
    QXUF_LOG(QXUF_LOG_ERROR, "Fail to create read-write lock");
    std::free(list);
    return QX_UF_ERR_LOCK_CREATE;
  }
  *out = list;
  return QX_UF_OK;
}

int32_t qx_uf_uninitOrderedList(QX_UF_ORDERED_LIST** list) {
  if (list == nullptr) {
    QXUF_LOG(QXUF_LOG_FATAL, "phList is NULL, please check.");
    return QX_UF_ERR_PARAM;
  }
  QX_UF_ORDERED_LIST* target = *list;
  if (target == nullptr) return QX_UF_OK;
  while (target->head != nullptr) recycle(target, &target->head);
  // The records were recycled just before, so this chain now holds every node, used or spare.
  while (target->freeNodes != nullptr) {
    QX_UF_ORDERED_NODE* node = target->freeNodes;
    target->freeNodes = node->next;
    std::free(node->data);
    std::free(node);
  }
  // Teardown does not take the lock, so no other thread may still be using the list.
  qx_uf_freeRWLock(target->lock);
  std::free(target);
  *list = nullptr;
  return QX_UF_OK;
}

int32_t qx_uf_appendOrderedList(QX_UF_ORDERED_LIST* list, const void* data, uint32_t size) {
  if (!checkList(list)) return QX_UF_ERR_PARAM;
  if (data == nullptr || size == 0) {
    QXUF_LOG(QXUF_LOG_FATAL, "pDataIn is NULL, or ui32DataInSize is 0 please check.");
    return QX_UF_ERR_PARAM;
  }
  return QXUF_UNDER_LOCK(QX_UF_LIST_WRITE_LOCK, list->lock, [&]() -> int32_t {
    QX_UF_ORDERED_NODE* node = takeNode(list, size);
    if (node == nullptr) return QX_UF_ERR_NO_MEMORY;
    // The record is copied, so the caller may reuse or free `data` after the call. takeNode
    // guarantees room for `size` bytes.
    std::memcpy(node->data, data, size);
    node->length = size;
    // New records go to the front, so a pop returns the latest one and a lookup visits from newest
    // to oldest.
    node->next = list->head;
    list->head = node;
    return QX_UF_OK;
  });
}

// A null `out` with size 0 drops the newest record unread, whatever its length.
int32_t qx_uf_popOrderedList(QX_UF_ORDERED_LIST* list, void* out, uint32_t size) {
  if (!checkList(list)) return QX_UF_ERR_PARAM;
  if (out == nullptr && size > 0) {
    QXUF_LOG(QXUF_LOG_FATAL, "ui32DataOutSize %u is not zero, pDataOut can not be NULL", size);
    return QX_UF_ERR_PARAM;
  }
  return QXUF_UNDER_LOCK(QX_UF_LIST_WRITE_LOCK, list->lock, [&]() -> int32_t {
    QX_UF_ORDERED_NODE* front = list->head;
    if (front == nullptr) return QX_UF_ERR_EMPTY;
    // The size is checked before anything is unlinked, so after a mismatch the record is still at
    // the front and can be popped with the right size.
    if (out != nullptr && front->length != size) {
      QXUF_LOG(QXUF_LOG_FATAL, "Mismatch data size %u != %u", front->length, size);
      return QX_UF_ERR_RECORD;
    }
    if (out != nullptr) std::memcpy(out, front->data, size);
    // Recycling comes after the copy, while the record is still linked and the write lock is held,
    // so no append can reuse its buffer too early.
    recycle(list, &list->head);
    return QX_UF_OK;
  });
}

int32_t qx_uf_lookupOrderedList(QX_UF_ORDERED_LIST* list, QX_UF_ORDERED_LIST_CALLBACK callback,
                                void* context) {
  if (!checkList(list)) return QX_UF_ERR_PARAM;
  if (callback == nullptr) {
    QXUF_LOG(QXUF_LOG_FATAL, "fpCallBack is NULL, please check.");
    return QX_UF_ERR_PARAM;
  }
  // The write lock is needed because the callback's answer may unlink records. The callback runs
  // with it held and sees the node's own buffer, which a later append may overwrite once the
  // record is removed, so it must not keep the pointer.
  return QXUF_UNDER_LOCK(QX_UF_LIST_WRITE_LOCK, list->lock, [&] {
    QX_UF_ORDERED_NODE** link = &list->head;
    while (*link != nullptr) {
      QX_UF_ORDERED_NODE* node = *link;
      uint32_t flags = callback(context, node->data, node->length);
      if (flags & QX_UF_ORDERED_LIST_REMOVE) {
        recycle(list, link);  // *link now holds the record that followed
      } else {
        // Advances only when the record stays. With A, B, C and B removed, `link` remains at A's
        // `next`, which then leads to C; advancing after a removal as well would step into the
        // recycled chain.
        link = &node->next;
      }
      // Tested after the removal, so a callback that returns both flags removes the current record
      // and ends the walk.
      if (flags & QX_UF_ORDERED_LIST_STOP) break;
    }
  });
}
