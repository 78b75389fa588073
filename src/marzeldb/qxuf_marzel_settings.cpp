// The special keys of a Marzel store: pattern version, pattern type and the
// two lookup-with-IP settings, read into and written from the handle.
#include <cstring>

#include "marzeldb/qxuf_marzel_handle.h"
#include "qxuflog/qxuf_log.h"
#include "qxufutils/qxuf_string.h"

namespace {

// Room for a special key's text as read back: its values are short decimal
// texts; anything longer is read from its first bytes.
constexpr size_t kValueTextSize = 32;
// Room for the written texts: "%08u" and its zero byte; "%d" and its zero byte.
constexpr size_t kVersionTextSize = 9;
constexpr size_t kNumberTextSize = 10;

const char kTypeIoText[] = "IO error occured when get Marzel DB type.";
const char kTypeChecksumText[] = "Checksum error occured when get Marzel DB type.";

// The decimal number at the start of `text` (after white space, with an
// optional sign); 0 when there are no digits. The magnitude saturates at
// 0xFFFFFFFF, so callers take the low 32 bits of a value that fits.
int64_t parseDecimal(const char* text) {
  while (qxuf_isClass(static_cast<unsigned char>(*text), QXUF_CC_SPACE)) ++text;
  bool negative = *text == '-';
  if (*text == '-' || *text == '+') ++text;
  int64_t magnitude = 0;
  for (; *text >= '0' && *text <= '9'; ++text) {
    magnitude = magnitude * 10 + (*text - '0');
    if (magnitude > 0xFFFFFFFFll) magnitude = 0xFFFFFFFFll;
  }
  return negative ? -magnitude : magnitude;
}

// Reads the special key `name` into `text` (terminated; cut at the first zero
// byte or the buffer's end). `*found` is false when the key is absent or
// empty. Returns 1; -6 and -3731 (logged with the given texts); -3734 for a
// closed store; -1 for any other store failure.
int32_t readSpecialKey(MarzelDBHandle* hDB, const char* name, const char* ioText,
                       const char* checksumText, char text[kValueTextSize], bool* found) {
  *found = false;
  text[0] = '\0';
  char* value = nullptr;
  uint64_t length = 0;
  int32_t result = _get_ptn_value(hDB->pDB.load(), &value, &length, name);
  if (result == MARZELDB_IO) {
    QXUF_LOG(QXUF_LOG_FATAL, "%s", ioText);
    return QX_UF_ERR_IO;
  }
  if (result == MARZELDB_CHECKSUM) {
    QXUF_LOG(QXUF_LOG_ERROR, "%s", checksumText);
    return QX_UF_ERR_MARZEL_CHECKSUM;
  }
  if (result == MARZELDB_NO_STORE) return QX_UF_ERR_MARZEL_NOT_OPEN;
  if (result != MARZELDB_OK && result != MARZELDB_NOT_FOUND) {
    QXUF_LOG(QXUF_LOG_ERROR, "Cannot read %s from Marzel DB, error code = %d", name, result);
    return QX_UF_ERR_PARAM;
  }
  if (value != nullptr && length != 0) {
    size_t copied = length < kValueTextSize - 1 ? static_cast<size_t>(length) : kValueTextSize - 1;
    std::memcpy(text, value, copied);
    text[copied] = '\0';
    *found = true;
  }
  MarzelDB_freeValue(value);
  return QX_UF_OK;
}

// Puts `text` with its zero byte under `name` (a synced write with
// `synced`); `length` is what formatting `text` into `capacity` bytes
// returned. Returns 1, or -3738 after logging `formatFailText` (the text did
// not fit) or `writeFailText`.
int32_t writeFormatted(MarzelDBHandle* hDB, const char* name, const char* text, int32_t length, size_t capacity,
                       const char* formatFailText, const char* writeFailText, bool synced = false) {
  if (length < 0 || static_cast<size_t>(length) >= capacity) {
    QXUF_LOG(QXUF_LOG_ERROR, "%s", formatFailText);
    return QX_UF_ERR_MARZEL_KEY_NOT_WRITTEN;
  }
  const uint64_t stored = static_cast<uint64_t>(length) + 1;
  MarzelDB* store = hDB->pDB.load();
  int32_t put = synced ? _set_ptn_value_synced(store, text, stored, name) : _set_ptn_value(store, text, stored, name);
  if (put != MARZELDB_OK) {
    QXUF_LOG(QXUF_LOG_ERROR, "%s", writeFailText);
    return QX_UF_ERR_MARZEL_KEY_NOT_WRITTEN;
  }
  return QX_UF_OK;
}

// Reads one lookup setting: true exactly when its value is 1; an absent key
// leaves `*setting` as it is. Returns as readSpecialKey.
int32_t readLookupSetting(MarzelDBHandle* hDB, const char* name, const char* absentText,
                          std::atomic<uint8_t>* setting) {
  char text[kValueTextSize];
  bool found = false;
  int32_t result = readSpecialKey(hDB, name, kTypeIoText, kTypeChecksumText, text, &found);
  if (result != QX_UF_OK) return result;
  if (!found) {
    QXUF_LOG(QXUF_LOG_INFO, "%s", absentText);
  } else {
    setting->store(parseDecimal(text) == 1 ? 1 : 0);
  }
  return QX_UF_OK;
}

// Formats one lookup setting as "1" or "0" and writes it. Returns 1 or -3738.
int32_t writeLookupSetting(MarzelDBHandle* hDB, const char* name, uint8_t setting, const char* failText) {
  char text[kNumberTextSize];
  int32_t length = qxuf_snprintf(text, sizeof text, "%d", setting != 0 ? 1 : 0);
  return writeFormatted(hDB, name, text, length, sizeof text, "Fail to parse type to string", failText);
}

const char* yesNo(uint8_t setting) { return setting != 0 ? "yes" : "no"; }

}  // namespace

