#include "src/stage/item_state.h"

namespace stage {
constinit core::owned_pointer<void> g_stage_objects_owned;
namespace {
const bool g_registered = core::register_teardown(g_stage_objects_owned);
}  // namespace
}  // namespace stage
