// The input layer's provider of the input seam (src/device/input_service.h):
// the device manager, the keyboard object's context and device kind, the
// mouse state bytes and the device-choice monitor, device changes and the
// pad state of listeners. Installed at application start-up.
#pragma once

namespace input {

// Installs the provider (false: the default again).
void install_input_layer(bool on);

}  // namespace input