int32_t _updateVersionFromMarzelDB(MarzelDBHandle* hDB) {
  if (hDB == nullptr) return qx_uf_marzelNullParameter("hDB", __func__);
  char text[kValueTextSize];
  bool found = false;
  int32_t result = readSpecialKey(hDB, MARZELDB_KEY_PTN_VER, "IO error occured when get Marzel DB version.",
                                  "Checksum error occured when get Marzel DB version.", text, &found);
  if (result != QX_UF_OK) return result;
  uint32_t version = found ? static_cast<uint32_t>(parseDecimal(text)) : 0;
  hDB->ui32Version.store(version);
  QXUF_LOG(QXUF_LOG_DEBUG, "Get version from marzel DB: %lu", static_cast<unsigned long>(version));
  return QX_UF_OK;
}

int32_t _updateTypeFromMarzelDB(MarzelDBHandle* hDB) {
  if (hDB == nullptr) return qx_uf_marzelNullParameter("hDB", __func__);
  int32_t type = -1;
  if (hDB->ui32Version.load() == 0) {
    QXUF_LOG(QXUF_LOG_INFO, "It's an empty db, the type is %d", type);
  } else {
    char text[kValueTextSize];
    bool found = false;
    int32_t result = readSpecialKey(hDB, MARZELDB_KEY_PTN_TYPE, kTypeIoText, kTypeChecksumText, text, &found);
    if (result != QX_UF_OK) return result;
    if (!found) QXUF_LOG(QXUF_LOG_INFO, "Can't find type from levelDB, it should be a marzel db");
    type = found ? static_cast<int32_t>(parseDecimal(text)) : 0;
  }
  hDB->i32Type.store(type);
  QXUF_LOG(QXUF_LOG_DEBUG, "Get type from marzel DB: %d", type);
  return QX_UF_OK;
}

