// The pattern source reader interface: open, read line and close.
#include "basalt_core/PatternUtils/vkt_file_reader.h"

#include <cstdlib>

#include "basalt_core/PatternUtils/vkt_file_reader_zip.h"
#include "basalt_core/runtime/vkt_path.h"
#include "qxuflog/qxuf_log.h"

// Drives a pattern source through three function pointers held in the reader. Opening installs the
// ZIP operations and runs the first of them, which leaves its state on the reader; the read and
// close calls then go through whichever pointers the reader holds. A reader must be opened before
// it is read and is gone once closed.
int32_t VKT_openPtnFile(const QX_WCHAR* path, const void*, VKT_PtnFileReader** out) {
  if (out == nullptr) {
    QXUF_LOG(QXUF_LOG_FATAL, "ppFileData cannot be null.");
    return VKT_PTN_LINE_ERROR;
  }
  *out = nullptr;
  auto* reader = static_cast<VKT_PtnFileReader*>(std::calloc(1, sizeof(VKT_PtnFileReader)));
  if (reader == nullptr) {
    QXUF_LOG(QXUF_LOG_FATAL, "Cannot malloc for EventData.");
    return VKT_PTN_LINE_ERROR;
  }
  reader->open = VKT_openPtnFileZIP;
  reader->readLine = VKT_readlinePtnFileZIP;
  reader->close = VKT_closePtnFileZIP;
  if (reader->open(path, reader) != 0) {
    VKT_Path* shown = nullptr;
    // The path is converted only for the message; if that fails, an empty name is logged.
    if (path != nullptr) VKT_Path_create(nullptr, path, VKT_PATH_UTF16, &shown);
    QXUF_LOG(QXUF_LOG_FATAL, "Open '%s' failed! FileType(%ld)", shown != nullptr ? shown->narrow : "",
             long(VKT_PTN_FILE_TYPE_ZIP));
    if (shown != nullptr) VKT_Path_destroy(&shown);
    // A failed ZIP open has already released what it acquired, so only the reader remains to be
    // freed.
    std::free(reader);
    return VKT_PTN_LINE_ERROR;
  }
  *out = reader;
  return 0;
}

int32_t VKT_readlinePtnFile(char* line, uint64_t, uint64_t* length, VKT_PtnProgressFunc progress, void* param,
                            VKT_PtnFileReader* reader) {
  if (reader == nullptr) {
    QXUF_LOG(QXUF_LOG_FATAL, "pFileData cannot be null.");
    return VKT_PTN_LINE_ERROR;
  }
  // The size passed is fixed, so a line brings at most 8191 bytes plus the terminator.
  return reader->readLine(line, VKT_PTN_READ_LINE_SIZE, length, progress, param, reader);
}

int32_t VKT_closePtnFile(VKT_PtnFileReader** pointer) {
  if (pointer == nullptr) {
    QXUF_LOG(QXUF_LOG_FATAL, "ppFileData cannot be null.");
    return VKT_PTN_LINE_ERROR;
  }
  VKT_PtnFileReader* reader = *pointer;
  if (reader == nullptr) {
    QXUF_LOG(QXUF_LOG_FATAL, "pFileData cannot be null.");
    return VKT_PTN_LINE_ERROR;
  }
  // A failed close is only logged: the reader is freed and 0 returned all the same.
  if (reader->close(reader) < 0) {
    QXUF_LOG(QXUF_LOG_FATAL, "Close file failed! FileType(%ld)", long(reader->fileType));
  }
  std::free(reader);
  *pointer = nullptr;
  return 0;
}
