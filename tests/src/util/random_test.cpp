// The MT19937 generator against the standard library's reference engine.
#include <gtest/gtest.h>

#include <memory>
#include <random>

#include "src/util/random.h"

namespace {

TEST(Random, MatchesTheReferenceSequenceForSeveralSeeds) {
    // Three full renewals of the state, so every wrap of the one-word-per-call
    // renewal is compared.
    for (const vmk::u32 seed : {0u, 1u, 5489u, 0x12345678u, 0xFFFFFFFFu}) {
        auto random = std::make_unique<CRandom>();
        random_seed(random.get(), seed);
        std::mt19937 reference(seed);
        for (int i = 0; i < 3 * CRandom::k_state_words + 7; ++i) {
            ASSERT_EQ(random_next(random.get()), reference()) << "seed " << seed << " call " << i;
        }
    }
}

TEST(Random, PublishedCheckValuesOfSeed5489) {
    auto random = std::make_unique<CRandom>();
    random_seed(random.get(), 5489);
    EXPECT_EQ(random_next(random.get()), 3499211612u);
    for (int i = 2; i < 10000; ++i) {
        random_next(random.get());
    }
    EXPECT_EQ(random_next(random.get()), 4123659995u);  // the 10,000th value
}

TEST(Random, ReseedingRestartsTheSequenceAndTheIndexWrapsAfter624Calls) {
    auto random = std::make_unique<CRandom>();
    random_seed(random.get(), 77);
    vmk::u32 first[CRandom::k_state_words];
    for (vmk::u32& value : first) {
        value = random_next(random.get());
    }
    EXPECT_EQ(random->index, 0);

    random_seed(random.get(), 77);
    EXPECT_EQ(random->index, 0);
    for (int i = 0; i < CRandom::k_state_words; ++i) {
        ASSERT_EQ(random_next(random.get()), first[i]) << i;
    }
}

TEST(Random, AnUnseededInstanceDrawsTheDefaultSeedsSequence) {
    auto random = std::make_unique<CRandom>();
    std::mt19937 reference;  // default seed 5489
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(random_next(random.get()), reference());
    }
}

}  // namespace
