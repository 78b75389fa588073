// Options of the resolver, lists, keys, extra header and flags (IDs 12 to
// 27): the resolver's name server, time-out and switches go to the block's
// own resolver, the socket family resets the dual-stack failover status, the
// KVELP key replaces the block's DES module, and the extra header is kept in
// its plain and enciphered forms.
#include <openssl/crypto.h>

#include <cstring>

#include "qxufeng/qxuf_engine_options.h"
#include "qxufeng/qxuf_option.h"
#include "qxufeng/qxuf_option_guid.h"
#include "qxufeng/qxuf_option_internal.h"
#include "qxufhttp/qxuf_http_lib.h"
#include "qxuflog/qxuf_log.h"
#include "qxufres/qxuf_res_options.h"
#include "qxufurl/qxuf_ip.h"
#include "qxufutils/qxuf_extra_header.h"
#include "qxufutils/qxuf_status.h"
#include "qxufutils/qxuf_string.h"

namespace {

// Both range checks use this bound. It lies far below the int32_t maximum, so the casts of an
// accepted value to a signed integer keep it unchanged.
constexpr uint32_t kLongestTimeout = 31536000;  // a year, in seconds
// One-digit labels cover 36 IDs and two-digit labels 36 * 36 = 1296 more, so the IDs run from 0 to
// 1331.
constexpr uint16_t kLastKvelpKeyId = 1331;      // "ZZ"
// A list no longer than this keeps its size positive when it is cast to int for the log, and its
// length fits in a uint32_t.
constexpr uint32_t kLongestListSize = 0x7FFFFFFF;
// Bits 0 and 1 are the ones in use, so 3 (both set) is the highest value.
constexpr uint8_t kLastResolverFlag = 3;
constexpr uint32_t kLastSocketFamily = 4;
// Exclusive bound: 0 to 7 are accepted.
constexpr uint32_t kUrlNormalizationLimit = 8;
const char kReservedKeyPrefix[] = "_QXUF_";
const char kNoCascadeListName[] = "NO_CAS_FILE_EXT_LIST";

// setDnsServer checks the text's length against the first constant but sizes the canonical form's
// buffer by the second, so the two must stay equal.
static_assert(QX_UF_DNS_SERVER_TEXT_SIZE == QX_UF_RES_NAME_SERVER_SIZE, "the block's server text is the resolver's");

// Copies through memcpy because the option data comes as an untyped pointer that need not be
// aligned for a uint32_t. The caller must have checked that 4 bytes are there.
uint32_t readU32(const void* data) {
  uint32_t value;
  std::memcpy(&value, data, sizeof value);
  return value;
}

// Length of the text at `data` when a terminator lies within `size` bytes,
// else -1.
int64_t terminatedLength(const void* data, uint32_t size) {
  // The search stops at `size`, so text without a terminator is never read past its end. For the 6
  // bytes "ab", 0, "cd", 0 the result is 2: the first terminator counts and the rest is ignored. A
  // size of 0 gives -1.
  const void* end = std::memchr(data, '\0', size);
  if (end == nullptr) return -1;
  return static_cast<const char*>(end) - static_cast<const char*>(data);
}

// Reads a u32 into a 4-byte buffer; another size is logged, written back
// and refused.
int32_t getU32(uint32_t value, void* buffer, uint32_t* size) {
  // The match must be exact, so a larger buffer is refused too. On success *size already holds 4
  // and needs no update.
  if (*size != sizeof value) {
    QXUF_LOG(QXUF_LOG_ERROR, "Incorrect buffer size - %d! The size should be %d.", static_cast<int>(*size), 4);
    *size = sizeof value;
    return QX_UF_ERR_OPTION_SIZE;
  }
  std::memcpy(buffer, &value, sizeof value);
  return QX_UF_OK;
}

// True when the engine was started through QX_UF_initEngEx; else logged.
bool extendedStart() {
  // Setting options 14 and 15 and reading option 15 depend on this flag; reading option 14 does
  // not ask for it.
  if (g_qxufEngineOptions.bExtendedStart) return true;
  QXUF_LOG(QXUF_LOG_ERROR, "Error! This option ONLY support with extended API!");
  return false;
}

// Option 12: the resolver's name server, an IPv4 or IPv6 address text.
int32_t setDnsServer(QX_UF_CONTEXT_OPTIONS* block, const void* data, uint32_t size) {
  if (size == 0) {
    QXUF_LOG(QXUF_LOG_ERROR, "Incorrect data size (%d) of DNS server IP (%d)!", 0,
             static_cast<int>(QX_UF_DNS_SERVER_TEXT_SIZE));
    return QX_UF_ERR_OPTION_SIZE;
  }
  // From here on the length leaves out the terminator, and bytes after the first terminator play
  // no part.
  const int64_t length = terminatedLength(data, size);
  if (length < 0) {
    QXUF_LOG(QXUF_LOG_ERROR,
             "The DNS server address length (%d) is wrong! There should be at least one null terminator in it.",
             static_cast<int>(size));
    return QX_UF_ERR_OPTION_SIZE;
  }
  // The limit applies to the text, not to `size`: a short address in a large buffer is accepted.
  // The longest accepted text is one byte shorter than the constant, which leaves room for the
  // terminator in szDnsServer.
  if (length >= QX_UF_DNS_SERVER_TEXT_SIZE) {
    QXUF_LOG(QXUF_LOG_ERROR, "Incorrect data size (%d) of DNS server IP  max (%d)!", static_cast<int>(length + 1),
             static_cast<int>(QX_UF_DNS_SERVER_TEXT_SIZE));
    return QX_UF_ERR_OPTION_SIZE;
  }
  const char* text = static_cast<const char*>(data);
  char canonical[QX_UF_RES_NAME_SERVER_SIZE] = {};
  // A result of 0 means that the text is no valid address. This check comes before the resolver is
  // touched, so a bad address changes nothing.
  if (qxuf_canonicalizeIPAddr(text, static_cast<uint64_t>(length), canonical, sizeof canonical) == 0) {
    QXUF_LOG(QXUF_LOG_ERROR, "The input DNS Server (%d) '%.*s' is invalid!", static_cast<int>(length),
             static_cast<int>(length), text);
    return QX_UF_ERR_DNS_SERVER;
  }
  // Starts as a failure, so that a block without a resolver takes the same error path as a
  // resolver that refuses the server.
  int32_t result = QX_UF_ERR_PARAM;
  if (block->pResolver != nullptr) {
    result = qx_uf_setResOption(block->pResolver, QX_UF_RES_OPTION_NAME_SERVER, canonical, sizeof canonical);
  }
  // The resolver's own code goes to the log only; the caller gets QX_UF_ERR_DNS_SERVER for a bad
  // address and for a refusal alike.
  if (result != QX_UF_OK) {
    QXUF_LOG(QXUF_LOG_ERROR, "Set DNS Server '%s' failed! ErrorCode: %d", canonical, result);
    return QX_UF_ERR_DNS_SERVER;
  }
  // Stored only after the resolver has accepted the server, so a failed call leaves the earlier
  // text readable. The block keeps the caller's spelling while the resolver gets the canonical
  // one. The extra byte copies the terminator.
  std::memcpy(block->szDnsServer, text, static_cast<size_t>(length) + 1);
  QXUF_LOG(QXUF_LOG_DEBUG, "DNS server has been changed to '%s'", block->szDnsServer);
  return QX_UF_OK;
}

int32_t getDnsServer(QX_UF_CONTEXT_OPTIONS* block, void* buffer, uint32_t* size) {
  const uint32_t needed = static_cast<uint32_t>(strnlen(block->szDnsServer, QX_UF_DNS_SERVER_TEXT_SIZE - 1)) + 1;
  if (*size < needed) {
    QXUF_LOG(QXUF_LOG_ERROR,
             "The Default DNS buffer is too small (%d)!The acceptable length (including null terminator) is %d",
             static_cast<int>(*size), static_cast<int>(needed));
    return QX_UF_ERR_OPTION_SIZE;
  }
  // The terminator is written separately, so the output ends properly even if the field holds none
  // within the bound.
  std::memcpy(buffer, block->szDnsServer, needed - 1);
  static_cast<char*>(buffer)[needed - 1] = '\0';
  *size = needed;
  return QX_UF_OK;
}

// Option 13: the resolver's time-out in seconds.
int32_t setDnsTimeout(QX_UF_CONTEXT_OPTIONS* block, const void* data, uint32_t size) {
  if (!qx_uf_optionSizeIs(size, sizeof(uint32_t))) return QX_UF_ERR_OPTION_SIZE;
  const uint32_t seconds = readU32(data);
  // The value is unsigned, so a negative number from the caller shows up as a very large one and
  // fails the upper bound.
  if (seconds < 1 || seconds > kLongestTimeout) {
    QXUF_LOG(QXUF_LOG_ERROR, "Timeout value must between %d and %d!", 1, static_cast<int>(kLongestTimeout));
    return QX_UF_ERR_PARAM;
  }
  // As in setDnsServer, a block without a resolver counts as a failure.
  int32_t result = QX_UF_ERR_PARAM;
  if (block->pResolver != nullptr) {
    const int32_t timeout = static_cast<int32_t>(seconds);
    result = qx_uf_setResOption(block->pResolver, QX_UF_RES_OPTION_NS_TIMEOUT, &timeout, sizeof timeout);
  }
  if (result != QX_UF_OK) {
    QXUF_LOG(QXUF_LOG_ERROR, "Set resolver option for DNS timeout %d failed! ErrorCode: %d!", static_cast<int>(seconds),
             result);
    // Unlike setDnsServer, this passes the resolver's own code on to the caller.
    return result;
  }
  // Updated last, so that the reader reports a time-out the resolver has accepted, never one it
  // refused.
  block->u32DnsTimeout = seconds;
  QXUF_LOG(QXUF_LOG_DEBUG, "DNS timeout reset to %i", static_cast<int>(seconds));
  return QX_UF_OK;
}

int32_t getDnsTimeout(QX_UF_CONTEXT_OPTIONS* block, void* buffer, uint32_t* size) {
  return getU32(block->u32DnsTimeout, buffer, size);
}

// Option 14: the shared-cache flag, which only 0 may take, and only before
// the engine cache exists.
int32_t setSharedCache(QX_UF_CONTEXT_OPTIONS* block, const void* data, uint32_t size) {
  if (!qx_uf_optionSizeIs(size, 1)) return QX_UF_ERR_OPTION_SIZE;
  // The value is checked before the way the engine was started, so a non-zero flag gives
  // QX_UF_ERR_PARAM under either start.
  if (*static_cast<const uint8_t*>(data) != 0) {
    QXUF_LOG(QXUF_LOG_ERROR, "Shared Cache cannot be used on Win32/Mac platforms!");
    return QX_UF_ERR_PARAM;
  }
  if (!extendedStart()) return QX_UF_ERR_START_FAMILY;
  // The flag has to be settled before the cache is made; once pCache is set, even writing 0 again
  // is refused.
  if (block->pCache != nullptr) {
    QXUF_LOG(QXUF_LOG_ERROR, "Error! Share flag can only be set before cache is created!");
    return QX_UF_ERR_PARAM;
  }
  block->bSharedCache = 0;
  QXUF_LOG(QXUF_LOG_DEBUG, "Shared Cache reset to %s", "OFF");
  return QX_UF_OK;
}

int32_t getSharedCache(QX_UF_CONTEXT_OPTIONS* block, void* buffer, uint32_t* size) {
  if (*size != 1) {
    QXUF_LOG(QXUF_LOG_ERROR, "Incorrect buffer size - %d! The size should be %d.", static_cast<int>(*size), 1);
    *size = 1;
    return QX_UF_ERR_OPTION_SIZE;
  }
  *static_cast<uint8_t*>(buffer) = block->bSharedCache;
  return QX_UF_OK;
}

// Option 15: the no-cascading file-extension list, rebuilt from a text.
int32_t setNoCascadeList(QX_UF_CONTEXT_OPTIONS* block, const void* data, uint32_t size) {
  // Checked before the data is looked at, so without an extended start the caller gets this code
  // even for a malformed list.
  if (!extendedStart()) return QX_UF_ERR_START_FAMILY;
  if (size == 0 || size > kLongestListSize) {
    QXUF_LOG(QXUF_LOG_ERROR, "Incorrect data size of No-cascading file extension list!");
    return QX_UF_ERR_OPTION_SIZE;
  }
  const int64_t length = terminatedLength(data, size);
  if (length < 0) {
    QXUF_LOG(QXUF_LOG_ERROR,
             "The size of no-cascading file extension list is wrong (%d)! There should be at least one null "
             "terminator in it.",
             static_cast<int>(size));
    return QX_UF_ERR_OPTION_SIZE;
  }
  const char* text = static_cast<const char*>(data);
  // The builder gets the length without the terminator and works on the block's existing list
  // object. Its error code goes back to the caller unchanged.
  const int32_t result =
      qx_uf_buildSimpleMatchList(block->pNoCascadeList, text, static_cast<uint32_t>(length), kNoCascadeListName);
  if (result != QX_UF_OK) {
    QXUF_LOG(QXUF_LOG_ERROR, "Building no-cascading file extension list failed! ErrorCode: %d!", result);
    return result;
  }
  // Printing with %s is possible because terminatedLength has found a terminator inside the
  // caller's bytes.
  QXUF_LOG(QXUF_LOG_DEBUG, "No-cascading file extension list has been changed to '%s'", text);
  return QX_UF_OK;
}

int32_t getNoCascadeList(QX_UF_CONTEXT_OPTIONS* block, void* buffer, uint32_t* size) {
  if (!extendedStart()) return QX_UF_ERR_START_FAMILY;
  // Kept because the call below gets `size` itself and may overwrite it with the needed length;
  // the log line reports both numbers.
  const uint32_t given = *size;
  const int32_t result = qx_uf_getSimpleMatchList(block->pNoCascadeList, static_cast<char*>(buffer), size);
  // Only the too-small code is translated, into the size error that the other options use. Success
  // and other failures pass through as they are.
  if (result != QX_UF_ERR_TOO_SMALL) return result;
  QXUF_LOG(QXUF_LOG_ERROR,
           "The buffer of no-cascading file extension list is too small (%d)!The acceptable length (including null "
           "terminator) is %d",
           static_cast<int>(given), static_cast<int>(*size));
  return QX_UF_ERR_OPTION_SIZE;
}

// Makes a DES-ECB module (pad ' ') from the 8 key bytes, cleansing the copy
// of the key once the module holds it.
int32_t makeKvelpCipher(const uint8_t key[DES_KEY_SIZE], VKT_Cipher** cipher) {
  // Layout of the argument: the key bytes first, then one byte with the pad character.
  uint8_t argument[VKT_CIPHER_DES_KEY_ARGUMENT];
  std::memcpy(argument, key, DES_KEY_SIZE);
  argument[DES_KEY_SIZE] = ' ';
  // A non-zero fault for this step skips the creation and becomes the result, so callers handle it
  // like a failed creation.
  int32_t result = qx_uf_optionStepFault(QX_UF_STEP_KVELP_CIPHER);
  if (result == 0) result = VKT_Cipher_create(nullptr, VKT_CIPHER_DES_ECB, argument, sizeof argument, cipher);
  // Reached on success and on failure alike. OPENSSL_cleanse is used because a plain memset of a
  // buffer about to go out of scope may be optimised away.
  OPENSSL_cleanse(argument, sizeof argument);
  return result;
}

// The extra header's line is sent beside the key's label, so a new key
// enciphers it anew from its plain pairs; a line left under the old key
// could not be read by the service. A failure empties the line (logged).
void reencipherExtraHeader(QX_UF_CONTEXT_OPTIONS* block) {
  // Without plain pairs there is nothing to encipher, and the line is left alone.
  if (block->szExtraHeader[0] == '\0') return;
  const int32_t result = qx_uf_concatExtraHdrs(block->szExtraHeader, block->szExtraHeaderLine, "", 0,
                                               block->pKvelpCipher, g_qxufEngineOptions.pBase64);
  if (result == QX_UF_OK) return;
  QXUF_LOG(QXUF_LOG_ERROR, "Fail to encrypt and encode extra header, eErrCode=%d.", result);
  // The plain pairs stay in szExtraHeader, so the next key change tries again. Until the line is
  // rebuilt, reading option 18 hands out an empty text.
  block->szExtraHeaderLine[0] = '\0';
}

// Option 16: the KVELP key; its label and a new module replace the old ones
// together, so a refused key leaves both as they were.
int32_t setKvelpKey(QX_UF_CONTEXT_OPTIONS* block, const void* data, uint32_t size) {
  if (!qx_uf_optionSizeIs(size, sizeof(QX_UF_KVELP_KEY))) return QX_UF_ERR_OPTION_SIZE;
  // This local copy holds key material, so every return after the memcpy must be preceded by a
  // cleanse.
  QX_UF_KVELP_KEY key;
  std::memcpy(&key, data, sizeof key);
  char label[QX_UF_KVELP_LABEL_SIZE];
  // The label goes to a local buffer first; the block's own label must not change until the new
  // module exists.
  int32_t result = _convertAuthKey(key.u16KeyID, label);
  if (result != QX_UF_OK) {
    QXUF_LOG(QXUF_LOG_ERROR, "KeyID is not accepted! ErrorCode: %d!", result);
    OPENSSL_cleanse(&key, sizeof key);
    return QX_UF_ERR_PARAM;
  }
  VKT_Cipher* cipher = nullptr;
  result = makeKvelpCipher(key.au8Key, &cipher);
  // Cleansed before the result is examined, which covers both the failure return and the success
  // path.
  OPENSSL_cleanse(&key, sizeof key);
  if (result != 0) {
    QXUF_LOG(QXUF_LOG_ERROR, "Create cihper module failed! ErrorCode: %d!", result);
    return QX_UF_ERR_PARAM;
  }
  // Everything that can refuse the key is done by now. No return lies between here and the copy of
  // the label, so module and label always change together.
  VKT_Cipher_destroy(&block->pKvelpCipher);  // cleanses the old key schedule
  block->pKvelpCipher = cipher;
  std::memcpy(block->szKvelpLabel, label, sizeof label);
  QXUF_LOG(QXUF_LOG_DEBUG, "Authorized Key(%s) has been reset successfully.", block->szKvelpLabel);
  // Must follow the swap, because it enciphers with the block's current module. Its failure is not
  // reported to the caller: the key change stands and the call still returns QX_UF_OK.
  reencipherExtraHeader(block);
  return QX_UF_OK;
}

// Option 17: the socket family; a change lets the favoured family be tried
// again at once.
int32_t setSocketFamily(QX_UF_CONTEXT_OPTIONS* block, const void* data, uint32_t size) {
  if (!qx_uf_optionSizeIs(size, sizeof(uint32_t))) return QX_UF_ERR_OPTION_SIZE;
  const uint32_t family = readU32(data);
  // The highest family, 4, is itself accepted. A refused value leaves both the stored family and
  // the failover status alone.
  if (family > kLastSocketFamily) {
    QXUF_LOG(QXUF_LOG_ERROR, "The input socket family(%d) is invalid!", static_cast<int>(family));
    return QX_UF_ERR_PARAM;
  }
  block->u32SocketFamily = family;
  QXUF_LOG(QXUF_LOG_DEBUG, "Socket family has been changed to 0x%08X", family);
  // Runs for each accepted value, even when it equals the family already set, so setting the same
  // family again is a way to clear the status.
  qx_uf_resetHttpDualStackFailoverStatus(block->pFailoverStatus);
  QXUF_LOG(QXUF_LOG_DEBUG, "Reset dual-stack failover control status");
  return QX_UF_OK;
}

int32_t getSocketFamily(QX_UF_CONTEXT_OPTIONS* block, void* buffer, uint32_t* size) {
  return getU32(block->u32SocketFamily, buffer, size);
}

// True when the terminated `key` begins with the reserved prefix, in any case.
bool hasReservedPrefix(const char* key) {
  // sizeof counts the terminator of the prefix, hence the - 1: six characters are compared.
  for (size_t n = 0; n < sizeof kReservedKeyPrefix - 1; ++n) {
    // Ends the loop at the end of a short key, so nothing behind its terminator is read: "_QX"
    // returns false at n = 3.
    if (key[n] == '\0') return false;
    // Only the key's character is raised to upper case, so the prefix constant must be kept in
    // capitals. "_qxuf_id" counts as reserved.
    if (qxuf_toUpperAscii(static_cast<unsigned char>(key[n])) != kReservedKeyPrefix[n]) return false;
  }
  return true;
}

// Option 18: a change of the extra header.
int32_t setExtraHeader(QX_UF_CONTEXT_OPTIONS* block, const void* data, uint32_t size) {
  if (!qx_uf_optionSizeIs(size, sizeof(QX_UF_EXTRA_HEADER))) return QX_UF_ERR_OPTION_SIZE;
  QX_UF_EXTRA_HEADER record;
  // Copies the record with its pointers, not the texts they point to; the caller's key and value
  // must stay valid during the call.
  std::memcpy(&record, data, sizeof record);
  // The prefix matters only when a pair is appended. Other types, and a null key, go on to
  // qx_uf_formatExtraHdr, which decides about them.
  if (record.u32Type == QX_UF_EXTRA_HEADER_SET_APPEND_PAIR && record.pszKey != nullptr &&
      hasReservedPrefix(record.pszKey)) {
    QXUF_LOG(QXUF_LOG_ERROR, "Key '%s' cannot begin with '%s' which is reserved by QXUFE/KPX!", record.pszKey,
             kReservedKeyPrefix);
    return QX_UF_ERR_PARAM;
  }
  // Gets both forms of the header, so that the plain pairs and the enciphered line are updated in
  // one step with the block's current module.
  const int32_t result = qx_uf_formatExtraHdr(block->szExtraHeader, block->szExtraHeaderLine, record.u32Type,
                                              record.pszKey, record.pszValue, block->pKvelpCipher,
                                              g_qxufEngineOptions.pBase64);
  if (result != QX_UF_OK) {
    QXUF_LOG(QXUF_LOG_ERROR, "Fail to format extra header! ErrorCode: %d!", result);
    return result;
  }
  QXUF_LOG(QXUF_LOG_DEBUG, "Extra header has been changed to '%s'", block->szExtraHeaderLine);
  return QX_UF_OK;
}

// Reading option 18 hands out the block's enciphered form by reference.
int32_t getExtraHeader(QX_UF_CONTEXT_OPTIONS* block, void* buffer, uint32_t* size) {
  if (*size != sizeof(QX_UF_EXTRA_HEADER)) {
    QXUF_LOG(QXUF_LOG_ERROR, "Incorrect output size - %d! The size should be %d.", static_cast<int>(*size),
             static_cast<int>(sizeof(QX_UF_EXTRA_HEADER)));
    *size = sizeof(QX_UF_EXTRA_HEADER);
    return QX_UF_ERR_OPTION_SIZE;
  }
  QX_UF_EXTRA_HEADER record;
  // The buffer is input as well as output: the caller puts the wanted get type into u32Type before
  // the call.
  std::memcpy(&record, buffer, sizeof record);
  // Cleared first, so that a refused type hands back null pointers instead of whatever the caller
  // had left there.
  record.pszKey = nullptr;
  record.pszValue = nullptr;
  int32_t result = QX_UF_OK;
  if (record.u32Type == QX_UF_EXTRA_HEADER_GET_ENCRYPT_ALL) {
    // This points into the block itself. The caller must not free it, it lives no longer than the
    // block, and a later change of the header or the key alters the text behind it.
    record.pszKey = block->szExtraHeaderLine;
  } else {
    QXUF_LOG(QXUF_LOG_ERROR, "Invalid get type of extra header: %d.", static_cast<int>(record.u32Type));
    result = QX_UF_ERR_PARAM;
  }
  // Written back on the error path too, which is how the cleared pointers reach the caller.
  std::memcpy(buffer, &record, sizeof record);
  return result;
}

// Sets one resolver switch (one byte) and logs the outcome with `what`.
int32_t setResolverSwitch(QX_UF_RES_HANDLE* resolver, uint32_t id, bool on, const char* what) {
  // The resolver option takes one byte, so the bool is turned into an explicit 0 or 1.
  const uint8_t value = on ? 1 : 0;
  // A missing resolver is treated as a refusal with QX_UF_ERR_PARAM and logged like one.
  const int32_t result =
      resolver == nullptr ? QX_UF_ERR_PARAM : qx_uf_setResOption(resolver, id, &value, sizeof value);
  if (result != QX_UF_OK) {
    QXUF_LOG(QXUF_LOG_ERROR, "Turn %s Resolver %s flag failed! ErrorCode: %d!", qx_uf_optionOnOff(on), what, result);
    return result;
  }
  QXUF_LOG(QXUF_LOG_DEBUG, "Turn %s Resolver %s flag", qx_uf_optionOnOff(on), what);
  return QX_UF_OK;
}

// Option 20: bit 0 the own resolver, bit 1 its failover. The value stays
// stored when the resolver refuses it.
int32_t setResolverFlag(QX_UF_CONTEXT_OPTIONS* block, const void* data, uint32_t size) {
  if (!qx_uf_optionSizeIs(size, 1)) return QX_UF_ERR_OPTION_SIZE;
  // Read as a signed byte, so 0x80 to 0xFF come out negative and fail the lower bound.
  const int8_t flag = *static_cast<const int8_t*>(data);
  if (flag < 0 || flag > static_cast<int8_t>(kLastResolverFlag)) {
    QXUF_LOG(QXUF_LOG_ERROR, "Resolver flag value must between %d and %d!", 0, static_cast<int>(kLastResolverFlag));
    return QX_UF_ERR_PARAM;
  }
  block->u8ResolverFlag = static_cast<uint8_t>(flag);
  // A flag of 2 turns the own resolver off and its failover on; 3 turns both on. If the first
  // switch fails, the second is not attempted and keeps its earlier state.
  const int32_t result = setResolverSwitch(block->pResolver, QX_UF_RES_OPTION_USE_OWN_RESOLVER, (flag & 1) != 0, "switch");
  if (result != QX_UF_OK) return result;
  return setResolverSwitch(block->pResolver, QX_UF_RES_OPTION_RESOLVER_FAILOVER, (flag & 2) != 0, "failover");
}

int32_t getResolverFlag(QX_UF_CONTEXT_OPTIONS* block, void* buffer, uint32_t* size) {
  // Reports the stored byte, which after a failed set can differ from what the resolver really
  // uses.
  return qx_uf_getFlagOption(block->u8ResolverFlag, buffer, size);
}

// Option 23: the TTL of the local-cloud answers.
int32_t setLocalCloudTtl(QX_UF_CONTEXT_OPTIONS* block, const void* data, uint32_t size) {
  if (!qx_uf_optionSizeIs(size, sizeof(uint32_t))) return QX_UF_ERR_OPTION_SIZE;
  const uint32_t seconds = readU32(data);
  // Same range as the resolver's time-out, but a value outside it has its own code,
  // QX_UF_ERR_TTL_RANGE, where setDnsTimeout returns QX_UF_ERR_PARAM.
  if (seconds < 1 || seconds > kLongestTimeout) {
    QXUF_LOG(QXUF_LOG_ERROR, "Timeout value %d is out of legal range: min(%d) max(%d)", static_cast<int>(seconds), 1,
             static_cast<int>(kLongestTimeout));
    return QX_UF_ERR_TTL_RANGE;
  }
  block->u32LocalCloudTTL = seconds;
  QXUF_LOG(QXUF_LOG_DEBUG, "Default cache TTL in local cloud response is set to %d", static_cast<int>(seconds));
  return QX_UF_OK;
}

int32_t getLocalCloudTtl(QX_UF_CONTEXT_OPTIONS* block, void* buffer, uint32_t* size) {
  if (*size != sizeof block->u32LocalCloudTTL) {
    QXUF_LOG(QXUF_LOG_ERROR, "Incorrect output size - %d! The size should be %d.", static_cast<int>(*size), 4);
    return QX_UF_ERR_OPTION_SIZE;
  }
  std::memcpy(buffer, &block->u32LocalCloudTTL, sizeof block->u32LocalCloudTTL);
  return QX_UF_OK;
}

// Option 25: the JVQ GUID.
int32_t setJvqGuid(QX_UF_CONTEXT_OPTIONS* block, const void* data, uint32_t size) {
  return qx_uf_setGuidOption(block->szJvqGuid, data, size, false);
}

int32_t getJvqGuid(QX_UF_CONTEXT_OPTIONS* block, void* buffer, uint32_t* size) {
  return qx_uf_getGuidOption(block->szJvqGuid, buffer, size);
}

// Option 26: the URL normalization value.
int32_t setUrlNormalization(QX_UF_CONTEXT_OPTIONS* block, const void* data, uint32_t size) {
  if (!qx_uf_optionSizeIs(size, sizeof(uint32_t))) return QX_UF_ERR_OPTION_SIZE;
  const uint32_t value = readU32(data);
  // Accepts 0 to 7, the values that fit in the three lowest bits; 8 is the first one refused, and
  // the stored value then stays.
  if (value >= kUrlNormalizationLimit) {
    QXUF_LOG(QXUF_LOG_ERROR, "The input url normalization(%d) is invalid!", static_cast<int>(value));
    return QX_UF_ERR_PARAM;
  }
  block->u32UrlNormalization = value;
  QXUF_LOG(QXUF_LOG_DEBUG, "URL normalization has been changed to 0x%08X", value);
  return QX_UF_OK;
}

int32_t getUrlNormalization(QX_UF_CONTEXT_OPTIONS* block, void* buffer, uint32_t* size) {
  return getU32(block->u32UrlNormalization, buffer, size);
}

// The plain flags: a setter and a reader per field.
#define QXUF_FLAG_OPTION(name, field, turnText)                                              \
  int32_t set##name(QX_UF_CONTEXT_OPTIONS* block, const void* data, uint32_t size) {         \
    return qx_uf_setFlagOption(&block->field, data, size, turnText);                          \
  }                                                                                           \
  int32_t get##name(QX_UF_CONTEXT_OPTIONS* block, void* buffer, uint32_t* size) {            \
    return qx_uf_getFlagOption(block->field, buffer, size);                                   \
  }

