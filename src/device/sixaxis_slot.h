// Pad slots and the pad state their listeners read.
//
// A slot copies pad record n (n its index) once a frame, advances its hold
// counters and dispatches its listeners. Capacities are fixed: 64 listeners
// per row and 65 pending row changes; an attach or a row change past them is
// refused with a debug line, never stored.
#pragma once

#include "engine/core/types.h"
#include "engine/pad/pad_record.h"
#include "src/device/sixaxis_listener.h"

inline constexpr vmk::s32 k_sixaxis_row_capacity = 64;
inline constexpr vmk::s32 k_sixaxis_ring_capacity = 65;
inline constexpr vmk::u32 k_sixaxis_hold_cap = 6000;

// What `CActionManager::GetPadState` answers: the slot's record read through
// the mask of the listener named last.
struct SixaxisPadState {
    vmk::SixaxisPadRecord record;
    const SixaxisInputMask* reader = &k_sixaxis_all_enabled;
    SixaxisInputMask* shared = nullptr;
    vmk::u32 hold[32] = {};  // frames each bit of `pressed` has been held, up to 6000

    vmk::u32 Pressed() const { return record.pressed & reader->buttons; }
    vmk::u32 Triggered() const { return record.triggered & reader->buttons; }
    vmk::u32 Released() const { return record.released & reader->buttons; }
    // Stick axis 0-3 (left X, left Y, right X, right Y); 0 when masked.
    float Stick(vmk::s32 axis) const;
    // The triggered bits of `buttons`; in context 47 a mask of bits 0-11 only
    // takes the released ones, so menus act when the button is let go.
    vmk::u32 GetTrigger(vmk::u32 buttons) const;
    // Auto-repeat: delay and interval in 60 Hz frames, scaled to the rate.
    vmk::u32 GetRepeat(vmk::u32 buttons, vmk::s32 delay, vmk::s32 interval) const;
};

class CSixaxisSlot {
public:
    CSixaxisSlot();
    // Destroys every listener still in its rows.
    virtual ~CSixaxisSlot();
    CSixaxisSlot(const CSixaxisSlot&) = delete;
    CSixaxisSlot& operator=(const CSixaxisSlot&) = delete;

    virtual void Update();
    virtual vmk::s32 GetKind() const { return 1; }

    // Appends to a row; false when the row is full or out of range.
    bool Append(CSixaxisListenerBase* listener, vmk::s32 row);
    // Takes a listener out of its row and cancels its pending change.
    void Remove(CSixaxisListenerBase* listener);
    // Queues a row change (see the listener header); false when the ring is full.
    bool QueueRowChange(CSixaxisListenerBase* listener, vmk::s32 row);
    void DispatchListeners();
    // Listeners of rows 0-7, each row from its last to its first.
    void NotifyListeners();

    vmk::s32 index = -1;
    SixaxisPadState state;
    SixaxisInputMask default_mask;
    SixaxisInputMask shared_mask;

    vmk::s32 RowCount(vmk::s32 row) const;
    CSixaxisListenerBase* At(vmk::s32 row, vmk::s32 i) const { return rows_[row][i]; }
    vmk::s32 PendingCount() const { return count_; }

private:
    struct pending {
        CSixaxisListenerBase* listener;
        vmk::s32 row;
    };
    void TakeOut(CSixaxisListenerBase* listener);
    void CancelPending(CSixaxisListenerBase* listener);

    CSixaxisListenerBase* rows_[k_sixaxis_rows][k_sixaxis_row_capacity] = {};
    vmk::s32 row_count_[k_sixaxis_rows] = {};
    pending ring_[k_sixaxis_ring_capacity] = {};
    vmk::s32 head_ = 0;
    vmk::s32 tail_ = 0;
    vmk::s32 count_ = 0;
};
