// Stream steps, the growing block read, and the memory-buffer streams.
#include "basalt_core/mempage/stream.h"

#include <cstdlib>
#include <cstring>

// Turns stream callbacks into all-or-nothing steps and supplies two callbacks over a memory
// buffer. Dump and load steps both go through vkt_streamRead, which starts the count at 0, so a
// callback that returns 0 without setting it passes only for an empty step. vkt_streamReadBlock
// chains such steps into one growing heap block. The two memory callbacks share memStreamCopy,
// which advances the position so that the next step continues where the last one ended.
bool vkt_streamRead(VKT_StreamFunc read, void* context, void* buffer, uint64_t length) {
  uint64_t count = 0;
  int32_t result = read(context, buffer, length, &count);
  return result == 0 && count == length;
}

bool vkt_streamWrite(VKT_StreamFunc write, void* context, const void* buffer, uint64_t length) {
  // The callback type serves both directions; a dump step never changes the buffer.
  return vkt_streamRead(write, context, const_cast<void*>(buffer), length);
}

int32_t vkt_streamReadBlock(VKT_StreamFunc read, void* context, uint64_t size, uint8_t** out) {
  *out = nullptr;
  if (size > SIZE_MAX) return VKT_STREAM_BLOCK_NO_MEMORY;
  uint64_t capacity = size < VKT_STREAM_BLOCK_FIRST_STEP ? size : VKT_STREAM_BLOCK_FIRST_STEP;
  // malloc(0) may return null, which would read as out of memory, so an empty block still gets one
  // byte.
  auto* block = static_cast<uint8_t*>(std::malloc(capacity == 0 ? 1 : static_cast<size_t>(capacity)));
  if (block == nullptr) return VKT_STREAM_BLOCK_NO_MEMORY;
  uint64_t got = 0;
  while (true) {
    if (!vkt_streamRead(read, context, block + got, capacity - got)) {
      std::free(block);
      return VKT_STREAM_BLOCK_SHORT;
    }
    got = capacity;
    if (got == size) break;
    // Comparing the remainder first means 2 * got is formed only when it cannot pass size. With
    // size 150000 the capacities run 65536, 131072, 150000.
    capacity = size - got < got ? size : 2 * got;
    auto* grown = static_cast<uint8_t*>(std::realloc(block, static_cast<size_t>(capacity)));
    if (grown == nullptr) {
      // A failed realloc leaves the old block allocated, so it must be freed here.
      std::free(block);
      return VKT_STREAM_BLOCK_NO_MEMORY;
    }
    block = grown;
  }
  *out = block;
  return VKT_STREAM_BLOCK_OK;
}

namespace {

// Moves `length` bytes between `buffer` and the memory stream `context`, in
// the direction `intoStream` says. Returns 0, or -1 past the end.
int32_t memStreamCopy(void* context, void* buffer, uint64_t length, uint64_t* count, bool intoStream) {
  auto* stream = static_cast<VKT_MemStream*>(context);
  // The position is checked before the subtraction, which would otherwise wrap to a huge unsigned
  // remainder.
  if (stream == nullptr || stream->position > stream->size || length > stream->size - stream->position) {
    return -1;
  }
  uint8_t* at = stream->data + stream->position;
  if (length != 0) {
    if (intoStream) {
      std::memcpy(at, buffer, static_cast<size_t>(length));
    } else {
      std::memcpy(buffer, at, static_cast<size_t>(length));
    }
  }
  stream->position += length;
  if (count != nullptr) *count = length;
  return 0;
}

}  // namespace

int32_t vkt_memStreamRead(void* context, void* buffer, uint64_t length, uint64_t* count) {
  return memStreamCopy(context, buffer, length, count, false);
}

int32_t vkt_memStreamWrite(void* context, void* buffer, uint64_t length, uint64_t* count) {
  return memStreamCopy(context, buffer, length, count, true);
}
