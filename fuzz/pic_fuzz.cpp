// libFuzzer target for Softimage PIC images: a decoded image has the
// header's size and at most 16 channel packets.
#include "fuzz/image_fuzz_common.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::silence_debug_output();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const bool sized = size >= 96;
    fuzz::decode_and_check<vmk::cgs_image_pic>(data, size, sized ? fuzz::be16(data + 92) : 0,
                                               sized ? fuzz::be16(data + 94) : 0);
    vmk::cgs_image_pic* image = vmk::cgs_image_pic::create(data, size);
    if (image != nullptr) {
        fuzz::check(image->packet_count() >= 1 &&
                    image->packet_count() <= vmk::cgs_image_pic::k_max_packets);
        vmk::cgs_image::release(image);
    }
    return 0;
}
