#include "src/entity/placement.h"

#include <algorithm>

using vmk::u32;

void CPlacementRegistry::Index() {
    std::stable_sort(records_.begin(), records_.end(),
                     [](const CPlacementRecord* a, const CPlacementRecord* b) {
                         return a->category() < b->category();
                     });
    const u32 end = static_cast<u32>(records_.size());
    std::fill(std::begin(category_first_), std::end(category_first_), end);
    for (u32 i = end; i-- > 0;) {
        category_first_[records_[i]->category()] = i;
    }
}

bool CPlacementRegistry::SetState(CPlacementRecord* r, u32 state) {
    if (state >= k_states) {
        return false;
    }
    const vmk::u8 range = RangeOf(state);
    CPlacementRecord::StateLink& l = r->link[range];
    if (l.state != CPlacementRecord::k_no_state && l.state < k_states) {
        StateList& from = lists_[l.state];
        (l.prev != nullptr ? l.prev->link[range].next : from.first) = l.next;
        (l.next != nullptr ? l.next->link[range].prev : from.last) = l.prev;
        --from.count;
    }
    StateList& to = lists_[state];
    l.next = nullptr;
    l.prev = to.last;
    (to.last != nullptr ? to.last->link[range].next : to.first) = r;
    to.last = r;
    ++to.count;
    l.state = state;
    l.range = range;
    return true;
}

void CPlacementRegistry::MarkActive(CPlacementRecord* r) {
    dirty = true;
    static constexpr u32 k_by_kind[4] = {70, 71, 72, 66};
    const u32 b = k_by_kind[r->kind()];
    if (r->state(1) != b) {
        SetState(r, b);
    }
    if (r->state(0) != 2) {
        SetState(r, 2);
    }
}

void CPlacementRegistry::MarkInactive(CPlacementRecord* r) {
    const u32 was = r->state(0);
    r->flags2 &= static_cast<vmk::u8>(~0x20u);
    dirty = true;
    if (r->state(1) != 66) {
        SetState(r, 66);
    }
    if (was == 5) {
        return;
    }
    u32 next = was == 2 ? 1 : 4;
    if ((r->flags & CPlacementRecord::k_conditional) != 0 && r->condition != nullptr &&
        !r->condition(*r)) {
        next = 5;
    }
    if (r->state(0) != next) {
        SetState(r, next);
    }
}
