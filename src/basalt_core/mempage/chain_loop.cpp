// Loop search over chains whose entries have at most one successor.
#include "basalt_core/mempage/chain_loop.h"

#include <cstdlib>

namespace {

enum : uint8_t { kUnseen = 0, kOnPath = 1, kDone = 2 };

uint64_t successor(VKT_ChainNextFunc next, const void* context, uint64_t node, uint64_t nodeCount) {
  uint64_t after = next(context, node);
  return after < nodeCount ? after : VKT_CHAIN_END;
}

}  // namespace

int32_t vkt_chainFindLoop(uint64_t nodeCount, uint64_t startCount, VKT_ChainNextFunc next, const void* context,
                          uint64_t* loopStart) {
  if (startCount > nodeCount) startCount = nodeCount;
  if (nodeCount > SIZE_MAX) return -1;
  auto* state = static_cast<uint8_t*>(std::calloc(nodeCount == 0 ? 1 : static_cast<size_t>(nodeCount), 1));
  if (state == nullptr) return -1;
  int32_t result = 0;
  for (uint64_t start = 0; start < startCount && result == 0; ++start) {
    // Mark the path until it ends or meets a node seen before: one met on
    // this very path closes a loop; one finished earlier is known to end.
    uint64_t node = start;
    while (node != VKT_CHAIN_END && state[node] == kUnseen) {
      state[node] = kOnPath;
      node = successor(next, context, node, nodeCount);
    }
    if (node != VKT_CHAIN_END && state[node] == kOnPath) {
      *loopStart = start;
      result = 1;
    }
    for (node = start; node != VKT_CHAIN_END && state[node] == kOnPath;
         node = successor(next, context, node, nodeCount)) {
      state[node] = kDone;
    }
  }
  std::free(state);
  return result;
}
