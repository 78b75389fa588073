// Rule-file reader: sectioned bin file, DES-ECB body, LZMA-alone stream, lines.
#include "qxufutils/qxuf_rule_file.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "qxuf_format_keys.h"
#include "qxuflog/qxuf_log.h"

static_assert(QXUF_FMTKEY_RULE_FILE_DES_KEY_LEN == 8, "the rule-file key is one DES key");

namespace {

// Decoder error codes in the open's log line, as the allocation step reports them.
constexpr int32_t kDecoderAllocFailed = 2;
constexpr int32_t kDecoderBadProperties = 4;
// Properties bytes at or above this encode no valid lc/lp/pb triple.
constexpr uint8_t kPropertiesLimit = 9 * 5 * 5;

// Allocator pair handed to the decoder: heap memory, 0 bytes taken as 1.
void* decoderAlloc(void*, size_t count, size_t size) {
  size_t bytes = count * size;
  if (size != 0 && bytes / size != count) return nullptr;
  return std::malloc(bytes == 0 ? 1 : bytes);
}

void decoderFree(void*, void* address) {
  if (address != nullptr) std::free(address);
}

// Reads until `size` bytes or the end of the section. Returns 0 with `*got`
// (0 at the end), or the bin file's negative code.
int32_t readSection(QXUF_BINFILE** binFile, uint8_t* buffer, uint64_t size, uint64_t* got) {
  *got = 0;
  while (*got < size) {
    uint64_t count = 0;
    int32_t result = qxuf_readBinFile(binFile, buffer + *got, size - *got, &count);
    if (result == QXUF_BINFILE_END) break;
    if (result < 0) return result;
    *got += count;
  }
  return 0;
}

uint32_t readLE32(const uint8_t* bytes) {
  return uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16 |
         uint32_t(bytes[3]) << 24;
}

// Releases everything `file` holds and the record itself.
void releaseFile(QXUF_PTN_FILE* file) {
  lzma_end(&file->decoder);
  if (file->binFile != nullptr) qxuf_closeBinFile(&file->binFile);
  if (file->cipher != nullptr) VKT_Cipher_destroy(&file->cipher);
  std::free(file);
}

// Checks the LZMA-alone header and starts the decoder on it, with the size
// field set to "unknown" so that only the end mark ends the stream.
int32_t startDecoder(QXUF_PTN_FILE* file, uint8_t* lzmaHeader) {
  uint8_t properties = lzmaHeader[0];
  uint32_t lc = properties % 9, lp = properties / 9 % 5;
  // liblzma takes lc + lp <= 4 only, as every LZMA encoder writes by default.
  if (properties >= kPropertiesLimit || lc + lp > LZMA_LCLP_MAX) {
    QXUF_LOG(QXUF_LOG_WARN, "Alloc Decompress handle failed! ErrCode: %d", kDecoderBadProperties);
    return QXUF_PTN_LZMA_HEADER;
  }
  std::memset(lzmaHeader + 5, 0xFF, 8);
  file->allocator = {decoderAlloc, decoderFree, nullptr};
  file->decoder.allocator = &file->allocator;
  lzma_ret ret = lzma_alone_decoder(&file->decoder, QXUF_PTN_DECODER_MEMORY_LIMIT);
  if (ret == LZMA_OK) {
    // The decoder allocates its probabilities and dictionary on the header.
    // It works only while there is room for output; it cannot produce any
    // before the stream's first bytes, so one byte of room is enough.
    uint8_t sink = 0;
    file->decoder.next_in = lzmaHeader;
    file->decoder.avail_in = QXUF_PTN_LZMA_HEADER_SIZE;
    file->decoder.next_out = &sink;
    file->decoder.avail_out = sizeof sink;
    ret = lzma_code(&file->decoder, LZMA_RUN);
    if (ret == LZMA_OK && file->decoder.avail_in != 0) ret = LZMA_PROG_ERROR;
  }
  if (ret != LZMA_OK) {
    if (ret == LZMA_MEMLIMIT_ERROR) {
      QXUF_LOG(QXUF_LOG_WARN, "The dictionary (%u bytes) of the rule file exceeds the decoder's "
               "memory limit (%llu bytes)", readLE32(lzmaHeader + 1),
               static_cast<unsigned long long>(QXUF_PTN_DECODER_MEMORY_LIMIT));
    }
    QXUF_LOG(QXUF_LOG_WARN, "Alloc Decompress handle failed! ErrCode: %d", kDecoderAllocFailed);
    return QXUF_PTN_LZMA_HEADER;
  }
  return QXUF_PTN_OK;
}

// Open steps after the bin file: header, section 1, LZMA header, cipher.
int32_t prepareBody(QXUF_PTN_FILE* file, uint8_t* headerCopy) {
  int32_t result = getPtnHeaderInfo(&file->binFile, file->header);
  if (result) {
    QXUF_LOG(QXUF_LOG_WARN, "Get header of ptnfile failed! ErrCode: %d", result);
    return result;
  }
  if (headerCopy != nullptr) std::memcpy(headerCopy, file->header, QXUF_PTN_HEADER_SIZE);
  result = qxuf_seekBinFileSect(&file->binFile, 1);
  if (result) {
    QXUF_LOG(QXUF_LOG_WARN, "Seek binfile failed! ErrCode: %d", result);
    return result;
  }
  uint8_t lzmaHeader[QXUF_PTN_LZMA_HEADER_SIZE];
  uint64_t got = 0;
  result = readSection(&file->binFile, lzmaHeader, sizeof lzmaHeader, &got);
  if (result == 0 && got == 0) {
    QXUF_LOG(QXUF_LOG_WARN, "Read binfile EOF! ErrCode: %d", QXUF_PTN_END);
    return QXUF_PTN_END;
  }
  if (result || got < sizeof lzmaHeader) {
    QXUF_LOG(QXUF_LOG_WARN, "Read binfile failed! ErrCode: %d", QXUF_PTN_LZMA_HEADER);
    return QXUF_PTN_LZMA_HEADER;
  }
  result = startDecoder(file, lzmaHeader);
  if (result) return result;

  uint8_t key[VKT_CIPHER_DES_KEY_ARGUMENT] = {0};  // key, then pad byte 0
  std::memcpy(key, QXUF_FMTKEY_RULE_FILE_DES_KEY, QXUF_FMTKEY_RULE_FILE_DES_KEY_LEN);
  result = VKT_Cipher_create(nullptr, VKT_CIPHER_DES_ECB, key, sizeof key, &file->cipher);
  std::memset(key, 0, sizeof key);
  if (result) {
    QXUF_LOG(QXUF_LOG_WARN, "Init Cipher module failed! ErrCode: %d", result);
    return QXUF_PTN_BAD_ARGUMENT;
  }
  return QXUF_PTN_OK;
}

}  // namespace

