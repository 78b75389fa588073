// qxuf_rs_info_header.h - the X-QX-UF-INFO header of a rating request: the
// container's extra-header pairs (option 18) followed by the context's
// identity and header data, percent-encoded, padded, enciphered with the
// container's KVELP cipher and Base64-encoded with the engine's module
// (qxufutils/qxuf_extra_header.h), and the referer compressed with zlib when
// it is long.
//
// Entries, in this order: "_QXUF_JVQID" and "_QXUF_JVQPID" (the context's
// GUIDs, else the container's options 25 and 35; none when both are empty),
// the x-header slots user agent, referer, image SHA-1 and private IP (a slot
// goes when it holds bytes or the host set it empty; a referer of
// QX_UF_RS_REFERER_RAW_MAX bytes or fewer goes as it is under
// "_QXUF_REFERER_RAW", a longer one compressed under "_QXUF_REFERER_Z"), the
// context extra header, then the encrypted extra headers in the order added.
// The slots hold the host's bytes as given: percent-encoding leaves only
// letters and digits of a value on the wire, so no byte of theirs can break
// the header line. An entry that cannot be added is left out (logged) and
// the header goes with the rest; the forwarded pairs of a forwarded request
// follow the entries.
//
// Thread safety: reads the context (its caller's) and the container's
// option texts and cipher, which option changes write while ratings read
// them; the host serialises the two.
#ifndef QXUF_QXUFENG_QXUF_RS_INFO_HEADER_H
#define QXUF_QXUFENG_QXUF_RS_INFO_HEADER_H

#include <cstdint>

#include "qxufeng/qxuf_ctx2.h"
#include "qxufutils/qxuf_extra_header.h"

// The longest referer sent as it is; a longer one is compressed.
constexpr uint32_t QX_UF_RS_REFERER_RAW_MAX = 299;

// The keys of the entries the engine adds.
inline constexpr char QX_UF_RS_KEY_JVQID[] = "_QXUF_JVQID";
inline constexpr char QX_UF_RS_KEY_JVQPID[] = "_QXUF_JVQPID";
inline constexpr char QX_UF_RS_KEY_USER_AGENT[] = "_QXUF_USER_AGENT";
inline constexpr char QX_UF_RS_KEY_REFERER_RAW[] = "_QXUF_REFERER_RAW";
inline constexpr char QX_UF_RS_KEY_REFERER_Z[] = "_QXUF_REFERER_Z";
inline constexpr char QX_UF_RS_KEY_IMAGE_SHA1[] = "_QXUF_IMAGE_SHA1";
inline constexpr char QX_UF_RS_KEY_PRIVATE_IP[] = "_QXUF_PRIVATE_IP";

// One attempt's header: the plain pairs and the line sent, both terminated.
// `made` is false until an entry was met; the container's own line is sent
// then.
struct QX_UF_RS_INFO_HEADER {
  char szPlain[QX_UF_EXTRA_HEADER_SIZE];
  char szLine[QX_UF_EXTRA_HEADER_SIZE];
  bool made;
};

// Compresses `length` bytes of `data` with zlib at the default level and
// writes their Base64 text (the engine's module) into `out` of *outSize
// bytes, terminated when room remains; *outSize gets the text's length.
// Returns 1, or -19 (logged) when the compression, the memory for it or the
// encoding fails or the text does not fit.
int32_t _compressZlibEncodeBase64(const void* data, uint32_t length, char* out, uint64_t* outSize);

// The referer's key for a referer of `length` bytes.
const char* qx_uf_refererKey(uint32_t length);

// Builds the header of one attempt into *header from the context's entries
// (the referer key `refererKey`), compressing a long referer into the
// context's answer buffer, which the caller clears afterwards. Requires a
// context on a container and the engine's option state.
void qx_uf_buildInfoHeader(QX_UF_CTX2* ctx2, const char* refererKey, QX_UF_RS_INFO_HEADER* header);

// The extra-header text a request carries: the attempt's line once an entry
// was met, else the container's option-18 line; null when that is empty.
const char* qx_uf_infoHeaderLine(const QX_UF_CTX2* ctx2, const QX_UF_RS_INFO_HEADER* header);

#endif
