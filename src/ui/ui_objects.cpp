#include "src/ui/ui_objects.h"

namespace ui {
constinit core::owned_pointer<void> g_screens_owned;
namespace {
const bool g_registered = core::register_teardown(g_screens_owned);
}  // namespace
}  // namespace ui
