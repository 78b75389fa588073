// The category severity table.
#include "qxufrating/qxuf_severity.h"

// Ten entries a row: categories 0-9, 10-19, ... 90-99.
const int8_t g_qxufCategorySeverity[QX_UF_SEVERITY_TABLE_SIZE] = {
    0, 1, 0, 1, 1, 1, 1, 0, 1, 1,  //  0
    0, 1, 0, 0, 1, 1, 1, 0, 0, 0,  // 10
    1, 1, 1, 0, 0, 1, 0, 1, 0, 1,  // 20
    0, 1, 1, 1, 1, 1, 1, 1, 1, 2,  // 30
    1, 0, 1, 1, 0, 1, 1, 1, 0, 1,  // 40
    1, 1, 1, 1, 1, 0, 1, 1, 1, 1,  // 50
    1, 1, 1, 0, 1, 1, 1, 1, 1, 1,  // 60
    0, 1, 1, 0, 2, 2, 0, 2, 2, 2,  // 70
    2, 2, 2, 2, 2, 2, 0, 1, 1, 1,  // 80
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  // 90
};
