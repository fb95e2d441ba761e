// The conditional-rendering index: a bit set of ids that drawable objects
// could carry in pairs, and the hooks the stage, prop, effect and human draw
// code calls around a draw in passes 6, 9 and 14.
//
// No code assigns ids yet: every object's pair stays "none" (0xFFFF), the
// global index stays empty and the four hooks do nothing. The global index
// covers ids 0 to 16,383 (257 words of 64 bits).
//
// Ids outside an index's range, and the "none" id, are ignored by every
// operation. Releasing a pair before the global index exists or after it was
// destroyed does nothing.
//
// Threads: the global index is made and destroyed on the main thread at
// start-up and shutdown; pairs are released on the thread that owns their
// object, never at the same time as start-up or shutdown.
#pragma once

#include "engine/core/types.h"

namespace render {

inline constexpr vmk::u16 k_cond_none = 0xFFFF;
inline constexpr vmk::u32 k_cond_global_last = 0x3FFF;

// The ids an object carries (both k_cond_none when it has none).
struct cond_pair {
    vmk::u16 id[2] = {k_cond_none, k_cond_none};
};

}  // namespace render

struct CondIndex {
    vmk::u64* words = nullptr;
    vmk::u32 word_count = 0;
    vmk::u32 first = 0;
    vmk::u32 last = 0;
    vmk::u32 spare = 0;

    // Words for ids first..last, cleared; false (and nothing kept) when
    // last < first or there is no memory.
    static bool Init(CondIndex& index, vmk::u32 first_id, vmk::u32 last_id);
    static void Free(CondIndex& index);
    // The global index, made once (a second call keeps the first).
    static void CreateGlobal();
    static void DestroyGlobal();
    static CondIndex* Global();
    static void ResetPair(render::cond_pair& pair);
    // Clears the global bit of each id of the pair.
    static void ReleasePair(const render::cond_pair& pair);
    // Marks id in use / asks whether it is (false outside the range).
    static void Mark(CondIndex& index, vmk::u32 id);
    static bool InUse(const CondIndex& index, vmk::u32 id);
};

namespace render {

void cond_begin_pass9(const cond_pair& pair);
void cond_end_pass9(const cond_pair& pair);
void cond_begin_pass6(const cond_pair& pair);
void cond_end_pass6(const cond_pair& pair);

}  // namespace render
