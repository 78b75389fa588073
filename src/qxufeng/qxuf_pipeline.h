// qxuf_pipeline.h - the rating road: every rating of the URL engine (the
// classic calls on a temporary context, QX_UF_rateURLCtx, the local-cloud
// responder and the background forwarding step) rates its URL through the one
// call below, into the result of a rating context.
//
// Thread safety: the context belongs to the calling thread; what the road
// shares with other contexts (options, stores, caches) is locked by its owner.
#ifndef QXUF_QXUFENG_QXUF_PIPELINE_H
#define QXUF_QXUFENG_QXUF_PIPELINE_H

#include <cstdint>

struct QX_UF_CTX2;  // qxufeng/qxuf_ctx2.h

// A host function that watches each step of the road: (parameter, step bit,
// phase 1 before the step's lookup or 0 after it). It answers 0 to go on, 1
// to force the safe verdict, -1 to force the dangerous one.
typedef int32_t (*QX_UF_STEP_CALLBACK)(void* param, uint32_t step, uint8_t phase);

// Rates the URL given as `domain`, `port` (0 means 80), `path` and the
// optional resolved address text `ip` (terminated, may be null) into the
// result of `context`, with the method and scheme of the request. The step
// callback (may be null) is called for the steps in `stepMask`; a
// `cacheSource` of 1 uses the second cache of the options block.
//
// Returns 1 when the road ended with a rating, or a negative status; the
// context's result is in a defined state either way. Until the rating
// sources are joined to the road it rates nothing: it logs the request and
// returns QX_UF_ERR_EMPTY (-22, nothing answered), leaving the reset result.
int32_t QX_UF_rateURLImpl(QX_UF_CTX2* context, uint32_t method, uint32_t scheme, const char* domain,
                          uint32_t domainLength, uint16_t port, const char* path, uint32_t pathLength,
                          const char* ip, uint32_t stepMask, QX_UF_STEP_CALLBACK callback, void* callbackParam,
                          uint32_t cacheSource);

#endif
