// The pad layer's start-up and shutdown of the binding tables, the input
// status record and the keyboard object.
#pragma once

namespace vmk {

// Creates the binding tables (reading input.ini), the input status record and
// the keyboard object, reads the sensitivities and fills the keyboard object.
void pad_bindings_start();
// Destroys what pad_bindings_start made.
void pad_bindings_stop();

}  // namespace vmk
