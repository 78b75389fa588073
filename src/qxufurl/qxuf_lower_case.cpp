// The lower case of one code point: the generated table, searched by halves.
#include "qxufurl/qxuf_lower_case.h"

#include <algorithm>
#include <iterator>

#include "qxuf_lower_case_table.h"
#include "qxufutils/qxuf_string.h"

// The search by halves needs the generator's order.
static_assert(std::is_sorted(std::begin(kQxufLowerCase), std::end(kQxufLowerCase),
                             [](const QxufLowerCaseEntry& a, const QxufLowerCaseEntry& b) { return a.from < b.from; }));

uint32_t qxuf_lowerCaseCodePoint(uint32_t point, uint32_t* out) {
  if (point < 0x80) {
    out[0] = qxuf_lowerAsciiByte(static_cast<unsigned char>(point));
    return 1;
  }
  const QxufLowerCaseEntry* const end = std::end(kQxufLowerCase);
  const QxufLowerCaseEntry* entry = std::lower_bound(
      std::begin(kQxufLowerCase), end, point,
      [](const QxufLowerCaseEntry& e, uint32_t value) { return e.from < value; });
  if (entry == end || entry->from != point) {
    out[0] = point;
    return 1;
  }
  out[0] = entry->to;
  if (entry->next == 0) return 1;
  out[1] = entry->next;
  return 2;
}
