// CRandom: the 32-bit Mersenne Twister MT19937 every random decision of the
// game draws from. Each user owns its instance and seeds it with a value of
// its own; the application keeps one global instance seeded at start-up.
// Callers derive ranges themselves (as a rule `random_next(r) % n`); the
// generator offers no range operations.
//
// `random_next` renews one state word per call instead of all 624 at once, so
// every call does the same small amount of work; the output sequence is the
// standard MT19937 sequence.
//
// An instance is not locked: one thread at a time (its owner's) uses it.
#pragma once

#include "engine/core/types.h"

class CRandom {
public:
    static constexpr vmk::s32 k_state_words = 624;
    // The generator's published default seed.
    static constexpr vmk::u32 k_default_seed = 5489;

    // Seeded with the default seed, so that a draw before the owner's own
    // seeding is defined (owners seed their instances before use).
    CRandom();
    // Seeded with `seed` (one seeding, for owners that have their seed at hand).
    explicit CRandom(vmk::u32 seed);
    virtual ~CRandom() = default;

    vmk::u32 state[k_state_words];
    vmk::s32 index;  // 0 ... 623: the state word the next call renews
};

// state[0] = seed; state[i] = 1812433253 * (state[i-1] ^ (state[i-1] >> 30)) + i;
// index = 0.
void random_seed(CRandom* random, vmk::u32 seed);
// The next 32-bit value.
vmk::u32 random_next(CRandom* random);

// The application's generator (null while there is none): created and seeded
// by the application initialisation, deleted by its teardown.
extern constinit CRandom* g_random;
