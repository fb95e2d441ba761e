#include "src/core/frame_core.h"

#include "engine/core/assert.h"

namespace core {

// Defined in this order so that exit tears them down in the reverse one: the
// task registry, the standing-job lock, the core state object.
constinit CoreState g_core_state;
constinit vmk::critical_section g_standing_job_lock;
constinit task_registry g_task_registry;

CoreState::~CoreState() {
    // Everything these point to lived in the engine heaps, which are gone by
    // the time the exit teardown runs.
    job_block = nullptr;
    names = nullptr;
    snapshot_names = nullptr;
    for (phase_state& p : phases) {
        p.jobs = nullptr;
        p.local_jobs = nullptr;
    }
}

// ---- task lists ----

void task_list_append(task_list& list, task_node* node) {
    node->next = nullptr;
    node->prev = list.last;
    if (list.last != nullptr) {
        list.last->next = node;
    } else {
        list.first = node;
    }
    list.last = node;
    ++list.count;
}

void task_list_unlink(task_list& list, task_node* node) {
    if (node->prev != nullptr) {
        node->prev->next = node->next;
    } else {
        list.first = node->next;
    }
    if (node->next != nullptr) {
        node->next->prev = node->prev;
    } else {
        list.last = node->prev;
    }
    node->prev = nullptr;
    node->next = nullptr;
    --list.count;
}

task_node* task_list_pop_front(task_list& list) {
    task_node* node = list.first;
    if (node != nullptr) {
        task_list_unlink(list, node);
    }
    return node;
}

// ---- the registry ----

task_registry::~task_registry() { teardown(); }

void task_registry::teardown() {
    while (task_list_pop_front(pending) != nullptr) {
    }
    while (task_list_pop_front(free) != nullptr) {
    }
    pending_hint.store(0, std::memory_order_relaxed);
    vmk::critical_section_delete(lock);
}

void task_registry_build(task_registry& registry) {
    vmk::critical_section_guard guard(registry.lock);
    if (registry.built) {
        return;
    }
    for (vmk::u32 i = 1; i < k_task_nodes; ++i) {
        task_node& node = registry.nodes[i];
        node.task = nullptr;
        node.state = k_task_free;
        task_list_append(registry.free, &node);
    }
    registry.nodes[0] = task_node{};
    registry.nodes[0].state = k_task_sentinel;
    registry.built = true;
}

vmk::u32 task_run_pending(task_registry& registry) {
    if (registry.pending_hint.load(std::memory_order_acquire) == 0) {
        return 0;
    }
    vmk::u32 deleted = 0;
    for (;;) {
        ctask* task = nullptr;
        {
            vmk::critical_section_guard guard(registry.lock);
            task_node* node = task_list_pop_front(registry.pending);
            if (node == nullptr) {
                break;
            }
            registry.pending_hint.fetch_sub(1, std::memory_order_acq_rel);
            task = node->task;
            node->task = nullptr;
            node->state = k_task_free;
            task_list_append(registry.free, node);
            if (task != nullptr) {
                task->node_ = 0;
            }
        }
        // Outside the lock: a destructor may release further tasks, which the
        // loop then picks up.
        if (task != nullptr) {
            task->finish();
            delete task;
            ++deleted;
        }
    }
    return deleted;
}

void task_release_dropped_requests(task_registry& registry) {
    if (registry.requests.load(std::memory_order_acquire) == 0) {
        return;
    }
    // A request whose job did not run before the reset lost its job: release
    // the task now, so that it is deleted at the end of the next phase run.
    ctask* dropped[64];
    for (;;) {
        vmk::u32 found = 0;
        {
            vmk::critical_section_guard guard(registry.lock);
            for (vmk::u32 i = 1; i < k_task_nodes && found < 64; ++i) {
                const task_node& node = registry.nodes[i];
                if ((node.state & (k_task_delete_requested | k_task_pending)) ==
                        k_task_delete_requested &&
                    node.task != nullptr) {
                    dropped[found++] = node.task;
                }
            }
        }
        for (vmk::u32 i = 0; i < found; ++i) {
            dropped[i]->release();
        }
        if (found < 64) {
            return;
        }
    }
}

// ---- tasks ----

namespace {

void job_delete_request(void* object, vmk::u64, vmk::u32) {
    static_cast<ctask*>(object)->release();
}

}  // namespace

ctask::ctask() {
    task_registry& r = g_task_registry;
    vmk::critical_section_guard guard(r.lock);
    if (!r.built) {
        return;
    }
    task_node* node = task_list_pop_front(r.free);
    if (node == nullptr) {
        VMK_FATAL("ctask: all 16,383 task nodes are in use");
    }
    node->task = this;
    node->state = k_task_in_use;
    node_ = static_cast<vmk::u16>(node - r.nodes);
}

ctask::~ctask() {
    if (node_ == 0) {
        return;
    }
    task_registry& r = g_task_registry;
    vmk::critical_section_guard guard(r.lock);
    task_node& node = r.nodes[node_];
    if ((node.state & k_task_pending) != 0) {
        task_list_unlink(r.pending, &node);
        r.pending_hint.fetch_sub(1, std::memory_order_acq_rel);
    } else if ((node.state & k_task_delete_requested) != 0) {
        r.requests.fetch_sub(1, std::memory_order_acq_rel);
    }
    node.task = nullptr;
    node.state = k_task_free;
    task_list_append(r.free, &node);
    node_ = 0;
}

void ctask::release() {
    if (node_ == 0) {
        finish();
        delete this;
        return;
    }
    task_registry& r = g_task_registry;
    {
        vmk::critical_section_guard guard(r.lock);
        task_node& node = r.nodes[node_];
        if ((node.state & k_task_pending) != 0) {
            return;  // released before
        }
        if ((node.state & k_task_delete_requested) != 0) {
            node.state &= ~k_task_delete_requested;
            r.requests.fetch_sub(1, std::memory_order_acq_rel);
        }
        if (g_core_state.deferred_task_deletion.load(std::memory_order_acquire) != 0) {
            node.state |= k_task_pending;
            task_list_append(r.pending, &node);
            r.pending_hint.fetch_add(1, std::memory_order_acq_rel);
            return;
        }
        node.task = nullptr;
        node.state = k_task_free;
        task_list_append(r.free, &node);
        node_ = 0;
    }
    finish();
    delete this;
}

void ctask::delete_request(ctask* task, vmk::u32 phase) {
    if (task == nullptr) {
        return;
    }
    const CoreState& g = g_core_state;
    const bool queue =
        g.started && phase < k_phase_count &&
        !(g.running.load(std::memory_order_acquire) != 0 &&
          g.current_phase.load(std::memory_order_acquire) == static_cast<vmk::s32>(phase));
    if (task->node_ == 0 || !queue) {
        task->release();
        return;
    }
    task_registry& r = g_task_registry;
    {
        vmk::critical_section_guard guard(r.lock);
        task_node& node = r.nodes[task->node_];
        if ((node.state & (k_task_delete_requested | k_task_pending)) != 0) {
            return;  // marked before
        }
        node.state |= k_task_delete_requested;
        r.requests.fetch_add(1, std::memory_order_acq_rel);
    }
    phase_add_job(phase, job_delete_request, task, 0, "job_delete_request",
                  "ctask::delete_request");
}

}  // namespace core
