#include "engine/gs/gs_packet_state.h"

namespace vmk {

namespace {

gs_executor_flags g_executors[k_deferred_rows + 1];

}  // namespace

gs_executor_flags& gs_executor_state(u32 executor) {
    return g_executors[executor <= k_deferred_rows ? executor : k_deferred_rows];
}

}  // namespace vmk
