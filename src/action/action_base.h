// The base of every action: a piece of game logic that lives for more than a
// frame. An action has a numeric type id (0-405), a heap category, a fixed
// priority and maybe a parent. Its constructor registers it with the action
// manager, which calls its virtual operations once per frame in the frame's
// phases, in ascending priority. An action is never freed by its creator: it
// asks to be deleted (`RequestDelete`: freed at the next frame begin, children
// first; `DeleteNow`: freed at once with its subtree).
//
// Actions are allocated in their class's heap category (the factory pushes the
// selection around the allocation and the constructor); every call of the
// manager into an action and every deletion runs inside that selection too.
// An action registers in the base constructor, before its own members are
// built: create actions through the factory (or otherwise under the manager's
// main lock, which every pass holds), so no pass meets one half-built.
#pragma once

#include <atomic>

#include "engine/core/types.h"
#include "src/memory/alloc.h"

class CActionBase;
class CActionManager;
class CDrawEntry;
class CDrawGroup;

namespace core {
struct standing_job;
}

namespace action {

// An intrusive doubly linked list link that also caches the objects of its
// neighbours, so a list of objects is walked without turning a link back into
// its object. A list is a head link (owner null) followed by member links.
// Walk: start with the head's next owner, then each member's next owner.
template <class Owner>
struct link {
    Owner* owner = nullptr;       // the object that contains this link; null for a head
    Owner* prev_owner = nullptr;  // owner of prev (null when prev is a head or absent)
    Owner* next_owner = nullptr;  // owner of next (null when there is no next)
    link* prev = nullptr;         // the first member's prev is the head; a head's stays null
    link* next = nullptr;         // a head's next is the first member

    link() = default;
    explicit link(Owner* o) : owner(o) {}
    link(const link&) = delete;
    link& operator=(const link&) = delete;
    ~link() { unlink(); }

    // A member is in a list when it has a predecessor; a head when it has members.
    bool in_list() const { return prev != nullptr; }
    bool empty() const { return next == nullptr; }
    Owner* first() const { return next_owner; }

    // Leaves the list; nothing when in none.
    void unlink() {
        if (next != nullptr) {
            next->prev = prev;
            next->prev_owner = prev != nullptr ? prev->owner : nullptr;
        }
        if (prev != nullptr) {
            prev->next = next;
            prev->next_owner = next != nullptr ? next->owner : nullptr;
        }
        prev = nullptr;
        next = nullptr;
        prev_owner = nullptr;
        next_owner = nullptr;
    }
    // Inserts this link right after `at` (at = head: the front).
    void insert_after(link& at) {
        prev = &at;
        prev_owner = at.owner;
        next = at.next;
        next_owner = at.next != nullptr ? at.next->owner : nullptr;
        if (at.next != nullptr) {
            at.next->prev = this;
            at.next->prev_owner = owner;
        }
        at.next = this;
        at.next_owner = owner;
    }
    // Inserts this link right before the member `at`.
    void insert_before(link& at) {
        next = &at;
        next_owner = at.owner;
        prev = at.prev;
        prev_owner = at.prev != nullptr ? at.prev->owner : nullptr;
        if (at.prev != nullptr) {
            at.prev->next = this;
            at.prev->next_owner = owner;
        }
        at.prev = this;
        at.prev_owner = owner;
    }
    // The last link of the list this head starts (the head itself when empty).
    link* last() {
        link* l = this;
        while (l->next != nullptr) {
            l = l->next;
        }
        return l;
    }
};

// Heap selection of an action's category for the lifetime of the guard.
using heap_scope = mem_heap_scope;

// Type ids and values shared by the framework.
inline constexpr vmk::s32 k_type_count = 406;   // type ids 0-405
inline constexpr vmk::s32 k_parent_none = 407;  // parent id: none
inline constexpr vmk::s32 k_context_none = 65;  // GetInputContext: no request
inline constexpr vmk::s32 k_type_root = 0;
inline constexpr vmk::s32 k_type_motion_manager = 5;
inline constexpr vmk::s32 k_type_visible_manager = 10;
inline constexpr vmk::s32 k_type_camera_manager = 123;
inline constexpr vmk::s32 k_type_screen_fill = 357;
inline constexpr vmk::s32 k_type_always_runs = 401;  // runs whatever its group mask

}  // namespace action

// The three link kinds: children, sibling, update and deletion lists; an
// action's draw groups; an action's draw entries.
using CActionLink = action::link<CActionBase>;
using CDrawGroupLink = action::link<CDrawGroup>;
using CDrawEntryLink = action::link<CDrawEntry>;

class CActionBase {
public:
    // State bits.
    static constexpr vmk::u32 k_state_new = 0x1;          // first-frame operations pending
    static constexpr vmk::u32 k_state_draw_groups = 0x2;  // owns draw groups this frame
    static constexpr vmk::u32 k_state_paused = 0x4;
    static constexpr vmk::u32 k_state_user = 0x8;
    static constexpr vmk::u32 k_state_released = 0x20;  // slot released, deletion queued
    // Default group mask: states 0 and 15.
    static constexpr vmk::u32 k_default_group_mask = 0x8001;
    // Thread-mode pass indexes.
    static constexpr vmk::s32 k_pass_after_camera = 0;
    static constexpr vmk::s32 k_pass_after_collision = 1;
    static constexpr vmk::s32 k_pass_after_visible = 2;

