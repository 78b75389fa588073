/* A host program built against an installed libqxuf as a C99 user would: its
 * flags come from pkg-config, and it calls each family's exported log setters,
 * which answer 1. Exits 0 when every call answered so. */
#include <stdio.h>

#include "qxfh.h"
#include "qxfr.h"
#include "qxhn.h"
#include "qxuf.h"
#include "qxuf_types.h"

static int32_t writeLine(int32_t level, const char* function, const char* sourceFile,
                         uint32_t line, const char* engineName, uint32_t zero, const char* text,
                         uint32_t length) {
  (void)level, (void)function, (void)sourceFile, (void)line, (void)engineName, (void)zero;
  (void)text, (void)length;
  return 0;
}

static uint8_t wantAll(int32_t level, const char* sourceFile, uint32_t line,
                       const char* function) {
  (void)level, (void)sourceFile, (void)line, (void)function;
  return 1;
}

static int check(const char* call, int32_t result) {
  if (result == 1) return 0;
  fprintf(stderr, "%s returned %d, not 1\n", call, (int)result);
  return 1;
}

int main(void) {
  int failures = 0;
  failures += check("QX_UF_initLog", QX_UF_initLog(1, writeLine, wantAll));
  failures += check("QX_UF_enableLog", QX_UF_enableLog(0));
  failures += check("QX_HN_initLog", QX_HN_initLog(1, writeLine, wantAll));
  failures += check("QX_HN_enableLog", QX_HN_enableLog(0));
  failures += check("QX_FH_initLog", QX_FH_initLog(0, NULL, NULL));
  failures += check("QX_FH_enableLog", QX_FH_enableLog(1));
  failures += check("QX_FR_initLog", QX_FR_initLog(0, NULL, NULL));
  failures += check("QX_FR_enableLog", QX_FR_enableLog(1));
  return failures == 0 ? 0 : 1;
}
