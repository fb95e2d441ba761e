#include "src/util/random.h"

constinit CRandom* g_random = nullptr;

namespace {

constexpr vmk::s32 k_n = CRandom::k_state_words;
constexpr vmk::s32 k_m = 397;
constexpr vmk::u32 k_matrix_a = 0x9908B0DFu;
constexpr vmk::u32 k_upper = 0x80000000u;
constexpr vmk::u32 k_lower = 0x7FFFFFFFu;

}  // namespace

CRandom::CRandom() { random_seed(this, k_default_seed); }

CRandom::CRandom(vmk::u32 seed) { random_seed(this, seed); }

void random_seed(CRandom* random, vmk::u32 seed) {
    random->state[0] = seed;
    for (vmk::s32 i = 1; i < k_n; ++i) {
        const vmk::u32 previous = random->state[i - 1];
        random->state[i] = 1812433253u * (previous ^ (previous >> 30)) + static_cast<vmk::u32>(i);
    }
    random->index = 0;
}

vmk::u32 random_next(CRandom* random) {
    const vmk::s32 i = random->index;
    const vmk::s32 j = i < k_n - 1 ? i + 1 : 0;
    const vmk::u32 y = (random->state[i] & k_upper) | (random->state[j] & k_lower);
    const vmk::s32 k = i < k_n - k_m ? i + k_m : i - (k_n - k_m);
    random->state[i] = random->state[k] ^ (y >> 1) ^ ((y & 1u) != 0 ? k_matrix_a : 0u);
    random->index = j;

    vmk::u32 t = random->state[i];
    t ^= t >> 11;
    t ^= (t << 7) & 0x9D2C5680u;
    t ^= (t << 15) & 0xEFC60000u;
    t ^= t >> 18;
    return t;
}
