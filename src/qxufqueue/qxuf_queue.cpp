// Background queue: a double-ended queue of items under a read-write lock.
#include "qxufqueue/qxuf_queue.h"

#include <cstring>
#include <new>
#include <utility>

#include "qxuflog/qxuf_log.h"

namespace {

// Where each text of an item lives in the record, in item order.
struct TextField {
  size_t offset;
  size_t capacity;
};

#define QXUF_QUEUE_FIELD(name) \
  { offsetof(QX_UF_QUEUE_RECORD, name), sizeof(QX_UF_QUEUE_RECORD::name) }
// The order must match the text indexes of an item, because both conversions use one loop index
// for this table and for texts[]. A swapped pair would still compile but would file texts under
// the wrong index. Each capacity includes the terminator.
constexpr TextField kTextFields[QX_UF_QUEUE_TEXT_COUNT] = {
    QXUF_QUEUE_FIELD(szJvqGuid),     QXUF_QUEUE_FIELD(szJvqPGuid),  QXUF_QUEUE_FIELD(szUserAgent),
    QXUF_QUEUE_FIELD(szReferer),     QXUF_QUEUE_FIELD(szImageSha1), QXUF_QUEUE_FIELD(szPrivateIp),
    QXUF_QUEUE_FIELD(szExtraHeader), QXUF_QUEUE_FIELD(szHost),      QXUF_QUEUE_FIELD(szIpAddress),
};
#undef QXUF_QUEUE_FIELD

const char* fieldIn(const QX_UF_QUEUE_RECORD* record, const TextField& field) {
  return reinterpret_cast<const char*>(record) + field.offset;
}

char* fieldIn(QX_UF_QUEUE_RECORD* record, const TextField& field) {
  return reinterpret_cast<char*>(record) + field.offset;
}

// The queue's lock step: its lines at INFO; an unlock failure does not hide
// a failure of the push or pop itself.
constexpr QX_UF_LOCK_STEP kQueueLock = qx_uf_lockStep(QX_UF_LOCK_WRITE, QX_UF_QUEUE_ERR_LOCK, QX_UF_QUEUE_ERR_UNLOCK,
                                                      QX_UF_LOCK_KEEP_WORK_FAILURE, QXUF_LOG_INFO);

}  // namespace

QX_UF_QUEUE::QX_UF_QUEUE(QX_UF_RWLOCK* lock, uint32_t maxSize) : lock_(lock), maxSize_(maxSize) {}

QX_UF_QUEUE::~QX_UF_QUEUE() {
  qx_uf_freeRWLock(lock_);
  for (QX_UF_QUEUE_ITEM& item : items_) qx_uf_destroyQueueItem(&item);
}

int32_t QX_UF_QUEUE::push(const QX_UF_QUEUE_RECORD& record) {
  return QXUF_UNDER_LOCK(kQueueLock, lock_, [&]() -> int32_t {
    // The test is >= because setMaxSize can lower the limit below the current length: with 10
    // items and a limit cut to 5, pushes fail until pops leave 4. Testing under the lock keeps two
    // pushes from both taking the last place.
    if (items_.size() >= maxSize()) {
      QXUF_LOG(QXUF_LOG_INFO, "Fail to push item to a queue (Already reach soft limit)");
      return QX_UF_QUEUE_ERR_FULL;
    }
    QX_UF_QUEUE_ITEM item;
    int32_t result = qx_uf_queueItemFromRecord(&item, &record);
    if (result == QX_UF_QUEUE_OK) {
      try {
        // If push_back throws, the deque is unchanged and the local item frees its own texts, so a
        // failed push queues nothing.
        items_.push_back(std::move(item));
      } catch (const std::bad_alloc&) {
        result = QX_UF_QUEUE_ERR_NO_MEMORY;
      }
    }
    if (result == QX_UF_QUEUE_ERR_NO_MEMORY) {
      QXUF_LOG(QXUF_LOG_ERROR, "Fail to allocate memory when push a item to queue");
    }
    return result;
  });
}

int32_t QX_UF_QUEUE::pop(QX_UF_QUEUE_RECORD* out, uint32_t* remaining) {
  return QXUF_UNDER_LOCK(kQueueLock, lock_, [&]() -> int32_t {
    if (items_.empty()) {
      QXUF_LOG(QXUF_LOG_INFO, "Fail to pop item from an empty queue");
      *remaining = 0;
      return QX_UF_QUEUE_ERR_EMPTY;
    }
    // The texts must be copied out before the item is destroyed. The result is not checked because
    // the conversion fails only on null arguments, and qx_uf_popQueue has already refused a null
    // out.
    qx_uf_queueItemToRecord(&items_.front(), out);
    qx_uf_destroyQueueItem(&items_.front());
    items_.pop_front();
    *remaining = static_cast<uint32_t>(items_.size());
    return QX_UF_QUEUE_OK;
  });
}

