// Movie slots: the movie action (type 70) plays at most 8 movies at once, one
// per slot; cut-scenes and live battles drive them through the wrappers in
// `movie_slot`, which reach the live movie action through the action manager.
//
// movie_slot_table is the slot table the movie action keeps: each slot holds
// a movie object made by the movie player, a state (0 empty, 3 playing, 4
// stopped), flags and whether the stage action is linked to it. A start takes
// the first empty slot; with all 8 taken it answers -1 and makes nothing.
// Slot ids are 0-7. Every operation on an id outside 0-7 (-1 included), on an
// empty slot, without an action manager or without a live movie action
// answers its default: -1 (start, get_value), false (is_playing), true
// (is_finished), nothing (stop, set_flags, release).
//
// Threads: the main thread (the movie action's).
#pragma once

#include "engine/core/types.h"

// The movie kit's side of a slot's movie object.
class movie_player {
public:
    virtual ~movie_player() = default;
    // A new movie object (made inside heap selection 6), or null.
    virtual void* create() = 0;
    virtual void start(void* object, const void* movie, const vmk::s32 (&params)[6],
                       float rate) = 0;
    virtual vmk::s32 value(void* object) = 0;
    virtual bool finished(void* object) = 0;
    virtual void stop(void* object) = 0;
    virtual void destroy(void* object) = 0;
    // Tells the stage action that slot `slot`, linked to it, is released.
    virtual void stage_unlinked(vmk::s32 slot) = 0;
};

class movie_slot_table {
public:
    static constexpr vmk::s32 k_slots = 8;
    static constexpr vmk::s32 k_empty = 0;
    static constexpr vmk::s32 k_playing = 3;
    static constexpr vmk::s32 k_stopped = 4;

    struct slot {
        void* object = nullptr;
        vmk::s32 state = k_empty;
        vmk::u32 flags = 0;
        bool stage_linked = false;
    };

    explicit movie_slot_table(movie_player& player) : player_(player) {}
    ~movie_slot_table();
    movie_slot_table(const movie_slot_table&) = delete;
    movie_slot_table& operator=(const movie_slot_table&) = delete;

    vmk::s32 start(const void* movie, const vmk::s32 (&params)[6]);
    vmk::s32 get_value(vmk::s32 id);
    bool is_playing(vmk::s32 id) const;
    bool is_finished(vmk::s32 id);
    void stop(vmk::s32 id);
    void set_flags(vmk::s32 id, vmk::u32 flags);
    void release(vmk::s32 id);
    // The stage action links itself to an occupied slot.
    void link_stage(vmk::s32 id);

    // Null for an id outside 0-7 or an empty slot.
    const slot* at(vmk::s32 id) const;

private:
    slot* occupied(vmk::s32 id);

    movie_player& player_;
    slot slots_[k_slots];
};

namespace movie_slot {

inline constexpr vmk::u32 k_movie_action = 70;

vmk::s32 start(const void* movie, vmk::s32 p0, vmk::s32 p1, vmk::s32 p2, vmk::s32 p3, vmk::s32 p4,
               vmk::s32 p5);
vmk::s32 get_value(vmk::s32 slot);
bool is_playing(vmk::s32 slot);
bool is_finished(vmk::s32 slot);
void stop(vmk::s32 slot);
void set_flags(vmk::s32 slot, vmk::u32 flags);
void release(vmk::s32 slot);

}  // namespace movie_slot
