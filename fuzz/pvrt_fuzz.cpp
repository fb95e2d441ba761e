// libFuzzer target for PVRT images: every layout and pixel type over the
// same bytes; a decoded image is whole.
#include "fuzz/image_fuzz_common.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::silence_debug_output();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::decode_and_check<vmk::cgs_image_pvrt>(data, size, 0, 0);
    return 0;
}
