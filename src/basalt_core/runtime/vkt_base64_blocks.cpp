// Base64 runs: blocks with AVX2 (bit regrouping by shuffles and multiplies,
// character lookups in the caller's alphabet or table by 16-entry shuffles),
// then whole groups one by one.
#include "basalt_core/runtime/vkt_base64_blocks.h"

#include <cpuid.h>
#include <immintrin.h>

#include <cstring>

namespace {

// The block helpers are inlined into the two block loops, which carry the
// AVX2 target themselves.
#define QXUF_AVX2_INLINE __attribute__((target("avx2"), always_inline)) inline

// Whether the processor and the system offer AVX2: CPUID leaf 7 EBX bit 5,
// with OSXSAVE (leaf 1 ECX bit 27) and the YMM state enabled in XCR0. Asked once.
bool haveAvx2() {
  static const bool available = [] {
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx) || (ecx & (1u << 27)) == 0) return false;
    unsigned xcr0Low = 0, xcr0High = 0;
    __asm__("xgetbv" : "=a"(xcr0Low), "=d"(xcr0High) : "c"(0));
    if ((xcr0Low & 0x6) != 0x6 || __get_cpuid_max(0, nullptr) < 7) return false;
    __cpuid_count(7, 0, eax, ebx, ecx, edx);
    return (ebx & (1u << 5)) != 0;
  }();
  return available;
}

// Up to eight 16-entry shuffle tables, each repeated in both 128-bit lanes:
// the alphabet (four parts) or the table's entries of 0x20 to 0x7F (six).
struct Lanes16 {
  __m256i part[6];
};

template <int Parts>
QXUF_AVX2_INLINE Lanes16 lanesOf(const uint8_t* bytes) {
  Lanes16 lanes;
#pragma GCC unroll 8
  for (int k = 0; k < Parts; ++k)
    lanes.part[k] = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + 16 * k)));
  return lanes;
}

// Returns, per byte of `indices`, lanes.part[high][low nibble], where `high`
// holds each byte's high nibble less `first`; 0 where no part matches.
template <int Parts>
QXUF_AVX2_INLINE __m256i lookup(const Lanes16& lanes, __m256i indices, __m256i high) {
  __m256i out = _mm256_setzero_si256();
#pragma GCC unroll 8
  for (int k = 0; k < Parts; ++k) {
    const __m256i mine = _mm256_cmpeq_epi8(high, _mm256_set1_epi8(static_cast<char>(k)));
    out = _mm256_or_si256(out, _mm256_and_si256(mine, _mm256_shuffle_epi8(lanes.part[k], indices)));
  }
  return out;
}

// High nibble of each byte less `first` (bytes below first*16 wrap high).
QXUF_AVX2_INLINE __m256i highNibbles(__m256i bytes, int first) {
  const __m256i high = _mm256_and_si256(_mm256_srli_epi16(bytes, 4), _mm256_set1_epi8(0x0F));
  return _mm256_sub_epi8(high, _mm256_set1_epi8(static_cast<char>(first)));
}

// Returns the 6-bit values of 12 input bytes per lane (the first 12 of each
// lane), four per three bytes, in character order.
QXUF_AVX2_INLINE __m256i sixBitValues(__m256i in) {
  in = _mm256_shuffle_epi8(in, _mm256_setr_epi8(1, 0, 2, 1, 4, 3, 5, 4, 7, 6, 8, 7, 10, 9, 11, 10, 1, 0, 2, 1, 4,
                                                3, 5, 4, 7, 6, 8, 7, 10, 9, 11, 10));
  const __m256i first =
      _mm256_mulhi_epu16(_mm256_and_si256(in, _mm256_set1_epi32(0x0FC0FC00)), _mm256_set1_epi32(0x04000040));
  const __m256i second =
      _mm256_mullo_epi16(_mm256_and_si256(in, _mm256_set1_epi32(0x003F03F0)), _mm256_set1_epi32(0x01000010));
  return _mm256_or_si256(first, second);
}

// The characters of 12 input bytes per lane (the first 12 of each lane).
QXUF_AVX2_INLINE __m256i encodeStep(const Lanes16& alphabet, __m256i bytes) {
  const __m256i indices = sixBitValues(bytes);
  return lookup<4>(alphabet, indices, highNibbles(indices, 0));
}

// Encodes 24 bytes into 32 characters per block (each block reads 28 input
// bytes), then 12 into 16 once more when 16 bytes remain readable and 16
// characters fit. Returns the run.
__attribute__((target("avx2"))) VKT_Base64Run encodeBlocks(const char alphabet[64], const uint8_t* input,
                                                           uint32_t inputLength, uint8_t* output, uint32_t room) {
  const Lanes16 lanes = lanesOf<4>(reinterpret_cast<const uint8_t*>(alphabet));
  uint32_t i = 0, written = 0;
  for (; inputLength - i >= 28 && room - written >= 32; i += 24, written += 32) {
    const __m256i bytes = _mm256_inserti128_si256(
        _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(input + i))),
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(input + i + 12)), 1);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(output + written), encodeStep(lanes, bytes));
  }
  if (inputLength - i >= 16 && room - written >= 16) {
    const __m256i bytes = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(input + i)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(output + written), _mm256_castsi256_si128(encodeStep(lanes, bytes)));
    i += 12;
    written += 16;
  }
  return {i, written};
}

