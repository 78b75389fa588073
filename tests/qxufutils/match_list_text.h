// The bytes of a terminated text as the match list's calls take them.
#ifndef QXUF_TESTS_QXUFUTILS_MATCH_LIST_TEXT_H
#define QXUF_TESTS_QXUFUTILS_MATCH_LIST_TEXT_H

#include <cstdint>

namespace match_list_test {

inline const uint8_t* bytes(const char* text) { return reinterpret_cast<const uint8_t*>(text); }

}  // namespace match_list_test

#endif
