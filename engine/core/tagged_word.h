// A 64-bit word of a 48-bit pointer and a 16-bit tag, read and replaced together.
//
// The pointer comes back canonical (bit 47 repeated upwards). The tag's meaning
// is the user's: an AVL balance or hook offset, a path direction, the update
// counter of a free-list head, a job group.
#pragma once

#include "engine/core/types.h"

namespace vmk {

struct tagged_word {
    u64 bits = 0;

    static constexpr u64 k_pointer_mask = (u64{1} << 48) - 1;

    static tagged_word compose(const void* pointer, u16 tag) {
        return tagged_word{(reinterpret_cast<u64>(pointer) & k_pointer_mask) | (u64{tag} << 48)};
    }

    void* pointer() const {
        return reinterpret_cast<void*>(static_cast<u64>(static_cast<s64>(bits << 16) >> 16));
    }
    template <typename T>
    T* as() const {
        return static_cast<T*>(pointer());
    }
    u16 tag() const { return static_cast<u16>(bits >> 48); }
    s16 signed_tag() const { return static_cast<s16>(bits >> 48); }

    void set_pointer(const void* p) {
        bits = (bits & ~k_pointer_mask) | (reinterpret_cast<u64>(p) & k_pointer_mask);
    }
    void set_tag(u16 tag) { bits = (bits & k_pointer_mask) | (u64{tag} << 48); }

    // Path-stack entries: an entry of 2^48 or more went to the right.
    bool went_right() const { return bits >= (u64{1} << 48); }

    friend bool operator==(tagged_word a, tagged_word b) { return a.bits == b.bits; }
};

static_assert(sizeof(tagged_word) == 8);

}  // namespace vmk
