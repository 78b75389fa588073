// The replaced global operator new and delete of qxuf_test_nomemory, and
// the per-thread arm and watch they consult (alloc_fault.h).
#include "alloc_fault.h"

#include <malloc.h>

#include <cstdlib>
#include <cstring>
#include <new>

namespace {

// One thread's arm and watch. Plain data with constant initialisation, so
// that reaching it from operator new never runs code of its own.
struct ThreadState {
  // While false, allocations are neither counted nor failed.
  bool armed;
  bool failed;
  uint64_t seen;
  // Compared after seen is incremented, so the first allocation is number 1 and 0 never matches.
  uint64_t failAt;
  // Doubles as the watch's on switch: release() searches nothing while it is null.
  const std::string* watched;  // the watch's texts, or null
  // Points into the FreedBlockWatch's own vector, so it is valid only while that object lives.
  uint64_t* hits;              // one counter per text
  size_t watchedCount;
};

// Every thread starts disarmed and unwatched.
thread_local ThreadState t_state = {};

// Counts an allocation of an armed thread; true when it is the one to fail.
bool failThisOne() {
  ThreadState& state = t_state;
  if (!state.armed) return false;
  ++state.seen;
  // Equality, not >=, so one allocation fails and later ones succeed: with failAt 2, the calls
  // give false, true, false.
  if (state.seen != state.failAt) return false;
  state.failed = true;
  return true;
}

void* allocate(std::size_t size) noexcept {
  if (failThisOne()) return nullptr;
  // malloc(0) may return null, which allocateOrThrow would take for a failure, so an empty request
  // asks for one byte.
  return std::malloc(size != 0 ? size : 1);
}

void* allocateAligned(std::size_t size, std::align_val_t alignment) noexcept {
  if (failThisOne()) return nullptr;
  std::size_t align = static_cast<std::size_t>(alignment);
  // posix_memalign wants a power of two that is a multiple of the pointer size; raising smaller
  // alignments to that size meets both conditions.
  if (align < sizeof(void*)) align = sizeof(void*);
  void* block = nullptr;
  return posix_memalign(&block, align, size != 0 ? size : 1) == 0 ? block : nullptr;
}

// Turns null into std::bad_alloc at once, whether the failure was injected or real; no new-handler
// is called.
void* allocateOrThrow(std::size_t size) {
  void* block = allocate(size);
  if (block == nullptr) throw std::bad_alloc();
  return block;
}

void* allocateAlignedOrThrow(std::size_t size, std::align_val_t alignment) {
  void* block = allocateAligned(size, alignment);
  if (block == nullptr) throw std::bad_alloc();
  return block;
}

// Looks into the block for the watched texts, then frees it.
void release(void* block) noexcept {
  // Deleting null is legal and must not count as a freed block.
  if (block == nullptr) return;
  const ThreadState& state = t_state;
  if (state.watched != nullptr) {
    // The unsized delete forms bring no size, so the allocator is asked; the answer may exceed the
    // requested size, and those extra bytes are searched too.
    const std::size_t size = malloc_usable_size(block);
    for (std::size_t n = 0; n < state.watchedCount; ++n) {
      const std::string& text = state.watched[n];
      // Finds the text at any offset and past zero bytes, and adds one hit per block however often
      // the text occurs in it.
      if (memmem(block, size, text.data(), text.size()) != nullptr) ++state.hits[n];
    }
  }
  // free() takes blocks from both malloc and posix_memalign, so one release() serves the plain and
  // the aligned forms.
  std::free(block);
}

}  // namespace

namespace qxuf_test {

AllocFault::AllocFault(uint64_t failAt) {
  t_state.seen = 0;
  t_state.failed = false;
  t_state.failAt = failAt;
  // Armed last, once the counters are reset, so each AllocFault starts counting from zero.
  t_state.armed = true;
}

AllocFault::~AllocFault() { t_state.armed = false; }

// Reads the calling thread's state, not the object, so ask on the thread that created the
// AllocFault.
uint64_t AllocFault::count() const { return t_state.seen; }

bool AllocFault::failed() const { return t_state.failed; }

FreedBlockWatch::FreedBlockWatch(std::vector<std::string> texts)
    : texts_(std::move(texts)), hits_(texts_.size(), 0) {
  // These pointers stay valid because neither vector is resized later and the class cannot be
  // copied.
  t_state.hits = hits_.data();
  t_state.watchedCount = texts_.size();
  t_state.watched = texts_.data();
}

// Runs before the members are destroyed, so freeing the watched texts and the counters does not
// search or count in storage that is going away.
FreedBlockWatch::~FreedBlockWatch() { t_state.watched = nullptr; }

// at() throws std::out_of_range for an index without a text.
uint64_t FreedBlockWatch::hits(size_t index) const { return hits_.at(index); }

}  // namespace qxuf_test

void* operator new(std::size_t size) { return allocateOrThrow(size); }
void* operator new[](std::size_t size) { return allocateOrThrow(size); }
// The nothrow forms skip the throwing wrapper, so a failed allocation reaches the caller as null.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return allocate(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return allocate(size); }
void* operator new(std::size_t size, std::align_val_t alignment) { return allocateAlignedOrThrow(size, alignment); }
void* operator new[](std::size_t size, std::align_val_t alignment) { return allocateAlignedOrThrow(size, alignment); }
void* operator new(std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
  return allocateAligned(size, alignment);
}
void* operator new[](std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
  return allocateAligned(size, alignment);
}

void operator delete(void* block) noexcept { release(block); }
void operator delete[](void* block) noexcept { release(block); }
// The size passed by the sized forms is ignored; release() measures the block itself.
void operator delete(void* block, std::size_t) noexcept { release(block); }
void operator delete[](void* block, std::size_t) noexcept { release(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { release(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { release(block); }
void operator delete(void* block, std::align_val_t) noexcept { release(block); }
void operator delete[](void* block, std::align_val_t) noexcept { release(block); }
void operator delete(void* block, std::size_t, std::align_val_t) noexcept { release(block); }
void operator delete[](void* block, std::size_t, std::align_val_t) noexcept { release(block); }
void operator delete(void* block, std::align_val_t, const std::nothrow_t&) noexcept { release(block); }
void operator delete[](void* block, std::align_val_t, const std::nothrow_t&) noexcept { release(block); }
