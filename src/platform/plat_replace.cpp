// Whole-file replacement through a temporary file on Linux.
#include "platform/plat_replace.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/plat_fs.h"
#include "platform/plat_retry.h"
#include "qxufutils/qxuf_string.h"

namespace {

// Names tried for a temporary file before giving up (a name can be taken by
// a leftover of a process whose id this one now has).
constexpr int kTempNameAttempts = 16;
constexpr char kTempSuffix[] = ".tmp";

std::atomic<uint64_t> g_tempCounter{0};

// Returns the offset of the last component of `target`, or -1 (errno set)
// when it has none ("", "dir/").
int64_t nameOffset(const char* target) {
  const char* slash = std::strrchr(target, '/');
  size_t at = slash == nullptr ? 0 : static_cast<size_t>(slash - target) + 1;
  if (target[at] != '\0') return static_cast<int64_t>(at);
  errno = EISDIR;
  return -1;
}

// Returns the folder of the target whose last component starts at `nameAt`
// as heap text ("." when it has none, "/" for the root), or null (ENOMEM).
char* folderOf(const char* target, size_t nameAt) {
  size_t length = nameAt == 0 ? 1 : (nameAt == 1 ? 1 : nameAt - 1);
  char* folder = static_cast<char*>(std::malloc(length + 1));
  if (folder == nullptr) {
    errno = ENOMEM;
    return nullptr;
  }
  std::memcpy(folder, nameAt == 0 ? "." : target, length);
  folder[length] = '\0';
  return folder;
}

// Reads the decimal digits at `*at` into `*value` and moves past them.
// Returns false when there are none or they overflow.
bool readNumber(const char** at, uint64_t* value) {
  const char* p = *at;
  uint64_t number = 0;
  while (*p >= '0' && *p <= '9') {
    if (number > (UINT64_MAX - 9) / 10) return false;
    number = number * 10 + static_cast<uint64_t>(*p - '0');
    ++p;
  }
  if (p == *at) return false;
  *at = p;
  *value = number;
  return true;
}

// Returns the writer's process id when `entry` is a temporary name of the
// target named `name` ("<name>.<pid>.<counter>.tmp"), else 0.
pid_t writerOf(const char* entry, const char* name, size_t nameLength) {
  if (std::strncmp(entry, name, nameLength) != 0 || entry[nameLength] != '.') return 0;
  const char* at = entry + nameLength + 1;
  uint64_t pid = 0, counter = 0;
  if (!readNumber(&at, &pid) || *at++ != '.' || !readNumber(&at, &counter)) return 0;
  if (std::strcmp(at, kTempSuffix) != 0 || pid == 0 || pid > static_cast<uint64_t>(INT32_MAX)) return 0;
  return static_cast<pid_t>(pid);
}

// True only when no process `pid` exists; a process of another user (EPERM)
// is alive.
bool processGone(pid_t pid) { return kill(pid, 0) != 0 && errno == ESRCH; }

// Builds "<target>.<pid>.<counter>.tmp" for the next counter. Returns the
// heap text, or null without memory.
char* nextTempName(const char* target) {
  uint64_t counter = g_tempCounter.fetch_add(1, std::memory_order_relaxed);
  unsigned long pid = static_cast<unsigned long>(getpid());
  int32_t length = qxuf_snprintf(nullptr, 0, "%s.%lu.%llu%s", target, pid,
                                 static_cast<unsigned long long>(counter), kTempSuffix);
  if (length < 0) return nullptr;
  char* name = static_cast<char*>(std::malloc(static_cast<size_t>(length) + 1));
  if (name != nullptr)
    qxuf_snprintf(name, static_cast<size_t>(length) + 1, "%s.%lu.%llu%s", target, pid,
                  static_cast<unsigned long long>(counter), kTempSuffix);
  return name;
}

// Writes the folder's entries through, so that a rename survives a crash.
// Best effort: the rename has already happened, and a folder that cannot be
// opened for reading cannot be synced by this process at all.
void syncFolder(const char* target) {
  int saved = errno;
  int64_t nameAt = nameOffset(target);
  char* folder = nameAt < 0 ? nullptr : folderOf(target, static_cast<size_t>(nameAt));
  if (folder != nullptr) {
    int fd = open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
      plat_retryOnSignal([&] { return fsync(fd); });
      close(fd);
    }
    std::free(folder);
  }
  errno = saved;
}

