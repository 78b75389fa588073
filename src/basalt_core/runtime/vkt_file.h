// vkt_file.h - an open file of the core runtime, VKT_File.
//
// A file is opened by a VKT_Path (its UTF-8 form), optionally with a 4096-byte
// buffer through which reads and writes go in whole-buffer system calls. A
// buffered file alternates between reading and writing: switching to writing
// repositions the system file at the logical position, switching to reading
// flushes first. Seeks inside the buffered window cost no system call. Whole
// files can be locked shared or exclusive against other open files, in this
// process or another (flock(2) semantics: the lock belongs to this open file).
//
// Statuses: 0 success, -1 failure or bad argument (errno tells the system's
// reason), -2 out of memory, -3 unsupported flags, -102 end of file. Nothing is
// logged here; callers log.
//
// A file opened with VKT_FOPEN_REPLACE is written under a temporary name
// beside its path (plat_replace.h) and takes the path's place only when
// VKT_File_commit succeeds; closing it without a commit removes it, so a
// failed or interrupted write never touches the file at the path.
//
// Thread safety: a buffered file (and one opened to append) carries a
// re-entrant mutex that its reads, writes, flushes, seeks and size queries
// hold, so it may be shared between threads. Unbuffered reads and writes take
// no lock. Close must not race with other use.
#ifndef QXUF_BASALT_CORE_RUNTIME_VKT_FILE_H
#define QXUF_BASALT_CORE_RUNTIME_VKT_FILE_H

#include <cstdint>

#include "basalt_core/runtime/vkt_mutex.h"
#include "basalt_core/runtime/vkt_path.h"
#include "basalt_core/runtime/vkt_pool.h"
#include "platform/plat_replace.h"

// Open flags.
constexpr uint32_t VKT_FOPEN_READ = 0x1;
constexpr uint32_t VKT_FOPEN_WRITE = 0x2;
constexpr uint32_t VKT_FOPEN_CREATE = 0x4;     // create when missing
constexpr uint32_t VKT_FOPEN_APPEND = 0x8;     // start at the end
constexpr uint32_t VKT_FOPEN_TRUNCATE = 0x10;  // empty the file
constexpr uint32_t VKT_FOPEN_EXCL = 0x40;      // with create: fail when it exists
constexpr uint32_t VKT_FOPEN_BUFFERED = 0x80;  // use the 4096-byte buffer
// For files in folders the host controls: refuse a symbolic link as the last
// component, create with owner-only permissions.
constexpr uint32_t VKT_FOPEN_PRIVATE = 0x200;
// For files read from folders the host controls: no blocking on a FIFO, and
// anything but a regular file with one name is refused (PLAT_FS_CHECKED).
constexpr uint32_t VKT_FOPEN_CHECKED = 0x800;
// Write a new file under a temporary name (mode 0600, never through a link)
// that VKT_File_commit puts in place; create, truncate, exclusive and append
// do not apply. Requires write access.
constexpr uint32_t VKT_FOPEN_REPLACE = 0x400;

// Seek origins.
constexpr int32_t VKT_SEEK_SET = 0;
constexpr int32_t VKT_SEEK_CUR = 1;
constexpr int32_t VKT_SEEK_END = 2;

// Lock types: low four bits 1 shared, anything else exclusive; flag to fail at once.
constexpr uint32_t VKT_FLOCK_SHARED = 1;
constexpr uint32_t VKT_FLOCK_EXCLUSIVE = 2;
constexpr uint32_t VKT_FLOCK_NONBLOCK = 0x100;

constexpr uint64_t VKT_FILE_BUFFER_SIZE = 4096;

