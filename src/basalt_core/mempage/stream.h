// stream.h - the stream callback through which the core library's data
// modules (memory pages, URL hash index, data hash and the stores built on
// them) write and read their dumps, with the step helpers they share and a
// pair of callbacks over memory buffers.
//
// A dump is a sequence of steps; each step is one callback call that must
// return 0 and report a count equal to the length asked for. The module does
// not know whether the bytes go to a file section, a plain file or memory.
//
// Thread safety: the helpers keep no state; a stream context is used by one
// thread at a time.
#ifndef QXUF_BASALT_CORE_MEMPAGE_STREAM_H
#define QXUF_BASALT_CORE_MEMPAGE_STREAM_H

#include <cstddef>
#include <cstdint>

// Writes `length` bytes from `buffer` (a dump) or reads `length` bytes into it
// (a load) and stores the number transferred in `*count`. Returns 0 on
// success; any other result, or a count other than `length`, fails the step.
typedef int32_t (*VKT_StreamFunc)(void* context, void* buffer, uint64_t length, uint64_t* count);

// Runs one load step of `length` bytes into `buffer`. Returns true when the
// callback returned 0 and transferred exactly `length` bytes.
bool vkt_streamRead(VKT_StreamFunc read, void* context, void* buffer, uint64_t length);

// Runs one dump step of `length` bytes from `buffer`, as vkt_streamRead.
bool vkt_streamWrite(VKT_StreamFunc write, void* context, const void* buffer, uint64_t length);

// Results of vkt_streamReadBlock.
constexpr int32_t VKT_STREAM_BLOCK_OK = 0;
constexpr int32_t VKT_STREAM_BLOCK_SHORT = -1;      // a step failed or came up short
constexpr int32_t VKT_STREAM_BLOCK_NO_MEMORY = -2;  // the block could not grow

// First step of vkt_streamReadBlock; later steps at most double the block.
constexpr uint64_t VKT_STREAM_BLOCK_FIRST_STEP = 64 * 1024;

// Reads `size` bytes into a new heap block (released with free()). The block
// grows as the bytes arrive, so a stream that ends early costs memory in
// proportion to what it delivered, never to the size a dump announced.
// Returns VKT_STREAM_BLOCK_OK with `*out` set, or a failure code with `*out`
// null and nothing left allocated.
int32_t vkt_streamReadBlock(VKT_StreamFunc read, void* context, uint64_t size, uint8_t** out);

// A memory buffer as a stream: reads take bytes from `data`, writes put bytes
// into it; `position` counts what was transferred. A step that would pass
// `size` transfers nothing and fails.
struct VKT_MemStream {
  uint8_t* data;
  uint64_t size;
  uint64_t position;
};

// VKT_StreamFunc over a VKT_MemStream context: reads from its buffer (which
// a load never writes to). Returns 0, or -1 past the end or without a context.
int32_t vkt_memStreamRead(void* context, void* buffer, uint64_t length, uint64_t* count);

// VKT_StreamFunc over a VKT_MemStream context: writes into its buffer.
// Returns 0, or -1 past the end or without a context.
int32_t vkt_memStreamWrite(void* context, void* buffer, uint64_t length, uint64_t* count);

#endif
