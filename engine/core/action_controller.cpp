#include "engine/core/action_controller.h"

#include "engine/core/assert.h"
#include "engine/core/parallel_for.h"

namespace vmk {

namespace {

std::atomic<u32> g_controller_numbers{0};

// Actions the mt run collects per round of the parallel-for pool.
constexpr u32 k_mt_batch = 256;

}  // namespace

struct action_access {
    using pass = csl_action_ctrl::pass;

    static u32 class_of(const csl_action* a) { return a->flags() & k_action_class_mask; }

    static u32 link_in(csl_action_ctrl* c, csl_action* a, u32 k) {
        a->controller_ = c;
        // A compare-exchange: the owner may mark the action meanwhile.
        u32 flags = a->flags_.load(std::memory_order_relaxed);
        while (!a->flags_.compare_exchange_weak(
            flags, (flags & ~(k_action_class_mask | k_action_guarded)) | k,
            std::memory_order_acq_rel, std::memory_order_relaxed)) {
        }
        a->controller_number_ = c->number_;
        c->counter_ += 1;
        a->id_ = (c->counter_ & k_action_id_mask) | (k << k_action_id_class_shift);

        // After the last action of the nearest class at or above k; first when
        // there is none.
        csl_action* last = nullptr;
        for (u32 j = k; j < k_action_classes && last == nullptr; ++j) {
            last = c->last_[j];
        }
        if (last != nullptr) {
            a->next_ = last->next_;
            if (last->next_ != nullptr) {
                last->next_->previous_ = a;
            }
            a->previous_ = last;
            last->next_ = a;
        } else {
            a->previous_ = nullptr;
            a->next_ = c->first_;
            if (c->first_ != nullptr) {
                c->first_->previous_ = a;
            }
            c->first_ = a;
        }
        c->last_[k] = a;
        // Landing right where a walk stands: that walk visits it next.
        for (pass* p = c->passes_; p != nullptr; p = p->outer) {
            if (a->previous_ == p->current) {
                p->cursor = a;
            }
        }
        c->count_ += 1;
        return a->id_;
    }

    static void unlink(csl_action_ctrl* c, csl_action* a) {
        for (pass* p = c->passes_; p != nullptr; p = p->outer) {
            if (p->cursor == a) {
                p->cursor = a->next_;
            }
            if (p->current == a) {
                // The walk now stands behind the action before it.
                p->current = a->previous_;
            }
        }
        const u32 k = class_of(a);
        if (c->last_[k] == a) {
            c->last_[k] =
                a->previous_ != nullptr && class_of(a->previous_) == k ? a->previous_ : nullptr;
        }
        if (c->first_ == a) {
            c->first_ = a->next_;
        }
        if (a->previous_ != nullptr) {
            a->previous_->next_ = a->next_;
        }
        if (a->next_ != nullptr) {
            a->next_->previous_ = a->previous_;
        }
        a->previous_ = nullptr;
        a->next_ = nullptr;
        a->controller_ = nullptr;
        a->id_ = 0;
        a->flags_.fetch_and(~k_action_guarded, std::memory_order_acq_rel);
        c->count_ -= 1;
    }

    static u32 register_action(csl_action_ctrl* c, csl_action* a, u32 k) {
        if (a == nullptr) {
            return 0;
        }
        if (c == nullptr || k >= k_action_classes || a->controller_ != nullptr || a == c) {
            VMK_ASSERT(false,
                       "csl_action_register: no controller, a bad class, or an action "
                       "that is already registered");
            return 0;
        }
        return link_in(c, a, k);
    }

    static void unregister_action(csl_action_ctrl* c, csl_action* a) {
        if (c == nullptr || a == nullptr || a->controller_ != c) {
            VMK_ASSERT(a == nullptr || c == nullptr,
                       "csl_action_unregister: the action is not registered with this controller");
            return;
        }
        unlink(c, a);
    }

    static csl_action* find(const csl_action_ctrl* c, u32 id) {
        const u32 k = id >> k_action_id_class_shift;
        if (c == nullptr || k >= k_action_classes) {
            return nullptr;
        }
        for (csl_action* a = c->last_[k]; a != nullptr && class_of(a) == k; a = a->previous_) {
            if (a->id_ == id) {
                return a;
            }
        }
        return nullptr;
    }

    static u32 register_guarded(csl_action_ctrl_mt* c, csl_action* a, u32 k) {
        if (c == nullptr) {
            return register_action(nullptr, a, k);
        }
        critical_section_guard guard(c->lock_);
        const u32 id = register_action(c, a, k);
        if (id != 0) {
            a->flags_.fetch_or(k_action_guarded, std::memory_order_acq_rel);
        }
        return id;
    }

    static void unregister_guarded(csl_action_ctrl_mt* c, csl_action* a) {
        if (c == nullptr) {
            return;
        }
        critical_section_guard guard(c->lock_);
        unregister_action(c, a);
    }

    static csl_action* find_guarded(csl_action_ctrl_mt* c, u32 id) {
        if (c == nullptr) {
            return nullptr;
        }
        critical_section_guard guard(c->lock_);
        return find(c, id);
    }

