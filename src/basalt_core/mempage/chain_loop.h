// chain_loop.h - finds loops in the entry chains of a loaded index.
//
// The indexes built on the memory pages chain their entries through links;
// every entry has at most one successor. A chain that comes back to an entry
// it already passed would make every walk over it endless, so a load refuses
// such an index. The search visits each entry once, however the chains merge.
//
// Thread safety: no state of its own.
#ifndef QXUF_BASALT_CORE_MEMPAGE_CHAIN_LOOP_H
#define QXUF_BASALT_CORE_MEMPAGE_CHAIN_LOOP_H

#include <cstdint>

// The successor that ends a chain.
constexpr uint64_t VKT_CHAIN_END = UINT64_MAX;

// Returns the successor of `node` (below the node count), or VKT_CHAIN_END.
typedef uint64_t (*VKT_ChainNextFunc)(const void* context, uint64_t node);

// Walks the chains that start at nodes 0 to startCount - 1 of a graph of
// `nodeCount` nodes. Returns 0 when none loops; 1 with `*loopStart` set to a
// start whose chain loops; -1 when the work array (one byte per node) cannot
// be allocated. A successor outside the node count counts as an end.
int32_t vkt_chainFindLoop(uint64_t nodeCount, uint64_t startCount, VKT_ChainNextFunc next, const void* context,
                          uint64_t* loopStart);

#endif