// Each use defines a set and a get function under the names that the table below refers to, so a
// flag added here also needs its row there. The last argument is a format text whose %s is left
// for the shared setter to fill.
QXUF_FLAG_OPTION(OnlineSwitch, bOnlineSwitch, "Turn %s pattern online switch flag")
QXUF_FLAG_OPTION(KeepAlive, bKeepAlive, "Turn %s keep-alive flag")
QXUF_FLAG_OPTION(ExtensionExclusion, bExtensionExclusion, "Turn %s file exclusion extension flag")
QXUF_FLAG_OPTION(Retry, bRetry, "Turn %s retry flag")
QXUF_FLAG_OPTION(LookupCacheFirst, bLookupCacheFirst, "Turn %s lookup-cache-first flag")

#undef QXUF_FLAG_OPTION

const QX_UF_OPTION_ENTRY kTransportEntries[] = {
    {QX_UF_OPTION_DNS_SERVER, setDnsServer, getDnsServer},
    {QX_UF_OPTION_DNS_TIMEOUT, setDnsTimeout, getDnsTimeout},
    {QX_UF_OPTION_SHARED_CACHE, setSharedCache, getSharedCache},
    {QX_UF_OPTION_NO_CAS_FILE_EXT_LIST, setNoCascadeList, getNoCascadeList},
    {QX_UF_OPTION_KVELP_KEY, setKvelpKey, nullptr},  // the key is never read back
    {QX_UF_OPTION_SOCKET_FAMILY, setSocketFamily, getSocketFamily},
    {QX_UF_OPTION_EXTRA_HEADER, setExtraHeader, getExtraHeader},
    {QX_UF_OPTION_LOCAL_DB_ONLINE, setOnlineSwitch, getOnlineSwitch},
    {QX_UF_OPTION_DNS_RESOLVER, setResolverFlag, getResolverFlag},
    {QX_UF_OPTION_KEEP_ALIVE, setKeepAlive, getKeepAlive},
    {QX_UF_OPTION_FILE_EXCLUSION, setExtensionExclusion, getExtensionExclusion},
    {QX_UF_OPTION_LOCAL_CLOUD_TTL, setLocalCloudTtl, getLocalCloudTtl},
    {QX_UF_OPTION_RETRY, setRetry, getRetry},
    {QX_UF_OPTION_JVQ_GUID, setJvqGuid, getJvqGuid},
    {QX_UF_OPTION_URL_NORMALIZATION, setUrlNormalization, getUrlNormalization},
    {QX_UF_OPTION_LOOKUP_CACHE_FIRST, setLookupCacheFirst, getLookupCacheFirst},
};

