// The resolver options record: defaults, set and get by ID under its mutex.
#include "qxufres/qxuf_res_options.h"

#include <cstdlib>
#include <cstring>

#include "qxuflog/qxuf_log.h"
#include "qxufres/qxuf_native_dns.h"
#include "qxufres/qxuf_res_types.h"

namespace {

// Keeps one options record whose values are reached by numeric ID, with one switch giving each
// option's size and another its storage. Set and get first run the shared argument and ID check,
// then compare the caller's size with the exact option size, and only then take the mutex and
// touch the values. Lookups take a snapshot of all values instead of reading them one at a time.
// An option added later needs its case in both switches, and in the store step unless it is an
// on/off byte.
constexpr int32_t kDefaultReserved = 1;
constexpr int32_t kDefaultTimeout = 10;
constexpr int32_t kDefaultCacheSize = 0x100000;
// Asking for this position makes the detection walk every server and give the first.
constexpr uint32_t kEveryServer = 0xFFFFFFFFu;

// Returns the size of option `id`, or 0 for an unknown ID.
uint32_t optionSize(uint32_t id) {
  // Size 0 doubles as the mark of an unknown ID, so a real option can never have that size.
  switch (id) {
    case QX_UF_RES_OPTION_NAME_SERVER:
      return QX_UF_RES_NAME_SERVER_SIZE;
    case QX_UF_RES_OPTION_RESERVED:
    case QX_UF_RES_OPTION_NS_TIMEOUT:
    case QX_UF_RES_OPTION_CACHE_SIZE:
      return 4;
    case QX_UF_RES_OPTION_USE_OWN_RESOLVER:
    case QX_UF_RES_OPTION_RESOLVER_FAILOVER:
      return 1;
    default:
      return 0;
  }
}

// Returns the stored bytes of option `id` (of optionSize(id) bytes).
void* optionField(QX_UF_RES_OPTION_VALUES* values, uint32_t id) {
  switch (id) {
    case QX_UF_RES_OPTION_NAME_SERVER:
      return values->szNameServer;
    case QX_UF_RES_OPTION_RESERVED:
      return &values->i32Reserved;
    case QX_UF_RES_OPTION_NS_TIMEOUT:
      return &values->i32Timeout;
    case QX_UF_RES_OPTION_CACHE_SIZE:
      return &values->i32CacheSize;
    case QX_UF_RES_OPTION_USE_OWN_RESOLVER:
      return &values->bUseOwnResolver;
    // Unknown IDs also land here and would reach the failover byte, so callers must have passed
    // checkCall first.
    default:
      return &values->bFailover;
  }
}

// Copies bytes instead of casting the pointer, because the caller's buffer need not be aligned for
// an int32_t.
int32_t readInt(const void* value) {
  int32_t number;
  std::memcpy(&number, value, sizeof number);
  return number;
}

// Stores a checked `value` for `id` (size already matched). Runs under the mutex.
int32_t storeOption(QX_UF_RES_OPTION_VALUES* values, uint32_t id, const void* value) {
  switch (id) {
    case QX_UF_RES_OPTION_NAME_SERVER: {
      char text[QX_UF_RES_NAME_SERVER_SIZE];
      // Reads all 46 bytes whatever the text's length, so the caller must pass a full-size buffer
      // even for a short address.
      std::memcpy(text, value, sizeof text);
      // Forces a terminator: 46 bytes without a NUL are cut to 45 characters. Working on a local
      // copy leaves the stored server intact if the text is then refused.
      text[sizeof text - 1] = '\0';
      if (text[0] == '\0') {
        QXUF_LOG(QXUF_LOG_ERROR, "NS server value invalid '%s'!", text);
        return QX_UF_ERR_OPTION_VALUE;
      }
      std::memcpy(values->szNameServer, text, sizeof text);
      return 1;
    }
    case QX_UF_RES_OPTION_NS_TIMEOUT: {
      const int32_t timeout = readInt(value);
      if (timeout <= 0) {
        QXUF_LOG(QXUF_LOG_WARN, "Timeout value is negative! NS transmission timeout has been disabled.");
      }
      // Zero and negative values are accepted and stored as -1, the one value for a disabled
      // time-out, so a later get returns -1 after a set of 0 or -5.
      values->i32Timeout = timeout > 0 ? timeout : -1;
      return 1;
    }
    case QX_UF_RES_OPTION_CACHE_SIZE: {
      const int32_t bytes = readInt(value);
      // Unlike the time-out, a value not above 0 is an error here and the old size stays.
      if (bytes <= 0) {
        QXUF_LOG(QXUF_LOG_ERROR, "Cache size has not change due to zero or negative size!");
        return QX_UF_RES_ERR_CACHE_SIZE;
      }
      values->i32CacheSize = bytes;
      return 1;
    }
    case QX_UF_RES_OPTION_RESERVED:
      values->i32Reserved = readInt(value);
      return 1;
    // The byte is reduced to 0 or 1, so setting 7 reads back as 1.
    default:  // the two switches
      *static_cast<uint8_t*>(optionField(values, id)) = *static_cast<const uint8_t*>(value) != 0;
      return 1;
  }
}

// Checks what every option call needs: the record, its data (`dataGiven`,
// else `dataMessage` is logged) and a known ID, whose size goes to *size.
// Returns 1, -1 or -201.
int32_t checkCall(QX_UF_RES_OPTIONS* options, bool dataGiven, const char* dataMessage, uint32_t id,
                  uint32_t* size) {
  // The record is tested first, then the data, then the ID, so a call with several mistakes
  // reports the first of these. Nothing here needs the mutex, as no stored value is read.
  if (options == nullptr) {
    QXUF_LOG(QXUF_LOG_ERROR, "NULL resolver option handler is not acceptable!");
    return QX_UF_ERR_PARAM;
  }
  if (!dataGiven) {
    QXUF_LOG(QXUF_LOG_ERROR, "%s", dataMessage);
    return QX_UF_ERR_PARAM;
  }
  *size = optionSize(id);
  if (*size == 0) {
    QXUF_LOG(QXUF_LOG_ERROR, "Invalid option ID - %d!", static_cast<int>(id));
    return QX_UF_ERR_OPTION_ID;
  }
  return 1;
}

}  // namespace

