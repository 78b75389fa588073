// qxuf_file_lock.h - a lock that several processes share: a lock file locked
// as a whole, shared for readers and exclusive for writers.
//
// The lock file is opened (created when missing, mode 0600, never through a
// symbolic link) when the lock is made and stays in place when the lock is
// destroyed: removing a file that other processes still have open and locked
// would let a newcomer create a fresh file under the same name and lock that,
// so two owners would hold "exclusive" locks at once.
//
// The locks are whole-file locks of the open file (flock semantics): they
// exclude other processes and other lock objects of this process, but two
// threads using the same lock object are not kept apart by it; such callers add
// an in-process lock. A reader and a writer must not hold one object together.
//
// Thread safety: see above; creating and destroying must not race with use.
#ifndef QXUF_QXUFUTILS_QXUF_FILE_LOCK_H
#define QXUF_QXUFUTILS_QXUF_FILE_LOCK_H

#include <cstddef>

#include "basalt_core/runtime/vkt_file.h"
#include "basalt_core/runtime/vkt_path.h"

struct QXUF_FILE_LOCK {
  char* path;            // the caller's path, copied and terminated (UTF-8)
  VKT_Path* pathObject;  // the runtime's path of the lock file
  VKT_File* file;        // the open lock file
};

// Makes a lock on the file named by the first `pathLength` bytes of `path`
// (fewer when a terminator comes first), opening or creating the file. Returns
// the lock, or null (logged) with nothing left allocated.
QXUF_FILE_LOCK* qxuf_initFileLockA(const char* path, size_t pathLength);

// Closes the lock file (which releases a lock still held) and frees the lock.
// Returns true; false (logged) for a null lock or one without a path, which is
// freed all the same.
bool qxuf_uinitFileLock(QXUF_FILE_LOCK* lock);

// Locks the whole file, exclusively when `exclusive`, else shared, waiting
// while another owner holds a conflicting lock. Returns true when held.
bool qxuf_lockFile(QXUF_FILE_LOCK* lock, bool exclusive);

// The same without waiting: returns false at once while another owner holds
// a conflicting lock.
bool qxuf_tryLockFile(QXUF_FILE_LOCK* lock, bool exclusive);

// Releases the lock. Returns true; false (logged) for a null lock or a failure.
bool qxuf_unlockFile(QXUF_FILE_LOCK* lock);

#endif