struct VKT_File {
  VKT_Pool* pool;       // pool of the object and its buffer; freed only when NULL
  int handle;           // system descriptor; -1 once closed
  uint8_t* buffer;      // NULL when unbuffered, else bufferSize bytes
  uint64_t bufferSize;  // 4096 when buffered
  uint64_t bufferPos;   // read or write position inside the buffer
  uint64_t dataRead;    // bytes of the buffer that hold data read from the file
  uint8_t direction;    // 1 while the buffer holds bytes to write, 0 for read data
  uint64_t filePtr;     // system position at the end of read data / start of write data
  VKT_Mutex* mutex;     // for buffered files and files opened to append
  uint8_t eof;          // a read met the end; cleared by seeks
  uint32_t flags;       // the open flags
  PLAT_FS_REPLACEMENT replacement;  // pending temporary file (VKT_FOPEN_REPLACE)
};

// Opens the file named by `path` with `flags` and sets `*out`. Returns 0; -1
// for NULL arguments or when the system refuses; -2 without memory; -3 for
// exclusive without create, neither read nor write, or a replacement without
// write (nothing is created).
int32_t VKT_File_open(VKT_Pool* pool, const VKT_Path* path, uint32_t flags, VKT_File** out);

// Flushes a buffered file, closes the handle, releases the object and clears
// `*file`, also when the flush fails; a replacement not committed is removed.
// Returns 0, the flush's (or the close's) failure -1, or -1 for a NULL
// pointer or object.
int32_t VKT_File_close(VKT_File** file);

// Flushes the file, writes it through to the storage device and, for a file
// opened with VKT_FOPEN_REPLACE, puts it in place of its path; then closes it
// as VKT_File_close does. Returns 0, or -1 for a NULL pointer or object or a
// failure (a replacement is then removed and the path left as it was).
int32_t VKT_File_commit(VKT_File** file);

// Reads up to `length` bytes into `buffer`; `*countOut` (optional) receives the
// bytes delivered. Returns 0 when any byte was delivered (or `length` is 0),
// -102 at the end of the file with count 0, -1 for a failure or NULL arguments.
int32_t VKT_File_read(VKT_File* file, void* buffer, uint64_t length, uint64_t* countOut);

// Writes `length` bytes; `*countOut` (optional) receives the bytes taken (into
// the buffer, for a buffered file). Returns 0, -1 for a failure or NULL arguments.
int32_t VKT_File_write(VKT_File* file, const void* bytes, uint64_t length, uint64_t* countOut);

// Writes out the buffered bytes. Returns 0 (also when there is nothing to
// write), -1 when a write fails (the unwritten bytes stay buffered).
int32_t VKT_File_flush(VKT_File* file);

// Moves the position by `*offsetInOut` from `origin` and stores the new
// position in `*offsetInOut`. Returns 0, -1 for a bad origin, a failure or NULL
// arguments (an unbuffered file then stores 0).
int32_t VKT_File_seek(VKT_File* file, int32_t origin, int64_t* offsetInOut);

// Moves a buffered file's logical position to `position`, inside the buffered
// window without a system call. Returns 0, -1 for a failure or a NULL file.
int32_t VKT_File_setBufferedPos(VKT_File* file, uint64_t position);

// Stores the file's size (after flushing a buffered file) in `*sizeOut`.
// Returns 0, -1 for a failure or NULL arguments.
int32_t VKT_File_getSize(VKT_File* file, uint64_t* sizeOut);

// Flushes a buffered file and writes its data through to the storage device.
// Returns 0, -1 for a failure or a NULL file.
int32_t VKT_File_sync(VKT_File* file);

// Renames the file `from` to `to`, replacing an existing `to` in one step (both
// on one file system). Returns 0, -1 for NULL arguments or a failure.
int32_t VKT_File_rename(const VKT_Path* from, const VKT_Path* to);

// Removes the file `path`. Returns 0, -1 for a NULL path or a failure.
int32_t VKT_File_remove(const VKT_Path* path);

// Locks the whole file, shared when the low four bits of `type` are 1, else
// exclusive; waits unless VKT_FLOCK_NONBLOCK is set. Returns 0, -1 for a NULL
// file or when the lock is not taken.
int32_t VKT_File_lock(VKT_File* file, uint32_t type);

// Releases the whole-file lock. Returns 0, -1 for a NULL file or a failure.
int32_t VKT_File_unlock(VKT_File* file);

#endif
