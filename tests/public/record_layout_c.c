/* Compiles the public headers and their layout checks as C. */
#include "public/record_layout.h"

int qxuf_record_layout_checked_as_c(void) { return 1; }
