// Options of the servers, proxy, rating and cache settings (IDs 1 to 10):
// the group's table, and the plain settings; the host records are in
// qxuf_option_host.cpp.
#include <cstring>

#include "qxufeng/qxuf_engine_cache.h"
#include "qxufeng/qxuf_option.h"
#include "qxufeng/qxuf_option_host.h"
#include "qxufeng/qxuf_option_internal.h"
#include "qxuflog/qxuf_log.h"
#include "qxufutils/qxuf_status.h"

namespace {

// Sets and reads the numeric options and the KPX zone text, and binds them together with the host
// options into one table. A typical setter checks the size, reads the value, checks its range and
// only then writes the block, so a refused value leaves the stored option as it was. The numeric
// readers share getWord. Two setters reach beyond their own field: the cache size is applied to an
// existing cache first, and the rating protocol may need the TLS container and raises the
// connection version.
constexpr uint32_t kWordSize = 4;
constexpr int32_t kMinCacheSize = 0x100000;
constexpr int32_t kMaxCacheSize = 0x20000000;
constexpr int32_t kTimeoutDisabled = -1;
// The fixed answer of the cache life reader; no value in the block stands behind it.
constexpr uint32_t kExpiredCacheLifeMinutes = 5;

// Reads the 4-byte value of a setter (the host's data need not be aligned).
template <typename Word>
Word readWord(const void* data) {
  // Four bytes are read whatever the data holds, so a setter must have checked the size before it
  // calls this.
  static_assert(sizeof(Word) == kWordSize, "a 4-byte value");
  Word value;
  std::memcpy(&value, data, sizeof value);
  return value;
}

// The readers of the 4-byte values: a buffer of another size gets the
// needed size written back.
template <typename Word>
int32_t getWord(Word value, void* buffer, uint32_t* size) {
  static_assert(sizeof(Word) == kWordSize, "a 4-byte value");
  // The match is exact: an 8-byte buffer is refused just as a 2-byte one is, and in both cases the
  // caller finds 4 in *size and can retry.
  if (*size != kWordSize) {
    QXUF_LOG(QXUF_LOG_ERROR, "Incorrect buffer size - %d! The size should be %d.", static_cast<int>(*size),
             static_cast<int>(kWordSize));
    *size = kWordSize;
    return QX_UF_ERR_OPTION_SIZE;
  }
  std::memcpy(buffer, &value, sizeof value);
  return QX_UF_OK;
}

int32_t setRatingType(QX_UF_CONTEXT_OPTIONS* block, const void* data, uint32_t size) {
  if (!qx_uf_optionSizeIs(size, kWordSize)) return QX_UF_ERR_OPTION_SIZE;
  const uint32_t type = readWord<uint32_t>(data);
  if (!qx_uf_validRatingType(type)) {
    QXUF_LOG(QXUF_LOG_ERROR, "The input rating type(%d) is invalid!", static_cast<int>(type));
    return QX_UF_ERR_PARAM;
  }
  // Stored without raising the connection version, unlike the protocol: kept connections stay in
  // use after a change of type.
  block->u32RatingType = type;
  QXUF_LOG(QXUF_LOG_DEBUG, "Rating type has been changed to 0x%08X", type);
  return QX_UF_OK;
}

// The size is compared as the signed number the host may have meant, so a
// "negative" size is too small rather than too big.
int32_t setCacheSize(QX_UF_CONTEXT_OPTIONS* block, const void* data, uint32_t size) {
  if (!qx_uf_optionSizeIs(size, kWordSize)) return QX_UF_ERR_OPTION_SIZE;
  // Read as signed: 0xFFFFFFFF becomes -1 and fails the minimum check below, where an unsigned
  // read would have failed the maximum check instead.
  const int32_t bytes = readWord<int32_t>(data);
  // Zero is tested first because it lies below the minimum and would be refused there. Otherwise
  // both limits are inclusive: 1048576 and 536870912 bytes pass, 1048575 and 536870913 do not.
  if (bytes == 0) {
    QXUF_LOG(QXUF_LOG_INFO, "resize cache to 0 bytes");
  } else if (bytes < kMinCacheSize) {
    QXUF_LOG(QXUF_LOG_ERROR, "Cache size %d too small, min=%d or 0 bytes", bytes, kMinCacheSize);
    return QX_UF_ERR_CACHE_TOO_SMALL;
  } else if (bytes > kMaxCacheSize) {
    QXUF_LOG(QXUF_LOG_ERROR, "Cache size %d too big, max=%d bytes", bytes, kMaxCacheSize);
    return QX_UF_ERR_CACHE_TOO_BIG;
  }
  // With no cache yet, the size is just recorded in the block. With one, the resize comes before
  // the store, so that after a failure the option still reads back as the earlier size.
  if (block->pCache != nullptr) {
    const int32_t result = qx_uf_resizeCache(block->pCache, static_cast<uint32_t>(bytes));
    if (result != QX_UF_OK) {
      QXUF_LOG(QXUF_LOG_ERROR, "Fail to resize the cache to %d bytes, error code = %d!", bytes, result);
      return result;
    }
  }
  block->u32CacheSize = static_cast<uint32_t>(bytes);
  QXUF_LOG(QXUF_LOG_DEBUG, "Cache size has been changed to %u bytes", block->u32CacheSize);
  return QX_UF_OK;
}

// Succeeds for whatever it is given, without looking at the data or even its size, so a host that
// still sets this option gets no error.
int32_t setCacheLife(QX_UF_CONTEXT_OPTIONS*, const void*, uint32_t) {
  QXUF_LOG(QXUF_LOG_WARN, "Option QX_UF_OPTION_CACHE_LIFE has expired. No setting is performed.");
  return QX_UF_OK;
}

int32_t getCacheLife(QX_UF_CONTEXT_OPTIONS*, void* buffer, uint32_t* size) {
  const int32_t result = getWord(kExpiredCacheLifeMinutes, buffer, size);
  // The notice is logged only when the value was delivered; on a wrong buffer size getWord has
  // already logged its own line.
  if (result == QX_UF_OK) {
    QXUF_LOG(QXUF_LOG_WARN, "Option QX_UF_OPTION_CACHE_LIFE has expired. Get default TTL of QXUFE %d min",
             static_cast<int>(kExpiredCacheLifeMinutes));
  }
  return result;
}

// A time-out of options 6 and 8: a positive number of seconds, anything
// else disables it.
int32_t setTimeout(int32_t* field, const void* data, uint32_t size, const char* resetText, const char* disabledText) {
  if (!qx_uf_optionSizeIs(size, kWordSize)) return QX_UF_ERR_OPTION_SIZE;
  const int32_t seconds = readWord<int32_t>(data);
  // Zero counts as disabling too. Both 0 and -30 are stored as -1, so the reader returns -1 rather
  // than the number the host passed; 30 is stored and read back as 30.
  if (seconds > 0) {
    *field = seconds;
    // The text from the caller is used as the format here and must take exactly one int; the
    // disabling text below is passed as an argument, so it is printed as it stands.
    QXUF_LOG(QXUF_LOG_DEBUG, resetText, seconds);
  } else {
    *field = kTimeoutDisabled;
    QXUF_LOG(QXUF_LOG_WARN, "%s", disabledText);
  }
  return QX_UF_OK;
}

int32_t setTransmitTimeout(QX_UF_CONTEXT_OPTIONS* block, const void* data, uint32_t size) {
  return setTimeout(&block->i32TransmitTimeout, data, size, "RS transmission timeout reset to %i",
                    "Timeout value is negative! RS transmission timeout has been disabled.");
}

int32_t setConnectTimeout(QX_UF_CONTEXT_OPTIONS* block, const void* data, uint32_t size) {
  return setTimeout(&block->i32ConnectTimeout, data, size, "RS connection timeout reset to %i",
                    "Timeout value is negative! RS connection timeout has been disabled.");
}

// 1, 2, 3 (DNS, then HTTP) or 4; HTTPS combines with nothing. HTTPS needs
// the TLS container, made here so that a failure shows at the option.
int32_t setRatingProtocol(QX_UF_CONTEXT_OPTIONS* block, const void* data, uint32_t size) {
  if (!qx_uf_optionSizeIs(size, kWordSize)) return QX_UF_ERR_OPTION_SIZE;
  const uint32_t protocol = readWord<uint32_t>(data);
  // The valid values fit in three bits, so 0 (no protocol) and 8 or more are refused here. What is
  // left for the next check is 5 to 7, HTTPS with another bit set: 5 is 4 + 1.
  if (protocol == 0 || protocol >= 8) {
    QXUF_LOG(QXUF_LOG_ERROR, "The input rating protocol(%d) is invalid!", static_cast<int>(protocol));
    return QX_UF_ERR_PARAM;
  }
  if (protocol > QX_UF_RATING_PROTOCOL_HTTPS) {
    QXUF_LOG(QXUF_LOG_ERROR, "The input rating protocol(%d) is invalid! You can't combine HTTPS with other protocol",
             static_cast<int>(protocol));
    return QX_UF_ERR_PARAM;
  }
  if (protocol == QX_UF_RATING_PROTOCOL_HTTPS) {
    // Made before anything is stored: if it fails, the earlier protocol and connection version
    // stay in force.
    const int32_t result = qx_uf_lazyInitContainer(&block->pTLSContainer);
    if (result != QX_UF_OK) {
      QXUF_LOG(QXUF_LOG_ERROR, "Fail to make the TLS container for HTTPS, err=%d", result);
      return result;
    }
  }
  block->u32RatingProtocol = protocol;
  // Raised even when the same protocol is set again, as there is no comparison with the earlier
  // value. Connections kept under the old version belong to the former protocol.
  ++block->u32ConnectionVersion;
  QXUF_LOG(QXUF_LOG_DEBUG, "Rating protocol has been changed to 0x%08X", protocol);
  return QX_UF_OK;
}

// The zone's size counts its terminator. A size of 0 reads no byte and
// clears the zone.
int32_t setKpxZone(QX_UF_CONTEXT_OPTIONS* block, const void* data, uint32_t size) {
  if (size > QX_UF_KPX_ZONE_SIZE) {
    QXUF_LOG(QXUF_LOG_ERROR, "The KPX zone is too long (%d)!The acceptable length (including null terminator) is %d",
             static_cast<int>(size), static_cast<int>(QX_UF_KPX_ZONE_SIZE));
    return QX_UF_ERR_OPTION_SIZE;
  }
  const char* zone = static_cast<const char*>(data);
  // A text that is empty although bytes were passed is an error; clearing takes size 0. The size
  // is tested first so that no byte is read in that case.
  if (size > 0 && zone[0] == '\0') {
    QXUF_LOG(QXUF_LOG_ERROR, "KPX Zone is invalid due to NULL string!");
    return QX_UF_ERR_EMPTY_ZONE;
  }
  // The search stops one byte short of the size, which leaves room for the terminator written
  // below. A size of 4 with the bytes "abcd" keeps "abc"; with "ab" and a NUL it keeps "ab".
  const size_t length = size > 0 ? strnlen(zone, size - 1) : 0;
  std::memcpy(block->szKpxZone, zone, length);
  block->szKpxZone[length] = '\0';
  QXUF_LOG(QXUF_LOG_DEBUG, "KPX zone has been changed to '%s'", block->szKpxZone);
  return QX_UF_OK;
}

int32_t getKpxZone(QX_UF_CONTEXT_OPTIONS* block, void* buffer, uint32_t* size) {
  // Asks for room for the longest zone, even when the stored one is short, and unlike getWord
  // leaves *size unchanged on refusal.
  if (*size < QX_UF_KPX_ZONE_SIZE) {
    QXUF_LOG(QXUF_LOG_ERROR,
             "The KPX zone buffer is too small (%d)!The acceptable length (including null terminator) is %d",
             static_cast<int>(*size), static_cast<int>(QX_UF_KPX_ZONE_SIZE));
    return QX_UF_ERR_OPTION_SIZE;
  }
  // Copies the text and its terminator only; the rest of the buffer keeps what it held.
  std::memcpy(buffer, block->szKpxZone, std::strlen(block->szKpxZone) + 1);
  return QX_UF_OK;
}

int32_t getRatingType(QX_UF_CONTEXT_OPTIONS* block, void* buffer, uint32_t* size) {
  return getWord(block->u32RatingType, buffer, size);
}

int32_t getCacheSize(QX_UF_CONTEXT_OPTIONS* block, void* buffer, uint32_t* size) {
  return getWord(block->u32CacheSize, buffer, size);
}

int32_t getTransmitTimeout(QX_UF_CONTEXT_OPTIONS* block, void* buffer, uint32_t* size) {
  return getWord(block->i32TransmitTimeout, buffer, size);
}

int32_t getConnectTimeout(QX_UF_CONTEXT_OPTIONS* block, void* buffer, uint32_t* size) {
  return getWord(block->i32ConnectTimeout, buffer, size);
}

int32_t getRatingProtocol(QX_UF_CONTEXT_OPTIONS* block, void* buffer, uint32_t* size) {
  return getWord(block->u32RatingProtocol, buffer, size);
}

// Each row pairs an ID with its setter and reader, and the handlers of the three host options come
// from another file. No reader is null, so every ID here can be read.
const QX_UF_OPTION_ENTRY kServerEntries[] = {
    {QX_UF_OPTION_RS_INFO, qx_uf_setRatingServerOption, qx_uf_getRatingServerOption},
    {QX_UF_OPTION_PROXY, qx_uf_setProxyOption, qx_uf_getProxyOption},
    {QX_UF_OPTION_RATING_TYPE, setRatingType, getRatingType},
    {QX_UF_OPTION_CACHE_SIZE, setCacheSize, getCacheSize},
    {QX_UF_OPTION_CACHE_LIFE, setCacheLife, getCacheLife},
    {QX_UF_OPTION_TRANSMIT_TIMEOUT, setTransmitTimeout, getTransmitTimeout},
    {QX_UF_OPTION_BACKUP_RS_INFO, qx_uf_setBackupServerOption, qx_uf_getBackupServerOption},
    {QX_UF_OPTION_CONNECT_TIMEOUT, setConnectTimeout, getConnectTimeout},
    {QX_UF_OPTION_RATING_PROTOCOL, setRatingProtocol, getRatingProtocol},
    {QX_UF_OPTION_KPX_ZONE, setKpxZone, getKpxZone},
};

}  // namespace

// The count is computed from the array, so a new row is picked up without a change here.
const QX_UF_OPTION_GROUP g_qxufOptionGroupServer = {kServerEntries, sizeof kServerEntries / sizeof kServerEntries[0]};