    // Registers the action with the manager (only when the slot of its type id
    // is empty) and links it under the live action of `parent_type` (407: none).
    CActionBase(vmk::s32 type_id, vmk::s32 priority, vmk::s32 heap_category, vmk::s32 parent_type);
    CActionBase(const CActionBase&) = delete;
    CActionBase& operator=(const CActionBase&) = delete;

    // 0: deletes the standing jobs, the owned draw entries and draw groups and
    // leaves every list. Children are not deleted (they lose their parent).
    virtual ~CActionBase();
    // 1: the input context this action asks for; 65 = none.
    virtual vmk::s32 GetInputContext();
    // 2: creates a standing job for every pass whose thread mode is set.
    virtual void SetupThreadMode();
    // 3-7: the frame operations.
    virtual void ExecFirst();
    virtual void ExecAfterCamera();
    virtual void ExecUnderStop();
    virtual void ExecAfterCollision();
    virtual void ExecAfterVisible();
    // 8: called by each of its draw entries once per registered render pass.
    virtual void Draw(vmk::s32 pass, CDrawEntry* entry);
    // 9: the value a draw group stores into its entries; base: 0.0, returns 1.
    virtual vmk::s32 GetDrawGroupValue(float* out);
    // 10: first-frame draw set-up (subclasses create their draw entries here).
    virtual void SetupDraw();
    // 11-12: the free user flag (state bit 0x8).
    virtual void SetUserFlag(vmk::s32 on);
    virtual vmk::u32 TestUserFlag();

    // Deletes the action and its subtree at once (children first). Nothing when
    // a deletion is already queued. The caller must not touch it afterwards.
    void DeleteNow();
    // Queues the action and its subtree for the next frame begin (children
    // first): their slots are free and they leave the update list at once.
    void RequestDelete();
    // State bit 0x4 on or off; with `recursive`, the whole subtree too.
    void SetPaused(vmk::s32 paused, vmk::s32 recursive);
    // Runs pass 0-2 as a standing job of its own; call before the first frame.
    void SetThreadMode(vmk::s32 pass);

    // Standing-job bodies (object = the action): group-mask test, heap
    // selection, then the pass operation (state bits are not consulted).
    static void JobAfterCamera(void* action, vmk::u64 argument, vmk::u32 context);
    static void JobAfterCollision(void* action, vmk::u64 argument, vmk::u32 context);
    static void JobAfterVisible(void* action, vmk::u64 argument, vmk::u32 context);

    // Accessors.
    vmk::s32 GetTypeId() const { return m_type_id; }
    vmk::s32 GetPriority() const { return m_priority; }
    vmk::s32 GetHeapCategory() const { return m_heap_category; }
    vmk::u32 GetState() const { return m_state.load(std::memory_order_relaxed); }
    bool IsPaused() const { return (GetState() & k_state_paused) != 0; }
    bool IsDeleteQueued() const { return m_deletion.in_list(); }
    // The parent (null when none; walks back to the head of the parent's
    // children list, whose owner is the parent) and the newest child.
    CActionBase* GetParent() const;
    CActionBase* FirstChild() const { return m_children.next_owner; }
    CActionBase* NextSibling() const { return m_sibling.next_owner; }
    const CActionLink& UpdateLink() const { return m_update; }
    CActionBase* NextInUpdateList() const { return m_update.next_owner; }

    // Fields (their order and meaning are shared with the manager and the
    // draw classes).
    std::atomic<vmk::u32> m_state{k_state_new};
    std::atomic<vmk::u32> m_group_mask{k_default_group_mask};
    vmk::s32 m_type_id;
    vmk::s32 m_priority;
    vmk::s32 m_heap_category;
    vmk::s32 m_time_group = 0;  // 0-4
    float m_time_scale = 1.0f;
    float m_time_scale_sq = 1.0f;

    // The children list (newest first; its head's owner is this action, so the
    // first child's previous owner is its parent) and this action's link in its
    // parent's list.
    CActionLink m_children{this};
    CActionLink m_sibling{this};

    vmk::u8 m_thread_mode[3] = {0, 0, 0};
    core::standing_job* m_jobs[3] = {nullptr, nullptr, nullptr};

    CActionLink m_update{this};     // the manager's update list
    CActionLink m_deletion{this};   // the manager's pending-deletion list
    CDrawGroupLink m_draw_groups;   // head: owned draw groups
    CDrawEntryLink m_draw_entries;  // head: owned draw entries
};

// Action type 357: one frame of full-screen colour over the virtual screen.
class CActionScreenFill : public CActionBase {
public:
    CActionScreenFill(vmk::s32 type_id, vmk::s32 priority, vmk::s32 heap_category,
                      vmk::s32 parent_type);
    ~CActionScreenFill() override;
    void Draw(vmk::s32 pass, CDrawEntry* entry) override;
    void SetupDraw() override;

    // The first request of a frame wins; later ones wait until it was drawn.
    void RequestFill(vmk::u32 argb);
    bool FillPending() const { return m_request != 0; }
    vmk::u32 FillColour() const { return m_colour; }

    vmk::u8 m_request = 0;
    vmk::u32 m_colour = 0;
};