// A base-36 digit: '0' to '9', then 'A' to 'Z'.
char base36Digit(uint32_t value) {
  // Expects a value below 36: 9 gives '9', 10 gives 'A' and 35 gives 'Z'.
  return static_cast<char>(value < 10 ? '0' + value : 'A' + (value - 10));
}

}  // namespace

// The count is derived from the array, so a new row in the table is picked up without another
// edit.
const QX_UF_OPTION_GROUP g_qxufOptionGroupTransport = {kTransportEntries,
                                                       sizeof kTransportEntries / sizeof kTransportEntries[0]};

// Turns a key ID into its text label of one or two base-36 digits. An ID out of range leaves
// `label` untouched, so callers must not use it after a failure. The longest label takes 3 bytes
// with its terminator.
int32_t _convertAuthKey(uint16_t keyId, char label[QX_UF_KVELP_LABEL_SIZE]) {
  if (keyId > kLastKvelpKeyId) {
    QXUF_LOG(QXUF_LOG_ERROR, "KeyID(%u) is out of range (0-1331)!", static_cast<unsigned>(keyId));
    return QX_UF_ERR_PARAM;
  }
  // IDs 0 to 35 are their own single digit: 7 gives "7" and 35 gives "Z".
  if (keyId < 36) {
    label[0] = base36Digit(keyId);
    label[1] = '\0';
  } else {
    // Two-digit labels start again from "00" at ID 36, hence the subtraction. ID 40 gives 4 / 36 =
    // 0 and 40 % 36 = 4, so "04", which stays distinct from the "4" of ID 4. ID 1331 gives 1295 /
    // 36 = 35 and 1331 % 36 = 35, so "ZZ".
    label[0] = base36Digit((keyId - 36u) / 36u);
    // Needs no subtraction, since taking away 36 does not change the remainder by 36.
    label[1] = base36Digit(keyId % 36u);
    label[2] = '\0';
  }
  return QX_UF_OK;
}
