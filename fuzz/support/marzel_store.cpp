// Scratch Marzel stores and the record key.
#include "support/marzel_store.h"

#include <map>

#include "support/fuzz_check.h"
#include "support/fuzz_files.h"

namespace qxuf_fuzz {
namespace {

// The handles by folder name, closed and freed at exit.
struct Handles {
  // Each store is closed before its handle is freed. The binding is by reference, so the free call
  // gets the address of the map's own pointer.
  ~Handles() {
    for (auto& [name, handle] : byName) {
      qx_uf_closeMarzelDB(handle);
      qx_uf_uninitMarzelDBHandle(&handle);
    }
  }
  std::map<std::string, MarzelDBHandle*> byName;
};

std::map<std::string, MarzelDBHandle*>& handles() {
  static Handles made;
  return made.byName;
}

void open(MarzelDBHandle* handle, const std::string& name) {
  const std::u16string folder = widePath(scratchPath(name));
  FUZZ_CHECK(qx_uf_openMarzelDB(handle, folder.c_str()) == 1, "open the scratch store " + name);
}

}  // namespace

MarzelDBHandle* scratchMarzelHandle(const std::string& name) {
  // A new name gets a null slot from operator[], and the reference lets the init call below fill
  // that slot in the map itself.
  MarzelDBHandle*& handle = handles()[name];
  if (handle == nullptr) {
    FUZZ_CHECK(qx_uf_initMarzelDBHandle(&handle, 0, 0, 1) == 1, "a store handle");
    open(handle, name);
  }
  return handle;
}

void resetScratchMarzelStore(const std::string& name) {
  // Going through the lookup means a store is open to be closed, even at the first use of the
  // name. The folder is deleted only after the close, and the same handle is then reopened, so
  // pointers callers already hold stay good.
  MarzelDBHandle* handle = scratchMarzelHandle(name);
  FUZZ_CHECK(qx_uf_closeMarzelDB(handle) == 1, "close the scratch store " + name);
  const std::u16string folder = widePath(scratchPath(name));
  FUZZ_CHECK(qx_uf_destroyMarzelDB(folder.c_str()) == 1, "delete the scratch store " + name);
  open(handle, name);
}

std::string marzelKey(const std::string& text) {
  // For "abcdef" the tail is "cdef" and the last byte hashed is 6; for "ab" the tail is the whole
  // text, so the hash runs over "abab" and a byte 2.
  const std::string tail = text.substr(text.size() >= 4 ? text.size() - 4 : 0);
  return sha1(text + tail + std::string(1, static_cast<char>(text.size() & 0xFF))).substr(0, 10);
}

std::optional<std::string> storedValue(MarzelDBHandle* handle, const std::string& key) {
  char* value = nullptr;
  uint64_t length = 0;
  // No key length is passed, so the key must hold as many bytes as the get reads.
  const int32_t result = MarzelDB_get(handle->pDB.load(), key.data(), &value, &length);
  FUZZ_CHECK(result == 0 || result == MARZELDB_NOT_FOUND, "get " + std::to_string(result));
  if (result != 0) return std::nullopt;
  std::string out(value, length);
  MarzelDB_freeValue(value);
  return out;
}

}  // namespace qxuf_fuzz
