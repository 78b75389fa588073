// plat_fs.h - file descriptors for the core runtime's files: open with a
// disposition, read, write, seek, size, whole-file locks and close.
//
// Paths are UTF-8 and given to the kernel as they stand. Descriptors are opened
// close-on-exec and never in append mode (callers position themselves). The
// whole-file locks are flock(2) locks: they belong to the open file description,
// so two opens of one file in one process exclude each other as two processes
// do, and closing some other descriptor of the file does not drop them.
//
// A test hook, when installed, sees every read, write and seek before the
// system call and may make it fail; it lets tests count system calls and
// inject faults without timing.
//
// Thread safety: every function may be called from any thread; a descriptor is
// the caller's to share. The hook is an atomic pointer.
#ifndef QXUF_PLATFORM_PLAT_FS_H
#define QXUF_PLATFORM_PLAT_FS_H

#include <cstddef>
#include <cstdint>

// Access bits of plat_fsOpen.
constexpr uint32_t PLAT_FS_READ = 0x1;
constexpr uint32_t PLAT_FS_WRITE = 0x2;
// For files in folders the host controls: refuse a symbolic link as the last
// component and create a missing file with mode 0600 (owner only).
constexpr uint32_t PLAT_FS_PRIVATE = 0x4;
// For files read from folders the host controls: never block on a FIFO
// planted at the path, and refuse, on the opened descriptor, anything but a
// regular file with exactly one name (errno EINVAL for a folder, FIFO,
// device or socket, EMLINK for a file with more names).
constexpr uint32_t PLAT_FS_CHECKED = 0x8;

// What plat_fsOpen does about an existing or missing file.
enum PLAT_FS_DISPOSITION : uint32_t {
  PLAT_FS_OPEN_EXISTING = 0,      // fail when missing
  PLAT_FS_TRUNCATE_EXISTING = 1,  // fail when missing, else empty it
  PLAT_FS_OPEN_ALWAYS = 2,        // create when missing
  PLAT_FS_CREATE_ALWAYS = 3,      // create when missing, else empty it
  PLAT_FS_CREATE_NEW = 4,         // fail when it exists
};

// Seek origins of plat_fsSeek (same values as the runtime's).
enum PLAT_FS_ORIGIN : int32_t { PLAT_FS_SEEK_SET = 0, PLAT_FS_SEEK_CUR = 1, PLAT_FS_SEEK_END = 2 };

// The calls a test hook sees.
enum PLAT_FS_CALL : uint32_t { PLAT_FS_CALL_READ = 1, PLAT_FS_CALL_WRITE = 2, PLAT_FS_CALL_SEEK = 3 };

// Called before each read, write or seek with the descriptor and the byte count
// asked for (0 for a seek). Returns 0 to let the call run, else an error number
// with which the call fails without reaching the system.
using PLAT_FS_CALL_HOOK = int (*)(PLAT_FS_CALL call, int fd, uint64_t length);

// Opens `path` (UTF-8) with `access` (PLAT_FS_READ and/or PLAT_FS_WRITE, and
// optionally PLAT_FS_PRIVATE and PLAT_FS_CHECKED) and `disposition`; a
// created file gets mode 0666 (0600 with PLAT_FS_PRIVATE) less the umask.
// Returns the descriptor, or -1 with errno set (ELOOP for a refused symbolic
// link, EINVAL or EMLINK for a file PLAT_FS_CHECKED refuses).
int plat_fsOpen(const char* path, uint32_t access, PLAT_FS_DISPOSITION disposition);

// Reads at most `length` bytes in one call (retried on signals). Returns the
// count read (0 at the end of the file) or -1 with errno set.
int64_t plat_fsRead(int fd, void* buffer, size_t length);

// Writes at most `length` bytes in one call (retried on signals). Returns the
// count written or -1 with errno set.
int64_t plat_fsWrite(int fd, const void* data, size_t length);

// Moves the file position by `offset` from `origin`. Returns the new position
// or -1 with errno set.
int64_t plat_fsSeek(int fd, int64_t offset, PLAT_FS_ORIGIN origin);

// Stores the file's size in `*size`. Returns true on success.
bool plat_fsSize(int fd, uint64_t* size);

// Sets the file's size to `size`, cutting it or extending it with zero bytes;
// the position is left alone. Returns true on success (errno set otherwise).
bool plat_fsSetSize(int fd, uint64_t size);

// Locks the whole file, shared or exclusive; waits (retrying on signals) unless
// `wait` is false, in which case a conflicting lock fails at once. Returns true
// when the lock is held. Locking again on the same descriptor converts the lock.
bool plat_fsLock(int fd, bool exclusive, bool wait);

// Releases the whole-file lock held through `fd`. Returns true on success.
bool plat_fsUnlock(int fd);

// Writes the file's data and size through to the storage device (fsync(2)).
// Returns true on success.
bool plat_fsSync(int fd);

// Renames `from` to `to` (UTF-8 paths), replacing an existing `to` in one step:
// other openers see either the old file or the new one, never neither. Both
// must be on one file system. Returns true, or false with errno set.
bool plat_fsRename(const char* from, const char* to);

// Removes the file `path` (UTF-8; a symbolic link itself, not its target).
// Returns true, or false with errno set.
bool plat_fsRemove(const char* path);

// Closes the descriptor. Returns true on success (the descriptor is gone either
// way).
bool plat_fsClose(int fd);

// Installs (or with null removes) the hook that sees reads, writes and seeks.
void plat_fsSetCallHook(PLAT_FS_CALL_HOOK hook);

#endif
