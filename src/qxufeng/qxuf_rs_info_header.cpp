// The X-QX-UF-INFO header of a rating request and the compressed referer.
#include "qxufeng/qxuf_rs_info_header.h"

#include <openssl/crypto.h>
#include <zlib.h>

#include <cstring>
#include <new>

#include "basalt_core/runtime/vkt_base64.h"
#include "qxufeng/qxuf_engine_options.h"
#include "qxufeng/qxuf_options.h"
#include "qxuflog/qxuf_log.h"
#include "qxufutils/qxuf_status.h"
#include "qxufutils/qxuf_string.h"

namespace {

// One entry of the header: a key (null: none) and a counted value.
struct InfoEntry {
  const char* key;
  // Borrowed, never owned: it points into the context, the options, an extra header or the answer
  // buffer, which must stay unchanged until the entry has been formatted.
  const char* value;
  uint32_t valueLength;
};

// The most entries: the GUIDs, the four slots, the context extra header and
// the encrypted headers.
constexpr uint32_t kFixedEntries = 7;
// Sizes a stack array whose first seven rows (2 GUIDs, 4 slots, 1 extra header) are stored without
// a bounds check, so kFixedEntries must grow with any new fixed row.
constexpr uint32_t kMaxEntries = kFixedEntries + uint32_t(QX_UF_CTX2_ENC_HEADER_MAX);

// Indexed by slot id. The referer has null here because its key depends on its length;
// collectEntries takes that key from its caller instead.
const char* const kSlotKeys[QX_UF_CTX2_XHEADER_COUNT] = {QX_UF_RS_KEY_USER_AGENT, nullptr, QX_UF_RS_KEY_IMAGE_SHA1,
                                                         QX_UF_RS_KEY_PRIVATE_IP};

InfoEntry textEntry(const char* key, const char* value) {
  return {key, value, uint32_t(std::strlen(value))};
}

// The context's GUID, else the container's; no entry when both are empty.
InfoEntry guidEntry(const char* key, const char* own, const char* container) {
  // The two GUIDs are looked up separately, so one may come from the context and the other from
  // the container.
  if (own[0] != '\0') return textEntry(key, own);
  if (container[0] != '\0') return textEntry(key, container);
  return {nullptr, nullptr, 0};
}

// The referer's entry: as it is, or compressed into the answer buffer.
InfoEntry refererEntry(QX_UF_CTX2* ctx2, const char* key, const QX_UF_CTX2_XHEADER& slot) {
  const char* bytes = slot.u32Length != 0 ? reinterpret_cast<const char*>(slot.pBuffer) : "";
  // The same limit decides the key in qx_uf_refererKey. Both must change together, or a raw value
  // would travel under the key for compressed ones.
  if (slot.u32Length <= QX_UF_RS_REFERER_RAW_MAX) return {key, bytes, slot.u32Length};
  // Goes in as the room in the answer buffer and comes back as the length of the Base64 text.
  uint64_t size = QX_UF_CTX2_SPARE_ANSWER_READ;
  if (_compressZlibEncodeBase64(bytes, slot.u32Length, ctx2->spare.szAnswer, &size) != QX_UF_OK) {
    QXUF_LOG(QXUF_LOG_WARN, "Give up to carrying compressed referer.");
    return {nullptr, nullptr, 0};
  }
  // The entry now points into the answer buffer, so the header must be formatted before that
  // buffer is cleared for the reply; _sendHttpRequest keeps this order on each attempt.
  return {key, ctx2->spare.szAnswer, uint32_t(size)};
}

// Fills `entries` in the header's order. Returns how many rows it holds.
uint32_t collectEntries(QX_UF_CTX2* ctx2, const char* refererKey, InfoEntry entries[kMaxEntries]) {
  const QX_UF_CONTEXT_OPTIONS* options = ctx2->pContainer->pOptions;
  uint32_t count = 0;
  // An absent entry still takes a row, which keeps positions fixed: rows 0 and 1 are the GUIDs, 2
  // to 5 the slots, 6 the extra header, and encrypted headers start at 7. The index logged by
  // qx_uf_buildInfoHeader therefore tells the source.
  entries[count++] = guidEntry(QX_UF_RS_KEY_JVQID, ctx2->szJvqGuid, options->szJvqGuid);
  entries[count++] = guidEntry(QX_UF_RS_KEY_JVQPID, ctx2->szJvqPGuid, options->szJvqPGuid);
  for (int32_t id = 0; id < QX_UF_CTX2_XHEADER_COUNT; ++id) {
    const QX_UF_CTX2_XHEADER& slot = ctx2->aXHeaders[id];
    InfoEntry entry{nullptr, nullptr, 0};
    // bEmpty separates a slot set to an empty value, which is sent as a key without a value, from
    // one that was never set.
    if (slot.u32Length != 0 || slot.bEmpty != 0) {
      if (id == QX_UF_CTX2_XHEADER_REFERER) {
        entry = refererEntry(ctx2, refererKey, slot);
      } else {
        entry = {kSlotKeys[id], slot.u32Length != 0 ? reinterpret_cast<const char*>(slot.pBuffer) : "",
                 slot.u32Length};
      }
    }
    entries[count++] = entry;
  }
  const QX_UF_EXTRA_HEADER* extra = ctx2->pExtraHeader;
  entries[count++] = extra != nullptr && extra->pszKey != nullptr && extra->pszValue != nullptr
                         ? textEntry(extra->pszKey, extra->pszValue)
                         : InfoEntry{nullptr, nullptr, 0};
  // The walk stops at the end of the list, at the stated count or when the array is full,
  // whichever is first; a count of 2 on a list of 5 nodes gives 2 rows.
  int32_t left = ctx2->i32EncHeaderCount;
  for (const QX_UF_CTX2_ENC_HEADER* node = ctx2->pEncHeaders; node != nullptr && left > 0 && count < kMaxEntries;
       node = node->pNext, --left) {
    entries[count++] = textEntry(node->pszKey, node->pszValue);
  }
  return count;
}

// Starts the header from the container's pairs and line.
void startHeader(const QX_UF_CTX2* ctx2, QX_UF_RS_INFO_HEADER* header) {
  // Plain text and line are both seeded from the container's data, because each later entry is
  // added to the two together.
  const QX_UF_CONTEXT_OPTIONS* options = ctx2->pContainer->pOptions;
  qxuf_strlcpy(header->szPlain, options->szExtraHeader, sizeof header->szPlain);
  qxuf_strlcpy(header->szLine, ctx2->pszContainerExtraHeader != nullptr ? ctx2->pszContainerExtraHeader : "",
               sizeof header->szLine);
  header->made = true;
}

// Joins the forwarded pairs of a forwarded request behind the entries.
void joinForwarded(const QX_UF_CTX2* ctx2, QX_UF_RS_INFO_HEADER* header) {
  const char* pairs = ctx2->pszForwardedExtraHeader;
  // Without an entry of the context's own the header was never started, and qx_uf_infoHeaderLine
  // falls back to the container's line.
  if (pairs == nullptr || !header->made) return;
  const int32_t result =
      qx_uf_concatExtraHdrs(header->szPlain, header->szLine, pairs, uint32_t(std::strlen(pairs)),
                            ctx2->pContainer->pOptions->pKvelpCipher, g_qxufEngineOptions.pBase64);
  if (result != QX_UF_OK) QXUF_LOG(QXUF_LOG_ERROR, "Fail to concatenate extra headers, err=%d", result);
}

}  // namespace

