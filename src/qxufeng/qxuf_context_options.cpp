// Making and freeing an options block: the defaults in option order, then
// the machinery the block owns, each step unwound when a later one fails.
#include "qxufeng/qxuf_context_options.h"

#include <openssl/crypto.h>

#include <cstdlib>
#include <cstring>

#include "basalt_core/runtime/vkt_text.h"
#include "qxuf_format_keys.h"
#include "qxufeng/qxuf_engine_cache.h"
#include "qxufeng/qxuf_engine_options.h"
#include "qxufeng/qxuf_option.h"
#include "qxufhttp/qxuf_http_lib.h"
#include "qxuflog/qxuf_log.h"
#include "qxufres/qxuf_res_options.h"
#include "qxufutils/qxuf_status.h"
#include "qxufutils/qxuf_string.h"
#include "qxufutils/qxuf_wide_path.h"

// Builds an options block in zeroed memory and tears it down again. qx_uf_initContextOptions
// checks its arguments and the engine options, then runs buildBlock, whose helpers write their
// results straight into the block and stop at the first failure. The block reaches the caller
// after the last step has succeeded, so nothing else sees it half made. releaseBlock is the one
// way out, for a failed build as well as for qx_uf_uninitContextOptions, and it depends on unmade
// parts still being null.
const char QX_UF_DEFAULT_NO_CASCADE_LIST[] = ".exe, .sys, .dll, .scr, .ocx, .com, .zip, .apk, .ipa, .jar";
// Both lists are arrays, not pointers, so sizeof minus 1 at the build calls is the text's length
// without its terminator.
const char QX_UF_DEFAULT_EXCLUSION_LIST[] =
    "jpg,jpeg,gif,bmp,png,mpg,mpeg,mp3,wav,wave,avi,asf,asx,mov,mp4,mid,midi,ram,class,crl";

