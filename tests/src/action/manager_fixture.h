// Shared set-up of the action base and manager tests: the engine system and
// the heaps up, a fresh action manager in heap 2, an assertion handler that
// counts, and probe actions that write what is called on them into one log.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "engine/core/assert.h"
#include "engine/core/system.h"
#include "src/action/action_base.h"
#include "src/action/action_manager.h"
#include "src/core/phase.h"
#include "src/memory/alloc.h"
#include "src/memory/startup.h"

namespace acttest {

inline std::atomic<int> g_asserts{0};
inline void count_assert(const char*, int, const char*) { g_asserts.fetch_add(1); }

// The calls seen, as "name:event" (e.g. "b:cam", "b:first", "b:dtor").
class call_log {
public:
    void add(const std::string& what) {
        std::lock_guard<std::mutex> lock(mutex_);
        entries_.push_back(what);
    }
    std::vector<std::string> take() {
        std::lock_guard<std::mutex> lock(mutex_);
        std::vector<std::string> out;
        out.swap(entries_);
        return out;
    }
    // Only the entries that end with ":event".
    std::vector<std::string> take(const std::string& event) {
        std::vector<std::string> out;
        for (std::string& e : take()) {
            const std::string tail = ":" + event;
            if (e.size() > tail.size() &&
                e.compare(e.size() - tail.size(), tail.size(), tail) == 0) {
                out.push_back(e.substr(0, e.size() - tail.size()));
            }
        }
        return out;
    }

private:
    std::mutex mutex_;
    std::vector<std::string> entries_;
};

inline call_log g_log;

// An action that logs its operations under its name; hooks let a test act
// from inside an operation.
class probe : public CActionBase {
public:
    probe(std::string name, vmk::s32 type_id, vmk::s32 priority, vmk::s32 parent = 407,
          vmk::s32 heap = k_heap_instance)
        : CActionBase(type_id, priority, heap, parent), name_(std::move(name)) {}
    ~probe() override { g_log.add(name_ + ":dtor"); }

    void ExecFirst() override {
        g_log.add(name_ + ":first");
        if (on_first) {
            on_first();
        }
    }
    void SetupThreadMode() override {
        g_log.add(name_ + ":thread");
        CActionBase::SetupThreadMode();
    }
    void SetupDraw() override { g_log.add(name_ + ":draw_setup"); }
    void ExecAfterCamera() override {
        g_log.add(name_ + ":cam");
        heap_seen = mem_current_heap();
        phase_seen = core::phase_current();
        if (on_camera) {
            on_camera();
        }
    }
    void ExecUnderStop() override { g_log.add(name_ + ":stop"); }
    void ExecAfterCollision() override {
        g_log.add(name_ + ":col");
        if (on_collision) {
            on_collision();
        }
    }
    void ExecAfterVisible() override {
        g_log.add(name_ + ":vis");
        if (on_visible) {
            on_visible();
        }
    }

    std::string name_;
    std::function<void()> on_first;
    std::function<void()> on_camera;
    std::function<void()> on_collision;
    std::function<void()> on_visible;
    int heap_seen = -1;
    vmk::s32 phase_seen = -2;
};

// Makes a probe the way the factory does: in its heap, under the manager's
// main lock (so no pass on another thread meets it half-built).
inline probe* make(const std::string& name, vmk::s32 type_id, vmk::s32 priority,
                   vmk::s32 parent = 407, vmk::s32 heap = k_heap_instance) {
    CActionManager* m = CActionManager::Get();
    vmk::owner_guard main(m->m_main_lock);
    action::heap_scope scope(heap);
    return new probe(name, type_id, priority, parent, heap);
}

class ActionTest : public ::testing::Test {
protected:
    void SetUp() override {
        g_asserts = 0;
        g_log.take();
        previous_ = vmk::set_assert_handler(count_assert);
        ASSERT_GE(vmk::system_init(nullptr), 0);
        ASSERT_EQ(mem_startup(), vmk::k_ok);
        if (with_phases_) {
            core::phase_host host;
            host.state_mask = [] {
                CActionManager* m = CActionManager::Get();
                return m != nullptr ? m->m_state_mask.load() : 0u;
            };
            core::phase_set_host(host);
            ASSERT_EQ(core::phase_init(), vmk::k_ok);
        }
        mem_push_heap(k_heap_instance, 0, 0);
        manager_ = new CActionManager();
        mem_pop_heap();
        ASSERT_EQ(CActionManager::Get(), manager_);
    }
    void TearDown() override {
        EXPECT_EQ(g_asserts.load(), 0);
        action::delete_pass_jobs();
        manager_->DeleteAll();
        delete manager_;
        g_log.take();  // entries made inside a heap selection live in the heaps
        if (with_phases_) {
            core::phase_shutdown();
            core::phase_set_host(core::phase_host{});
        }
        mem_teardown();
        vmk::system_shutdown();
        vmk::set_assert_handler(previous_);
    }

    // One frame of the action passes, serially, as the game mode's jobs run them.
    void passes() {
        manager_->RunDeletions();
        manager_->UpdateExecAfterCamera();
        manager_->UpdateExecAfterCollision();
        manager_->UpdateExecAfterVisible();
    }

    CActionManager& m() { return *manager_; }

    bool with_phases_ = false;
    CActionManager* manager_ = nullptr;

private:
    vmk::assert_handler previous_ = nullptr;
};

// The same with the phase scheduler running and the pass jobs registered.
class ActionPhaseTest : public ActionTest {
protected:
    void SetUp() override {
        with_phases_ = true;
        ActionTest::SetUp();
        ASSERT_TRUE(action::create_pass_jobs(*manager_));
    }
    // One frame the way the frame tick runs it (one pass).
    void frame() {
        core::phase_reset();
        manager_->RunDeletions();
        manager_->PreparePassLists();
        for (vmk::u32 phase = 0; phase <= core::k_phase_stage_clip_setup_after; ++phase) {
            core::phase_run(phase);
        }
        core::phase_run(core::k_phase_render);
        core::phase_run_local(core::k_phase_cleanup);
        core::phase_run_local(core::k_phase_system_sync);
    }
};

}  // namespace acttest