int32_t _updateConfigFromMarzelDB(MarzelDBHandle* hDB) {
  if (hDB == nullptr) return qx_uf_marzelNullParameter("hDB", __func__);
  hDB->bLookupWithIPWhenKnown.store(0);
  hDB->bLookupWithIPWhenUnknown.store(1);
  int32_t result = readLookupSetting(hDB, MARZELDB_KEY_LOOKUP_KNOWN, "Can't find bLookupWithIPWhenKnown from levelDB",
                                     &hDB->bLookupWithIPWhenKnown);
  if (result != QX_UF_OK) return result;
  result = readLookupSetting(hDB, MARZELDB_KEY_LOOKUP_UNKNOWN, "Can't find bLookupWithIPWhenUnknown from levelDB",
                             &hDB->bLookupWithIPWhenUnknown);
  if (result != QX_UF_OK) return result;
  QXUF_LOG(QXUF_LOG_DEBUG, "Get config from marzel DB: bLookupWithIPWhenKnown=%s bLookupWithIPWhenUnknown=%s",
           yesNo(hDB->bLookupWithIPWhenKnown.load()), yesNo(hDB->bLookupWithIPWhenUnknown.load()));
  return QX_UF_OK;
}

int32_t _updateVersionToMarzelDB(MarzelDBHandle* hDB, uint32_t version) {
  if (hDB == nullptr) return qx_uf_marzelNullParameter("hDB", __func__);
  hDB->ui32Version.store(version);
  char text[kVersionTextSize];
  int32_t length = qxuf_snprintf(text, sizeof text, "%08u", version);
  int32_t result = writeFormatted(hDB, MARZELDB_KEY_PTN_VER, text, length, sizeof text,
                                  "Fail to parse version to string", "Fail to update version");
  if (result != QX_UF_OK) return result;
  QXUF_LOG(QXUF_LOG_DEBUG, "Update version to marzel DB: '%s' (%u)", text, version);
  return QX_UF_OK;
}

int32_t _updateTypeToMarzelDB(MarzelDBHandle* hDB, int32_t type, bool synced) {
  if (hDB == nullptr) return qx_uf_marzelNullParameter("hDB", __func__);
  if (type == -1) {
    QXUF_LOG(QXUF_LOG_DEBUG, "The type(%d) is none, don't write it into db", type);
    return QX_UF_OK;
  }
  hDB->i32Type.store(type);
  char text[kNumberTextSize];
  int32_t length = qxuf_snprintf(text, sizeof text, "%d", type);
  int32_t result = writeFormatted(hDB, MARZELDB_KEY_PTN_TYPE, text, length, sizeof text,
                                  "Fail to parse type to string", "Fail to update type", synced);
  if (result != QX_UF_OK) return result;
  QXUF_LOG(QXUF_LOG_DEBUG, "Update type to marzel DB: '%s' (%d)", text, type);
  return QX_UF_OK;
}

int32_t _updateConfigToMarzelDB(MarzelDBHandle* hDB) {
  if (hDB == nullptr) return qx_uf_marzelNullParameter("hDB", __func__);
  uint8_t known = hDB->bLookupWithIPWhenKnown.load();
  uint8_t unknown = hDB->bLookupWithIPWhenUnknown.load();
  int32_t result = writeLookupSetting(hDB, MARZELDB_KEY_LOOKUP_KNOWN, known, "Fail to update config LOOKUP_KNOWN");
  if (result != QX_UF_OK) return result;
  result = writeLookupSetting(hDB, MARZELDB_KEY_LOOKUP_UNKNOWN, unknown, "Fail to update config LOOKUP_UNKNOWN");
  if (result != QX_UF_OK) return result;
  QXUF_LOG(QXUF_LOG_DEBUG, "Update config to marzel DB: bLookupWithIPWhenKnown=%s bLookupWithIPWhenUnknown=%s",
           yesNo(known), yesNo(unknown));
  return QX_UF_OK;
}