namespace {

const char kDefaultPort[] = "80";
const char kDefaultKvelpLabel[] = "T";  // the label of key ID 29

// defaultKvelp copies exactly DES_KEY_SIZE bytes; a shorter constant would be read past its end
// and a longer one cut.
static_assert(QXUF_FMTKEY_URL_KVELP_DEFAULT_KEY_LEN == DES_KEY_SIZE, "the default KVELP key is a DES key");
// defaultKvelp lays key and IV end to end at fixed offsets, so neither length may change without
// its copy code.
static_assert(QXUF_FMTKEY_URL_T_PROTOCOL_AES_KEY_LEN == 16 && QXUF_FMTKEY_URL_T_PROTOCOL_AES_IV_LEN == 16,
              "the T protocol's AES-128 key and IV");
// Strictly less, because the terminator needs a byte too; qxuf_strlcpy would otherwise cut the
// zone without an error.
static_assert(QXUF_FMTKEY_URL_DEFAULT_KPX_ZONE_LEN < QX_UF_KPX_ZONE_SIZE, "the default zone fits its field");

const char* onOff(uint8_t flag) { return flag ? "ON" : "OFF"; }

// A server record with nothing but the port.
void emptyServer(QX_UF_HOST_INFO* server) { qxuf_strlcpy(server->szPort, kDefaultPort, sizeof server->szPort); }

// Makes a cipher module of `type` from `length` bytes of key argument,
// cleansing the argument once the module holds it.
int32_t makeCipher(QX_UF_OPTION_STEP step, uint32_t type, uint8_t* argument, uint32_t length, VKT_Cipher** out) {
  // A nonzero value here counts as the step's own failure: the module is not created and the value
  // is logged like a cipher error.
  int32_t result = qx_uf_optionStepFault(step);
  if (result == 0) result = VKT_Cipher_create(nullptr, type, argument, length, out);
  // Runs before the result is tested, so the caller's stack array is wiped on failure as well. The
  // caller cannot use the argument again after this call.
  OPENSSL_cleanse(argument, length);
  if (result == 0) return QX_UF_OK;
  QXUF_LOG(QXUF_LOG_ERROR, "Create cihper module failed! ErrorCode: %d!", result);
  // The cipher library's own code goes to the log; callers see one internal error whatever the
  // cause.
  return QX_UF_ERR_INTERNAL;
}

// Option 16's default: the label "T", T requests, the T protocol's AES
// module and the KVELP module with the default key.
int32_t defaultKvelp(QX_UF_CONTEXT_OPTIONS* block) {
  qxuf_strlcpy(block->szKvelpLabel, kDefaultKvelpLabel, sizeof block->szKvelpLabel);
  block->bTProtocol = 1;
  // One argument carries both parts: bytes 0 to 15 hold the AES key and the IV follows from byte
  // 16.
  uint8_t aes[16 + VKT_CIPHER_IV_SIZE];
  std::memcpy(aes, QXUF_FMTKEY_URL_T_PROTOCOL_AES_KEY, 16);
  std::memcpy(aes + 16, QXUF_FMTKEY_URL_T_PROTOCOL_AES_IV, VKT_CIPHER_IV_SIZE);
  // The module goes directly into the block, so if the second cipher below fails, releaseBlock
  // still finds this one and destroys it.
  int32_t result = makeCipher(QX_UF_STEP_T_CIPHER, VKT_CIPHER_AES128_CBC, aes, sizeof aes, &block->pTCipher);
  if (result != QX_UF_OK) return result;
  uint8_t des[VKT_CIPHER_DES_KEY_ARGUMENT];
  std::memcpy(des, QXUF_FMTKEY_URL_KVELP_DEFAULT_KEY, DES_KEY_SIZE);
  // The whole array is handed over, not just the key, so the byte behind the key must be set as
  // well; it holds a space.
  des[DES_KEY_SIZE] = ' ';
  result = makeCipher(QX_UF_STEP_KVELP_CIPHER, VKT_CIPHER_DES_ECB, des, sizeof des, &block->pKvelpCipher);
  if (result != QX_UF_OK) return result;
  // Names the option but leaves the key's bytes out of the log.
  QXUF_LOG(QXUF_LOG_DEBUG, "Option ID(%d) Default KVELP key", 16);
  return QX_UF_OK;
}

// Option 15's default: the no-cascading file-extension list, with its lock.
int32_t defaultNoCascadeList(QX_UF_CONTEXT_OPTIONS* block) {
  // The list is stored in the block before it is filled, so a failed build below needs no cleanup
  // here.
  int32_t result = qx_uf_initMatchList(&block->pNoCascadeList, true);
  if (result != QX_UF_OK) {
    QXUF_LOG(QXUF_LOG_ERROR, "Initialize no-cascading file extension list failed! ErrorCode: %d!", result);
    return result;
  }
  result = qx_uf_buildSimpleMatchList(block->pNoCascadeList, QX_UF_DEFAULT_NO_CASCADE_LIST,
                                      sizeof QX_UF_DEFAULT_NO_CASCADE_LIST - 1, "NO_CAS_FILE_EXT_LIST");
  if (result != QX_UF_OK) {
    QXUF_LOG(QXUF_LOG_ERROR, "Building no-cascading file extension list failed! ErrorCode: %d!", result);
    return result;
  }
  QXUF_LOG(QXUF_LOG_DEBUG, "Option ID(%d) Default non-cascading file extension list '%s'", 15,
           QX_UF_DEFAULT_NO_CASCADE_LIST);
  return QX_UF_OK;
}

// Options 1 to 14, in ID order.
void defaultsUpTo14(QX_UF_CONTEXT_OPTIONS* block) {
  // An empty server still carries port "80"; its host and prefix stay empty texts from the zeroed
  // block.
  emptyServer(&block->ratingServer);
  QXUF_LOG(QXUF_LOG_DEBUG, "Option ID(%d) Default RS Empty", 1);
  block->proxy.u32Type = QX_UF_PROXY_NONE;
  emptyServer(&block->proxy.host);
  QXUF_LOG(QXUF_LOG_DEBUG, "Option ID(%d) Default Proxy Empty", 2);
  block->u32RatingType = QX_UF_DEFAULT_RATING_TYPE;
  QXUF_LOG(QXUF_LOG_DEBUG, "Option ID(%d) Default rating type 0x%08X", 3, block->u32RatingType);
  block->u32CacheSize = QX_UF_DEFAULT_CACHE_SIZE;
  QXUF_LOG(QXUF_LOG_DEBUG, "Option ID(%d) Default cache size %u bytes", 4, block->u32CacheSize);
  // ID 5 has a log line but no field is written for it, which keeps the log in step with the
  // option numbers.
  QXUF_LOG(QXUF_LOG_DEBUG, "Option ID(%d) Expired", 5);
  block->i32TransmitTimeout = QX_UF_DEFAULT_TIMEOUT;
  QXUF_LOG(QXUF_LOG_DEBUG, "Option ID(%d) Default transition timeout %d sec", 6, block->i32TransmitTimeout);
  emptyServer(&block->backupServer);
  QXUF_LOG(QXUF_LOG_DEBUG, "Option ID(%d) Default backup RS '%s:%s' and API prefix '%s'", 7,
           block->backupServer.szHost, block->backupServer.szPort, block->backupServer.szApiPrefix);
  block->i32ConnectTimeout = QX_UF_DEFAULT_TIMEOUT;
  QXUF_LOG(QXUF_LOG_DEBUG, "Option ID(%d) Default connection timeout %d sec", 8, block->i32ConnectTimeout);
  block->u32RatingProtocol = QX_UF_RATING_PROTOCOL_HTTP;
  QXUF_LOG(QXUF_LOG_DEBUG, "Option ID(%d) Default rating protocol 0x%08X", 9, block->u32RatingProtocol);
  // Copied into the block's own array, so the block does not depend on the constant and the zone
  // can differ per block.
  qxuf_strlcpy(block->szKpxZone, QXUF_FMTKEY_URL_DEFAULT_KPX_ZONE, sizeof block->szKpxZone);
  QXUF_LOG(QXUF_LOG_DEBUG, "Option ID(%d) Default KPX Zone '%s'", 10, block->szKpxZone);
  QXUF_LOG(QXUF_LOG_DEBUG, "Option ID(%d) Default DNS server Empty", 12);
  block->u32DnsTimeout = QX_UF_DEFAULT_DNS_TIMEOUT;
  QXUF_LOG(QXUF_LOG_DEBUG, "Option ID(%d) Default DNS timeout %d sec", 13, static_cast<int>(block->u32DnsTimeout));
  // The zeroed block holds this value already; the assignment just spells the default out.
  block->bSharedCache = 0;
  QXUF_LOG(QXUF_LOG_DEBUG, "Option ID(%d) Default Cache Shared flag %s", 14, onOff(block->bSharedCache));
}

// Options 17 to 39, in ID order.
void defaultsFrom17(QX_UF_CONTEXT_OPTIONS* block) {
  block->u32SocketFamily = QX_UF_DEFAULT_SOCKET_FAMILY;
  QXUF_LOG(QXUF_LOG_DEBUG, "Option ID(%d) Default socket family %d", 17, static_cast<int>(block->u32SocketFamily));
  // Where a line is logged with no assignment before it, the default is the block's zero: an empty
  // text here, OFF for the flags below.
  QXUF_LOG(QXUF_LOG_DEBUG, "Option ID(%d) Default extra header '%s'", 18, block->szExtraHeader);
  QXUF_LOG(QXUF_LOG_DEBUG, "Option ID(%d) Default local database online switch flag %s", 19,
           onOff(block->bOnlineSwitch));
  QXUF_LOG(QXUF_LOG_DEBUG, "Option ID(%d) Default DNS resolver flag %d", 20, block->u8ResolverFlag);
  QXUF_LOG(QXUF_LOG_DEBUG, "Option ID(%d) Default keep-alive flag %s", 21, onOff(block->bKeepAlive));
  // The flag is on before its list exists. That is harmless during the build, since makeExclusion
  // adds the list before the block is handed out.
  block->bExtensionExclusion = 1;
  QXUF_LOG(QXUF_LOG_DEBUG, "Option ID(%d) Default file extension exclusion list flag %s", 22,
           onOff(block->bExtensionExclusion));
  block->u32LocalCloudTTL = QX_UF_DEFAULT_LOCAL_CLOUD_TTL;
  QXUF_LOG(QXUF_LOG_DEBUG, "Option ID(%d) Default response cache TTL for local cloud %d sec", 23,
           static_cast<int>(block->u32LocalCloudTTL));
  block->bRetry = 1;
  QXUF_LOG(QXUF_LOG_DEBUG, "Option ID(%d) Default retry Flag %s", 24, onOff(block->bRetry));
  QXUF_LOG(QXUF_LOG_DEBUG, "Option ID(%d) Default JVQ Guid '%s'", 25, block->szJvqGuid);
  block->u32UrlNormalization = QX_UF_DEFAULT_URL_NORMALIZATION;
  QXUF_LOG(QXUF_LOG_DEBUG, "Option ID(%d) Default Normalization Flag %d", 26,
           static_cast<int>(block->u32UrlNormalization));
  QXUF_LOG(QXUF_LOG_DEBUG, "Option ID(%d) Default lookup-cache-first Flag %s", 27, onOff(block->bLookupCacheFirst));
  // The port is the one nonzero member, so the record is still logged as empty.
  block->clickUrlInfo.u16Port = QX_UF_DEFAULT_CLICK_PORT;
  QXUF_LOG(QXUF_LOG_DEBUG, "Option ID(%d) Default CLICK_URL_INFO Empty", 28);
  QXUF_LOG(QXUF_LOG_DEBUG, "Option ID(%d) Default unpack query URL Flag %s", 29, onOff(block->bUnpackQueryUrl));
  QXUF_LOG(QXUF_LOG_DEBUG, "Option ID(%d) Default JVQ PGuid '%s'", 35, block->szJvqPGuid);
  QXUF_LOG(QXUF_LOG_DEBUG, "Option ID(%d) Default Background Process Flag %s", 36,
           onOff(block->bBackgroundProcess));
  const QX_UF_TCP_KEEPALIVE& keepAlive = block->tcpKeepAlive;
  QXUF_LOG(QXUF_LOG_DEBUG,
           "Option ID(%d) Default TCP keep-alive Enabled = %d, KeepIdle = %d, KeepIntvl = %d, KeepCnt = %d", 37,
           keepAlive.u8Enabled, keepAlive.i32KeepIdle, keepAlive.i32KeepIntvl, keepAlive.i32KeepCnt);
  // OFF is fixed text here, not read from a field, so a changed default would need this line
  // edited too.
  QXUF_LOG(QXUF_LOG_DEBUG, "Option ID(%d) Default lookup-NO_CACHE_CAS_CATEGORY_MAP Flag OFF", 38);
  QXUF_LOG(QXUF_LOG_DEBUG, "Option ID(%d) Default %s noteworthy category", 39,
           block->bNoteworthyCategory ? "enable" : "disable");
}

// Step 4: every default in option order. The block is zero-filled, so only
// values other than zero are written.
int32_t fillDefaults(QX_UF_CONTEXT_OPTIONS* block) {
  // The two helpers that can fail sit between the plain ones to keep the log in ID order. If one
  // fails, the later options stay zero, which does no harm because the block is then released.
  defaultsUpTo14(block);
  int32_t result = defaultNoCascadeList(block);
  if (result == QX_UF_OK) result = defaultKvelp(block);
  if (result == QX_UF_OK) defaultsFrom17(block);
  return result;
}

// Leaves the numbers at zero and the text at "0.000.00000", so the version reads as a well-formed
// one before a pattern database is loaded.
void zeroPatternVersion(QX_UF_PTN_VERINFO* version) {
  std::memset(version, 0, sizeof *version);
  qxuf_snprintf(version->szVersion, sizeof version->szVersion, "%d.%03d.%05d", 0, 0, 0);
}

// Step 6: the own resolver with its time-out, unless the engine runs
// without the network.
int32_t makeResolver(QX_UF_CONTEXT_OPTIONS* block) {
  // pResolver stays null in this case, which is why releaseBlock tests it before freeing; code
  // using the block has to expect that null too.
  if (g_qxufEngineOptions.u32InitType == QX_UF_INIT_NONETWORK) return QX_UF_OK;
  // Two conventions meet in result: 0 from qx_uf_optionStepFault means go on, while the resolver
  // call reports success as 1. Hence the test against 0 first and against QX_UF_OK afterwards.
  int32_t result = qx_uf_optionStepFault(QX_UF_STEP_RESOLVER);
  if (result == 0) result = qx_uf_initReslover(&block->pResolver);
  if (result != QX_UF_OK) {
    QXUF_LOG(QXUF_LOG_ERROR, "Fail to initialize resolver! ErrorCode=%d", result);
    return result;
  }
  // The option is passed by address and size, so the constant needs a signed 32-bit variable of
  // its own.
  const int32_t timeout = static_cast<int32_t>(QX_UF_DEFAULT_DNS_TIMEOUT);
  result = qx_uf_optionStepFault(QX_UF_STEP_RESOLVER_TIMEOUT);
  if (result == 0) result = qx_uf_setResOption(block->pResolver, QX_UF_RES_OPTION_NS_TIMEOUT, &timeout, sizeof timeout);
  if (result != QX_UF_OK) {
    // The resolver already belongs to the block at this point, so returning is enough;
    // releaseBlock frees it.
    QXUF_LOG(QXUF_LOG_ERROR, "Set resolver option for DNS timeout %d failed! ErrorCode: %d!", timeout, result);
    return result;
  }
  return QX_UF_OK;
}

// Step 7: the working folder through option 101, with its size in bytes
// and the terminator.
int32_t setFolder(QX_UF_CONTEXT_OPTIONS* block, const QX_WCHAR* folder) {
  // Counted in 64 bits, so adding the terminator and comparing with the limit below cannot wrap.
  // With 2-byte units, "/tmp" gives 4 + 1 = 5 units and 10 bytes.
  const uint64_t units = VKT_wideLength(folder) + 1;
  // A size beyond 32 bits is capped instead of wrapping round to a small number that would pass
  // for a short folder.
  const uint32_t size = units > UINT32_MAX / sizeof(QX_WCHAR) ? UINT32_MAX : uint32_t(units * sizeof(QX_WCHAR));
  // The mask keeps the size even. It matters for the capped value, where 4294967295 becomes
  // 4294967294; a size computed from whole 2-byte units is even already.
  const int32_t result = qx_uf_setOption(block, QX_UF_OPTION_WORKING_FOLDER, folder, size & ~uint32_t(1));
  if (result != QX_UF_OK) {
    QXUF_LOG(QXUF_LOG_ERROR, "The Working Folder is invalid! ErrorCode=%d", result);
    // The setter's own code is logged and replaced, so callers can tell a bad folder from failures
    // in other steps.
    return QX_UF_ERR_WORKING_FOLDER;
  }
  // Shows the folder as the block now stores it, not the argument.
  QXUF_LOG(QXUF_LOG_INFO, "Working folder for context(%p) is '%s'", static_cast<void*>(block),
           QxufLogPath(block->wszWorkingFolder).text);
  return QX_UF_OK;
}

// Makes a lock into *lock, logging `failure` when it cannot be made.
int32_t makeLock(QX_UF_RWLOCK** lock, const char* failure) {
  *lock = qx_uf_createRWLock(false);
  // The field has been written by now, so after a failure it holds null and freeLock skips it.
  if (*lock != nullptr) return QX_UF_OK;
  // Passing the message through "%s" keeps a percent sign in it from being read as a format.
  QXUF_LOG(QXUF_LOG_ERROR, "%s", failure);
  return QX_UF_ERR_LOCK_CREATE;
}

// Step 10: the file-extension exclusion list (guarded by the block's lock,
// not its own), its lock and the container option lock.
int32_t makeExclusion(QX_UF_CONTEXT_OPTIONS* block) {
  // False leaves the list without a lock, so code that reads or changes it later must hold
  // exclusionLock.
  int32_t result = qx_uf_initMatchList(&block->pExclusionList, false);
  if (result != QX_UF_OK) {
    QXUF_LOG(QXUF_LOG_ERROR, "Initialize file extension exclusion list failed! ErrorCode: %d!", result);
    return result;
  }
  // Filling the list before its lock exists is fine here, because no other thread can reach the
  // block yet.
  result = qx_uf_buildSimpleMatchList(block->pExclusionList, QX_UF_DEFAULT_EXCLUSION_LIST,
                                      sizeof QX_UF_DEFAULT_EXCLUSION_LIST - 1, "FILE_EXCLUSION_EXT_LIST");
  if (result != QX_UF_OK) {
    QXUF_LOG(QXUF_LOG_ERROR, "Building exclusive file extension list failed! ErrorCode: %d!", result);
    return result;
  }
  result = makeLock(&block->exclusionLock, "Fail to allocate lock for file extension exclusion");
  if (result != QX_UF_OK) return result;
  // A failure here leaves the list and the first lock in the block for releaseBlock to free.
  return makeLock(&block->containerOptionLock, "Fail to allocate lock for setting change on container option");
}

// Steps 11 and 12: the smart proxy and the dual-stack failover status.
int32_t makeConnectionState(QX_UF_CONTEXT_OPTIONS* block) {
  // Follows the same pattern as makeResolver: 0 lets the step run, and QX_UF_OK marks its success.
  int32_t result = qx_uf_optionStepFault(QX_UF_STEP_SMART_PROXY);
  if (result == 0) result = qx_uf_initSmartProxy(&block->pSmartProxy);
  if (result != QX_UF_OK) {
    QXUF_LOG(QXUF_LOG_ERROR, "Initialize smart proxy handle failed! ErrorCode: %d!", result);
    return result;
  }
  result = qx_uf_optionStepFault(QX_UF_STEP_FAILOVER_STATUS);
  // The retry wait is fetched at this moment, so it is the value in force when the block is made.
  if (result == 0) result = qx_uf_initHttpDualStackFailoverStatus(&block->pFailoverStatus, qx_uf_getFailoverRetryWait());
  if (result != QX_UF_OK) {
    QXUF_LOG(QXUF_LOG_ERROR, "Initialize dual-stack failover control status handle failed! ErrorCode: %d!", result);
    return result;
  }
  return QX_UF_OK;
}

// Steps 4 to 12 on a zero-filled block.
int32_t buildBlock(QX_UF_CONTEXT_OPTIONS* block, const QX_WCHAR* folder, const char* identifier1,
                   const char* identifier2) {
  // From here on a failure simply returns. Freeing is left to qx_uf_initContextOptions, so a new
  // step must store what it makes in the block, and releaseBlock must free it.
  int32_t result = fillDefaults(block);
  if (result != QX_UF_OK) return result;
  zeroPatternVersion(&block->localPatternVersion);
  result = makeResolver(block);
  if (result != QX_UF_OK) return result;
  // Goes through the ordinary option setter, so the folder meets the same checks as one set later.
  result = setFolder(block, folder);
  if (result != QX_UF_OK) return result;
  // An identifier longer than its field is cut silently. The null check in
  // qx_uf_initContextOptions is what makes these copies possible.
  qxuf_strlcpy(block->szIdentifier1, identifier1, sizeof block->szIdentifier1);
  qxuf_strlcpy(block->szIdentifier2, identifier2, sizeof block->szIdentifier2);
  block->i64HeartBeatPeriod = QX_UF_DEFAULT_HEART_BEAT_PERIOD;
  result = makeLock(&block->heartBeatLock, "Fail to allocate lock for heart beat");
  if (result != QX_UF_OK) return result;
  result = makeExclusion(block);
  if (result != QX_UF_OK) return result;
  return makeConnectionState(block);
}

void freeLock(QX_UF_RWLOCK** lock) {
  // Tested because a build that stopped early leaves locks unmade.
  if (*lock != nullptr) qx_uf_freeRWLock(*lock);
  *lock = nullptr;
}

void freeCipher(VKT_Cipher** cipher) {
  if (*cipher != nullptr) VKT_Cipher_destroy(cipher);
}

// Frees what the block owns, in the reverse of its making, then the block,
// whose credentials and keys are cleansed first.
void releaseBlock(QX_UF_CONTEXT_OPTIONS* block) {
  // buildBlock does not make this container, so it is null unless later work set it. After an
  // early failure the calls without a test, here and below, receive null fields and have to accept
  // them.
  qx_uf_uninitTLSContainer(&block->pTLSContainer);
  qx_uf_uninitHttpDualStackFailoverStatus(&block->pFailoverStatus);
  qx_uf_uninitSmartProxy(&block->pSmartProxy);
  freeLock(&block->containerOptionLock);
  freeLock(&block->exclusionLock);
  qx_uf_uninitMatchList(&block->pExclusionList);
  freeLock(&block->heartBeatLock);
  // The queue and the cache are not made by buildBlock either; both are null in a block whose
  // build failed.
  if (block->pForwardQueue != nullptr) {
    const int32_t result = qx_uf_deleteQueue(&block->pForwardQueue);
    // Logged without returning, since the rest of the block must still be freed.
    if (result != QX_UF_OK) QXUF_LOG(QXUF_LOG_ERROR, "BKG_PROC queue uninitialize failed! QueueRet=%d", result);
  }
  if (block->pForwardCache != nullptr) {
    const int32_t result = qx_uf_uninitCache(&block->pForwardCache);
    if (result != QX_UF_OK) QXUF_LOG(QXUF_LOG_ERROR, "BKG_PROC cache uninitialize failed! ErrorCode=%d", result);
  }
  if (block->pResolver != nullptr) qx_uf_uninitReslover(&block->pResolver);
  qx_uf_uninitMatchList(&block->pNoCascadeList);
  freeCipher(&block->pKvelpCipher);
  freeCipher(&block->pTCipher);
  // Must come after the frees above: it wipes the owned pointers along with the secrets, and
  // anything not freed by then would leak.
  OPENSSL_cleanse(block, sizeof *block);
  std::free(block);
}

}  // namespace

