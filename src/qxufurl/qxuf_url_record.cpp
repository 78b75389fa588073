// Clearing and copying of the normalized-URL records with pointer rebasing.
#include "qxufurl/qxuf_url_record.h"

#include <cstring>

namespace {

// Clears the two URL record types and copies them so that the copy's pointers refer to its own
// text. A copy first turns each source pointer into an offset and a checked length, held as a
// part, then copies the text, and last stores the parts in the destination. The two copy overloads
// share the same helpers and differ in field widths and in the extra fields of the processed
// record.
struct Part {
  char* pointer;
  uint64_t length;
};

// Returns the part at the same offset in `toText` that `from` has in
// `fromText`; an empty part when `from` is null or the part leaves the text.
Part rebased(const char* from, uint64_t length, const char* fromText, char* toText, size_t textSize) {
  // Addresses are compared as integers because the pointer may belong to another object, where
  // ordering raw pointers is not defined to give a useful result.
  uintptr_t begin = reinterpret_cast<uintptr_t>(fromText);
  uintptr_t at = reinterpret_cast<uintptr_t>(from);
  // The order keeps the unsigned arithmetic from wrapping: the start is checked before it is
  // subtracted, and the length is compared with the room left instead of being added to the
  // offset. With a text of 2319 bytes and offset 2300, length 19 passes and 20 gives an empty
  // part.
  if (from == nullptr || at < begin || at - begin > textSize || length > textSize - (at - begin))
    return {nullptr, 0};
  return {toText + (at - begin), length};
}

// Copies the text up to `length` bytes (cut to the text) and terminates it.
// Returns the length copied.
uint64_t copyText(char* to, const char* from, uint64_t length, size_t textSize) {
  // One byte is kept for the NUL: with size 2319, a length of 2319 or more is cut to 2318 and the
  // NUL lands at index 2318.
  size_t n = length < textSize ? static_cast<size_t>(length) : textSize - 1;
  std::memmove(to, from, n);
  to[n] = '\0';
  return n;
}

}  // namespace

// Only the first text byte is reset; the bytes behind it keep their old content.
void qxuf_clearUrlRecord(NormalizedUrlParts* parts) {
  parts->szNormalizedURL[0] = '\0';
  parts->ui64NormalizedURLLen = 0;
  parts->pszHost = parts->pszPort = parts->pszPath = parts->pszQuery = nullptr;
  parts->ui64HostLen = parts->ui64PortLen = parts->ui64PathLen = parts->ui64QueryLen = 0;
}

// Unlike the overload above, this zeroes the whole text and the padding too.
void qxuf_clearUrlRecord(NormalizedURLData* data) { std::memset(data, 0, sizeof *data); }

void qxuf_copyUrlRecord(NormalizedUrlParts* destination, const NormalizedUrlParts* source) {
  if (destination == source) return;
  constexpr size_t size = sizeof source->szNormalizedURL;
  const char* text = source->szNormalizedURL;
  char* copy = destination->szNormalizedURL;
  // In "a.com:80/x" the port starts at offset 6, so its new pointer is the copy's text plus 6.
  Part host = rebased(source->pszHost, source->ui64HostLen, text, copy, size);
  Part port = rebased(source->pszPort, source->ui64PortLen, text, copy, size);
  Part path = rebased(source->pszPath, source->ui64PathLen, text, copy, size);
  Part query = rebased(source->pszQuery, source->ui64QueryLen, text, copy, size);
  // The stored length is the one actually copied, so it always matches the position of the NUL.
  destination->ui64NormalizedURLLen = copyText(copy, text, source->ui64NormalizedURLLen, size);
  destination->pszHost = host.pointer;
  destination->ui64HostLen = host.length;
  destination->pszPort = port.pointer;
  destination->ui64PortLen = port.length;
  destination->pszPath = path.pointer;
  destination->ui64PathLen = path.length;
  destination->pszQuery = query.pointer;
  destination->ui64QueryLen = query.length;
}

void qxuf_copyUrlRecord(NormalizedURLData* destination, const NormalizedURLData* source) {
  if (destination == source) return;
  constexpr size_t size = sizeof source->szNormalizedURL;
  const char* text = source->szNormalizedURL;
  char* copy = destination->szNormalizedURL;
  Part host = rebased(source->pszHost, source->ui32HostLen, text, copy, size);
  Part port = rebased(source->pszPort, source->ui32PortLen, text, copy, size);
  Part path = rebased(source->pszPath, source->ui32PathLen, text, copy, size);
  // The file name has its own pointer, so it is rebased separately from the path that contains it.
  Part file = rebased(source->pszFileName, source->ui32FileNameLen, text, copy, size);
  Part query = rebased(source->pszQuery, source->ui32QueryLen, text, copy, size);
  // The narrowing loses nothing, since at most 2318 bytes are copied.
  destination->ui32NormalizedURLLen =
      static_cast<uint32_t>(copyText(copy, text, source->ui32NormalizedURLLen, size));
  destination->pszHost = host.pointer;
  destination->ui32HostLen = static_cast<uint32_t>(host.length);
  destination->pszPort = port.pointer;
  destination->ui32PortLen = static_cast<uint32_t>(port.length);
  destination->pszPath = path.pointer;
  destination->ui32PathLen = static_cast<uint32_t>(path.length);
  destination->pszFileName = file.pointer;
  destination->ui32FileNameLen = static_cast<uint32_t>(file.length);
  destination->pszQuery = query.pointer;
  destination->ui32QueryLen = static_cast<uint32_t>(query.length);
  // The remaining fields hold no pointers and are copied as they are; the destination's padding is
  // left untouched.
  destination->ui8DirLevel = source->ui8DirLevel;
  destination->bIPv4Format = source->bIPv4Format;
  std::memcpy(destination->aui8IPv4Addr, source->aui8IPv4Addr, sizeof source->aui8IPv4Addr);
}
