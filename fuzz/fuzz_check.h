// What every fuzz target asks of its results: a broken promise stops the run
// at once, so that the fuzzer keeps the input that broke it.
#pragma once

namespace fuzz {

inline void check(bool ok) {
    if (!ok) {
        __builtin_trap();
    }
}

}  // namespace fuzz
