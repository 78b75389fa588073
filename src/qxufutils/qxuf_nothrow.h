// qxuf_nothrow.h - the guard where code that may throw is entered. No C++
// exception may leave a function of the exported interface (the host calls
// it from C), so code on a path an export reaches allocates without
// throwing (operator new (std::nothrow), malloc, fixed buffers), or enters
// what may throw through qxuf_noThrow: the std containers of the library's
// own code, and C++ libraries behind a C interface (LevelDB's C functions
// let std::bad_alloc through). The guard turns std::bad_alloc into the
// caller's documented no-memory code and any other exception into its
// failure code.
//
// Thread safety: no state; any thread.
#ifndef QXUF_QXUFUTILS_QXUF_NOTHROW_H
#define QXUF_QXUFUTILS_QXUF_NOTHROW_H

#include <new>
#include <type_traits>
#include <utility>

// Returns what `call()` returns; `noMemory` when it throws std::bad_alloc,
// `failure` when it throws anything else. What `call` changed before the
// exception stays changed: it must leave its state releasable at any
// allocation.
template <typename Call, typename Result = std::invoke_result_t<Call&>>
Result qxuf_noThrow(Call&& call, std::type_identity_t<Result> noMemory,
                    std::type_identity_t<Result> failure) noexcept {
  try {
    return call();
  } catch (const std::bad_alloc&) {
    return noMemory;
  } catch (...) {
    return failure;
  }
}

#endif
