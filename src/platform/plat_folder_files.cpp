// Regular files of an open folder on POSIX: opendir over an O_DIRECTORY
// descriptor, fstatat without following links, unlinkat.
#include "platform/plat_folder_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

struct PLAT_FOLDER_FILES {
  DIR* handle;
};

namespace {

bool fail(int* error, int reason) {
  if (error != nullptr) *error = reason;
  return false;
}

// Whether the entry is a regular file itself. The type byte of readdir is
// trusted when it is definite; an unknown type is asked of the file system
// without following a link.
bool isRegularFile(int folderFd, const struct dirent* entry) {
  if (entry->d_type == DT_REG) return true;
  if (entry->d_type != DT_UNKNOWN) return false;
  struct stat info;
  return fstatat(folderFd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(info.st_mode);
}

bool isPlainName(const char* name) {
  if (name[0] == '\0' || std::strchr(name, '/') != nullptr) return false;
  return !(name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0')));
}

}  // namespace

PLAT_FOLDER_FILES* plat_folderFilesOpen(const char* path, int* error) {
  if (path == nullptr) {
    fail(error, EINVAL);
    return nullptr;
  }
  int fd = open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    fail(error, errno);
    return nullptr;
  }
  DIR* handle = fdopendir(fd);
  if (handle == nullptr) {
    fail(error, errno);
    close(fd);
    return nullptr;
  }
  auto* folder = new (std::nothrow) PLAT_FOLDER_FILES{handle};
  if (folder == nullptr) {
    closedir(handle);
    fail(error, ENOMEM);
  }
  return folder;
}

namespace {

// The next entry with a plain name, of any kind or only a regular file.
bool nextEntry(PLAT_FOLDER_FILES* folder, bool regularOnly, const char** name, int* error) {
  if (folder == nullptr || name == nullptr) return fail(error, EINVAL);
  for (;;) {
    errno = 0;
    const struct dirent* entry = readdir(folder->handle);
    if (entry == nullptr) return fail(error, errno);
    if (!isPlainName(entry->d_name)) continue;
    if (regularOnly && !isRegularFile(dirfd(folder->handle), entry)) continue;
    *name = entry->d_name;
    return true;
  }
}

}  // namespace

bool plat_folderFilesNext(PLAT_FOLDER_FILES* folder, const char** name, int* error) {
  return nextEntry(folder, true, name, error);
}

bool plat_folderEntriesNext(PLAT_FOLDER_FILES* folder, const char** name, int* error) {
  return nextEntry(folder, false, name, error);
}

PLAT_FOLDER_LISTING plat_folderFilesSorted(PLAT_FOLDER_FILES* folder, PLAT_FOLDER_NAME_FILTER accept,
                                           const void* context, size_t maxNames, std::vector<std::string>* names,
                                           int* error) {
  if (folder == nullptr || names == nullptr) {
    fail(error, EINVAL);
    return PLAT_FOLDER_UNLISTED;
  }
  names->clear();
  PLAT_FOLDER_LISTING listing = PLAT_FOLDER_LISTED;
  const char* name = nullptr;
  int reason = 0;
  try {
    while (listing == PLAT_FOLDER_LISTED && plat_folderFilesNext(folder, &name, &reason)) {
      if (accept != nullptr && !accept(name, context)) continue;
      if (names->size() == maxNames) {
        listing = PLAT_FOLDER_TOO_MANY;
      } else {
        names->emplace_back(name);
      }
    }
    // std::string compares its chars as unsigned values, as memcmp does.
    if (listing == PLAT_FOLDER_LISTED && reason == 0) std::sort(names->begin(), names->end());
  } catch (const std::bad_alloc&) {
    listing = PLAT_FOLDER_NO_MEMORY;
  }
  if (listing == PLAT_FOLDER_LISTED && reason != 0) listing = PLAT_FOLDER_UNLISTED;
  if (listing != PLAT_FOLDER_LISTED) names->clear();
  if (error != nullptr) *error = listing == PLAT_FOLDER_UNLISTED ? reason : 0;
  return listing;
}

bool plat_folderFilesDelete(PLAT_FOLDER_FILES* folder, const char* name, int* error) {
  if (folder == nullptr || name == nullptr || !isPlainName(name)) return fail(error, EINVAL);
  if (unlinkat(dirfd(folder->handle), name, 0) == 0) return true;
  return fail(error, errno);
}

void plat_folderFilesClose(PLAT_FOLDER_FILES* folder) {
  if (folder == nullptr) return;
  closedir(folder->handle);
  delete folder;
}
