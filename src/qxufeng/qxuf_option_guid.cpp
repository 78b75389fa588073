// The JVQ GUID options: checked character by character before anything is
// stored, so that a refused text leaves the earlier GUID in place.
#include "qxufeng/qxuf_option_guid.h"

#include <cstring>

#include "qxuflog/qxuf_log.h"
#include "qxufutils/qxuf_status.h"
#include "qxufutils/qxuf_string.h"

namespace {

// Stores and returns a GUID option as text of fixed length. The setter handles the clearing case,
// checks the length, then tests and lowers the bytes one at a time into a local buffer; a single
// copy at the end writes the field. The reader relies on that fixed layout and copies by length
// alone, without looking at the text.
const char* guidName(bool pguid) { return pguid ? "PGUID" : "GUID"; }

bool isGuidCharacter(unsigned char c) { return qxuf_isClass(c, QXUF_CC_ALNUM) || c == '-'; }

}  // namespace

int32_t qx_uf_setGuidOption(char field[QX_UF_GUID_TEXT_SIZE], const void* data, uint32_t size, bool pguid) {
  // Size 0 reads no byte of the data: it stands for the empty text.
  if (size == 0) {
    // The whole field is zeroed, not just its first byte, because the reader copies by length and
    // would otherwise hand out the tail of the earlier GUID.
    std::memset(field, 0, QX_UF_GUID_TEXT_SIZE);
    QXUF_LOG(QXUF_LOG_DEBUG, "Disable carrying JVQ %s.", guidName(pguid));
    return QX_UF_OK;
  }
  if (size != QX_UF_GUID_LENGTH) {
    QXUF_LOG(QXUF_LOG_ERROR, "Incorrect data size - %d! It must be %d.", static_cast<int>(size),
             static_cast<int>(QX_UF_GUID_LENGTH));
    return QX_UF_ERR_OPTION_SIZE;
  }
  if (field[0] != '\0') {
    QXUF_LOG(QXUF_LOG_WARN, "JVQ %s is already be set. It will be overwritten.", guidName(pguid));
  }
  const unsigned char* text = static_cast<const unsigned char*>(data);
  char lower[QX_UF_GUID_TEXT_SIZE];
  for (uint32_t n = 0; n < QX_UF_GUID_LENGTH; ++n) {
    if (!isGuidCharacter(text[n])) {
      QXUF_LOG(QXUF_LOG_ERROR, "The %dth character of JVQ %s is invalid. Please Check!", static_cast<int>(n + 1),
               guidName(pguid));
      return QX_UF_ERR_PARAM;
    }
    lower[n] = static_cast<char>(qxuf_lowerAsciiByte(text[n]));
  }
  // The loop filled indexes 0 to 35, so the terminator goes to 36 and the copy below takes 37
  // defined bytes.
  lower[QX_UF_GUID_LENGTH] = '\0';
  std::memcpy(field, lower, QX_UF_GUID_TEXT_SIZE);
  QXUF_LOG(QXUF_LOG_DEBUG, "JVQ %s is set to '%s'", guidName(pguid), field);
  return QX_UF_OK;
}

int32_t qx_uf_getGuidOption(const char field[QX_UF_GUID_TEXT_SIZE], void* buffer, const uint32_t* size) {
  if (*size < QX_UF_GUID_LENGTH) {
    QXUF_LOG(QXUF_LOG_ERROR, "Incorrect output size - %d! The size should be more than %d.",
             static_cast<int>(*size), static_cast<int>(QX_UF_GUID_LENGTH));
    return QX_UF_ERR_OPTION_SIZE;
  }
  // A buffer of exactly 36 bytes ends up without a terminator, so its caller must go by the
  // length.
  const uint32_t copied = *size > QX_UF_GUID_LENGTH ? QX_UF_GUID_TEXT_SIZE : QX_UF_GUID_LENGTH;
  std::memcpy(buffer, field, copied);
  return QX_UF_OK;
}
