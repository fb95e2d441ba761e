// libFuzzer target for TGA images: a decoded image has the header's size.
#include "fuzz/image_fuzz_common.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::silence_debug_output();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const bool sized = size >= 18;
    fuzz::decode_and_check<vmk::cgs_image_tga>(data, size, sized ? fuzz::le16(data + 12) : 0,
                                               sized ? fuzz::le16(data + 14) : 0);
    return 0;
}
