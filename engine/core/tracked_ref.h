// Tracked references: a TrackedRef points at a TrackedTarget and reads null
// once the target is destroyed.
//
// Each target keeps an intrusive doubly linked list of the references aimed
// at it, guarded by the target's spin lock; each reference has a spin lock
// of its own that guards its target pointer. Lock order: the target's lock,
// then the reference's. `Set` holds the reference's lock and only tries the
// old target's lock (backing off and retrying when it is taken), so it
// cannot deadlock with the target's destructor, which holds the target's
// lock while it takes each reference's lock to empty the list. While a
// reference is linked its target cannot finish dying, so the try is made on
// live memory.
//
// `Get` reads the pointer under the reference's lock; what the caller does
// with the object afterwards is its own business (the target may die next).
// Setting a reference to a target that is being destroyed is a caller error.
#pragma once

#include "engine/core/lock.h"
#include "engine/core/types.h"

namespace vmk {

class TrackedTarget;

class TrackedRef {
public:
    TrackedRef() = default;
    explicit TrackedRef(TrackedTarget* target) { Set(target); }
    TrackedRef(const TrackedRef&) = delete;
    TrackedRef& operator=(const TrackedRef&) = delete;
    ~TrackedRef() { Set(nullptr); }

    // Moves the reference to `target` (null: no target).
    void Set(TrackedTarget* target);
    TrackedTarget* Get() const;

private:
    friend class TrackedTarget;

    TrackedRef* next_ = nullptr;
    TrackedRef* prev_ = nullptr;
    TrackedTarget* target_ = nullptr;
    mutable lock_word lock_{0};
};

class TrackedTarget {
public:
    TrackedTarget() = default;
    TrackedTarget(const TrackedTarget&) = delete;
    TrackedTarget& operator=(const TrackedTarget&) = delete;
    // Every reference still aimed here becomes null and leaves the list.
    virtual ~TrackedTarget();

    u64 ReferenceCount() const;

private:
    friend class TrackedRef;

    mutable lock_word ref_lock_{0};
    TrackedRef* first_ = nullptr;
    TrackedRef* last_ = nullptr;
    u64 ref_count_ = 0;
};

}  // namespace vmk
