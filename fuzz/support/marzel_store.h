// marzel_store.h - Marzel stores on scratch folders for the harnesses that
// write or look up records, and the record key worked out apart from the
// library.
//
// Thread safety: one thread, as the fuzz drivers run.
#ifndef QXUF_FUZZ_SUPPORT_MARZEL_STORE_H
#define QXUF_FUZZ_SUPPORT_MARZEL_STORE_H

#include <optional>
#include <string>

#include "marzeldb/qxuf_marzel_handle.h"

namespace qxuf_fuzz {

// The handle of the store in the scratch folder `name`, made and opened at
// first use (read checksums on); it stays open for the process.
MarzelDBHandle* scratchMarzelHandle(const std::string& name);

// Closes the store of `name`, deletes it and opens it again empty.
void resetScratchMarzelStore(const std::string& name);

// The 10-byte record key of `text`: the first 10 bytes of SHA-1 (OpenSSL)
// over the text, its last min(n, 4) bytes and n mod 256 as one byte.
std::string marzelKey(const std::string& text);

// The value stored under `key`, or nothing when it is absent; a failed get
// fails the run.
std::optional<std::string> storedValue(MarzelDBHandle* handle, const std::string& key);

}  // namespace qxuf_fuzz

#endif
