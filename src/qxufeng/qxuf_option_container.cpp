// Options of the click-time, TLS, GUIDs, forwarding, keep-alive and category
// settings (IDs 28 to 43).
#include <cstring>

#include "qxuf_format_keys.h"
#include "qxufeng/qxuf_engine_cache.h"
#include "qxufeng/qxuf_option_guid.h"
#include "qxufeng/qxuf_option_internal.h"
#include "qxufeng/qxuf_option_tls.h"
#include "qxuflog/qxuf_log.h"
#include "qxufurl/qxuf_click_time.h"
#include "qxufutils/qxuf_status.h"
#include "qxufutils/qxuf_string.h"

namespace {

// Most forwarding requests option 36 lets the queue hold, and the size of
// the second cache it makes.
constexpr uint32_t kMaxQueueSize = 0x80000;
constexpr uint32_t kForwardCacheSize = 0x400000;
// Category 0 stands also for category 97 in the no-cache-cascade map.
constexpr uint32_t kCategoryAlsoMapped = 97;

// --- 28: click-time service ---------------------------------------------

constexpr uint32_t kClickKeyLength = QX_UF_CLICK_KEY_SIZE - 1;
// One less than fits beside a terminator: the array holds 257 bytes, so a terminated host of 256
// characters is refused too.
constexpr uint32_t kClickHostMax = QX_UF_CLICK_HOST_SIZE - 2;  // 255 characters

// True when `key` holds exactly 40 characters and its terminator.
bool keyHasLength(const char (&key)[QX_UF_CLICK_KEY_SIZE]) { return strnlen(key, sizeof key) == kClickKeyLength; }

// True when each of the 40 characters of `key` is a hexadecimal digit.
bool keyIsHex(const char (&key)[QX_UF_CLICK_KEY_SIZE]) {
  // The loop stays inside the 41-byte array whatever it holds, but the result speaks for the whole
  // key only after keyHasLength has passed.
  for (uint32_t i = 0; i < kClickKeyLength; ++i) {
    // The cast keeps a byte such as 0xE9 from reaching the class lookup as a negative number where
    // char is signed.
    if (!qxuf_isClass(static_cast<unsigned char>(key[i]), QXUF_CC_XDIGIT)) return false;
  }
  return true;
}

// Logs `text` and returns -1: a refused click-time record.
int32_t refuseClickInfo(const char* text) {
  // The text goes in as an argument, not as the format, so a percent sign in it would be printed
  // as it stands.
  QXUF_LOG(QXUF_LOG_ERROR, "%s", text);
  return QX_UF_ERR_PARAM;
}

// Runs the checks of option 28 in their order. Returns 1 or -1 (logged).
int32_t checkClickInfo(const QX_UF_CLICK_URL_INFO& info) {
  // A key without a terminator makes strnlen return 41, which differs from 40, so it is refused
  // here like a short one. When several fields are bad, only the first failing check is logged.
  if (!keyHasLength(info.szApiKey)) {
    QXUF_LOG(QXUF_LOG_ERROR, "API key size should be %d!", static_cast<int>(kClickKeyLength));
    return QX_UF_ERR_PARAM;
  }
  if (!keyHasLength(info.szSecretKey)) {
    QXUF_LOG(QXUF_LOG_ERROR, "Secret key size should be %d!", static_cast<int>(kClickKeyLength));
    return QX_UF_ERR_PARAM;
  }
  // The bounded length never reads past the array. A host with no terminator gives the full array
  // size, which is above kClickHostMax, so it is refused before the domain check sees it.
  const size_t hostLength = strnlen(info.szHost, sizeof info.szHost);
  if (hostLength == 0) return refuseClickInfo("The length of host can't be zero");
  if (info.u16Port == 0) return refuseClickInfo("The port of host can't be zero");
  if (hostLength > kClickHostMax) {
    QXUF_LOG(QXUF_LOG_ERROR, "The length of host can't bigger than %d", static_cast<int>(kClickHostMax));
    return QX_UF_ERR_PARAM;
  }
  // The length was limited to 255 above, so the narrowing cast loses nothing.
  if (!_isServiceDomain(info.szHost, static_cast<uint32_t>(hostLength))) {
    QXUF_LOG(QXUF_LOG_ERROR, "The host should be *%s or *%s", QXUF_FMTKEY_CLICK_TIME_SERVICE_DOMAIN_1,
             QXUF_FMTKEY_CLICK_TIME_SERVICE_DOMAIN_2);
    return QX_UF_ERR_PARAM;
  }
  if (!keyIsHex(info.szApiKey)) {
    return refuseClickInfo("This API key string is invalid. Valid characters should be [a-fA-F0-9]");
  }
  if (!keyIsHex(info.szSecretKey)) {
    return refuseClickInfo("This secret key string is invalid. Valid characters should be [a-fA-F0-9]");
  }
  return QX_UF_OK;
}

// The record is copied to a local and checked there, so a refused one leaves the block's earlier
// click-time settings untouched.
int32_t setClickUrlInfo(QX_UF_CONTEXT_OPTIONS* block, const void* data, uint32_t size) {
  if (!qx_uf_optionSizeIs(size, sizeof(QX_UF_CLICK_URL_INFO))) return QX_UF_ERR_OPTION_SIZE;
  QX_UF_CLICK_URL_INFO info;
  std::memcpy(&info, data, sizeof info);
  const int32_t result = checkClickInfo(info);
  if (result != QX_UF_OK) return result;
  block->clickUrlInfo = info;
  // The pointer leads into the block's own copy of the record, not into the host's data, so the
  // host may release its buffer after the call. A bytewise copy of the block would still point
  // into the first block and would need this pointer set again.
  block->pszClickSecretKey = block->clickUrlInfo.szSecretKey;
  block->u32ClickSecretKeyLength = kClickKeyLength;
  QXUF_LOG(QXUF_LOG_DEBUG, "Click time info has been set successfully.");
  return QX_UF_OK;
}

// Hands back the whole record, including both keys, and needs a buffer of exactly its size; the
// needed size is not written back.
int32_t getClickUrlInfo(QX_UF_CONTEXT_OPTIONS* block, void* buffer, uint32_t* size) {
  if (!qx_uf_optionSizeIs(*size, sizeof(QX_UF_CLICK_URL_INFO))) return QX_UF_ERR_OPTION_SIZE;
  std::memcpy(buffer, &block->clickUrlInfo, sizeof block->clickUrlInfo);
  return QX_UF_OK;
}

// --- 29 and 39: flags ---------------------------------------------------

int32_t setUnpackQueryUrl(QX_UF_CONTEXT_OPTIONS* block, const void* data, uint32_t size) {
  // The helper checks the size, reduces the byte to 0 or 1 and fills the %s.
  return qx_uf_setFlagOption(&block->bUnpackQueryUrl, data, size, "Turn %s unpack query URL flag");
}

int32_t getUnpackQueryUrl(QX_UF_CONTEXT_OPTIONS* block, void* buffer, uint32_t* size) {
  return qx_uf_getFlagOption(block->bUnpackQueryUrl, buffer, size);
}

// Option 39 is stored without a log line.
int32_t setNoteworthyCategory(QX_UF_CONTEXT_OPTIONS* block, const void* data, uint32_t size) {
  if (!qx_uf_optionSizeIs(size, 1)) return QX_UF_ERR_OPTION_SIZE;
  // Reduces the byte to 0 or 1 as qx_uf_setFlagOption does, so both flags read back alike through
  // qx_uf_getFlagOption.
  block->bNoteworthyCategory = *static_cast<const uint8_t*>(data) != 0 ? 1 : 0;
  return QX_UF_OK;
}

int32_t getNoteworthyCategory(QX_UF_CONTEXT_OPTIONS* block, void* buffer, uint32_t* size) {
  return qx_uf_getFlagOption(block->bNoteworthyCategory, buffer, size);
}

// --- 30 to 34, 41 to 43: TLS --------------------------------------------

template <uint32_t kId>
int32_t setTLS(QX_UF_CONTEXT_OPTIONS* block, const void* data, uint32_t size) {
  // A table entry's function is not told which ID it was called for, so the ID is a template
  // argument: each TLS option gets its own function, and all of them pass their ID to one shared
  // setter.
  return qx_uf_setTLSOption(block, kId, data, size);
}

// The reading side of the same scheme, with one instance for each TLS ID.
template <uint32_t kId>
int32_t getTLS(QX_UF_CONTEXT_OPTIONS* block, void* buffer, uint32_t* size) {
  return qx_uf_getTLSOption(block, kId, buffer, size);
}

// --- 35: JVQ PGUID -------------------------------------------------------

int32_t setJvqPGuid(QX_UF_CONTEXT_OPTIONS* block, const void* data, uint32_t size) {
  return qx_uf_setGuidOption(block->szJvqPGuid, data, size, true);
}

int32_t getJvqPGuid(QX_UF_CONTEXT_OPTIONS* block, void* buffer, uint32_t* size) {
  return qx_uf_getGuidOption(block->szJvqPGuid, buffer, size);
}

// --- 36: background forwarding ------------------------------------------

// Makes the forwarding queue with `maxSize`, or sets a new limit on the one
// there. Returns 1, -1 or -3904 (logged).
int32_t prepareQueue(QX_UF_CONTEXT_OPTIONS* block, uint32_t maxSize) {
  // An existing queue is kept and only its limit changes, so the block's queue pointer stays the
  // same across repeated settings. The caller has limited maxSize to 0x80000, so the casts to a
  // signed type cannot turn it negative.
  if (block->pForwardQueue != nullptr) {
    if (block->pForwardQueue->maxSize() != maxSize) {
      qx_uf_setMaxQueueSize(block->pForwardQueue, static_cast<int32_t>(maxSize));
    }
    return QX_UF_OK;
  }
  const int32_t result = qx_uf_createQueue(&block->pForwardQueue, static_cast<int32_t>(maxSize));
  if (result == QX_UF_OK) return QX_UF_OK;
  QXUF_LOG(QXUF_LOG_ERROR, "Fail to initialize DVF forwarding queue! QueueRet=%d", result);
  // Only a parameter failure keeps its meaning for the host as -1; every other queue failure
  // becomes the one creation code.
  return result == QX_UF_QUEUE_ERR_PARAM ? QX_UF_ERR_PARAM : QX_UF_ERR_QUEUE_CREATE;
}

// Makes the second cache unless it exists. Returns 1 or its code (logged).
int32_t prepareForwardCache(QX_UF_CONTEXT_OPTIONS* block) {
  // Repeated enabling reuses the cache. Its size is fixed at 4 MiB (0x400000 bytes) and does not
  // follow the queue limit the host asks for.
  if (block->pForwardCache != nullptr) return QX_UF_OK;
  const int32_t result = qx_uf_initCache(&block->pForwardCache, kForwardCacheSize, 0, 0);
  if (result == QX_UF_OK) return QX_UF_OK;
  QXUF_LOG(QXUF_LOG_ERROR, "Fail to initialize the BKG_PROC cache! ErrorCode=%d", result);
  return result;
}

// Validates the pair, prepares the queue and the cache when turning on, and stores the setting
// last. Turning off only clears the stored values: the queue and cache stay in the block, and a
// later enable finds them again.
int32_t setBackgroundProcess(QX_UF_CONTEXT_OPTIONS* block, const void* data, uint32_t size) {
  if (!qx_uf_optionSizeIs(size, sizeof(QX_UF_BKG_PROC_SETTING))) return QX_UF_ERR_OPTION_SIZE;
  QX_UF_BKG_PROC_SETTING setting;
  std::memcpy(&setting, data, sizeof setting);
  const uint32_t maxSize = setting.u32MaxQueueSize;
  // The switch and the size must agree: 1 goes with 1 to 524288, and 0 goes with 0 only. So {1,
  // 0}, {0, 5} and {2, 100} are all refused, the last because the switch must be exactly 0 or 1,
  // unlike the plain flags that take any nonzero byte.
  const bool valid = setting.u8Enable == 1 ? maxSize >= 1 && maxSize <= kMaxQueueSize
                                           : setting.u8Enable == 0 && maxSize == 0;
  if (!valid) {
    QXUF_LOG(QXUF_LOG_ERROR, "Fail to turn %s BKG_PROC with max queue size %d!",
             qx_uf_optionOnOff(setting.u8Enable != 0), static_cast<int>(maxSize));
    return QX_UF_ERR_BKG_PROC;
  }
  QXUF_LOG(QXUF_LOG_DEBUG, "Turn %s BKG_PROC", qx_uf_optionOnOff(setting.u8Enable != 0));
  if (setting.u8Enable != 0) {
    int32_t result = prepareQueue(block, maxSize);
    // The cache is tried only once the queue is ready. If the cache fails, the queue stays in the
    // block for the next attempt to reuse.
    if (result == QX_UF_OK) result = prepareForwardCache(block);
    if (result != QX_UF_OK) return result;
  }
  // Reached only when the preparations succeeded, so a stored switch of 1 means that this block
  // has both its queue and its cache.
  block->bBackgroundProcess = setting.u8Enable;
  block->u32MaxQueueSize = maxSize;
  return QX_UF_OK;
}

int32_t getBackgroundProcess(QX_UF_CONTEXT_OPTIONS* block, void* buffer, uint32_t* size) {
  if (*size != sizeof(QX_UF_BKG_PROC_SETTING)) {
    QXUF_LOG(QXUF_LOG_ERROR, "Incorrect output size - %d! The size should be %d.", static_cast<int>(*size),
             static_cast<int>(sizeof(QX_UF_BKG_PROC_SETTING)));
    return QX_UF_ERR_OPTION_SIZE;
  }
  // The block keeps the two values as separate fields, so the host's record is put together here.
  // After a turn-off it reads {0, 0}.
  QX_UF_BKG_PROC_SETTING setting = {};
  setting.u8Enable = block->bBackgroundProcess;
  setting.u32MaxQueueSize = block->u32MaxQueueSize;
  std::memcpy(buffer, &setting, sizeof setting);
  return QX_UF_OK;
}

// --- 37: TCP keep-alive -------------------------------------------------

int32_t setTcpKeepAlive(QX_UF_CONTEXT_OPTIONS* block, const void* data, uint32_t size) {
  // All three numbers are checked before anything is stored, so a refused record changes nothing.
  // Zero passes, and a negative number is refused even when the record turns keep-alive off.
  if (!qx_uf_optionSizeIs(size, sizeof(QX_UF_TCP_KEEPALIVE))) return QX_UF_ERR_OPTION_SIZE;
  QX_UF_TCP_KEEPALIVE setting;
  std::memcpy(&setting, data, sizeof setting);
  if (setting.i32KeepIdle < 0) {
    QXUF_LOG(QXUF_LOG_ERROR, "The TCP_KEEPIDLE (%d) is invalid!", setting.i32KeepIdle);
    return QX_UF_ERR_PARAM;
  }
  if (setting.i32KeepIntvl < 0) {
    QXUF_LOG(QXUF_LOG_ERROR, "The TCP_KEEPINTVL value (%d) is invalid!", setting.i32KeepIntvl);
    return QX_UF_ERR_PARAM;
  }
  if (setting.i32KeepCnt < 0) {
    QXUF_LOG(QXUF_LOG_ERROR, "The TCP_KEEPCNT (%d) is invalid!", setting.i32KeepCnt);
    return QX_UF_ERR_PARAM;
  }
  QX_UF_TCP_KEEPALIVE& stored = block->tcpKeepAlive;
  // Clearing first and then copying field by field means that whatever else the host's record
  // carries does not reach the block, and the switch is stored as 0 or 1.
  stored = QX_UF_TCP_KEEPALIVE{};
  stored.u8Enabled = setting.u8Enabled != 0 ? 1 : 0;
  stored.i32KeepIdle = setting.i32KeepIdle;
  stored.i32KeepIntvl = setting.i32KeepIntvl;
  stored.i32KeepCnt = setting.i32KeepCnt;
  QXUF_LOG(QXUF_LOG_DEBUG, "Turn %s TCP keep-alive", qx_uf_optionOnOff(stored.u8Enabled != 0));
  QXUF_LOG(QXUF_LOG_DEBUG, "Set TCP_KEEPIDLE to %d", stored.i32KeepIdle);
  QXUF_LOG(QXUF_LOG_DEBUG, "Set TCP_KEEPINTVL to %d", stored.i32KeepIntvl);
  QXUF_LOG(QXUF_LOG_DEBUG, "Set TCP_KEEPCNT to %d", stored.i32KeepCnt);
  return QX_UF_OK;
}

int32_t getTcpKeepAlive(QX_UF_CONTEXT_OPTIONS* block, void* buffer, uint32_t* size) {
  // On a mismatch this reader also writes the needed size to *size, so a host can call once with
  // size 0 and a non-null buffer, then repeat with the size it got.
  if (*size != sizeof(QX_UF_TCP_KEEPALIVE)) {
    QXUF_LOG(QXUF_LOG_ERROR, "Incorrect buffer size - %d! The size should be %d.", static_cast<int>(*size),
             static_cast<int>(sizeof(QX_UF_TCP_KEEPALIVE)));
    *size = sizeof(QX_UF_TCP_KEEPALIVE);
    return QX_UF_ERR_OPTION_SIZE;
  }
  std::memcpy(buffer, &block->tcpKeepAlive, sizeof block->tcpKeepAlive);
  return QX_UF_OK;
}

// --- 38: no-cache-cascade category map ----------------------------------

int32_t setNoCacheCascadeMap(QX_UF_CONTEXT_OPTIONS* block, const void* data, uint32_t size) {
  // Category n is bit n & 7 of byte n >> 3. The host's map replaces the old one whole; bits from
  // an earlier call are not merged in.
  if (!qx_uf_optionSizeIs(size, QX_UF_CATEGORY_MAP_SIZE)) return QX_UF_ERR_OPTION_SIZE;
  uint8_t* map = block->au8NoCacheCascadeMap;
  std::memcpy(map, data, QX_UF_CATEGORY_MAP_SIZE);
  // Category 97 lies in byte 97 >> 3 = 12 at bit 97 & 7 = 1, so a map with category 0 set gets
  // map[12] |= 0x02. It works one way only: setting 97 alone leaves category 0 clear.
  if ((map[0] & 1) != 0) map[kCategoryAlsoMapped >> 3] |= uint8_t(1u << (kCategoryAlsoMapped & 7));
  // ORs all bytes together to learn whether any category is set. An all-zero map is therefore the
  // way to turn the flag off.
  uint8_t any = 0;
  for (uint32_t i = 0; i < QX_UF_CATEGORY_MAP_SIZE; ++i) any |= map[i];
  block->bNoCacheCascadeMap = any != 0 ? 1 : 0;
  QXUF_LOG(QXUF_LOG_DEBUG, "Turn %s lookup-NO_CACHE_CAS_CATEGORY_MAP flag",
           qx_uf_optionOnOff(block->bNoCacheCascadeMap != 0));
  return QX_UF_OK;
}

// Returns the map as stored, so a host that set category 0 also finds category 97 set, even if it
// did not ask for it.
int32_t getNoCacheCascadeMap(QX_UF_CONTEXT_OPTIONS* block, void* buffer, uint32_t* size) {
  if (*size != QX_UF_CATEGORY_MAP_SIZE) {
    QXUF_LOG(QXUF_LOG_ERROR, "Incorrect output size - %d! The size should be %d.", static_cast<int>(*size),
             static_cast<int>(QX_UF_CATEGORY_MAP_SIZE));
    return QX_UF_ERR_OPTION_SIZE;
  }
  std::memcpy(buffer, block->au8NoCacheCascadeMap, QX_UF_CATEGORY_MAP_SIZE);
  return QX_UF_OK;
}

// In a TLS row the same ID must appear three times: as the key and in both template arguments. The
// compiler accepts a mismatch, which would make that ID set or read another TLS option.
const QX_UF_OPTION_ENTRY kContainerEntries[] = {
    {QX_UF_OPTION_CLICK_URL_INFO, setClickUrlInfo, getClickUrlInfo},
    {QX_UF_OPTION_UNPACK_QUERY_URL, setUnpackQueryUrl, getUnpackQueryUrl},
    {QX_UF_CONTAINER_OPT_SSL_MIN_VERSION, setTLS<QX_UF_CONTAINER_OPT_SSL_MIN_VERSION>,
     getTLS<QX_UF_CONTAINER_OPT_SSL_MIN_VERSION>},
    {QX_UF_CONTAINER_OPT_SSL_VERIFY_PEER, setTLS<QX_UF_CONTAINER_OPT_SSL_VERIFY_PEER>,
     getTLS<QX_UF_CONTAINER_OPT_SSL_VERIFY_PEER>},
    {QX_UF_CONTAINER_OPT_SSL_VERIFY_HOST, setTLS<QX_UF_CONTAINER_OPT_SSL_VERIFY_HOST>,
     getTLS<QX_UF_CONTAINER_OPT_SSL_VERIFY_HOST>},
    {QX_UF_CONTAINER_OPT_SSL_CIPHER_SUITE, setTLS<QX_UF_CONTAINER_OPT_SSL_CIPHER_SUITE>,
     getTLS<QX_UF_CONTAINER_OPT_SSL_CIPHER_SUITE>},
    {QX_UF_CONTAINER_OPT_SSL_CERTIFICATE, setTLS<QX_UF_CONTAINER_OPT_SSL_CERTIFICATE>,
     getTLS<QX_UF_CONTAINER_OPT_SSL_CERTIFICATE>},
    {QX_UF_OPTION_JVQ_PGUID, setJvqPGuid, getJvqPGuid},
    {QX_UF_OPTION_BKG_PROC, setBackgroundProcess, getBackgroundProcess},
    {QX_UF_OPTION_TCP_KEEPALIVE, setTcpKeepAlive, getTcpKeepAlive},
    {QX_UF_OPTION_NO_CACHE_CAS_CATEGORY_MAP, setNoCacheCascadeMap, getNoCacheCascadeMap},
    {QX_UF_OPTION_NOTEWORTHY_CATEGORY, setNoteworthyCategory, getNoteworthyCategory},
    {QX_UF_CONTAINER_OPT_SSL_IS_FIPS_ENABLED, setTLS<QX_UF_CONTAINER_OPT_SSL_IS_FIPS_ENABLED>,
     getTLS<QX_UF_CONTAINER_OPT_SSL_IS_FIPS_ENABLED>},
    {QX_UF_CONTAINER_OPT_SSL_CIPHER_LIST, setTLS<QX_UF_CONTAINER_OPT_SSL_CIPHER_LIST>,
     getTLS<QX_UF_CONTAINER_OPT_SSL_CIPHER_LIST>},
    {QX_UF_CONTAINER_OPT_SSL_TLS13_CIPHER_LIST, setTLS<QX_UF_CONTAINER_OPT_SSL_TLS13_CIPHER_LIST>,
     getTLS<QX_UF_CONTAINER_OPT_SSL_TLS13_CIPHER_LIST>},
};

}  // namespace

// The count follows from the array, so a new row above is found by the dispatcher without a change
// here.
const QX_UF_OPTION_GROUP g_qxufOptionGroupContainer = {kContainerEntries,
                                                        sizeof kContainerEntries / sizeof kContainerEntries[0]};
