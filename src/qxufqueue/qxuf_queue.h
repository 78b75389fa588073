// qxuf_queue.h - QX_UF_QUEUE, the bounded background-forwarding queue.
//
// The URL engine pushes one request record for each URL it decides to forward
// and pops them, oldest first, in the background steps that the host drives.
// Records cross this interface as the flat QX_UF_QUEUE_RECORD of fixed-capacity
// texts; inside the queue each item keeps its texts at their actual lengths.
// The queue has a soft limit on its length: a push is refused while the queue
// holds that many items or more; lowering the limit keeps the items queued.
//
// Results: the queue's group of qxufutils/qxuf_status.h (1 success).
//
// Thread safety: push and pop take the queue's write lock and may come from any
// threads. The limit is an atomic value that may be set from any thread without
// the lock. Create and delete must not race with other use.
#ifndef QXUF_QXUFQUEUE_QXUF_QUEUE_H
#define QXUF_QXUFQUEUE_QXUF_QUEUE_H

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>

#include "qxufutils/qxuf_rwlock.h"
#include "qxufutils/qxuf_status.h"

// The exchanged record: nine terminated texts in fixed fields, a port and a
// scheme code; 7224 bytes with natural alignment.
struct QX_UF_QUEUE_RECORD {
  char szJvqGuid[37];         // JVQ ID (36 characters)
  char szJvqPGuid[37];        // host-supplied identifier (36 characters)
  char szUserAgent[261];      // user agent
  char szReferer[2319];       // raw referer
  char szImageSha1[41];       // image SHA-1 in hex (40 characters)
  char szPrivateIp[129];      // private IP address text
  char szExtraHeader[4096];   // the request's carried header pairs
  char szHost[257];           // host
  char szIpAddress[41];       // IP address text
  uint16_t u16Port;
  uint32_t u32Scheme;
};
static_assert(sizeof(QX_UF_QUEUE_RECORD) == 7224, "queue record layout");
static_assert(offsetof(QX_UF_QUEUE_RECORD, u16Port) == 7218, "queue record layout");
static_assert(offsetof(QX_UF_QUEUE_RECORD, u32Scheme) == 7220, "queue record layout");

// Index of each text of a queue item, in record order.
enum : uint32_t {
  QX_UF_QUEUE_JVQ_GUID,
  QX_UF_QUEUE_JVQ_PGUID,
  QX_UF_QUEUE_USER_AGENT,
  QX_UF_QUEUE_REFERER,
  QX_UF_QUEUE_IMAGE_SHA1,
  QX_UF_QUEUE_PRIVATE_IP,
  QX_UF_QUEUE_EXTRA_HEADER,
  QX_UF_QUEUE_HOST,
  QX_UF_QUEUE_IP_ADDRESS,
  QX_UF_QUEUE_TEXT_COUNT,
};

// A queued request: the record's texts at their own lengths and the two numbers.
struct QX_UF_QUEUE_ITEM {
  std::string texts[QX_UF_QUEUE_TEXT_COUNT];
  uint16_t u16Port = 0;
  uint32_t u32Scheme = 0;
};

class QX_UF_QUEUE {
 public:
  // Takes ownership of `lock`. May throw std::bad_alloc (the item container).
  QX_UF_QUEUE(QX_UF_RWLOCK* lock, uint32_t maxSize);
  ~QX_UF_QUEUE();
  QX_UF_QUEUE(const QX_UF_QUEUE&) = delete;
  QX_UF_QUEUE& operator=(const QX_UF_QUEUE&) = delete;

  // Appends a copy of `record` unless the limit is reached. Returns 1, -2, -3, -5, -6.
  int32_t push(const QX_UF_QUEUE_RECORD& record);
  // Moves the oldest item into `out` and sets *remaining. Returns 1, -4, -5, -6.
  int32_t pop(QX_UF_QUEUE_RECORD* out, uint32_t* remaining);
  // Stores the soft limit; safe without the lock.
  void setMaxSize(uint32_t maxSize) { maxSize_.store(maxSize, std::memory_order_relaxed); }
  // Returns the soft limit.
  uint32_t maxSize() const { return maxSize_.load(std::memory_order_relaxed); }
  // Returns the queue's lock, so that a holder left with it after a failed
  // release (-6) can release it again.
  QX_UF_RWLOCK* lock() const { return lock_; }

 private:
  std::deque<QX_UF_QUEUE_ITEM> items_;
  QX_UF_RWLOCK* lock_;
  std::atomic<uint32_t> maxSize_;
};

// Creates an empty queue with a soft limit of `maxSize`. Returns 1 with *out
// set; -1 null out or maxSize < 1; -2 no memory; -7 lock not created; on
// every failure a non-null `out` is left pointing to null.
int32_t qx_uf_createQueue(QX_UF_QUEUE** out, int32_t maxSize);

// Queues a copy of `record`. Returns 1; -1 null queue or record; -2 no memory;
// -3 the queue holds the limit or more (nothing queued); -5; -6.
int32_t qx_uf_pushQueue(QX_UF_QUEUE* queue, const QX_UF_QUEUE_RECORD* record);

// Takes the oldest item into `out` and sets *remaining to the items left.
// Returns 1; -1 null argument; -4 empty (*remaining 0); -5; -6.
int32_t qx_uf_popQueue(QX_UF_QUEUE* queue, QX_UF_QUEUE_RECORD* out, uint32_t* remaining);

// Sets the soft limit; items already queued stay. Returns 1; -1 null queue or size < 1.
int32_t qx_uf_setMaxQueueSize(QX_UF_QUEUE* queue, int32_t size);

// Frees the lock, the items and the queue and sets *queue to null. Returns 1;
// -1 for a null `queue` or *queue.
int32_t qx_uf_deleteQueue(QX_UF_QUEUE** queue);

// Fills `item` from `record`, each text taken up to its terminator or its
// field's end. Returns 1; -1 null argument; -2 no memory (item left empty).
int32_t qx_uf_queueItemFromRecord(QX_UF_QUEUE_ITEM* item, const QX_UF_QUEUE_RECORD* record);

// Fills `record` from `item`, each text cut to its field's capacity minus one
// and terminated. Returns 1; -1 null argument.
int32_t qx_uf_queueItemToRecord(const QX_UF_QUEUE_ITEM* item, QX_UF_QUEUE_RECORD* record);

// Releases the item's texts (their memory too); the numbers are kept. Null is ignored.
void qx_uf_destroyQueueItem(QX_UF_QUEUE_ITEM* item);

#endif