int32_t qx_uf_createQueue(QX_UF_QUEUE** out, int32_t maxSize) {
  if (out != nullptr) *out = nullptr;  // every failure leaves the caller's pointer null
  // Sizes below 1 are refused before the cast to unsigned: -1 would become 4294967295, in effect
  // no limit.
  if (out == nullptr || maxSize <= 0) {
    QXUF_LOG(QXUF_LOG_FATAL, "Error! phQueue is NULL, or maxQueueSize <= 0");
    return QX_UF_QUEUE_ERR_PARAM;
  }
  QX_UF_RWLOCK* lock = qx_uf_createRWLock(false);
  if (lock == nullptr) {
    QXUF_LOG(QXUF_LOG_ERROR, "Fail to create queue lock");
    return QX_UF_QUEUE_ERR_LOCK_CREATE;
  }
  QX_UF_QUEUE* queue = nullptr;
  try {
    queue = new QX_UF_QUEUE(lock, static_cast<uint32_t>(maxSize));
  } catch (const std::bad_alloc&) {
    QXUF_LOG(QXUF_LOG_ERROR, "Fail to allocate memory for QXUFE queue");
    // When new or the constructor throws, the destructor does not run, so the lock still belongs
    // to this function and has to be freed here.
    qx_uf_freeRWLock(lock);
    return QX_UF_QUEUE_ERR_NO_MEMORY;
  }
  *out = queue;
  return QX_UF_QUEUE_OK;
}

int32_t qx_uf_pushQueue(QX_UF_QUEUE* queue, const QX_UF_QUEUE_RECORD* record) {
  if (queue == nullptr || record == nullptr) {
    QXUF_LOG(QXUF_LOG_FATAL, "Error! hQueue is NULL, or item is NULL");
    return QX_UF_QUEUE_ERR_PARAM;
  }
  return queue->push(*record);
}

int32_t qx_uf_popQueue(QX_UF_QUEUE* queue, QX_UF_QUEUE_RECORD* out, uint32_t* remaining) {
  if (queue == nullptr || out == nullptr || remaining == nullptr) {
    QXUF_LOG(QXUF_LOG_FATAL,
             "Error! hQueue is NULL, piRemainSize is NULL, or piRemainSize is NULL");
    return QX_UF_QUEUE_ERR_PARAM;
  }
  return queue->pop(out, remaining);
}

int32_t qx_uf_setMaxQueueSize(QX_UF_QUEUE* queue, int32_t size) {
  if (queue == nullptr || size <= 0) {
    QXUF_LOG(QXUF_LOG_FATAL, "Error! hQueue is NULL, or i32QueueSize <= 0");
    return QX_UF_QUEUE_ERR_PARAM;
  }
  // Takes no lock, so a push running at the same time may test against either the old or the new
  // limit.
  queue->setMaxSize(static_cast<uint32_t>(size));
  return QX_UF_QUEUE_OK;
}

int32_t qx_uf_deleteQueue(QX_UF_QUEUE** queue) {
  if (queue == nullptr || *queue == nullptr) {
    QXUF_LOG(QXUF_LOG_FATAL, "Error! phQueue or *phQueue is NULL");
    return QX_UF_QUEUE_ERR_PARAM;
  }
  // The destructor frees the lock as well as the items, so no push or pop may still be running.
  // Nulling the caller's pointer afterwards makes a second call return QX_UF_QUEUE_ERR_PARAM.
  delete *queue;
  *queue = nullptr;
  return QX_UF_QUEUE_OK;
}

int32_t qx_uf_queueItemFromRecord(QX_UF_QUEUE_ITEM* item, const QX_UF_QUEUE_RECORD* record) {
  if (item == nullptr || record == nullptr) {
    QXUF_LOG(QXUF_LOG_FATAL, "Error! item is NULL, or record is NULL");
    return QX_UF_QUEUE_ERR_PARAM;
  }
  try {
    for (uint32_t i = 0; i < QX_UF_QUEUE_TEXT_COUNT; ++i) {
      // A text that fills its field without a terminator stops at the field's end.
      const char* text = fieldIn(record, kTextFields[i]);
      item->texts[i].assign(text, strnlen(text, kTextFields[i].capacity));
    }
  } catch (const std::bad_alloc&) {
    // Some texts may already be filled when an allocation fails; clearing them all avoids a
    // half-built item. The port and scheme have not been assigned yet.
    qx_uf_destroyQueueItem(item);
    return QX_UF_QUEUE_ERR_NO_MEMORY;
  }
  item->u16Port = record->u16Port;
  item->u32Scheme = record->u32Scheme;
  return QX_UF_QUEUE_OK;
}

int32_t qx_uf_queueItemToRecord(const QX_UF_QUEUE_ITEM* item, QX_UF_QUEUE_RECORD* record) {
  if (item == nullptr || record == nullptr) {
    QXUF_LOG(QXUF_LOG_FATAL, "Error! item is NULL, or record is NULL");
    return QX_UF_QUEUE_ERR_PARAM;
  }
  for (uint32_t i = 0; i < QX_UF_QUEUE_TEXT_COUNT; ++i) {
    const std::string& text = item->texts[i];
    // One byte is kept for the terminator. In a 37-byte field a 36-character text is copied whole;
    // a 37-character one, which qx_uf_queueItemFromRecord yields for an unterminated field, is cut
    // to 36 with the NUL at index 36.
    size_t length = text.size() < kTextFields[i].capacity ? text.size() : kTextFields[i].capacity - 1;
    char* out = fieldIn(record, kTextFields[i]);
    std::memcpy(out, text.data(), length);
    out[length] = '\0';
  }
  record->u16Port = item->u16Port;
  record->u32Scheme = item->u32Scheme;
  return QX_UF_QUEUE_OK;
}

void qx_uf_destroyQueueItem(QX_UF_QUEUE_ITEM* item) {
  if (item == nullptr) return;
  // Swapping hands the buffer to a temporary that dies at the end of the statement and frees it;
  // clear() need not give the memory back.
  for (std::string& text : item->texts) std::string().swap(text);
}