int32_t qx_uf_initContextOptions(QX_UF_CONTEXT_OPTIONS** out, const QX_WCHAR* workingFolder,
                                 const char* identifier1, const char* identifier2) {
  if (out == nullptr) {
    QXUF_LOG(QXUF_LOG_ERROR, "phOpt is NULL, please check.");
    return QX_UF_ERR_PARAM;
  }
  *out = nullptr;
  // *out is already null here, so a caller that ignores the status does not go on with a stale
  // pointer.
  if (workingFolder == nullptr || identifier1 == nullptr || identifier2 == nullptr) {
    QXUF_LOG(QXUF_LOG_ERROR, "NULL data is not acceptable!");
    return QX_UF_ERR_PARAM;
  }
  // makeResolver reads the init type from the engine options, so they have to be set up before a
  // block is built.
  if (!g_qxufEngineOptions.bInitialized) {
    QXUF_LOG(QXUF_LOG_ERROR,
             "qx_uf_initEngineOptions should be called at least once before calling qx_uf_initContextOptions.");
    return QX_UF_ERR_ENGINE_NOT_STARTED;
  }
  // The zero fill is essential: unwritten defaults rely on it, and so does releaseBlock when it
  // looks for parts that were never made.
  auto* block = static_cast<QX_UF_CONTEXT_OPTIONS*>(std::calloc(1, sizeof(QX_UF_CONTEXT_OPTIONS)));
  if (block == nullptr) {
    QXUF_LOG(QXUF_LOG_ERROR, "Fail to allocate memory %d bytes for context option",
             static_cast<int>(sizeof(QX_UF_CONTEXT_OPTIONS)));
    return QX_UF_ERR_NO_MEMORY;
  }
  const int32_t result = buildBlock(block, workingFolder, identifier1, identifier2);
  if (result != QX_UF_OK) {
    // Handles a block stopped at whichever step, because unmade parts are null.
    releaseBlock(block);
    return result;
  }
  *out = block;
  // The caller now owns the block and gives it back through qx_uf_uninitContextOptions.
  return QX_UF_OK;
}

int32_t qx_uf_uninitContextOptions(QX_UF_CONTEXT_OPTIONS** block) {
  // A null is a success, so cleanup code may call this for a block that was never made, or twice
  // on the same variable, which is nulled below.
  if (block == nullptr || *block == nullptr) return QX_UF_OK;
  // No lock is taken, so other users of the block must have finished before this call.
  releaseBlock(*block);
  *block = nullptr;
  return QX_UF_OK;
}
