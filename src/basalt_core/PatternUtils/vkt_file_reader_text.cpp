// The plain-text pattern source over a checked stdio stream.
#include "basalt_core/PatternUtils/vkt_file_reader_text.h"

#include <cstdio>
#include <cstdlib>

#include "basalt_core/runtime/vkt_path.h"
#include "platform/plat_stream.h"
#include "qxuflog/qxuf_log.h"

namespace {

// Reads lines byte by byte from a stdio stream, whose own position is the only record of progress
// through the file. Opening converts the path, opens the stream and hangs this state on the
// reader; reading and closing fetch it back through one checked lookup. The progress callback is
// never called here.
struct TextState {
  FILE* stream;
};

TextState* stateOf(VKT_PtnFileReader* reader) {
  if (reader == nullptr) {
    QXUF_LOG(QXUF_LOG_FATAL, "pFileData cannot be null.");
    return nullptr;
  }
  if (reader->state == nullptr) QXUF_LOG(QXUF_LOG_FATAL, "internal data structure cannot be null.");
  return static_cast<TextState*>(reader->state);
}

// Reads up to `room` bytes or through the next LF into `line`. Returns the
// count read; `*lf` tells whether an LF ended it.
uint64_t readThroughLf(FILE* stream, char* line, uint64_t room, bool* lf) {
  uint64_t count = 0;
  *lf = false;
  // End of file and a read error both stop the loop, so the caller has to ask the stream which it
  // was.
  while (count < room) {
    const int c = getc_unlocked(stream);
    if (c == EOF) break;
    line[count++] = char(c);
    if (c == '\n') {
      *lf = true;
      break;
    }
  }
  return count;
}

}  // namespace

int32_t VKT_openPtnFileText(const QX_WCHAR* path, VKT_PtnFileReader* reader) {
  if (reader == nullptr) {
    QXUF_LOG(QXUF_LOG_FATAL, "pFileData cannot be null.");
    return -1;
  }
  VKT_Path* file = nullptr;
  FILE* stream = nullptr;
  // A null path, a failed conversion and a failed open all leave the stream null and share one
  // exit.
  if (path != nullptr && VKT_Path_create(nullptr, path, VKT_PATH_UTF16, &file) == 0) {
    PLAT_STREAM_STATUS status = PLAT_STREAM_OK;
    int error = 0;
    stream = plat_streamOpenRead(file->narrow, &status, &error);
  }
  if (stream == nullptr) {
    QXUF_LOG(QXUF_LOG_FATAL, "Open input file '%s' failed!", file != nullptr ? file->narrow : "");
    if (file != nullptr) VKT_Path_destroy(&file);
    return -1;
  }
  VKT_Path_destroy(&file);
  auto* state = static_cast<TextState*>(std::calloc(1, sizeof(TextState)));
  if (state == nullptr) {
    QXUF_LOG(QXUF_LOG_FATAL, "Cannot malloc for internal data structure.");
    std::fclose(stream);
    return -1;
  }
  state->stream = stream;
  // Attached last, so a failed open leaves the reader's state as it was.
  reader->state = state;
  return 0;
}

int32_t VKT_readlinePtnFileText(char* line, uint64_t size, uint64_t* length, VKT_PtnProgressFunc, void*,
                                VKT_PtnFileReader* reader) {
  TextState* state = stateOf(reader);
  if (state == nullptr) return VKT_PTN_LINE_ERROR;
  if (line == nullptr || length == nullptr || size < 2) {
    QXUF_LOG(QXUF_LOG_ERROR, "invalid parameters");
    return VKT_PTN_LINE_ERROR;
  }
  *length = 0;
  line[0] = '\0';
  bool lf = false;
  uint64_t count = readThroughLf(state->stream, line, size - 1, &lf);
  // Tested before the count, or a partly read line would pass for the file's last one.
  if (std::ferror(state->stream)) {
    QXUF_LOG(QXUF_LOG_FATAL, "fgets failed! Ignore this pattern.");
    return VKT_PTN_LINE_ERROR;
  }
  // An empty line still counts its LF, so 0 means the end of the file.
  if (count == 0) return VKT_PTN_LINE_END;
  ++reader->lineNumber;
  // With size 8, six bytes and an LF fit, but seven bytes without an LF are refused, even at the
  // end of the file.
  if (!lf && count == size - 1) {
    QXUF_LOG(QXUF_LOG_FATAL,
             "The line %zu is too long! Acceptable length (not including null terminator, CR or LF) is %d.",
             size_t(reader->lineNumber), int32_t(size - 2));
    return VKT_PTN_LINE_ERROR;
  }
  // Without its LF a line can only be the file's last (the read stopped at
  // the end); with it, the LF and a CR before it are removed.
  if (lf) {
    // For "abc\r\n" the count goes from 5 to 4 to 3.
    --count;
    if (count > 0 && line[count - 1] == '\r') --count;
  }
  line[count] = '\0';
  *length = count;
  return VKT_PTN_LINE_OK;
}

int32_t VKT_closePtnFileText(VKT_PtnFileReader* reader) {
  TextState* state = stateOf(reader);
  if (state == nullptr) return -1;
  std::fclose(state->stream);
  std::free(state);
  // Cleared so that a second close is refused instead of freeing twice.
  reader->state = nullptr;
  return 0;
}
