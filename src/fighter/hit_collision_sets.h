// The table of loaded hit-collision sets of the fighters: a growable array of
// set pointers (data pointer, 32-bit capacity, 32-bit count), empty at load.
// ReleaseAll destroys the sets and empties the table; the table's exit routine
// frees what storage is left.
//
// Main thread.
#pragma once

#include "engine/core/types.h"

class CHitCollisionSet {
public:
    virtual ~CHitCollisionSet() = default;
};

class HitCollisionSets {
public:
    CHitCollisionSet** data = nullptr;
    vmk::u32 capacity = 0;
    vmk::u32 count = 0;

    // Appends a set (the table owns it from then on); false, set not taken,
    // for null or when the storage cannot grow.
    bool Add(CHitCollisionSet* set);
    // Destroys every set (its slot set to null), frees the storage, and leaves
    // data null, capacity and count 0.
    void ReleaseAll();
    // The exit routine: frees the storage and sets the data pointer to null.
    // Sets still held are not destroyed here (ReleaseAll has run before).
    void FreeStorage();
};

extern constinit HitCollisionSets g_hit_collision_sets;
