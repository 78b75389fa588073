// seed_expressions.h - whether the expressions of a loaded rating database
// are PCRE's own compiled code of the expressions the seeds hold, for the
// harnesses that run expressions while the known fault
// kSkipCraftedCompiledCode (known_faults.h) is being mended: they then run
// only expressions that PCRE's compiler wrote.
//
// Thread safety: one thread, as the fuzz drivers run.
#ifndef QXUF_FUZZ_SUPPORT_SEED_EXPRESSIONS_H
#define QXUF_FUZZ_SUPPORT_SEED_EXPRESSIONS_H

#include "basalt_core/ratedb/ratedb.h"

namespace qxuf_fuzz {

// Whether `db` is not of the re kind, or each expression it holds is byte
// for byte the compiled code and study data that PCRE (pcre_compile2 and
// pcre_study, caseless UTF-8) makes of one of the seeds' expressions
// (fuzz/seeds/make_seeds.py: RATEDB_EXPRESSIONS and the pattern seeds').
bool expressionsFromSeeds(VKT_RateDB* db);

}  // namespace qxuf_fuzz

#endif
