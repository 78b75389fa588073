// The store of the Marzel insert tests: an empty open store into which JSON
// records are inserted.
#ifndef QXUF_TESTS_MARZELUTILS_MARZEL_INSERT_STORE_H
#define QXUF_TESTS_MARZELUTILS_MARZEL_INSERT_STORE_H

#include <cstdint>
#include <string>

#include "marzelutils/qxuf_marzel_insert.h"
#include "support/marzel_import_fixture.h"

namespace marzel_insert_test {

// An empty store into which JSON records are inserted.
class InsertStore : public qxuf_test::MarzelOpenStore {
 public:
  int32_t insert(const std::string& text, bool one) const {
    return qx_uf_insertMarzelPatternRecords(handle(), text.c_str(), one ? 1 : 0);
  }
};

}  // namespace marzel_insert_test

#endif
