#include "src/device/input_device_manager.h"

#include <algorithm>
#include <cstdio>

#include "engine/core/services/keyboard_state.h"
#include "engine/pad/pad_layer.h"
#include "platform/debug_output/debug_output.h"
#include "src/action/action_service.h"
#include "src/action/action_time.h"
#include "src/memory/alloc.h"
#include "src/system_utility/system_utility.h"

namespace {

constexpr vmk::u32 k_system_event_mask = 0x1FE;
constexpr vmk::u32 k_type_system_popup = 401;

void refuse(const char* what, vmk::s32 value) {
    char line[96];
    std::snprintf(line, sizeof line, "input: listener refused: %s (%d)\n", what, value);
    platform::debug_output::write(line);
}

}  // namespace

// ---- listeners ----

CSixaxisListenerBase::~CSixaxisListenerBase() { CActInputDeviceManager::DetachListener(this); }

void CSixaxisListenerBase::RequestRow(vmk::s32 new_row) {
    if (slot != nullptr) {
        slot->QueueRowChange(this, new_row);
    }
}

void CSixaxisListener::Dispatch() {
    if (slot == nullptr) {
        return;
    }
    mask = slot->shared_mask;
    Receive(slot->shared_mask);
}

void CSixaxisListener::RequestRow(vmk::s32 new_row) {
    CSixaxisListenerBase::RequestRow(new_row);
    if (new_row == k_sixaxis_parked_row) {
        mask.buttons = 0;
        mask.axes &= ~0xFFu;
    }
}

void CSixaxisListener::OnAttach() {
    if (row == k_sixaxis_parked_row) {
        // Parked: it keeps seeing nothing once the move is applied.
        mask.buttons = 0;
        mask.axes &= ~0xFFu;
        return;
    }
    mask = k_sixaxis_all_enabled;
    if (slot != nullptr) {
        slot->shared_mask = k_sixaxis_all_enabled;
    }
}

// ---- pad state ----

float SixaxisPadState::Stick(vmk::s32 axis) const {
    if (axis < 0 || axis > 3 || (reader->axes & (1u << axis)) == 0) {
        return 0.0f;
    }
    return record.sticks[axis];
}

vmk::u32 SixaxisPadState::GetTrigger(vmk::u32 buttons) const {
    const vmk::s32 context = g_input_keyboard != nullptr ? g_input_keyboard->context : 0;
    const vmk::u32 edge =
        context == k_input_context_ui && buttons < 4096 ? record.released : record.triggered;
    return edge & reader->buttons & buttons;
}

vmk::u32 SixaxisPadState::GetRepeat(vmk::u32 buttons, vmk::s32 delay, vmk::s32 interval) const {
    const float f = action::GetFrameRatio();
    const vmk::u32 d =
        static_cast<vmk::u32>(std::max(1, static_cast<int>(f * static_cast<float>(delay))));
    const vmk::u32 i =
        static_cast<vmk::u32>(std::max(1, static_cast<int>(f * static_cast<float>(interval))));
    vmk::u32 fired = 0;
    for (int n = 0; n < 32; ++n) {
        const vmk::u32 c = hold[n];
        const vmk::u32 bit = 1u << n;
        if (c == 1) {
            fired |= record.triggered & bit;
        } else if (c >= d && (c - d) % i == 0) {
            fired |= bit;
        }
    }
    return fired & reader->buttons & buttons;
}

// ---- slots ----

CSixaxisSlot::CSixaxisSlot() { state.shared = &shared_mask; }

CSixaxisSlot::~CSixaxisSlot() {
    // The listeners belong to their actions: they are detached, not freed.
    for (vmk::s32 r = 0; r < k_sixaxis_rows; ++r) {
        for (vmk::s32 i = 0; i < row_count_[r]; ++i) {
            rows_[r][i]->slot = nullptr;
            rows_[r][i]->row = k_sixaxis_parked_row;
        }
        row_count_[r] = 0;
    }
    count_ = head_ = tail_ = 0;
}

vmk::s32 CSixaxisSlot::RowCount(vmk::s32 row) const {
    return row >= 0 && row < k_sixaxis_rows ? row_count_[row] : 0;
}

void CSixaxisSlot::Update() {
    const vmk::SixaxisPadRecord* r =
        index >= 0 ? vmk::pad_record(static_cast<vmk::u32>(index)) : nullptr;
    state.record = r != nullptr ? *r : vmk::SixaxisPadRecord{};
    default_mask = k_sixaxis_all_enabled;
    shared_mask = k_sixaxis_all_enabled;
    state.reader = &default_mask;
    state.shared = &shared_mask;
    for (int n = 0; n < 32; ++n) {
        state.hold[n] = (state.record.pressed & (1u << n)) != 0
                            ? std::min(state.hold[n] + 1, k_sixaxis_hold_cap)
                            : 0;
    }
}

bool CSixaxisSlot::Append(CSixaxisListenerBase* listener, vmk::s32 row) {
    if (row < 0 || row >= k_sixaxis_rows) {
        refuse("row out of range", row);
        return false;
    }
    if (row_count_[row] >= k_sixaxis_row_capacity) {
        refuse("row full", row);
        return false;
    }
    rows_[row][row_count_[row]++] = listener;
    return true;
}

void CSixaxisSlot::TakeOut(CSixaxisListenerBase* listener) {
    for (vmk::s32 r = 0; r < k_sixaxis_rows; ++r) {
        CSixaxisListenerBase** row = rows_[r];
        vmk::s32& n = row_count_[r];
        for (vmk::s32 i = 0; i < n; ++i) {
            if (row[i] == listener) {
                std::copy(row + i + 1, row + n, row + i);
                --n;
                return;
            }
        }
    }
}