QXUF_PTN_VERSION qxuf_ptnVersionOf(const uint8_t* header) {
  return {readLE32(header), readLE32(header + 4), readLE32(header + 8)};
}

int32_t qxuf_comparePtnVersion(const QXUF_PTN_VERSION& a, const QXUF_PTN_VERSION& b) {
  if (a.engine != b.engine) return a.engine < b.engine ? -1 : 1;
  if (a.minor != b.minor) return a.minor < b.minor ? -1 : 1;
  if (a.patch != b.patch) return a.patch < b.patch ? -1 : 1;
  return 0;
}

int32_t getPtnHeaderInfo(QXUF_BINFILE** binFile, void* header) {
  if (binFile == nullptr || header == nullptr) return QXUF_BINFILE_FAILED;
  std::memset(header, 0, QXUF_PTN_HEADER_SIZE);
  int32_t result = qxuf_seekBinFileSect(binFile, 0);
  if (result) {
    QXUF_LOG(QXUF_LOG_WARN, "Open binfile failed! ErrCode: %d", result);
    return result;
  }
  uint64_t got = 0;
  result = readSection(binFile, static_cast<uint8_t*>(header), QXUF_PTN_HEADER_SIZE, &got);
  if (result) {
    QXUF_LOG(QXUF_LOG_WARN, "write data to binfile failed! ErrCode: %d", result);
    return QXUF_BINFILE_FAILED;
  }
  return 0;
}

int32_t qxuf_openPatternFileWithHeader(const QX_WCHAR* path, QXUF_PTN_FILE** out,
                                       uint8_t* header) {
  if (out == nullptr) {
    QXUF_LOG(QXUF_LOG_FATAL, "PtnFileInfo is NULL! Please check.");
    return QXUF_PTN_BAD_ARGUMENT;
  }
  *out = nullptr;
  QXUF_PTN_FILE* file = static_cast<QXUF_PTN_FILE*>(std::calloc(1, sizeof(QXUF_PTN_FILE)));
  if (file == nullptr) {
    QXUF_LOG(QXUF_LOG_FATAL, "Cannot malloc memory space(%u) for Conf.",
             uint32_t(sizeof(QXUF_PTN_FILE)));
    return QXUF_PTN_NO_MEMORY;
  }
  file->decoder = LZMA_STREAM_INIT;
  file->linePos = QXUF_PTN_BUFFER_SIZE;  // nothing decoded yet

  int32_t result = qxuf_openBinFile(&file->binFile, path,
                                    QXUF_BINFILE_MODE_CHECKSUM | QXUF_BINFILE_MODE_READ, -1);
  if (result) {
    QXUF_LOG(QXUF_LOG_WARN, "Open binfile failed! ErrCode: %d", result);
  } else {
    result = prepareBody(file, header);
  }
  if (result) {
    releaseFile(file);
    return result;
  }
  *out = file;
  return QXUF_PTN_OK;
}

