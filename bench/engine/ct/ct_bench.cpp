// The collision kernels in four-lane registers.
#include "bench/engine/ct/ct_cases.h"

namespace {
VMK_CT_BENCHMARKS();
}  // namespace
