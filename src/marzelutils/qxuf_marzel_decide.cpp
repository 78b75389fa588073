// The update decision of a Marzel import.
#include "marzeldb/qxuf_marzel_handle.h"
#include "marzelutils/qxuf_marzel_ptn.h"

namespace {

// The three answers of the decision.
struct Actions {
  bool full = false;
  bool delta = false;
  bool download = false;
};

// A delta file of versions X to Y patches a store of version X - 1 (its
// sections apply from the one after the store's version), so it cannot be
// applied to a store of version D when D + 1 < X. Sums are taken in 64 bits:
// a version of 0xFFFFFFFF plus one must not wrap to 0.
bool deltaFits(uint64_t store, uint64_t deltaFrom) { return store + 1 >= deltaFrom; }

Actions decide(uint32_t store, uint32_t fullTo, uint32_t deltaFrom, uint32_t deltaTo) {
  Actions actions;
  if (fullTo == 0 && deltaFrom == 0 && deltaTo == 0) {
    actions.download = true;
    return actions;
  }
  if (store == 0) {
    if (fullTo == 0) {
      actions.download = true;
      return actions;
    }
    actions.full = true;
    if (deltaTo == fullTo) return actions;
  }
  if (store >= fullTo) {
    if (!deltaFits(store, deltaFrom)) {
      actions.download = true;
    } else if (store < deltaTo) {
      actions.delta = true;
    }
    return actions;
  }
  // The store is older than the full file.
  if (deltaTo == fullTo) {
    (deltaFits(store, deltaFrom) ? actions.delta : actions.full) = true;
  } else if (deltaTo < fullTo) {
    actions.full = true;
  } else if (deltaFits(store, deltaFrom)) {
    actions.delta = true;
  } else {
    // The full file first; the delta then applies unless it starts beyond it.
    actions.full = true;
    (deltaFits(fullTo, deltaFrom) ? actions.delta : actions.download) = true;
  }
  return actions;
}

}  // namespace

int32_t qx_uf_decideAction(uint32_t ui32DBVer, uint32_t ui32FullToVer, uint32_t ui32DeltaFromVer,
                           uint32_t ui32DeltaToVer, uint8_t* pbIsUpdateFullPtnNeeded,
                           uint8_t* pbIsUpdateDeltaPtnNeeded, uint8_t* pbIsDownloadFullPtnNeeded) {
  if (pbIsUpdateFullPtnNeeded == nullptr) return qx_uf_marzelNullParameter("pbIsUpdateFullPtnNeeded", __func__);
  if (pbIsUpdateDeltaPtnNeeded == nullptr) return qx_uf_marzelNullParameter("pbIsUpdateDeltaPtnNeeded", __func__);
  if (pbIsDownloadFullPtnNeeded == nullptr) return qx_uf_marzelNullParameter("pbIsDownloadFullPtnNeeded", __func__);
  Actions actions = decide(ui32DBVer, ui32FullToVer, ui32DeltaFromVer, ui32DeltaToVer);
  *pbIsUpdateFullPtnNeeded = actions.full;
  *pbIsUpdateDeltaPtnNeeded = actions.delta;
  *pbIsDownloadFullPtnNeeded = actions.download;
  return QX_UF_OK;
}
