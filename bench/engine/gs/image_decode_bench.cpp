// Decoding 1024 × 1024 TGA (24 and 32 bits, plain and run-length) and BMP
// (24 and 32 bits) files to RGBA texels, against stb_image decoding the same
// bytes to RGBA (the baseline), and a copy of the decoded size (the floor).
#include <benchmark/benchmark.h>

#include <stb/stb_image.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "engine/gs/gs_image.h"
#include "tools/fixtures/image_writer.h"

namespace {

using namespace vmk;
using fixtures::bytes;

constexpr u32 k_side = 1024;

// A picture with the short runs of flat colour a painted texture has: spans
// of 1 to 8 equal pixels of a slowly changing colour.
bytes picture(u32 pixel_bytes) {
    bytes out(u64{k_side} * k_side * pixel_bytes);
    u32 state = 12345;
    u32 span = 0;
    u8 colour[4] = {};
    for (u64 i = 0; i < u64{k_side} * k_side; ++i) {
        if (span == 0) {
            state = state * 1103515245 + 12345;
            span = 1 + (state >> 16) % 8;
            for (u32 c = 0; c < 4; ++c) {
                colour[c] = static_cast<u8>(colour[c] + ((state >> (8 * c)) & 15));
            }
        }
        --span;
        std::memcpy(out.data() + i * pixel_bytes, colour, pixel_bytes);
    }
    return out;
}

bytes tga(u32 bits, bool rle) {
    fixtures::tga_plan plan;
    plan.type = rle ? 10 : 2;
    plan.depth = static_cast<u8>(bits);
    plan.width = plan.height = k_side;
    plan.descriptor = 0x00;  // bottom-up, the common form
    plan.pixels = picture(bits / 8);
    return fixtures::tga_file(plan);
}

bytes bmp(u32 bits) {
    fixtures::bmp_plan plan;
    plan.width = plan.height = k_side;
    plan.bits = static_cast<u16>(bits);
    plan.data = picture(bits / 8);  // 1024 pixels make rows of a multiple of 4 bytes
    return fixtures::bmp_file(plan);
}

const bytes& file_for(bool is_tga, u32 bits, bool rle) {
    static const bytes files[2][2][2] = {
        {{bmp(24), bmp(24)}, {bmp(32), bmp(32)}},
        {{tga(24, false), tga(24, true)}, {tga(32, false), tga(32, true)}},
    };
    return files[is_tga][bits == 32][rle];
}

template <class T>
void decode_ours(benchmark::State& state, bool is_tga) {
    const bytes& file = file_for(is_tga, static_cast<u32>(state.range(0)), state.range(1) != 0);
    for (auto _ : state) {
        T* image = T::create(file.data(), file.size());
        benchmark::DoNotOptimize(image->texels());
        cgs_image::release(image);
    }
    state.SetBytesProcessed(state.iterations() * s64(k_side) * k_side * 4);
}

void decode_stb(benchmark::State& state, bool is_tga) {
    const bytes& file = file_for(is_tga, static_cast<u32>(state.range(0)), state.range(1) != 0);
    for (auto _ : state) {
        int w = 0, h = 0, n = 0;
        stbi_uc* texels =
            stbi_load_from_memory(file.data(), static_cast<int>(file.size()), &w, &h, &n, 4);
        benchmark::DoNotOptimize(texels);
        stbi_image_free(texels);
    }
    state.SetBytesProcessed(state.iterations() * s64(k_side) * k_side * 4);
}

void BM_TgaDecode(benchmark::State& state) { decode_ours<cgs_image_tga>(state, true); }
void BM_TgaDecode_Baseline(benchmark::State& state) { decode_stb(state, true); }
void BM_BmpDecode(benchmark::State& state) { decode_ours<cgs_image_bmp>(state, false); }
void BM_BmpDecode_Baseline(benchmark::State& state) { decode_stb(state, false); }

// The floor: allocating and writing the decoded texels once.
void BM_ImageDecode_CopyFloor(benchmark::State& state) {
    const bytes source(u64{k_side} * k_side * 4, 7);
    for (auto _ : state) {
        void* texels = std::malloc(source.size());
        std::memcpy(texels, source.data(), source.size());
        benchmark::DoNotOptimize(texels);
        std::free(texels);
    }
    state.SetBytesProcessed(state.iterations() * s64(source.size()));
}

// Arguments: bits per pixel, run-length.
BENCHMARK(BM_TgaDecode)->ArgNames({"bits", "rle"})->ArgsProduct({{24, 32}, {0, 1}});
BENCHMARK(BM_TgaDecode_Baseline)->ArgNames({"bits", "rle"})->ArgsProduct({{24, 32}, {0, 1}});
BENCHMARK(BM_BmpDecode)->ArgNames({"bits", "rle"})->ArgsProduct({{24, 32}, {0}});
BENCHMARK(BM_BmpDecode_Baseline)->ArgNames({"bits", "rle"})->ArgsProduct({{24, 32}, {0}});
BENCHMARK(BM_ImageDecode_CopyFloor);

}  // namespace
