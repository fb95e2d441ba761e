// Object and entity bases: every object placed in the world is a CEntity.
//
// TrackedTarget (references read null after death) <- CObjectBase (flags,
// 32-bit id in the registry's id map, spawn record) <- CEntity (position,
// yaw, the 51 shared operations, interned name, named components, grid
// membership, render-side object lists, task runner).
//
// Creation protocol: mem_push_heap; CObjectBase::BeginConstruct;
// CObjectBase::SetSpawnRecord(record or null); new; SetName(class text);
// CEntityRegistry::Add; InitRender; mem_pop_heap; subclass set-up.
//
// Names are interned in one table of 256 32-byte keys, appended and never
// removed while the program runs; the 257th distinct name becomes
// "overflow_entity_name". A 30-byte name has no terminator in its key, so the
// table keeps a terminated copy beside every entry.
//
// Grid keys: each coordinate truncated toward zero to 32 bits (NaN and values
// out of range give 0x80000000, as the hardware conversion does), taken as
// unsigned, shifted right by 2 (4-unit cells), then
// key = y' * 0xD8163841 - z' * 0x34E54CE1 - x' * 0x72594CBD (mod 2^32).
//
// Main thread only, except the tracked references (engine/core/tracked_ref.h).
// No allocation: list and tree nodes live inside the objects.
#pragma once

#include "engine/core/hashed_name.h"
#include "engine/core/tracked_ref.h"
#include "engine/core/types.h"
#include "engine/core/vec.h"
#include "src/entity/rb_tree.h"

class CEntity;
class CObjectBase;

// The placement record an object is made from: its first member points at
// the data block, whose first 32-bit word is the object id.
struct CSpawnRecord {
    const vmk::u32* data = nullptr;
};

namespace entity {

// A member of an intrusive doubly linked list (null-ended), naming its owner.
struct list_link {
    list_link* next = nullptr;
    list_link* prev = nullptr;
    void* owner = nullptr;
};

struct list_head {
    list_link* first = nullptr;
    list_link* last = nullptr;
    vmk::u64 count = 0;

    void push_back(list_link* link);
    // Unlinks `link` (which must be in this list) and clears its links.
    void erase(list_link* link);
    // Unlinks every member by clearing its links.
    void clear();
    bool contains(const list_link* link) const;
};

inline constexpr vmk::u32 k_name_table_size = 256;
inline constexpr const char* k_overflow_name = "overflow_entity_name";

vmk::u32 grid_cell_key(vmk::u32 x, vmk::u32 y, vmk::u32 z);
// The truncation of one coordinate: toward zero, 0x80000000 when the value is
// NaN or outside the 32-bit range.
vmk::u32 grid_coordinate(float v);
vmk::u32 grid_key_of(const vmk::vec4& position);

// The interned-name table (for tests: its count, and emptying it as the
// program's exit does).
vmk::u64 name_table_count();
void name_table_reset();

}  // namespace entity

// A geometry object of the render side, linked into an entity's geometry list.
class CEntityGeometry {
public:
    CEntityGeometry() { link.owner = this; }
    CEntityGeometry(const CEntityGeometry&) = delete;
    CEntityGeometry& operator=(const CEntityGeometry&) = delete;
    virtual ~CEntityGeometry() = default;
    // Its own yes/no check (the entity's CheckGeometry answers the first one's).
    virtual bool Check() { return true; }

    entity::list_link link;
    vmk::u32 hidden = 0;
};

// A render object, linked into an entity's render list.
class CEntityRenderObject {
public:
    CEntityRenderObject() { link.owner = this; }
    CEntityRenderObject(const CEntityRenderObject&) = delete;
    CEntityRenderObject& operator=(const CEntityRenderObject&) = delete;
    virtual ~CEntityRenderObject() = default;

    entity::list_link link;
    vmk::u32 visible = 1;
    CEntityGeometry* geometry = nullptr;
};

// The fields every component starts with; components derive from it.
class CEntityComponent {
public:
    CEntityComponent() = default;
    CEntityComponent(const CEntityComponent&) = delete;
    CEntityComponent& operator=(const CEntityComponent&) = delete;
    virtual ~CEntityComponent() = default;

    entity::rb_node node;
    vmk::HashedName key;
    CEntityComponent* self = nullptr;
    CEntity* owner = nullptr;
};

