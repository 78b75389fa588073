// byte_order.h - little-endian loads and stores of the data modules' dump and
// table words (24-bit and u32), from and to unaligned byte positions.
//
// Thread safety: pure functions.
#ifndef QXUF_BASALT_CORE_MEMPAGE_BYTE_ORDER_H
#define QXUF_BASALT_CORE_MEMPAGE_BYTE_ORDER_H

#include <cstdint>
#include <cstring>

// x86-64 is little-endian, as the stored words are: 32-bit words are copied
// as they stand.
inline uint32_t vkt_loadLe32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

inline void vkt_storeLe32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }

// A 24-bit word touches exactly its three bytes, never the byte after them.
inline uint32_t vkt_loadLe24(const uint8_t* p) {
  return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16);
}

inline void vkt_storeLe24(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
  p[2] = uint8_t(v >> 16);
}

#endif
