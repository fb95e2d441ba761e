// Engine action controllers: a small tree of objects that are run once per
// frame.
//
// A csl_action has a run operation. A csl_action_ctrl is an action holding an
// ordered list of actions, which it runs in turn when it is run itself: all
// actions of priority class 2, then class 1, then class 0, within a class in
// the order they were registered. An action marked for deletion is destroyed
// when a pass reaches it instead of being run.
//
// Actions may be registered, unregistered and destroyed while their controller
// runs, by the running action itself or by anyone else: the pass keeps its
// position in the controller, so a removed action is skipped safely and one
// registered right after the running action is run in the same pass.
//
// csl_action_ctrl_mt guards registration, unregistration and lookup with a
// critical section, so several threads may register with it; its run hands the
// actions to the parallel-for pool, each run with its worker number as the
// argument. Actions run that way at the same time must not touch each other;
// during such a run an action is removed by marking it for deletion (the pass
// then destroys it) rather than destroyed outright by another action.
//
// Actions are destroyed with delete, so those a controller may destroy (marked
// ones, and all of them when the controller is cleared or destroyed) must be
// created with new.
#pragma once

#include <atomic>

#include "engine/core/lock.h"
#include "engine/core/types.h"

namespace vmk {

class csl_action_ctrl;
class csl_action_ctrl_mt;
struct action_access;

// Action flags.
inline constexpr u32 k_action_class_mask = 0x3u;  // priority class 0 to 2
inline constexpr u32 k_action_guarded = 0x8u;     // registered through the guarded path
inline constexpr u32 k_action_delete = 0x80u;     // marked for deletion
inline constexpr u32 k_action_classes = 3;

// Ids: the controller's registration counter in bits 0-29, the class above.
inline constexpr u32 k_action_id_mask = 0x3FFFFFFFu;
inline constexpr u32 k_action_id_class_shift = 30;

class csl_action {
public:
    csl_action() = default;
    csl_action(const csl_action&) = delete;
    csl_action& operator=(const csl_action&) = delete;

    // Leaves the controller the action is registered with (under its critical
    // section when registered through the guarded path).
    virtual ~csl_action();

    virtual void run(u64 argument) = 0;

    csl_action* previous_action() const { return previous_; }
    csl_action* next_action() const { return next_; }
    csl_action_ctrl* controller() const { return controller_; }
    u32 flags() const { return flags_.load(std::memory_order_acquire); }
    u32 priority_class() const { return flags() & k_action_class_mask; }
    u32 id() const { return id_; }
    u32 controller_number() const { return controller_number_; }

    // The owner's way to retire an action: its controller destroys it at its
    // next pass or sweep.
    void mark_for_deletion() { flags_.fetch_or(k_action_delete, std::memory_order_acq_rel); }
    bool marked_for_deletion() const { return (flags() & k_action_delete) != 0; }

private:
    friend struct action_access;

    csl_action* previous_ = nullptr;
    csl_action* next_ = nullptr;
    csl_action_ctrl* controller_ = nullptr;
    std::atomic<u32> flags_{0};
    u32 id_ = 0;
    u32 controller_number_ = 0;
};

class csl_action_ctrl : public csl_action {
public:
    // Takes the next controller number of the process.
    csl_action_ctrl();
    // Destroys every action it holds, then leaves its own controller.
    ~csl_action_ctrl() override;

    // Runs every action once in list order (see the top of this file).
    void run(u64 argument) override;

    csl_action* first_action() const { return first_; }
    // The last action of a class in the list; null when it has none.
    csl_action* last_action(u32 priority_class) const {
        return priority_class < k_action_classes ? last_[priority_class] : nullptr;
    }
    u32 action_count() const { return count_; }
    u32 number() const { return number_; }

private:
    friend struct action_access;

    // A walk of the list in progress (a run, a sweep): the action to visit
    // next and the one being visited. Walks nest when an action runs or sweeps
    // its own controller; each one is kept up to date as actions come and go.
    struct pass {
        csl_action* cursor;
        csl_action* current;
        pass* outer;
    };

    csl_action* first_ = nullptr;
    csl_action* last_[k_action_classes]{};
    pass* passes_ = nullptr;  // innermost walk first
    u32 counter_ = 0;         // registrations so far
    u32 number_ = 0;
    u32 count_ = 0;
};

class csl_action_ctrl_mt : public csl_action_ctrl {
public:
    csl_action_ctrl_mt();
    ~csl_action_ctrl_mt() override;

    // Destroys the actions marked for deletion, then runs the others on the
    // parallel-for pool, each with its worker number as the argument.
    void run(u64 argument) override;

private:
    friend struct action_access;

    critical_section lock_;
};

// Links `action` into the controller in `priority_class` (0 to 2) and returns
// its id; 0 for a null action. An action already registered somewhere, or a
// class above 2, fails an assertion and gives 0.
u32 csl_action_register(csl_action_ctrl* controller, csl_action* action, u32 priority_class);
// The same under the controller's critical section; marks the action guarded.
u32 csl_action_register_mt(csl_action_ctrl_mt* controller, csl_action* action, u32 priority_class);

// Unlinks the action and clears its links, controller and id. An action that
// is not registered with this controller fails an assertion and is left as it is.
void csl_action_unregister(csl_action_ctrl* controller, csl_action* action);
void csl_action_unregister_mt(csl_action_ctrl_mt* controller, csl_action* action);

// The action with this id; null when there is none.
csl_action* csl_action_find(const csl_action_ctrl* controller, u32 id);
csl_action* csl_action_find_mt(csl_action_ctrl_mt* controller, u32 id);

// Null for null; destroys an action marked for deletion and gives null;
// otherwise runs it and returns it.
csl_action* csl_action_run_one(csl_action* action, u64 argument);

// Destroys every action marked for deletion, in list order; returns how many.
u32 csl_action_sweep(csl_action_ctrl* controller);

// Destroys every action until the list is empty.
void csl_action_clear(csl_action_ctrl* controller);

}  // namespace vmk
