// Pad listeners: how game code reads a pad slot.
//
// An action owns a listener, attaches it to a slot (0 for player 1, 8 for
// player 2) in a row (7 almost everywhere) and reads the slot's pad state
// through it (`CActionManager::GetPadState`). Rows 0-7 are dispatched in
// order every frame, each row from its last attached listener to its first;
// row 8 parks a listener: it stays in its slot but sees nothing.
//
// Everything here runs on the main thread.
#pragma once

#include "engine/core/types.h"

class CSixaxisSlot;

// Which buttons (bit n: pad button n) and which stick axes (bit 0 left X,
// 1 left Y, 2 right X, 3 right Y; bits 4-7 carried, not read) a reader sees.
struct SixaxisInputMask {
    vmk::u32 buttons = 0xFFFFFFFFu;
    vmk::u32 axes = 0xFFu;
};
inline constexpr SixaxisInputMask k_sixaxis_all_enabled{};

inline constexpr vmk::s32 k_sixaxis_rows = 9;
inline constexpr vmk::s32 k_sixaxis_parked_row = 8;

class CSixaxisListenerBase {
public:
    CSixaxisListenerBase() = default;
    // Destroying a listener detaches it.
    virtual ~CSixaxisListenerBase();
    CSixaxisListenerBase(const CSixaxisListenerBase&) = delete;
    CSixaxisListenerBase& operator=(const CSixaxisListenerBase&) = delete;

    virtual void Receive(SixaxisInputMask& /*shared*/) {}
    virtual void Dispatch() {}
    virtual void Notify() {}
    // Queues a move to `row` with the slot (applied at its next dispatch).
    virtual void RequestRow(vmk::s32 row);
    virtual void OnAttach() {}
    virtual void OnDetach() {}

    vmk::s32 row = k_sixaxis_parked_row;
    CSixaxisSlot* slot = nullptr;
};

class CSixaxisListener : public CSixaxisListenerBase {
public:
    // Takes the slot's shared mask, then receives with it.
    void Dispatch() override;
    // Row 8 also clears the mask, so a parked listener sees nothing at once.
    void RequestRow(vmk::s32 row) override;
    void OnAttach() override;

    SixaxisInputMask mask;
};

// A listener that carries a reference to its owner's data.
template <class Owner>
class CSixaxisListenerOf : public CSixaxisListener {
public:
    explicit CSixaxisListenerOf(Owner& owner) : owner_(owner) {}
    Owner& owner() const { return owner_; }

private:
    Owner& owner_;
};
