#include "src/surfboard/slot_free_list.h"

namespace surfboard {

void slot_free_list::start() {
    vmk::critical_section_init(lock);
    head = 0;
    tail = k_slots - 1;
    fill = 0;
    handed_out = 0;
    vmk::critical_section_enter(lock);
    for (vmk::u32 i = 0; i < k_slots; ++i) {
        next[fill] = static_cast<vmk::u16>(i + 1);
        ++fill;
    }
    vmk::critical_section_leave(lock);
}

vmk::s32 slot_free_list::take() {
    vmk::critical_section_guard hold(lock);
    if (head >= k_slots) {
        return -1;
    }
    const vmk::u16 slot = head;
    head = next[slot];
    next[slot] = k_in_use;
    ++handed_out;
    return slot;
}

bool slot_free_list::give(vmk::s32 slot) {
    vmk::critical_section_guard hold(lock);
    if (slot < 0 || slot >= static_cast<vmk::s32>(k_slots) || next[slot] != k_in_use) {
        return false;
    }
    const vmk::u16 s = static_cast<vmk::u16>(slot);
    next[s] = k_end;
    if (head == k_end) {
        head = s;
    } else {
        next[tail] = s;
    }
    tail = s;
    if (handed_out != 0) {
        --handed_out;
    }
    return true;
}

void slot_free_list::teardown() {
    vmk::critical_section_enter(lock);
    vmk::critical_section_leave(lock);
    fill = 0;
    vmk::critical_section_delete(lock);
}

constinit slot_free_list g_slot_free_list;
constinit core::list_head_b g_2d_list;

namespace {
const bool g_started = [] {
    g_slot_free_list.start();
    bool ok = core::register_teardown(g_slot_free_list);
    return core::register_teardown(g_2d_list) && ok;
}();
}  // namespace

}  // namespace surfboard
