// libFuzzer target for keyframe path files (CMTP).
//
// The input is a path file. A refused file must be left exactly as it was.
// An accepted one is in native order afterwards (a second check reports it
// native and changes nothing), and every path samples at positions before,
// between, on and past its keys, reading only inside the image; a second
// resource over the same memory samples bit for bit alike.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "engine/gs/gs_path.h"
#include "engine/gs/gs_system.h"
#include "fuzz/fuzz_check.h"

namespace {

using fuzz::check;
using namespace vmk;

constexpr float k_positions[] = {-1.0f, 0.0f, 0.5f, 1.0f, 2.75f, 1e9f};

std::vector<gs_path_pose> poses_of(const gs_path* p) {
    std::vector<gs_path_pose> out;
    for (u32 i = 0; i < gs_path_count(p); ++i) {
        for (float x : k_positions) {
            gs_path_pose pose;
            gs_path_sample(*gs_path_at(p, i), &pose, x);
            out.push_back(pose);
        }
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (gs_context() == nullptr) {
        g_cgs_system.store(&gs_builtin_context());
    }
    // An exact copy, so that a read past the image is caught.
    std::vector<u8> image(data, data + size);
    gs_path* p = gs_path_create(image.empty() ? nullptr : image.data(), size, HashedName{});
    if (p == nullptr) {
        check(size == 0 || std::memcmp(image.data(), data, size) == 0);
        return 0;
    }
    check(gs_path_is_ready(p) && !gs_path_is_failed(p));
    check(image[5] == 0);
    const std::vector<u8> native = image;
    check(gs_path_swap(image.data(), size, "fuzz") == 1);
    check(image == native);
    const std::vector<gs_path_pose> first = poses_of(p);
    gs_path* again = gs_path_create(image.data(), size, HashedName{});
    check(again != nullptr && again != p);
    const std::vector<gs_path_pose> second = poses_of(again);
    check(first.size() == second.size());
    check(first.empty() ||
          std::memcmp(first.data(), second.data(), first.size() * sizeof(gs_path_pose)) == 0);
    check(gs_path_release(again) == 0);
    check(gs_path_release(p) == 0);
    return 0;
}