int32_t qxuf_openPatternFile(const QX_WCHAR* path, QXUF_PTN_FILE** out) {
  return qxuf_openPatternFileWithHeader(path, out, nullptr);
}

namespace {

// Reads and deciphers the next chunk of section 1 into the input buffer.
// Returns 0, 2 for the last chunk, -1 or -7.
int32_t refillInput(QXUF_PTN_FILE* file) {
  uint64_t got = 0;
  int32_t result = readSection(&file->binFile, file->inputBuffer, QXUF_PTN_BUFFER_SIZE, &got);
  if (result) {
    QXUF_LOG(QXUF_LOG_WARN, "Read BinFile failed! ErrCode: %d", result);
    return QXUF_BINFILE_FAILED;
  }
  int32_t status = QXUF_PTN_OK;
  if (got < QXUF_PTN_BUFFER_SIZE) {
    file->inputDone = 1;
    status = QXUF_PTN_END;
  }
  if (got % VKT_CIPHER_DES_BLOCK != 0) {
    QXUF_LOG(QXUF_LOG_WARN, "Decrypt PtnFile for size (%zu) failed!", size_t(got));
    return QXUF_PTN_NOT_WHOLE_BLOCKS;
  }
  uint32_t deciphered = 0;
  if (got > 0 && VKT_Cipher_crypt(file->cipher, file->inputBuffer, uint32_t(got),
                                  file->inputBuffer, QXUF_PTN_BUFFER_SIZE, &deciphered, 0) != 0) {
    QXUF_LOG(QXUF_LOG_WARN, "Decrypt PtnFile for size (%zu) failed!", size_t(got));
    return QXUF_PTN_NOT_WHOLE_BLOCKS;
  }
  file->inputPos = 0;
  file->inputEnd = uint32_t(got);
  return status;
}

}  // namespace

int32_t readPtnFile(QXUF_PTN_FILE* file, void* out, uint64_t size, uint64_t* produced) {
  *produced = 0;
  int32_t status = QXUF_PTN_OK;
  lzma_stream* decoder = &file->decoder;
  decoder->next_out = static_cast<uint8_t*>(out);
  decoder->avail_out = size;
  while (decoder->avail_out > 0 && !file->outputDone) {
    if (file->inputPos == file->inputEnd && !file->inputDone) {
      int32_t result = refillInput(file);
      if (result < 0) return result;
      if (result == QXUF_PTN_END) status = QXUF_PTN_END;
    }
    bool inputLeft = file->inputPos < file->inputEnd;
    decoder->next_in = file->inputBuffer + file->inputPos;
    decoder->avail_in = file->inputEnd - file->inputPos;
    size_t outBefore = decoder->avail_out;
    lzma_ret ret = lzma_code(decoder, LZMA_RUN);
    file->inputPos = file->inputEnd - uint32_t(decoder->avail_in);
    *produced += outBefore - decoder->avail_out;
    if (ret == LZMA_STREAM_END) {
      file->outputDone = 1;
    } else if (ret != LZMA_OK) {
      QXUF_LOG(QXUF_LOG_WARN, "Read Lzma module filed! SysErrCode: %d", int32_t(ret));
      return QXUF_PTN_DECODE_FAILED;
    } else if (!inputLeft && file->inputDone && outBefore == decoder->avail_out) {
      // All input is in and the decoder makes no more progress: the stream
      // was cut before its end mark, so the rule text is incomplete.
      QXUF_LOG(QXUF_LOG_WARN, "The rule text ends without its end mark");
      return QXUF_PTN_DECODE_FAILED;
    }
  }
  return status;
}

