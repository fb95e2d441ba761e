#include "src/msg/movie_slot.h"

#include "src/action/action_service.h"

using vmk::s32;
using vmk::u32;

namespace {

constexpr float k_rate = 1.0f;

bool valid(s32 id) { return id >= 0 && id < movie_slot_table::k_slots; }

// The live movie action's slot table, or null.
movie_slot_table* table() {
    action::service& manager = action::seam();
    if (!manager.Exists()) {
        return nullptr;
    }
    CActionBase* movie = manager.GetLive(movie_slot::k_movie_action);
    return movie != nullptr ? action::classes_seam().movie_slots(movie) : nullptr;
}

}  // namespace

movie_slot_table::~movie_slot_table() {
    for (s32 id = 0; id < k_slots; ++id) {
        release(id);
    }
}

const movie_slot_table::slot* movie_slot_table::at(s32 id) const {
    return valid(id) && slots_[id].object != nullptr ? &slots_[id] : nullptr;
}

movie_slot_table::slot* movie_slot_table::occupied(s32 id) {
    return valid(id) && slots_[id].object != nullptr ? &slots_[id] : nullptr;
}

s32 movie_slot_table::start(const void* movie, const s32 (&params)[6]) {
    for (s32 id = 0; id < k_slots; ++id) {
        slot& s = slots_[id];
        if (s.object != nullptr) {
            continue;
        }
        void* object = player_.create();
        if (object == nullptr) {
            return -1;
        }
        s = slot{object, k_playing, 0, false};
        player_.start(object, movie, params, k_rate);
        return id;
    }
    return -1;
}

s32 movie_slot_table::get_value(s32 id) {
    slot* s = occupied(id);
    return s != nullptr && s->state == k_playing ? player_.value(s->object) : -1;
}

bool movie_slot_table::is_playing(s32 id) const {
    const slot* s = at(id);
    return s != nullptr && s->state == k_playing;
}

bool movie_slot_table::is_finished(s32 id) {
    slot* s = occupied(id);
    return s == nullptr || player_.finished(s->object);
}

void movie_slot_table::stop(s32 id) {
    if (slot* s = occupied(id)) {
        player_.stop(s->object);
        s->state = k_stopped;
    }
}

void movie_slot_table::set_flags(s32 id, u32 flags) {
    if (slot* s = occupied(id)) {
        s->flags = flags;
    }
}

void movie_slot_table::link_stage(s32 id) {
    if (slot* s = occupied(id)) {
        s->stage_linked = true;
    }
}

void movie_slot_table::release(s32 id) {
    slot* s = occupied(id);
    if (s == nullptr) {
        return;
    }
    if (s->stage_linked) {
        player_.stage_unlinked(id);
    }
    player_.destroy(s->object);
    *s = slot{};
}

namespace movie_slot {

s32 start(const void* movie, s32 p0, s32 p1, s32 p2, s32 p3, s32 p4, s32 p5) {
    movie_slot_table* t = table();
    const s32 params[6] = {p0, p1, p2, p3, p4, p5};
    return t != nullptr ? t->start(movie, params) : -1;
}

s32 get_value(s32 slot) {
    movie_slot_table* t = valid(slot) ? table() : nullptr;
    return t != nullptr ? t->get_value(slot) : -1;
}

bool is_playing(s32 slot) {
    movie_slot_table* t = valid(slot) ? table() : nullptr;
    return t != nullptr && t->is_playing(slot);
}

bool is_finished(s32 slot) {
    movie_slot_table* t = valid(slot) ? table() : nullptr;
    return t == nullptr || t->is_finished(slot);
}

void stop(s32 slot) {
    if (movie_slot_table* t = valid(slot) ? table() : nullptr) {
        t->stop(slot);
    }
}

void set_flags(s32 slot, u32 flags) {
    if (movie_slot_table* t = valid(slot) ? table() : nullptr) {
        t->set_flags(slot, flags);
    }
}

void release(s32 slot) {
    if (movie_slot_table* t = valid(slot) ? table() : nullptr) {
        t->release(slot);
    }
}

}  // namespace movie_slot
