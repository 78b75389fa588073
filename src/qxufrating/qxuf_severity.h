// qxuf_severity.h - the severity of each rating category, from which the
// engine derives a missing score: 2 dangerous, 1 doubtful, 0 harmless.
//
// Thread safety: a constant table.
#ifndef QXUF_QXUFRATING_QXUF_SEVERITY_H
#define QXUF_QXUFRATING_QXUF_SEVERITY_H

#include <cstdint>

// Categories 0 to 99 have an entry; higher numbers have severity 0.
constexpr uint32_t QX_UF_SEVERITY_TABLE_SIZE = 100;

extern const int8_t g_qxufCategorySeverity[QX_UF_SEVERITY_TABLE_SIZE];

// Returns the severity (0, 1 or 2) of `category`; 0 for 100 or more.
inline int8_t qx_uf_categorySeverity(uint32_t category) {
  return category < QX_UF_SEVERITY_TABLE_SIZE ? g_qxufCategorySeverity[category] : 0;
}

#endif