namespace {

// Appends `count` bytes to the caller's line at `*lineLength`.
void appendToLine(char* line, uint64_t* lineLength, const char* bytes, uint32_t count) {
  std::memcpy(line + *lineLength, bytes, count);
  *lineLength += count;
}

// Ends the line at `lineLength`, stores the length and returns `status`.
int32_t finishLine(char* line, uint64_t lineLength, uint64_t* length, int32_t status) {
  line[lineLength] = '\0';
  if (length != nullptr) *length = lineLength;
  return status;
}

// Fills up the line to its longest (10239 bytes) from `bytes`, consuming them
// from the line buffer, and returns -6.
int32_t cutLine(QXUF_PTN_FILE* file, char* line, uint64_t lineLength, uint64_t* length,
                const char* bytes) {
  uint32_t room = uint32_t(QXUF_PTN_LINE_CAPACITY - 1 - lineLength);
  appendToLine(line, &lineLength, bytes, room);
  file->linePos += room;
  return finishLine(line, lineLength, length, QXUF_PTN_LINE_CUT);
}

}  // namespace

int32_t qxuf_readlinePatternFile(QXUF_PTN_FILE* file, char* line, uint64_t* length) {
  if (file == nullptr || line == nullptr) {
    QXUF_LOG(QXUF_LOG_FATAL, "PtnFileInfo is NULL! Please check.");
    return QXUF_PTN_BAD_ARGUMENT;
  }
  uint64_t lineLength = 0;
  for (;;) {
    uint32_t validEnd = QXUF_PTN_BUFFER_SIZE - file->lineUnfilled;
    const char* valid = file->lineBuffer + file->linePos;
    uint32_t count = validEnd - file->linePos;
    if (count == 0 && file->outputDone) {
      // A last line without a line feed may end right at a buffer's end.
      if (lineLength == 0) return finishLine(line, 0, length, QXUF_PTN_END);
      if (line[lineLength - 1] == '\r') --lineLength;
      return finishLine(line, lineLength, length, QXUF_PTN_OK);
    }
    const char* feed = static_cast<const char*>(std::memchr(valid, '\n', count));
    if (feed == nullptr) {
      // A CR at the end may belong to a CR LF split between two buffers; it
      // is not part of the line then, so it does not count toward the cut.
      uint32_t trailingCr = count > 0 && valid[count - 1] == '\r' ? 1 : 0;
      if (lineLength + count - trailingCr >= QXUF_PTN_LINE_CAPACITY) {
        return cutLine(file, line, lineLength, length, valid);
      }
      // When that CR would fill the line, it waits at the front of the next
      // buffer: the line then cuts before it if no LF follows.
      uint32_t carried =
          lineLength + count >= QXUF_PTN_LINE_CAPACITY && !file->outputDone ? trailingCr : 0;
      appendToLine(line, &lineLength, valid, count - carried);
      file->linePos = validEnd;
      if (file->outputDone) continue;  // ends the line above
      if (carried) file->lineBuffer[0] = '\r';
      uint64_t produced = 0;
      int32_t result = readPtnFile(file, file->lineBuffer + carried,
                                   QXUF_PTN_BUFFER_SIZE - carried, &produced);
      if (result < 0) {
        QXUF_LOG(QXUF_LOG_WARN, "Read ptnfile failed! ErrCode: %d", result);
        return result;
      }
      file->linePos = 0;
      file->lineUnfilled = uint32_t(QXUF_PTN_BUFFER_SIZE - carried - produced);
      continue;
    }
    uint32_t content = uint32_t(feed - valid);
    uint32_t kept = content;
    if (kept > 0 && valid[kept - 1] == '\r') {
      --kept;
    } else if (kept == 0 && lineLength > 0 && line[lineLength - 1] == '\r') {
      --lineLength;  // the carriage return ended the previous buffer's part
    }
    if (lineLength + kept >= QXUF_PTN_LINE_CAPACITY) {
      return cutLine(file, line, lineLength, length, valid);
    }
    appendToLine(line, &lineLength, valid, kept);
    file->linePos += content + 1;
    return finishLine(line, lineLength, length, QXUF_PTN_OK);
  }
}

int32_t qxuf_closePatternFile(QXUF_PTN_FILE** file) {
  if (file == nullptr || *file == nullptr) {
    QXUF_LOG(QXUF_LOG_FATAL, "PtnFileInfo is NULL! Please check.");
    return QXUF_PTN_BAD_ARGUMENT;
  }
  QXUF_PTN_FILE* open = *file;
  lzma_end(&open->decoder);
  int32_t result = qxuf_closeBinFile(&open->binFile);
  if (result) QXUF_LOG(QXUF_LOG_WARN, "Close binfile failed! ErrCode: %d", result);
  VKT_Cipher_destroy(&open->cipher);
  std::free(open);
  *file = nullptr;
  return result;
}
