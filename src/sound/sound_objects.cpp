#include "src/sound/sound_objects.h"

namespace snd {
constinit core::owned_pointer<void> g_sound_owned;
namespace {
const bool g_registered = core::register_teardown(g_sound_owned);
}  // namespace
}  // namespace snd
