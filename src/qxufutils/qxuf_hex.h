// qxuf_hex.h - conversion between bytes and hexadecimal text, and decimal digit counts.
//
// The engines use the text forms for digests and for the hex-encoded parts of
// their service requests, and the binary form to turn hex-encoded service
// answers back into bytes before deciphering them. The binary form is given an
// output capacity because its length comes from outside input; it may convert
// a text in place (output == input).
//
// Thread safety: all functions are reentrant.
#ifndef QXUF_QXUFUTILS_QXUF_HEX_H
#define QXUF_QXUFUTILS_QXUF_HEX_H

#include <cstdint>

// Writes two upper-case hex digits per byte, high nibble first, and a terminator.
// Requires `out` of 2 * `length` + 1 bytes. Returns `out`; null (logged) when
// `out` is null, or `data` is null with a non-zero `length`.
char* qx_uf_convertBinaryTo2HexStr(const uint8_t* data, uint32_t length, char* out);

// The same with lower-case digits.
char* qx_uf_convertBinaryTo2HexStrLower(const uint8_t* data, uint32_t length, char* out);

// Turns `length` hex characters into `length` / 2 bytes (first character of a
// pair is the high nibble; a character that is no hex digit counts as 0); the
// output is not terminated and may be the input itself. Returns `out`, or null
// (logged) for an odd `length`, null pointers or `outCapacity` < `length` / 2;
// nothing is written then.
uint8_t* qx_uf_convert2HexStrToBinary(const char* hex, uint32_t length, uint8_t* out,
                                      uint32_t outCapacity);

// Returns the value 0-15 of a hex digit in either case, 0 for any other character.
uint8_t _hexDigitValue(char c);

// Returns the number of decimal digits of `number` (1 for 0 to 9).
uint32_t _countDigitsU32(uint32_t number);

// Returns the number of decimal digits of `number` (1 for 0 to 9).
uint32_t _countDigitsU16(uint16_t number);

#endif
