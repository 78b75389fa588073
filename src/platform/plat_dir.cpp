// Folder listing on Linux over opendir/readdir, with UTF-16 paths and names.
#include "platform/plat_dir.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <new>
#include <sys/stat.h>

struct PLAT_DIR {
  DIR* handle;
  PLAT_DIR_ENTRY entry;  // the entry last returned
};

namespace {

// Encodes terminated UTF-16 `text` as terminated UTF-8 into `out` of `capacity`
// bytes. Returns false for a lone surrogate or when the result does not fit.
bool utf16ToUtf8(const QX_WCHAR* text, char* out, size_t capacity) {
  size_t used = 0;
  for (size_t i = 0; text[i] != 0; ++i) {
    uint32_t code = text[i];
    if (code >= 0xD800 && code <= 0xDBFF) {
      uint32_t next = text[i + 1];
      if (next < 0xDC00 || next > 0xDFFF) return false;
      code = 0x10000 + ((code - 0xD800) << 10) + (next - 0xDC00);
      ++i;
    } else if (code >= 0xDC00 && code <= 0xDFFF) {
      return false;
    }
    unsigned char bytes[4];
    size_t count;
    if (code < 0x80) {
      bytes[0] = static_cast<unsigned char>(code);
      count = 1;
    } else if (code < 0x800) {
      bytes[0] = static_cast<unsigned char>(0xC0 | (code >> 6));
      bytes[1] = static_cast<unsigned char>(0x80 | (code & 0x3F));
      count = 2;
    } else if (code < 0x10000) {
      bytes[0] = static_cast<unsigned char>(0xE0 | (code >> 12));
      bytes[1] = static_cast<unsigned char>(0x80 | ((code >> 6) & 0x3F));
      bytes[2] = static_cast<unsigned char>(0x80 | (code & 0x3F));
      count = 3;
    } else {
      bytes[0] = static_cast<unsigned char>(0xF0 | (code >> 18));
      bytes[1] = static_cast<unsigned char>(0x80 | ((code >> 12) & 0x3F));
      bytes[2] = static_cast<unsigned char>(0x80 | ((code >> 6) & 0x3F));
      bytes[3] = static_cast<unsigned char>(0x80 | (code & 0x3F));
      count = 4;
    }
    if (used + count >= capacity) return false;
    std::memcpy(out + used, bytes, count);
    used += count;
  }
  if (used >= capacity) return false;
  out[used] = '\0';
  return true;
}

// Decodes terminated UTF-8 `text` into terminated UTF-16 `out` of `capacity`
// units and sets `*length`. Returns false for malformed, overlong or surrogate
// sequences, or when the result does not fit.
bool utf8ToUtf16(const char* text, QX_WCHAR* out, size_t capacity, uint32_t* length) {
  const unsigned char* in = reinterpret_cast<const unsigned char*>(text);
  size_t used = 0;
  while (*in != 0) {
    uint32_t code;
    size_t extra;
    uint32_t minimum;
    if (*in < 0x80) {
      code = *in;
      extra = 0;
      minimum = 0;
    } else if ((*in & 0xE0) == 0xC0) {
      code = *in & 0x1F;
      extra = 1;
      minimum = 0x80;
    } else if ((*in & 0xF0) == 0xE0) {
      code = *in & 0x0F;
      extra = 2;
      minimum = 0x800;
    } else if ((*in & 0xF8) == 0xF0) {
      code = *in & 0x07;
      extra = 3;
      minimum = 0x10000;
    } else {
      return false;
    }
    ++in;
    for (size_t k = 0; k < extra; ++k, ++in) {
      if ((*in & 0xC0) != 0x80) return false;  // also stops at the terminator
      code = (code << 6) | (*in & 0x3F);
    }
    if (code < minimum || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
    size_t units = code >= 0x10000 ? 2 : 1;
    if (used + units >= capacity) return false;
    if (units == 2) {
      code -= 0x10000;
      out[used++] = static_cast<QX_WCHAR>(0xD800 + (code >> 10));
      out[used++] = static_cast<QX_WCHAR>(0xDC00 + (code & 0x3FF));
    } else {
      out[used++] = static_cast<QX_WCHAR>(code);
    }
  }
  out[used] = 0;
  *length = static_cast<uint32_t>(used);
  return true;
}

// Classifies the entry `name` of the open folder `folderFd`. The type byte of
// readdir is trusted when it is definite; links and unknown types are asked of
// the file system.
PLAT_DIR_ENTRY_TYPE classify(int folderFd, const struct dirent* entry) {
  if (entry->d_type == DT_REG) return PLAT_DIR_ENTRY_FILE;
  if (entry->d_type == DT_DIR) return PLAT_DIR_ENTRY_FOLDER;
  if (entry->d_type != DT_LNK && entry->d_type != DT_UNKNOWN) return PLAT_DIR_ENTRY_OTHER;
  struct stat info;
  if (fstatat(folderFd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) return PLAT_DIR_ENTRY_OTHER;
  if (S_ISDIR(info.st_mode)) return PLAT_DIR_ENTRY_FOLDER;
  if (S_ISREG(info.st_mode)) return PLAT_DIR_ENTRY_FILE;
  if (!S_ISLNK(info.st_mode)) return PLAT_DIR_ENTRY_OTHER;
  if (fstatat(folderFd, entry->d_name, &info, 0) != 0) return PLAT_DIR_ENTRY_OTHER;
  return S_ISREG(info.st_mode) ? PLAT_DIR_ENTRY_FILE : PLAT_DIR_ENTRY_OTHER;
}

bool isDotEntry(const char* name) {
  return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

}  // namespace

PLAT_DIR* plat_dirOpen(const QX_WCHAR* path) {
  if (path == nullptr) return nullptr;
  char narrow[PATH_MAX];
  if (!utf16ToUtf8(path, narrow, sizeof(narrow))) return nullptr;
  PLAT_DIR* dir = new (std::nothrow) PLAT_DIR;
  if (dir == nullptr) return nullptr;
  dir->handle = opendir(narrow);
  if (dir->handle == nullptr) {
    delete dir;
    return nullptr;
  }
  return dir;
}

const PLAT_DIR_ENTRY* plat_dirNext(PLAT_DIR* dir) {
  if (dir == nullptr) return nullptr;
  PLAT_DIR_ENTRY* entry = &dir->entry;
  for (;;) {
    const struct dirent* next = readdir(dir->handle);
    if (next == nullptr) return nullptr;
    if (isDotEntry(next->d_name)) continue;
    if (!utf8ToUtf16(next->d_name, entry->name, PLAT_DIR_NAME_MAX + 1, &entry->length)) continue;
    entry->type = classify(dirfd(dir->handle), next);
    return entry;
  }
}

void plat_dirClose(PLAT_DIR* dir) {
  if (dir == nullptr) return;
  closedir(dir->handle);
  delete dir;
}
