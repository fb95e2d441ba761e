// Their scalar twins: the same kernels built with plain float lanes (this file
// is compiled with VMK_CT_SCALAR, so the calls resolve to that form).
#include "bench/engine/ct/ct_cases.h"

#if !defined(VMK_CT_SCALAR)
#error "compile with VMK_CT_SCALAR"
#endif

namespace {
VMK_CT_BENCHMARKS(_Baseline);
}  // namespace
