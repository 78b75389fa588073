/* A host program in strict C99 that includes only the URL engine's public
 * header and links the shared library: it starts the engine, reads the
 * version and stops it. Exits 0 when every call answered as documented. */
#include <stdio.h>
#include <string.h>

#include "qxuf.h"

static int check(const char* call, int32_t result, int32_t expected) {
  if (result == expected) return 0;
  fprintf(stderr, "%s returned %d, not %d\n", call, (int)result, (int)expected);
  return 1;
}

int main(void) {
  int failures = 0;
  uint32_t major = 0, minor = 0, build = 0;
  const char* text = NULL;
  QX_UF_INIT_EX init;
  failures += check("QX_UF_getEngineVersion before a start", QX_UF_getEngineVersion(&major, NULL, NULL, NULL), -106);
  failures += check("QX_UF_initEng", QX_UF_initEng("host-one", "host-two"), 1);
  failures += check("QX_UF_getEngineVersion", QX_UF_getEngineVersion(&major, &minor, &build, &text), 1);
  if (major != 5 || minor != 0 || build != 1066 || text == NULL || strcmp(text, "5.0.1066") != 0) {
    fprintf(stderr, "version %u.%u.%u '%s'\n", (unsigned)major, (unsigned)minor, (unsigned)build,
            text != NULL ? text : "(null)");
    ++failures;
  }
  failures += check("QX_UF_uninitEng", QX_UF_uninitEng(), 1);
  memset(&init, 0, sizeof init);
  init.u32InitType = QX_UF_INIT_CONTEXT;
  failures += check("QX_UF_initEngEx", QX_UF_initEngEx("host-one", "host-two", &init), 1);
  failures += check("QX_UF_uninitEngEx", QX_UF_uninitEngEx(), 1);
  return failures == 0 ? 0 : 1;
}
