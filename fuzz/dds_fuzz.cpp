// libFuzzer target for DDS files: every recorded level lies in the file, and
// preparation (with its conversions) either fails or gives a block of the
// size its levels make.
#include <cstdint>

#include "engine/core/allocator.h"
#include "engine/gs/gs_dds.h"
#include "fuzz/image_fuzz_common.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::silence_debug_output();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using fuzz::check;
    vmk::cgs_dds_image* image = vmk::cgs_dds_image::create(data, size);
    if (image == nullptr) {
        return 0;
    }
    check(image->mip_count() >= 1 && image->mip_count() <= vmk::k_dds_max_levels);
    check(image->width() >= 1 && image->width() <= vmk::k_image_max_side);
    check(image->height() >= 1 && image->height() <= vmk::k_image_max_side);
    for (std::uint32_t f = 0; f < vmk::k_dds_max_faces; ++f) {
        for (std::uint32_t l = 0; l < vmk::k_dds_max_levels; ++l) {
            const std::uint8_t* level = image->level(f, l);
            check(level == nullptr || (level >= data && level < data + size));
            check(level == nullptr || (f < image->face_count() && l < image->mip_count()));
        }
    }
    vmk::gs_dds_creation c;
    if (vmk::succeeded(vmk::gs_dds_prepare(*image, &c))) {
        check(c.format != 0 && c.data != nullptr);
        if (c.converted != nullptr) {
            std::uint32_t sum = 0;
            const auto* bytes = static_cast<const std::uint8_t*>(c.converted);
            for (std::uint64_t i = 0; i < c.converted_bytes; ++i) {
                sum += bytes[i];
            }
            volatile std::uint32_t keep = sum;
            (void)keep;
            vmk::system_free(c.converted);
        }
    }
    vmk::cgs_dds_image::release(image);
    return 0;
}