void CSixaxisSlot::CancelPending(CSixaxisListenerBase* listener) {
    pending kept[k_sixaxis_ring_capacity];
    vmk::s32 n = 0;
    for (vmk::s32 k = 0, at = head_; k < count_; ++k) {
        if (ring_[at].listener != listener) {
            kept[n++] = ring_[at];
        }
        at = at == k_sixaxis_ring_capacity - 1 ? 0 : at + 1;
    }
    std::copy(kept, kept + n, ring_);
    head_ = 0;
    tail_ = n == k_sixaxis_ring_capacity ? 0 : n;
    count_ = n;
}

void CSixaxisSlot::Remove(CSixaxisListenerBase* listener) {
    CancelPending(listener);
    TakeOut(listener);
}

bool CSixaxisSlot::QueueRowChange(CSixaxisListenerBase* listener, vmk::s32 row) {
    if (row == listener->row) {
        return true;
    }
    if (row < 0 || row >= k_sixaxis_rows) {
        refuse("row out of range", row);
        return false;
    }
    CancelPending(listener);
    if (count_ >= k_sixaxis_ring_capacity) {
        refuse("pending row changes full", count_);
        return false;
    }
    ring_[tail_] = {listener, row};
    ++count_;
    tail_ = tail_ == k_sixaxis_ring_capacity - 1 ? 0 : tail_ + 1;
    return true;
}

void CSixaxisSlot::DispatchListeners() {
    // 1. Pending row changes, in the order they were asked for.
    while (count_ > 0) {
        const pending p = ring_[head_];
        head_ = head_ == k_sixaxis_ring_capacity - 1 ? 0 : head_ + 1;
        --count_;
        if (row_count_[p.row] >= k_sixaxis_row_capacity) {
            refuse("row full", p.row);
            continue;
        }
        TakeOut(p.listener);
        p.listener->row = p.row;
        rows_[p.row][row_count_[p.row]++] = p.listener;
        p.listener->OnAttach();
    }
    // 2. Rows 0-7, each from its last listener to its first. A listener may
    // leave its row while it receives; the walk then goes on below it.
    for (vmk::s32 r = 0; r < k_sixaxis_parked_row; ++r) {
        for (vmk::s32 i = row_count_[r] - 1; i >= 0; --i) {
            if (i < row_count_[r]) {
                rows_[r][i]->Dispatch();
            }
        }
    }
}

void CSixaxisSlot::NotifyListeners() {
    for (vmk::s32 r = 0; r < k_sixaxis_parked_row; ++r) {
        for (vmk::s32 i = row_count_[r] - 1; i >= 0; --i) {
            if (i < row_count_[r]) {
                rows_[r][i]->Notify();
            }
        }
    }
}

// ---- the manager ----

CActInputDeviceManager* CActInputDeviceManager::s_instance = nullptr;

CActInputDeviceManager::CActInputDeviceManager() {
    s_instance = this;
    mem_push_heap(2, 0, 0);
    vmk::PadPoll(0);
    for (vmk::s32 i = 0; i < k_sixaxis_slots; ++i) {
        slots_[i] = new CSixaxisSlot();
        slots_[i]->index = i;
    }
    listener_ = new own_listener();
    AttachListener(0, listener_, 0);
    mem_pop_heap();
}

CActInputDeviceManager::~CActInputDeviceManager() {
    delete listener_;
    listener_ = nullptr;
    for (CSixaxisSlot*& s : slots_) {
        delete s;
        s = nullptr;
    }
    if (s_instance == this) {
        s_instance = nullptr;
    }
}

bool CActInputDeviceManager::AttachListener(vmk::s32 slot_index, CSixaxisListenerBase* listener,
                                            vmk::s32 row) {
    CSixaxisSlot* s = Slot(slot_index);
    if (listener == nullptr || s == nullptr) {
        refuse("slot out of range", slot_index);
        return false;
    }
    // A listener attached elsewhere leaves first, so no row keeps a stale entry.
    DetachListener(listener);
    if (!s->Append(listener, row)) {
        return false;
    }
    listener->slot = s;
    listener->row = row;
    listener->OnAttach();
    return true;
}

void CActInputDeviceManager::DetachListener(CSixaxisListenerBase* listener) {
    if (listener == nullptr || listener->slot == nullptr) {
        return;
    }
    listener->slot->Remove(listener);
    listener->slot = nullptr;
    listener->row = k_sixaxis_parked_row;
    listener->OnDetach();
}

void CActInputDeviceManager::Update() {
    if (system_utility::test_system_flags(k_system_event_mask) != 0 &&
        !action::seam().IsLive(k_type_system_popup)) {
        return;
    }
    for (CSixaxisSlot* s : slots_) {
        s->Update();
    }
    for (CSixaxisSlot* s : slots_) {
        s->DispatchListeners();
    }
}

void CActInputDeviceManager::NotifyAll() {
    for (CSixaxisSlot* s : slots_) {
        s->NotifyListeners();
    }
}

SixaxisPadState* GetPadState(CSixaxisListenerBase* listener) {
    if (listener == nullptr || listener->slot == nullptr) {
        return nullptr;
    }
    const auto* own = dynamic_cast<const CSixaxisListener*>(listener);
    listener->slot->state.reader = own != nullptr ? &own->mask : &k_sixaxis_all_enabled;
    return &listener->slot->state;
}
