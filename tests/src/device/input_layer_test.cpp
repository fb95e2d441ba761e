// The input layer's provider of the input seam: the mouse's device-state
// bytes are the mouse object's own fields, and focus changes reach the pads.
#include <gtest/gtest.h>

#include "engine/pad/input_mouse.h"
#include "engine/pad/pad_layer.h"
#include "src/device/input_layer.h"
#include "src/device/input_service.h"

namespace {

TEST(InputLayer, MouseBytesAreTheMouseObjectsAndFocusReachesThePads) {
    input::install_input_layer(true);
    input::service& in = input::seam();
    vmk::CInputMouse& m = vmk::pad_mouse();
    m = vmk::CInputMouse{};
    EXPECT_EQ(in.mouse().mouse_mode, 1) << "the cursor starts visible";

    input::mouse_state bytes;
    bytes.pointer_request = 1;
    bytes.suppress[0] = 1;
    bytes.activation = 1;
    bytes.mouse_mode = 0;
    in.set_mouse(bytes);
    EXPECT_EQ(m.cursor_wanted, 1);
    EXPECT_EQ(m.cursor_blocked, 1);
    EXPECT_EQ(m.skip_next_update, 1);
    EXPECT_EQ(m.cursor_visible, 0);
    m.idle = 1;
    EXPECT_EQ(in.mouse().suppress[1], 1) << "an idle mouse keeps the pointer away";

    in.focus_changed(false);
    EXPECT_EQ(vmk::pad_input().keyboard_joins_pads, 0);
    in.focus_changed(true);
    EXPECT_EQ(vmk::pad_input().keyboard_joins_pads, 1);

    m = vmk::CInputMouse{};
    input::install_input_layer(false);
}

}  // namespace
