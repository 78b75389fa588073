// vkt_base64_blocks.h - the bulk of a Base64 encoding or decoding, shared by
// the core runtime's codec and the file engines' variant: whole groups
// without a test per byte, 24 bytes and 32 characters at a time with AVX2
// byte shuffles where the processor has them, group by group otherwise. Any
// alphabet and any decode table serve: characters are looked up in the
// caller's own 64-byte alphabet or 256-byte table. Decoding takes only plain
// groups: a group holding a pad, a line feed, a character whose value is not
// below 64 or a byte of 0x80 or more ends the run, and the caller goes on
// from there by its own rules. (The blocks look only at characters 0x20 to
// 0x7F: a table whose alphabet holds others is served group by group.)
//
// Thread safety: pure functions of their arguments.
#ifndef QXUF_BASALT_CORE_RUNTIME_VKT_BASE64_BLOCKS_H
#define QXUF_BASALT_CORE_RUNTIME_VKT_BASE64_BLOCKS_H

#include <cstdint>

// How far a run went: input bytes or characters taken, output written.
struct VKT_Base64Run {
  uint32_t consumed;
  uint32_t written;
};

// Encodes the whole 3-byte groups of `input` (`inputLength` bytes) with
// `alphabet` (64 characters) into 4 characters each at `output`, while a
// group's characters fit in `room`; the last 1 or 2 bytes are left to the
// caller, who also writes any terminator.
VKT_Base64Run VKT_Base64_encodeWhole(const char alphabet[64], const uint8_t* input, uint32_t inputLength,
                                     uint8_t* output, uint32_t room);

// Decodes the groups of 4 characters at the start of `input` (`inputLength`
// characters) whose characters all have a `table` value below 64 into 3 bytes
// each at `output`, while 3 bytes fit in `room`; stops before the first other
// group, which the caller decodes by its own rules.
VKT_Base64Run VKT_Base64_decodePlain(const uint8_t table[256], const uint8_t* input, uint32_t inputLength,
                                     uint8_t* output, uint32_t room);

#endif