    static void leave_controller(csl_action* a) {
        csl_action_ctrl* c = a->controller_;
        if (c == nullptr) {
            return;
        }
        if ((a->flags() & k_action_guarded) != 0) {
            csl_action_unregister_mt(static_cast<csl_action_ctrl_mt*>(c), a);
        } else {
            csl_action_unregister(c, a);
        }
    }

    // One walk of the controller's list: marked actions are destroyed, the
    // others are run with `argument`.
    // Takes a finished walk out of the controller's list of walks.
    static void unhook(csl_action_ctrl* c, pass* p) {
        for (pass** link = &c->passes_; *link != nullptr; link = &(*link)->outer) {
            if (*link == p) {
                *link = p->outer;
                return;
            }
        }
    }

    static void run_all(csl_action_ctrl* c, u64 argument) {
        pass p{c->first_, nullptr, c->passes_};
        c->passes_ = &p;
        while ((p.current = p.cursor) != nullptr) {
            p.cursor = p.current->next_;
            csl_action_run_one(p.current, argument);
        }
        unhook(c, &p);
    }

    static u32 sweep(csl_action_ctrl* c) {
        u32 destroyed = 0;
        pass p{c->first_, nullptr, c->passes_};
        c->passes_ = &p;
        while ((p.current = p.cursor) != nullptr) {
            p.cursor = p.current->next_;
            if (p.current->marked_for_deletion()) {
                delete p.current;
                ++destroyed;
            }
        }
        unhook(c, &p);
        return destroyed;
    }

    static void clear(csl_action_ctrl* c) {
        while (c->first_ != nullptr) {
            delete c->first_;
        }
    }

    static void run_collected(u32 worker, void* argument, u32 index) {
        csl_action_run_one(static_cast<csl_action**>(argument)[index], worker);
    }

    // The mt run: under the critical section, walk the list destroying marked
    // actions and collecting the others; outside it, run what was collected on
    // the pool. The walk stays registered with the controller between rounds,
    // so actions unregistered meanwhile (under the critical section) are
    // skipped when the walk goes on.
    static void run_parallel(csl_action_ctrl_mt* c) {
        csl_action* batch[k_mt_batch];
        pass p{nullptr, nullptr, nullptr};
        {
            critical_section_guard guard(c->lock_);
            p.cursor = c->first_;
            p.outer = c->passes_;
            c->passes_ = &p;
        }
        for (;;) {
            u32 n = 0;
            bool done = false;
            {
                critical_section_guard guard(c->lock_);
                while (n < k_mt_batch) {
                    if ((p.current = p.cursor) == nullptr) {
                        break;
                    }
                    p.cursor = p.current->next_;
                    if (p.current->marked_for_deletion()) {
                        delete p.current;
                    } else {
                        batch[n++] = p.current;
                    }
                }
                done = p.cursor == nullptr;
                if (done) {
                    // Unhook the walk before the last round runs: nothing
                    // registered from now on belongs to this pass.
                    unhook(c, &p);
                }
            }
            if (n > 0) {
                mt_task_parallel_for(run_collected, batch, n);
            }
            if (done) {
                return;
            }
        }
    }
};

csl_action::~csl_action() { action_access::leave_controller(this); }

csl_action_ctrl::csl_action_ctrl()
    : number_(g_controller_numbers.fetch_add(1, std::memory_order_relaxed) + 1) {}

csl_action_ctrl::~csl_action_ctrl() { csl_action_clear(this); }

void csl_action_ctrl::run(u64 argument) { action_access::run_all(this, argument); }

csl_action_ctrl_mt::csl_action_ctrl_mt() { critical_section_init(lock_); }

csl_action_ctrl_mt::~csl_action_ctrl_mt() {
    // Guarded actions leave through the critical section, so they go while it
    // still exists.
    csl_action_clear(this);
    critical_section_delete(lock_);
}

void csl_action_ctrl_mt::run(u64) { action_access::run_parallel(this); }

u32 csl_action_register(csl_action_ctrl* controller, csl_action* action, u32 priority_class) {
    return action_access::register_action(controller, action, priority_class);
}

u32 csl_action_register_mt(csl_action_ctrl_mt* controller, csl_action* action, u32 priority_class) {
    return action_access::register_guarded(controller, action, priority_class);
}

void csl_action_unregister(csl_action_ctrl* controller, csl_action* action) {
    action_access::unregister_action(controller, action);
}

void csl_action_unregister_mt(csl_action_ctrl_mt* controller, csl_action* action) {
    action_access::unregister_guarded(controller, action);
}

csl_action* csl_action_find(const csl_action_ctrl* controller, u32 id) {
    return action_access::find(controller, id);
}

csl_action* csl_action_find_mt(csl_action_ctrl_mt* controller, u32 id) {
    return action_access::find_guarded(controller, id);
}

csl_action* csl_action_run_one(csl_action* action, u64 argument) {
    if (action == nullptr) {
        return nullptr;
    }
    if (action->marked_for_deletion()) {
        delete action;
        return nullptr;
    }
    action->run(argument);
    return action;
}

u32 csl_action_sweep(csl_action_ctrl* controller) {
    return controller != nullptr ? action_access::sweep(controller) : 0;
}

void csl_action_clear(csl_action_ctrl* controller) {
    if (controller != nullptr) {
        action_access::clear(controller);
    }
}

}  // namespace vmk
