#include "engine/core/tracked_ref.h"

namespace vmk {

void TrackedRef::Set(TrackedTarget* target) {
    // Leave the old target: own lock first, the target's only by trying.
    spin_waiter waiter;
    for (;;) {
        spin_lock(lock_);
        TrackedTarget* old = target_;
        if (old == nullptr) {
            spin_unlock(lock_);
            break;
        }
        if (!spin_try_lock(old->ref_lock_)) {
            // Its destructor may hold it and be waiting for our lock.
            spin_unlock(lock_);
            waiter.spin();
            continue;
        }
        (prev_ != nullptr ? prev_->next_ : old->first_) = next_;
        (next_ != nullptr ? next_->prev_ : old->last_) = prev_;
        --old->ref_count_;
        next_ = nullptr;
        prev_ = nullptr;
        target_ = nullptr;
        spin_unlock(old->ref_lock_);
        spin_unlock(lock_);
        break;
    }
    if (target == nullptr) {
        return;
    }
    // Join the new one in the usual order: target, then reference.
    spin_lock(target->ref_lock_);
    spin_lock(lock_);
    prev_ = target->last_;
    next_ = nullptr;
    (target->last_ != nullptr ? target->last_->next_ : target->first_) = this;
    target->last_ = this;
    ++target->ref_count_;
    target_ = target;
    spin_unlock(lock_);
    spin_unlock(target->ref_lock_);
}

TrackedTarget* TrackedRef::Get() const {
    spin_guard hold(lock_);
    return target_;
}

TrackedTarget::~TrackedTarget() {
    spin_guard hold(ref_lock_);
    for (TrackedRef* at = first_; at != nullptr;) {
        spin_lock(at->lock_);
        TrackedRef* next = at->next_;
        at->target_ = nullptr;
        at->next_ = nullptr;
        at->prev_ = nullptr;
        spin_unlock(at->lock_);
        at = next;
    }
    first_ = nullptr;
    last_ = nullptr;
    ref_count_ = 0;
}

u64 TrackedTarget::ReferenceCount() const {
    spin_guard hold(ref_lock_);
    return ref_count_;
}

}  // namespace vmk
