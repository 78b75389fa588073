// SHA-1 block function on the x86 SHA extensions (SHA1RNDS4, SHA1NEXTE,
// SHA1MSG1, SHA1MSG2). Only this file is compiled for those instructions; the
// caller dispatches to it after checking the processor.
#include "crypto/sha1_shani.h"

#include <cpuid.h>
#include <immintrin.h>

// Asks the processor directly: clang's __builtin_cpu_supports does not know
// "sha". SHA extensions are leaf 7 (subleaf 0) EBX bit 29, SSE4.1 is leaf 1
// ECX bit 19.
bool sha1_shaniAvailable() {
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx) || (ecx & (1u << 19)) == 0) return false;
  if (__get_cpuid_max(0, nullptr) < 7) return false;
  __cpuid_count(7, 0, eax, ebx, ecx, edx);
  return (ebx & (1u << 29)) != 0;
}

// One group of four rounds. From group 4 on, the group's message words are
// made from the four groups before it (kept in a ring of four registers); the
// group's E comes from the state two groups back (SHA1NEXTE), or for group 0
// from the saved E itself.
#define SHA1_GROUP(i, f)                                                                     \
  do {                                                                                       \
    if ((i) >= 4) {                                                                          \
      w[(i) & 3] = _mm_sha1msg2_epu32(                                                       \
          _mm_xor_si128(_mm_sha1msg1_epu32(w[(i) & 3], w[((i) + 1) & 3]), w[((i) + 2) & 3]), \
          w[((i) + 3) & 3]);                                                                 \
    }                                                                                        \
    __m128i e = ((i) == 0) ? _mm_add_epi32(eSave, w[0]) : _mm_sha1nexte_epu32(prev, w[(i) & 3]); \
    prev = abcd;                                                                             \
    abcd = _mm_sha1rnds4_epu32(abcd, e, (f));                                                \
  } while (0)

__attribute__((target("sha,sse4.1"))) void sha1_shaniBlocks(uint32_t state[5], const uint8_t* data,
                                                              size_t blocks) {
  // Byte order: big-endian words, word 0 in the highest lane.
  const __m128i byteSwap = _mm_set_epi64x(0x0001020304050607LL, 0x08090a0b0c0d0e0fLL);
  __m128i abcd = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(state)), 0x1B);
  __m128i eState = _mm_set_epi32(static_cast<int>(state[4]), 0, 0, 0);

  for (; blocks != 0; --blocks, data += 64) {
    const __m128i abcdSave = abcd;
    const __m128i eSave = eState;
    __m128i w[4];
    for (int k = 0; k < 4; ++k) {
      w[k] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 16 * k)),
                              byteSwap);
    }
    __m128i prev = abcd;
    SHA1_GROUP(0, 0); SHA1_GROUP(1, 0); SHA1_GROUP(2, 0); SHA1_GROUP(3, 0); SHA1_GROUP(4, 0);
    SHA1_GROUP(5, 1); SHA1_GROUP(6, 1); SHA1_GROUP(7, 1); SHA1_GROUP(8, 1); SHA1_GROUP(9, 1);
    SHA1_GROUP(10, 2); SHA1_GROUP(11, 2); SHA1_GROUP(12, 2); SHA1_GROUP(13, 2); SHA1_GROUP(14, 2);
    SHA1_GROUP(15, 3); SHA1_GROUP(16, 3); SHA1_GROUP(17, 3); SHA1_GROUP(18, 3); SHA1_GROUP(19, 3);
    eState = _mm_sha1nexte_epu32(prev, eSave);
    abcd = _mm_add_epi32(abcd, abcdSave);
  }

  _mm_storeu_si128(reinterpret_cast<__m128i*>(state), _mm_shuffle_epi32(abcd, 0x1B));
  state[4] = static_cast<uint32_t>(_mm_extract_epi32(eState, 3));
}