// `*outSize` is the capacity of `out` on entry and the encoded length on return; it changes only
// on success.
int32_t _compressZlibEncodeBase64(const void* data, uint32_t length, char* out, uint64_t* outSize) {
  // compressBound gives zlib's worst case, so even data that does not shrink fits.
  const uint64_t room = compressBound(uLong(length));
  auto* compressed = new (std::nothrow) Bytef[room];
  if (compressed == nullptr) {
    QXUF_LOG(QXUF_LOG_ERROR, "Cannot malloc memory space(%u) to do zlib compression.", unsigned(room));
    return QX_UF_XHDR_BASE64_FAILED;
  }
  uLongf compressedLength = uLongf(room);
  // Failure is the default and only the innermost branch changes it, so every path after the
  // allocation falls through to the cleanse and the delete.
  int32_t result = QX_UF_XHDR_BASE64_FAILED;
  const int zlibResult = compress(compressed, &compressedLength, static_cast<const Bytef*>(data), uLong(length));
  if (zlibResult != Z_OK) {
    QXUF_LOG(QXUF_LOG_ERROR, "Fail to zlib compress! compress errorCode = %d", zlibResult);
  } else {
    const uint64_t needed = VKT_Base64_calcLength(compressedLength, 1);
    if (needed > *outSize) {
      QXUF_LOG(QXUF_LOG_ERROR,
               "Buffer is too small to do Base64. Give up carrying referer. Buffer size=%d necessary size=%d",
               int(*outSize), int(needed));
    } else {
      uint32_t written = 0;
      const int32_t coded =
          VKT_Base64_code(g_qxufEngineOptions.pBase64, compressed, uint32_t(compressedLength),
                          reinterpret_cast<uint8_t*>(out), uint32_t(*outSize), &written, 1);
      if (coded != 0) {
        QXUF_LOG(QXUF_LOG_ERROR, "Fail to do Base64 encoding, ErrorCode=%d", coded);
      } else {
        *outSize = written;
        result = QX_UF_OK;
      }
    }
  }
  // Wipes the whole allocation, not just the used length, and must precede the delete.
  // OPENSSL_cleanse is used since a plain memset before a delete may be optimized away.
  OPENSSL_cleanse(compressed, room);
  delete[] compressed;
  return result;
}

