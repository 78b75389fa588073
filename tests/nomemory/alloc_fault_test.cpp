// The allocation hook itself: every form of operator new fails when its
// turn comes and only then (and only on the armed thread:
// alloc_fault_threads_test.cpp), and the watch sees what freed blocks hold.
// Without this the other tests of the folder could pass without ever failing
// an allocation.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <new>
#include <string>

#include "alloc_fault.h"

namespace {

using qxuf_test::AllocFault;

struct alignas(64) Wide {
  char bytes[64];
};

// Makes `block` escape, so that the compiler cannot leave out the
// new-expression that made it (which the language allows).
template <typename T>
T* kept(T* block) {
  asm volatile("" : : "g"(block) : "memory");
  return block;
}

bool aligned(const void* block, size_t alignment) { return reinterpret_cast<uintptr_t>(block) % alignment == 0; }

// One allocation of one form, freed again. Each returns whether it
// succeeded (at its type's alignment); the throwing forms report
// std::bad_alloc as false.
template <typename T>
bool single() {
  try {
    T* block = kept(new T());
    const bool fits = aligned(block, alignof(T));
    delete block;
    return fits;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

template <typename T>
bool array() {
  try {
    T* block = kept(new T[3]);
    const bool fits = aligned(block, alignof(T));
    delete[] block;
    return fits;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

template <typename T>
bool singleNothrow() {
  T* block = kept(new (std::nothrow) T());
  const bool fits = block != nullptr && aligned(block, alignof(T));
  delete block;
  return fits;
}

template <typename T>
bool arrayNothrow() {
  T* block = kept(new (std::nothrow) T[3]);
  const bool fits = block != nullptr && aligned(block, alignof(T));
  delete[] block;
  return fits;
}

struct Form {
  const char* name;
  bool (*allocate)();
};

// Wide is over-aligned, so its forms are the aligned ones.
constexpr Form kForms[] = {
    {"new", single<int>},          {"new[]", array<int>},
    {"new_nothrow", singleNothrow<int>}, {"new[]_nothrow", arrayNothrow<int>},
    {"new_aligned", single<Wide>}, {"new[]_aligned", array<Wide>},
    {"new_aligned_nothrow", singleNothrow<Wide>}, {"new[]_aligned_nothrow", arrayNothrow<Wide>},
};

TEST(AllocFault, EachFormFailsOnlyAtItsTurn) {
  for (const Form& form : kForms) {
    SCOPED_TRACE(form.name);
    EXPECT_TRUE(form.allocate()) << "unarmed";
    {
      AllocFault fault(1);
      EXPECT_FALSE(form.allocate());
      EXPECT_TRUE(fault.failed());
      EXPECT_TRUE(form.allocate()) << "only the chosen allocation fails";
      EXPECT_EQ(fault.count(), 2u);
    }
    {
      AllocFault fault(2);
      EXPECT_TRUE(form.allocate());
      EXPECT_FALSE(fault.failed());
      EXPECT_FALSE(form.allocate());
      EXPECT_TRUE(fault.failed());
    }
    AllocFault none(0);
    EXPECT_TRUE(form.allocate());
    EXPECT_EQ(none.count(), 1u);
    EXPECT_FALSE(none.failed());
  }
}

TEST(AllocFault, WatchSeesWhatFreedBlocksHold) {
  const std::string secret = "s3cr3t-bytes";
  char* holding = kept(new char[64]());
  char* cleansed = kept(new char[64]());
  std::memcpy(holding + 20, secret.data(), secret.size());
  std::memcpy(cleansed, secret.data(), secret.size());
  qxuf_test::FreedBlockWatch watch({secret, "other"});
  delete[] kept(holding);
  std::memset(cleansed, 0, 64);
  delete[] kept(cleansed);  // kept: the stores before a delete must not be left out
  EXPECT_EQ(watch.hits(0), 1u);
  EXPECT_EQ(watch.hits(1), 0u);
}

}  // namespace
