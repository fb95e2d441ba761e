// libFuzzer target for BMP images: a decoded image has the header's width.
#include "fuzz/image_fuzz_common.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::silence_debug_output();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const bool sized = size >= 22;
    fuzz::decode_and_check<vmk::cgs_image_bmp>(
        data, size, sized ? fuzz::le16(data + 18) | fuzz::le16(data + 20) << 16 : 0, 0);
    return 0;
}