int32_t qx_uf_initResOptions(QX_UF_RES_OPTIONS** options) {
  if (options == nullptr) {
    QXUF_LOG(QXUF_LOG_ERROR, "phResOpt is NULL! Please check.");
    return QX_UF_ERR_PARAM;
  }
  *options = nullptr;
  // Zeroed memory supplies the default 0 of both switches, which are not set below.
  auto* made = static_cast<QX_UF_RES_OPTIONS*>(std::calloc(1, sizeof(QX_UF_RES_OPTIONS)));
  if (made == nullptr) {
    QXUF_LOG(QXUF_LOG_ERROR, "Cannot allocate memory space (%u) for QX_UF_RES_OPTIONS!",
             static_cast<unsigned>(sizeof(QX_UF_RES_OPTIONS)));
    return QX_UF_ERR_NO_MEMORY;
  }
  // The record is of no use without its lock, so it is freed here and the caller's pointer stays
  // null.
  if (!plat_mutexInit(&made->guard)) {
    QXUF_LOG(QXUF_LOG_ERROR, "Fail to create the lock of the resolver options");
    std::free(made);
    return QX_UF_ERR_LOCK_CREATE;
  }
  // Success may be reported as 1 for the first server, so every result below 1 counts as none. The
  // text is emptied explicitly because not every failure code promises to do it. No lock is needed
  // yet, since the caller receives the record only at the end.
  if (qx_uf_detectNativeDNS(made->values.szNameServer, kEveryServer) < 1) made->values.szNameServer[0] = '\0';
  QXUF_LOG(QXUF_LOG_INFO, "Native DNS '%s' detected", made->values.szNameServer);
  made->values.i32Reserved = kDefaultReserved;
  made->values.i32Timeout = kDefaultTimeout;
  made->values.i32CacheSize = kDefaultCacheSize;
  *options = made;
  return 1;
}

void qx_uf_uninitResOptions(QX_UF_RES_OPTIONS* options) {
  if (options == nullptr) return;
  // The mutex lives inside the record, so it is destroyed before the memory goes. No other thread
  // may still be using or waiting for the record.
  plat_mutexDestroy(&options->guard);
  std::free(options);
}

int32_t qx_uf_setResOptionImpl(QX_UF_RES_OPTIONS* options, uint32_t id, const void* value, uint32_t size) {
  uint32_t expected = 0;
  const int32_t checked = checkCall(options, value != nullptr, "NULL data is not acceptable!", id, &expected);
  if (checked != 1) return checked;
  // Requires an exact match, because the store step copies a fixed number of bytes without seeing
  // this size.
  if (size != expected) {
    QXUF_LOG(QXUF_LOG_ERROR, "Incorrect data size - %d!", static_cast<int>(size));
    return QX_UF_ERR_OPTION_SIZE;
  }
  // Held across the whole store so that a concurrent lookup cannot copy a half-written server
  // name.
  plat_mutexLock(&options->guard);
  const int32_t result = storeOption(&options->values, id, value);
  plat_mutexUnlock(&options->guard);
  return result;
}

int32_t qx_uf_getResOptionImpl(QX_UF_RES_OPTIONS* options, uint32_t id, void* buffer, uint32_t* size) {
  uint32_t expected = 0;
  const int32_t checked =
      checkCall(options, buffer != nullptr && size != nullptr, "NULL data buffer/size is not acceptable!", id, &expected);
  if (checked != 1) return checked;
  // A larger buffer is refused as well. Asking for the name server with size 16 returns -202, sets
  // the size to 46 and leaves the buffer untouched, so the caller can retry.
  if (*size != expected) {
    QXUF_LOG(QXUF_LOG_ERROR, "Incorrect buffer size - %d! The size should be %d.", static_cast<int>(*size),
             static_cast<int>(expected));
    *size = expected;
    return QX_UF_ERR_OPTION_SIZE;
  }
  plat_mutexLock(&options->guard);
  std::memcpy(buffer, optionField(&options->values, id), expected);
  plat_mutexUnlock(&options->guard);
  return 1;
}

// Returns by value, so a lookup goes on with consistent settings after the mutex is released, and
// a later set does not affect it. The pointer is not checked and must not be null.
QX_UF_RES_OPTION_VALUES qx_uf_resOptionsCopy(QX_UF_RES_OPTIONS* options) {
  plat_mutexLock(&options->guard);
  QX_UF_RES_OPTION_VALUES copy = options->values;
  plat_mutexUnlock(&options->guard);
  return copy;
}

// Since the mutex is re-entrant, its holder may still call the set, get and copy functions; each
// lock needs its own unlock.
void qx_uf_resOptionsLock(QX_UF_RES_OPTIONS* options) { plat_mutexLock(&options->guard); }

void qx_uf_resOptionsUnlock(QX_UF_RES_OPTIONS* options) { plat_mutexUnlock(&options->guard); }