const char* qx_uf_refererKey(uint32_t length) {
  return length <= QX_UF_RS_REFERER_RAW_MAX ? QX_UF_RS_KEY_REFERER_RAW : QX_UF_RS_KEY_REFERER_Z;
}

void qx_uf_buildInfoHeader(QX_UF_CTX2* ctx2, const char* refererKey, QX_UF_RS_INFO_HEADER* header) {
  // A retry passes the same structure again, so the texts and the flag are cleared to keep the
  // previous attempt's entries out.
  header->szPlain[0] = '\0';
  header->szLine[0] = '\0';
  header->made = false;
  InfoEntry entries[kMaxEntries];
  const uint32_t count = collectEntries(ctx2, refererKey, entries);
  VKT_Cipher* cipher = ctx2->pContainer->pOptions->pKvelpCipher;
  for (uint32_t index = 0; index < count; ++index) {
    const InfoEntry& entry = entries[index];
    if (entry.key == nullptr) continue;
    // Started only at the first real entry, so a context with none skips the copying and the
    // encryption.
    if (!header->made) startHeader(ctx2, header);
    // Explicit lengths throughout, so that a slot the host set empty goes
    // as a key with an empty value.
    const int32_t result =
        qx_uf_formatExtraHdrByKeyValue(header->szPlain, header->szLine, sizeof header->szLine, entry.key,
                                       uint32_t(std::strlen(entry.key)), entry.value, entry.valueLength, cipher,
                                       g_qxufEngineOptions.pBase64, true);
    // A failed entry is logged and the loop goes on, so the request still carries the others.
    if (result != QX_UF_OK) {
      QXUF_LOG(QXUF_LOG_ERROR, "Fail to format extra header! ErrorCode: %d!", result);
      QXUF_LOG(QXUF_LOG_ERROR, "Disable function of carrying Context Extra Header[%d].", int(index));
    }
  }
  // Has to come after the loop, as it joins onto a header that an entry has started.
  joinForwarded(ctx2, header);
}

const char* qx_uf_infoHeaderLine(const QX_UF_CTX2* ctx2, const QX_UF_RS_INFO_HEADER* header) {
  // The result points into `header` or the context and must not outlive them. An empty line
  // becomes null, so the caller passes no extra header at all.
  const char* line = header->made ? header->szLine : ctx2->pszContainerExtraHeader;
  return line != nullptr && line[0] != '\0' ? line : nullptr;
}