// The task runner of humans and one further entity class. The base does
// nothing and answers false.
class CTaskRunner {
public:
    explicit CTaskRunner(CEntity* entity) : entity_(entity) {}
    CTaskRunner(const CTaskRunner&) = delete;
    CTaskRunner& operator=(const CTaskRunner&) = delete;
    virtual ~CTaskRunner() = default;
    virtual void Clear() {}
    virtual bool StartTask(vmk::s32 /*kind*/, void* /*object*/) { return false; }
    virtual bool PushTask(vmk::s32 /*kind*/, void* /*object*/) { return false; }
    virtual bool QueueTask(vmk::s32 /*kind*/, void* /*object*/) { return false; }
    virtual void Update() {}
    virtual bool IsTaskActive() { return false; }

    CEntity* entity() const { return entity_; }

private:
    CEntity* entity_;
};

class CObjectBase : public vmk::TrackedTarget {
public:
    static constexpr vmk::u32 k_flag_owned_name = 0x20000;
    static constexpr vmk::u32 k_flag_hidden = 0x1000000;
    static constexpr vmk::u32 k_flag_spawned = 0x10000000;
    static constexpr vmk::u32 k_flag_live = 0x40000000;
    static constexpr vmk::u32 k_no_id = 0xFFFFFFFFu;

    // Takes the pending spawn record; with one, the id is the first word of
    // its data block and enters the registry's id map.
    CObjectBase();
    ~CObjectBase() override;

    static void BeginConstruct() {}
    static void SetSpawnRecord(const CSpawnRecord* record);
    static void TakeSpawnRecord(CObjectBase* object);
    static vmk::u32 AttachSpawnRecord(CObjectBase* object, const CSpawnRecord* record);
    const CSpawnRecord* GetSpawnRecord() const { return spawn_; }
    vmk::u32 HasSpawnRecord() const { return (flags & k_flag_spawned) != 0 ? 1 : 0; }
    // The entry of the spawn record's data block the message layer selects;
    // null without a record.
    const void* GetSpawnParams() const;
    // Takes the id out of the id map; the id becomes 0xFFFFFFFF.
    void UnregisterId();

    vmk::u32 id() const { return id_; }

    vmk::u32 flags = 0;

private:
    friend class CEntityRegistry;

    entity::rb_node id_node_;  // key: the id it was entered under
    vmk::u32 id_ = k_no_id;
    const CSpawnRecord* spawn_ = nullptr;
};

class CEntity : public CObjectBase {
public:
    CEntity();
    // Deletes the attachment and the task runner, frees an owned name, and
    // unlinks every component, render and geometry node (objects not deleted).
    // A grid node or update-list entry still linked is taken out.
    ~CEntity() override;

