// qxuf_res_addr.h - the resolver's address conversions: IPv4 and IPv6 text to
// network-order bytes and back, with the argument checks and log lines the
// resolver's callers rely on. They wrap the URL code's address parsers and
// printers (qxufurl/qxuf_ip.h), so an address reads the same everywhere in
// the library: IPv4 text in one to four parts, decimal, octal or hex.
//
// Thread safety: pure functions of their arguments; any thread may call them.
#ifndef QXUF_QXUFRES_QXUF_RES_ADDR_H
#define QXUF_QXUFRES_QXUF_RES_ADDR_H

#include <cstdint>

// Output text size that holds any IPv4 text the printer writes, with its NUL.
constexpr uint32_t QX_UF_IPV4_STRING_MIN = 20;

// Returns 1 when `text` (`length` bytes) is an IPv4 address, writing its 4
// bytes into `output` when it is not null; 0 when it is not one. -1 (logged)
// for a null text or an output given with a size other than 4.
int32_t qx_uf_convertIPv4Addr(const char* text, uint32_t length, uint8_t* output, uint32_t outputSize);

// Writes the 4 bytes at `address` as "a.b.c.d" into `output` (`outputSize`
// bytes, at least 20). Returns 1; 0 (logged) when the text cannot be made;
// -1 (logged) for null pointers, a size other than 4 or a smaller output.
int32_t qx_uf_convertIPv4String(const uint8_t* address, uint32_t size, char* output, uint32_t outputSize);

// Returns 1 when `text` (`length` bytes, no brackets) is an IPv6 address,
// writing its 16 bytes into `output` when it is not null; 0 when it is not
// one. -1 (logged) for a null text or an output given with a size other than 16.
int32_t qx_uf_convertIPv6Addr(const char* text, uint32_t length, uint8_t* output, uint32_t outputSize);

// Writes the canonical text of the 16 bytes at `address` into `output`, which
// holds 46 bytes. Returns 1; 0 (logged) when the text cannot be made; -1
// (logged) for null pointers or a size other than 16.
int32_t qx_uf_convertIPv6String(const uint8_t* address, uint32_t size, char* output);

#endif