// Packs 16 six-bit values per lane into 12 bytes (the first 12 of each lane).
QXUF_AVX2_INLINE __m256i packedBytes(__m256i values) {
  const __m256i pairs = _mm256_maddubs_epi16(values, _mm256_set1_epi32(0x01400140));
  const __m256i words = _mm256_madd_epi16(pairs, _mm256_set1_epi32(0x00011000));
  return _mm256_shuffle_epi8(words, _mm256_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1, 2, 1,
                                                     0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1));
}

// Stores the first 12 bytes of `lane`, nothing behind them.
QXUF_AVX2_INLINE void store12(uint8_t* out, __m128i lane) {
  _mm_storel_epi64(reinterpret_cast<__m128i*>(out), lane);
  const uint32_t last = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(lane, 8)));
  std::memcpy(out + 8, &last, 4);
}

// The table from 0x20 on is looked up; characters below lie outside.
constexpr int kFirstPart = 2;

// The 6-bit values of 16 characters per lane packed into 12 bytes per lane
// (the first 12 of each); sets *special when a character lies below 0x20 or
// from 0x80 on, or has a value of 64 or more.
QXUF_AVX2_INLINE __m256i decodeStep(const Lanes16& table, __m256i characters, bool* special) {
  const __m256i values = lookup<6>(table, characters, highNibbles(characters, kFirstPart));
  // Bit 7 of a byte flags a character below 0x20 or from 0x80 on (both
  // below 0x20 as signed bytes), or a value with bit 7 or 6 set.
  const __m256i outside = _mm256_cmpgt_epi8(_mm256_set1_epi8(0x20), characters);
  const __m256i flags = _mm256_or_si256(_mm256_or_si256(outside, values), _mm256_slli_epi16(values, 1));
  *special = _mm256_movemask_epi8(flags) != 0;
  return packedBytes(values);
}

// Decodes 32 characters into 24 bytes per block, then 16 into 12 once more,
// while the characters are plain and the bytes fit. Returns the run.
__attribute__((target("avx2"))) VKT_Base64Run decodeBlocks(const uint8_t table[256], const uint8_t* input,
                                                           uint32_t inputLength, uint8_t* output, uint32_t room) {
  const Lanes16 lanes = lanesOf<6>(table + 16 * kFirstPart);
  uint32_t i = 0, written = 0;
  bool special = false;
  for (; inputLength - i >= 32 && room - written >= 24; i += 32, written += 24) {
    const __m256i bytes =
        decodeStep(lanes, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(input + i)), &special);
    if (special) return {i, written};
    store12(output + written, _mm256_castsi256_si128(bytes));
    store12(output + written + 12, _mm256_extracti128_si256(bytes, 1));
  }
  if (inputLength - i >= 16 && room - written >= 12) {
    const __m256i characters =
        _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(input + i)));
    const __m256i bytes = decodeStep(lanes, characters, &special);
    if (special) return {i, written};
    store12(output + written, _mm256_castsi256_si128(bytes));
    i += 16;
    written += 12;
  }
  return {i, written};
}

// Writes the 4 characters of the 3 bytes at `in`.
void encodeGroup(const char alphabet[64], const uint8_t* in, uint8_t* out) {
  const uint32_t group = uint32_t(in[0]) << 16 | uint32_t(in[1]) << 8 | in[2];
  out[0] = uint8_t(alphabet[group >> 18]);
  out[1] = uint8_t(alphabet[(group >> 12) & 0x3F]);
  out[2] = uint8_t(alphabet[(group >> 6) & 0x3F]);
  out[3] = uint8_t(alphabet[group & 0x3F]);
}

}  // namespace

VKT_Base64Run VKT_Base64_encodeWhole(const char alphabet[64], const uint8_t* input, uint32_t inputLength,
                                     uint8_t* output, uint32_t room) {
  VKT_Base64Run run{0, 0};
  if (inputLength >= 16 && room >= 16 && haveAvx2()) run = encodeBlocks(alphabet, input, inputLength, output, room);
  uint32_t i = run.consumed, written = run.written;
  for (; inputLength - i >= 3 && room - written >= 4; i += 3, written += 4)
    encodeGroup(alphabet, input + i, output + written);
  return {i, written};
}

VKT_Base64Run VKT_Base64_decodePlain(const uint8_t table[256], const uint8_t* input, uint32_t inputLength,
                                     uint8_t* output, uint32_t room) {
  VKT_Base64Run run{0, 0};
  if (inputLength >= 16 && room >= 12 && haveAvx2()) run = decodeBlocks(table, input, inputLength, output, room);
  uint32_t i = run.consumed, written = run.written;
  for (; inputLength - i >= 4 && room - written >= 3; i += 4, written += 3) {
    const uint32_t v0 = table[input[i]], v1 = table[input[i + 1]];
    const uint32_t v2 = table[input[i + 2]], v3 = table[input[i + 3]];
    if ((v0 | v1 | v2 | v3) >= 64) break;
    const uint32_t bits = v0 << 18 | v1 << 12 | v2 << 6 | v3;
    output[written] = uint8_t(bits >> 16);
    output[written + 1] = uint8_t(bits >> 8);
    output[written + 2] = uint8_t(bits);
  }
  return {i, written};
}