void release(PLAT_FS_REPLACEMENT* replacement) {
  std::free(replacement->target);
  std::free(replacement->temp);
  replacement->target = nullptr;
  replacement->temp = nullptr;
}

}  // namespace

uint32_t plat_fsRemoveStaleTemporaries(const char* target) {
  if (target == nullptr) return 0;
  int saved = errno;
  int64_t nameAt = nameOffset(target);
  char* folder = nameAt < 0 ? nullptr : folderOf(target, static_cast<size_t>(nameAt));
  DIR* dir = folder == nullptr ? nullptr : opendir(folder);
  std::free(folder);
  if (dir == nullptr) {
    errno = saved;
    return 0;
  }
  const char* name = target + nameAt;
  size_t nameLength = std::strlen(name);
  pid_t self = getpid();
  uint32_t removed = 0;
  for (const dirent* entry = readdir(dir); entry != nullptr; entry = readdir(dir)) {
    pid_t writer = writerOf(entry->d_name, name, nameLength);
    if (writer == 0 || writer == self || !processGone(writer)) continue;
    struct stat info {};
    if (fstatat(dirfd(dir), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(info.st_mode)) continue;
    if (unlinkat(dirfd(dir), entry->d_name, 0) == 0) ++removed;
  }
  closedir(dir);
  errno = saved;
  return removed;
}

int plat_fsReplaceBegin(const char* target, uint32_t access, PLAT_FS_REPLACEMENT* replacement) {
  if (replacement == nullptr) {
    errno = EINVAL;
    return -1;
  }
  *replacement = PLAT_FS_REPLACEMENT{};
  if (target == nullptr || !(access & (PLAT_FS_READ | PLAT_FS_WRITE))) {
    errno = EINVAL;
    return -1;
  }
  if (nameOffset(target) < 0) return -1;
  plat_fsRemoveStaleTemporaries(target);

  int flags = (access & PLAT_FS_READ) && (access & PLAT_FS_WRITE) ? O_RDWR
              : (access & PLAT_FS_WRITE)                         ? O_WRONLY
                                                                 : O_RDONLY;
  flags |= O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
  replacement->target = strdup(target);
  if (replacement->target == nullptr) {
    errno = ENOMEM;
    return -1;
  }
  for (int attempt = 0; attempt < kTempNameAttempts; ++attempt) {
    replacement->temp = nextTempName(target);
    if (replacement->temp == nullptr) {
      errno = ENOMEM;
      break;
    }
    int fd = plat_retryOnSignal([&] { return open(replacement->temp, flags, 0600); });
    if (fd >= 0) return fd;
    int error = errno;
    std::free(replacement->temp);
    replacement->temp = nullptr;
    errno = error;
    if (error != EEXIST) break;
  }
  int error = errno;
  release(replacement);
  errno = error;
  return -1;
}

bool plat_fsReplaceCommit(PLAT_FS_REPLACEMENT* replacement, int fd) {
  if (replacement == nullptr || replacement->temp == nullptr || replacement->target == nullptr) {
    errno = EINVAL;
    return false;
  }
  // The data must be on the device before the rename makes it the target.
  if (!plat_fsSync(fd) || !plat_fsRenameSynced(replacement->temp, replacement->target)) {
    plat_fsReplaceDiscard(replacement);
    return false;
  }
  release(replacement);
  return true;
}

void plat_fsReplaceDiscard(PLAT_FS_REPLACEMENT* replacement) {
  if (replacement == nullptr) return;
  int saved = errno;
  if (replacement->temp != nullptr) unlink(replacement->temp);
  release(replacement);
  errno = saved;
}

bool plat_fsRenameSynced(const char* from, const char* to) {
  if (from == nullptr || to == nullptr) {
    errno = EINVAL;
    return false;
  }
  if (!plat_fsRename(from, to)) return false;
  syncFolder(to);
  return true;
}
