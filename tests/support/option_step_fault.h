// option_step_fault.h - test helper that makes one module step of the URL
// engine's option state, options blocks or start fail with a chosen code
// while it lives (the engine's step hook). One at a time per process.
#ifndef QXUF_TESTS_SUPPORT_OPTION_STEP_FAULT_H
#define QXUF_TESTS_SUPPORT_OPTION_STEP_FAULT_H

#include <cstdint>

#include "qxufeng/qxuf_engine_options.h"

class StepFault {
 public:
  StepFault(QX_UF_OPTION_STEP step, int32_t code) {
    step_ = step;
    code_ = code;
    qx_uf_setOptionStepHook(&hook);
  }
  ~StepFault() { qx_uf_setOptionStepHook(nullptr); }
  StepFault(const StepFault&) = delete;
  StepFault& operator=(const StepFault&) = delete;

 private:
  static int32_t hook(QX_UF_OPTION_STEP step) { return step == step_ ? code_ : 0; }
  static inline QX_UF_OPTION_STEP step_{};
  static inline int32_t code_ = 0;
};

#endif
