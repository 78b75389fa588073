// URL character classes and the delimiter masks of the entry points.
#include "qxufurl/qxuf_url_options.h"

namespace {

// Gives every byte value the class bit under which it can end a URL part, and composes the masks
// those bits are tested against. A scan ANDs a byte's entry with the mask of its entry point, so
// the options change only the mask while the table stays constant. Bytes without an entry stay 0
// and match no mask.
struct UrlClassTable {
  uint32_t bits[256];
  constexpr UrlClassTable() : bits() {
    bits[static_cast<unsigned char>('#')] = QXUF_UCC_HASH;
    bits[static_cast<unsigned char>('$')] = QXUF_UCC_DOLLAR;
    bits[static_cast<unsigned char>('%')] = QXUF_UCC_PERCENT;
    bits[static_cast<unsigned char>('&')] = QXUF_UCC_AMPERSAND;
    bits[static_cast<unsigned char>('+')] = QXUF_UCC_PLUS;
    bits[static_cast<unsigned char>(',')] = QXUF_UCC_COMMA;
    bits[static_cast<unsigned char>('/')] = QXUF_UCC_SLASH;
    bits[static_cast<unsigned char>('-')] = QXUF_UCC_DASH;
    bits[static_cast<unsigned char>('.')] = QXUF_UCC_DOT;
    bits[static_cast<unsigned char>(':')] = QXUF_UCC_COLON;
    bits[static_cast<unsigned char>(';')] = QXUF_UCC_SEMICOLON;
    bits[static_cast<unsigned char>('=')] = QXUF_UCC_EQUALS;
    bits[static_cast<unsigned char>('?')] = QXUF_UCC_QUESTION;
    bits[static_cast<unsigned char>('@')] = QXUF_UCC_AT;
    bits[static_cast<unsigned char>('_')] = QXUF_UCC_UNDERSCORE;
    // NUL has a class bit of its own, and each mask built below includes it, so a scan stops at a
    // terminator by the same test as at a delimiter.
    bits[0] = QXUF_UCC_NUL;
    bits[static_cast<unsigned char>('\\')] = QXUF_UCC_BACKSLASH;
  }
};

constexpr UrlClassTable kUrlClassTable;

// '/', ':', '\' and NUL end a host in every form.
constexpr uint32_t kHostBaseMask = QXUF_UCC_SLASH | QXUF_UCC_COLON | QXUF_UCC_BACKSLASH | QXUF_UCC_NUL;

}  // namespace

// Each row expands to eight entries, so the 32 rows cover bytes 0 to 255 in order. A row left out
// would shift the later entries onto wrong bytes.
const uint32_t qxuf_urlCharClass[256] = {
#define QXUF_ROW(n)                                                                           \
  kUrlClassTable.bits[n], kUrlClassTable.bits[n + 1], kUrlClassTable.bits[n + 2],             \
      kUrlClassTable.bits[n + 3], kUrlClassTable.bits[n + 4], kUrlClassTable.bits[n + 5],     \
      kUrlClassTable.bits[n + 6], kUrlClassTable.bits[n + 7]
    QXUF_ROW(0),   QXUF_ROW(8),   QXUF_ROW(16),  QXUF_ROW(24),  QXUF_ROW(32),  QXUF_ROW(40),
    QXUF_ROW(48),  QXUF_ROW(56),  QXUF_ROW(64),  QXUF_ROW(72),  QXUF_ROW(80),  QXUF_ROW(88),
    QXUF_ROW(96),  QXUF_ROW(104), QXUF_ROW(112), QXUF_ROW(120), QXUF_ROW(128), QXUF_ROW(136),
    QXUF_ROW(144), QXUF_ROW(152), QXUF_ROW(160), QXUF_ROW(168), QXUF_ROW(176), QXUF_ROW(184),
    QXUF_ROW(192), QXUF_ROW(200), QXUF_ROW(208), QXUF_ROW(216), QXUF_ROW(224), QXUF_ROW(232),
    QXUF_ROW(240), QXUF_ROW(248),
#undef QXUF_ROW
};

uint32_t qxuf_rawHostMask(uint32_t options) {
  uint32_t mask = kHostBaseMask;
  if (options & QXUF_URL_OPT_KEEP_FRAGMENT) mask |= QXUF_UCC_HASH;
  if (options & QXUF_URL_OPT_ESCAPED_HOST_DELIMS) mask |= QXUF_UCC_PERCENT;
  // This option works in reverse: setting it removes a delimiter. With options 0 the host of
  // "a.com?x" ends at '?'.
  if ((options & QXUF_URL_OPT_STRICT_PORT_END) == 0) mask |= QXUF_UCC_QUESTION;
  return mask;
}

// Neither the fragment nor the strict port option is read here, so '#' and '?' never end a KVELP
// host.
uint32_t qxuf_kvelpHostMask(uint32_t options) {
  uint32_t mask = kHostBaseMask;
  if (options & QXUF_URL_OPT_ESCAPED_HOST_DELIMS) mask |= QXUF_UCC_PERCENT;
  return mask;
}

// '/' is not in the mask, so a scan of "/a/b?c" runs through both segments and stops at '?'.
uint32_t qxuf_pathMask(uint32_t options) {
  uint32_t mask = QXUF_UCC_QUESTION | QXUF_UCC_NUL;
  if (options & QXUF_URL_OPT_HASH_IN_PATH) mask |= QXUF_UCC_HASH;
  return mask;
}
