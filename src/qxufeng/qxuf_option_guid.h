// qxuf_option_guid.h - the setter and reader of the two JVQ GUID options of
// an options block (the GUID, option 25, and the PGUID, option 35): a text
// of 36 ASCII letters, digits and '-', kept in lower case in a 37-byte field
// (QX_UF_GUID_TEXT_SIZE); an empty field means that no GUID is carried.
//
// Thread safety: none of its own; the caller serialises changes of the
// field with its readers (as for every option, qxuf_option.h).
#ifndef QXUF_QXUFENG_QXUF_OPTION_GUID_H
#define QXUF_QXUFENG_QXUF_OPTION_GUID_H

#include <cstdint>

#include "qxufeng/qxuf_options.h"

// Characters of a GUID text.
constexpr uint32_t QX_UF_GUID_LENGTH = QX_UF_GUID_TEXT_SIZE - 1;

// Sets `field` from `size` bytes at `data` (`pguid` names the PGUID in the
// log lines). Size 0 clears the field; any other size but 36 is refused
// with -202; a character other than a letter, a digit or '-' with -1 (its
// 1-based place logged). Returns 1 or the code; a refusal keeps the field.
int32_t qx_uf_setGuidOption(char field[QX_UF_GUID_TEXT_SIZE], const void* data, uint32_t size, bool pguid);

// Copies the 36 characters of `field` into `buffer` of *size bytes, with the
// terminator too when the buffer holds 37 or more. Returns 1, or -202 when
// *size is below 36 (*size is left as it was).
int32_t qx_uf_getGuidOption(const char field[QX_UF_GUID_TEXT_SIZE], void* buffer, const uint32_t* size);

#endif