    // 1-50, in declaration order.
    virtual void InitRender() {}
    virtual void ReleaseRender();
    virtual bool IsWanderer() { return false; }
    virtual vmk::vec4* GetPosition(vmk::vec4* out);
    virtual vmk::vec4* GetModelPosition(vmk::vec4* out) { return GetPosition(out); }
    virtual void SetPosition(const vmk::vec4& p) { position_ = p; }
    virtual void WarpPosition(const vmk::vec4& p) {
        const vmk::vec4 copy = p;
        SetPosition(copy);
    }
    virtual void SetPositionDirect(const vmk::vec4& p) { position_ = p; }
    virtual vmk::vec4* GetCenterPosition(vmk::vec4* out) { return GetPosition(out); }
    virtual vmk::vec4* GetRootPosition(vmk::vec4* out) { return GetPosition(out); }
    virtual vmk::vec4* GetModelPoint(vmk::vec4* out) { return GetPosition(out); }
    virtual vmk::vec4* GetAlternatePosition(vmk::vec4* out) { return GetPosition(out); }
    virtual vmk::vec4* GetFocusPosition(vmk::vec4* out) { return GetPosition(out); }
    virtual void EntityHookA() {}
    virtual vmk::s32 GetYaw() { return angles_[1]; }
    virtual vmk::s32 GetModelYaw() { return GetYaw(); }
    virtual void SetYaw(vmk::s32 yaw) { angles_[1] = yaw; }
    virtual void SetTransform(const vmk::mat4& /*m*/) {}
    virtual vmk::vec4* GetFrontDirection(vmk::vec4* out);
    virtual vmk::vec4* GetBackDirection(vmk::vec4* out);
    virtual vmk::vec4* GetDirectionPlus90(vmk::vec4* out);
    virtual vmk::vec4* GetDirectionMinus90(vmk::vec4* out);
    virtual vmk::vec4* GetDirectionPlus45(vmk::vec4* out);
    virtual vmk::vec4* GetDirectionMinus45(vmk::vec4* out);
    virtual vmk::vec4* GetDirectionPlus135(vmk::vec4* out);
    virtual vmk::vec4* GetDirectionMinus135(vmk::vec4* out);
    virtual vmk::vec4* GetOverheadPosition(vmk::vec4* out) { return GetFocusPosition(out); }
    virtual void EntityHookB() {}
    virtual vmk::s32 SetHighlight(vmk::s32 /*colour*/) { return 0; }
    virtual vmk::vec4* GetBoneLevelPoint(vmk::vec4* out) { return GetFocusPosition(out); }
    virtual vmk::vec4* GetBoneOffsetPoint(vmk::vec4* out) { return GetFocusPosition(out); }
    virtual vmk::vec4* GetBoneUpperPoint(vmk::vec4* out) { return GetFocusPosition(out); }
    virtual vmk::vec4* GetBoneOutwardPoint(vmk::vec4* out) { return GetFocusPosition(out); }
    virtual vmk::vec4* GetScaledBoneOutwardPoint(vmk::vec4* out) { return GetFocusPosition(out); }
    virtual float GetHeight() { return 0.0f; }
    virtual vmk::vec4* GetHumanFocusPoint(vmk::vec4* out) { return GetFocusPosition(out); }
    virtual void EntityHookC() {}
    virtual bool CheckGeometry();
    virtual void EntityHookD() {}
    virtual bool StartRunnerTask(vmk::s32 kind, void* object);
    virtual bool PushRunnerTask(vmk::s32 kind, void* object);
    virtual bool QueueRunnerTask(vmk::s32 kind, void* object);
    virtual void SetVisible(bool visible);
    virtual bool IsVisible() { return (flags & k_flag_hidden) == 0; }
    virtual void UpdateAfterCamera() {}
    virtual void UpdateAfterCollision() {}
    virtual void ReleaseGeometry();
    virtual void ReleaseRenderObjects();
    virtual CTaskRunner* CreateTaskRunner() { return nullptr; }
    virtual void ReleaseTaskRunner();

    // Interns `text` and names the entity with it.
    void SetName(const char* text);
    const char* name() const { return name_; }

    // Components: several may share a name; of equal names the first added
    // comes first.
    void AddComponent(const char* name, CEntityComponent* component);
    // Removes and returns the first component of that name; null when none.
    CEntityComponent* RemoveComponent(const char* name);
    // The first component of that name, null when none.
    CEntityComponent* FindComponent(const char* name) const;
    vmk::u64 ComponentCount() const { return components_.count; }

    void ComputeGridKey();
    // Out of the grid, new key from GetPosition, into the grid again.
    void UpdateGridCell();
    vmk::u32 grid_key() const { return grid_key_; }

    static CEntity* CreatePlain();

    void AddGeometry(CEntityGeometry* g) { geometry_.push_back(&g->link); }
    void AddRenderObject(CEntityRenderObject* r) { render_.push_back(&r->link); }
    vmk::u64 GeometryCount() const { return geometry_.count; }
    vmk::u64 RenderObjectCount() const { return render_.count; }
    const entity::list_head& render_list() const { return render_; }

    // The owned attachment (deleted with the entity) and task runner.
    struct Attachment {
        virtual ~Attachment() = default;
    };
    void SetAttachment(Attachment* a);
    CTaskRunner* task_runner() const { return runner_; }
    void SetTaskRunner(CTaskRunner* r) { runner_ = r; }

protected:
    vmk::vec4 position_{};
    vmk::s32 angles_[4] = {};

private:
    friend class CEntityRegistry;

    Attachment* attachment_ = nullptr;
    CTaskRunner* runner_ = nullptr;
    entity::list_head geometry_;
    entity::list_head render_;
    entity::rb_node grid_node_;
    vmk::u32 grid_key_ = 0xFFFFFFFFu;
    bool in_grid_ = false;
    bool in_update_list_ = false;
    entity::rb_header components_;
    const char* name_ = nullptr;
};

// Deletes the object through its destructor; null does nothing.
void DeleteObject(CObjectBase* object);
