#include "src/entity/entity.h"

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine/core/angle_table.h"
#include "platform/debug_output/debug_output.h"
#include "src/entity/entity_registry.h"
#include "src/msg/msg_service.h"

using vmk::u32;
using vmk::u64;
using vmk::vec4;

namespace entity {

void list_head::push_back(list_link* link) {
    link->next = nullptr;
    link->prev = last;
    (last != nullptr ? last->next : first) = link;
    last = link;
    ++count;
}

void list_head::erase(list_link* link) {
    (link->prev != nullptr ? link->prev->next : first) = link->next;
    (link->next != nullptr ? link->next->prev : last) = link->prev;
    link->next = nullptr;
    link->prev = nullptr;
    --count;
}

void list_head::clear() {
    for (list_link* at = first; at != nullptr;) {
        list_link* next = at->next;
        at->next = nullptr;
        at->prev = nullptr;
        at = next;
    }
    first = nullptr;
    last = nullptr;
    count = 0;
}

bool list_head::contains(const list_link* link) const {
    for (const list_link* at = first; at != nullptr; at = at->next) {
        if (at == link) {
            return true;
        }
    }
    return false;
}

u32 grid_cell_key(u32 x, u32 y, u32 z) {
    return y * 0xD8163841u - z * 0x34E54CE1u - x * 0x72594CBDu;
}

u32 grid_coordinate(float v) {
    // The hardware's conversion answers 0x80000000 for NaN and for values
    // outside the 32-bit range; converting those in C++ is undefined.
    if (!(v > -2147483904.0f && v < 2147483648.0f)) {
        return 0x80000000u;
    }
    return static_cast<u32>(static_cast<vmk::s32>(v));
}

u32 grid_key_of(const vec4& p) {
    return grid_cell_key(grid_coordinate(p.x) >> 2, grid_coordinate(p.y) >> 2,
                         grid_coordinate(p.z) >> 2);
}

namespace {

// One interned name: the key, and its text terminated even when it fills
// all 30 bytes of the key.
struct name_entry {
    vmk::HashedName key;
    char text[vmk::HashedName::k_name_bytes + 1];
};

name_entry g_names[k_name_table_size];
u64 g_name_count = 0;

// The node sits inside the component (offsetof on a class with virtual
// operations is conditionally supported; g++ gives the member's offset).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
const vmk::HashedName& component_key(const rb_node* n) {
    return reinterpret_cast<const CEntityComponent*>(reinterpret_cast<const char*>(n) -
                                                     offsetof(CEntityComponent, node))
        ->key;
}
vmk::HashedName component_key_value(const rb_node* n) { return component_key(n); }
bool key_less(const vmk::HashedName& a, const vmk::HashedName& b) { return a < b; }
using component_tree = rb_keyed<vmk::HashedName, &component_key_value, &key_less>;

CEntityComponent* component_of(rb_node* n) {
    return reinterpret_cast<CEntityComponent*>(reinterpret_cast<char*>(n) -
                                               offsetof(CEntityComponent, node));
}
#pragma GCC diagnostic pop

}  // namespace

u64 name_table_count() { return g_name_count; }
void name_table_reset() { g_name_count = 0; }

}  // namespace entity

namespace {
const CSpawnRecord* g_pending_spawn = nullptr;
}  // namespace

// ---- CObjectBase ----

CObjectBase::CObjectBase() {
    spawn_ = g_pending_spawn;
    g_pending_spawn = nullptr;
    if (spawn_ != nullptr) {
        flags |= k_flag_spawned;
        if (spawn_->data != nullptr) {
            id_ = spawn_->data[0];
        }
    }
    id_node_.key = id_;
    if (id_ != k_no_id && entity::registry() != nullptr) {
        entity::registry()->InsertId(this);
    }
}

CObjectBase::~CObjectBase() { UnregisterId(); }

void CObjectBase::SetSpawnRecord(const CSpawnRecord* record) { g_pending_spawn = record; }

void CObjectBase::TakeSpawnRecord(CObjectBase* object) {
    AttachSpawnRecord(object, g_pending_spawn);
    g_pending_spawn = nullptr;
}

u32 CObjectBase::AttachSpawnRecord(CObjectBase* object, const CSpawnRecord* record) {
    object->spawn_ = record;
    if (record != nullptr) {
        object->flags |= k_flag_spawned;
    } else {
        object->flags &= ~k_flag_spawned;
    }
    return object->flags;
}

const void* CObjectBase::GetSpawnParams() const {
    return spawn_ != nullptr ? msg::seam().get_spawn_entry(spawn_) : nullptr;
}

void CObjectBase::UnregisterId() {
    if (id_ == k_no_id) {
        return;
    }
    if (entity::registry() != nullptr) {
        entity::registry()->RemoveId(this);
    }
    id_ = k_no_id;
}

// ---- CEntity ----

CEntity::CEntity() { grid_node_ = entity::rb_node{}; }

CEntity::~CEntity() {
    // The owners take the entity out of the grid and the update list first;
    // one that forgot would leave a dangling node in the registry. (The class
    // part of the object is gone here: the log names the entity's class text.)
    if (in_grid_ || in_update_list_) {
#ifndef NDEBUG
        char line[160];
        std::snprintf(line, sizeof line, "entity: %s destroyed while still %s\n",
                      name_ != nullptr ? name_ : "(unnamed)",
                      in_grid_ ? "in the grid" : "in the update list");
        platform::debug_output::write(line);
#endif
        if (CEntityRegistry* r = entity::registry()) {
            if (in_grid_) {
                r->RemoveGrid(this);
            }
            if (in_update_list_) {
                r->RemoveUpdateEntity(this);
            }
        }
    }
    delete attachment_;
    attachment_ = nullptr;
    delete runner_;
    runner_ = nullptr;
    if ((flags & k_flag_owned_name) != 0) {
        std::free(const_cast<char*>(name_));
    }
    name_ = nullptr;
    entity::rb_clear(components_);
    render_.clear();
    geometry_.clear();
}

vec4* CEntity::GetPosition(vec4* out) {
    *out = position_;
    return out;
}

namespace {
// Sine and cosine of an entity's yaw, read from the shared table.
struct yaw_sc {
    float s;
    float c;
};
yaw_sc yaw_of(CEntity* e) {
    const vmk::s32 a = e->GetYaw();
    return {vmk::angle_sin(a), vmk::angle_cos(a)};
}
constexpr float k_half_root2 = 0.70710677f;
vec4* put(vec4* out, float x, float z) {
    *out = vec4{x, 0.0f, z, 0.0f};
    return out;
}
}  // namespace

vec4* CEntity::GetFrontDirection(vec4* out) {
    const yaw_sc a = yaw_of(this);
    return put(out, a.s, a.c);
}
vec4* CEntity::GetBackDirection(vec4* out) {
    const yaw_sc a = yaw_of(this);
    return put(out, -a.s, -a.c);
}
vec4* CEntity::GetDirectionPlus90(vec4* out) {
    const yaw_sc a = yaw_of(this);
    return put(out, a.c, -a.s);
}
vec4* CEntity::GetDirectionMinus90(vec4* out) {
    const yaw_sc a = yaw_of(this);
    return put(out, -a.c, a.s);
}
vec4* CEntity::GetDirectionPlus45(vec4* out) {
    const yaw_sc a = yaw_of(this);
    return put(out, (a.s + a.c) * k_half_root2, (a.c - a.s) * k_half_root2);
}
vec4* CEntity::GetDirectionMinus45(vec4* out) {
    const yaw_sc a = yaw_of(this);
    return put(out, (a.s - a.c) * k_half_root2, (a.s + a.c) * k_half_root2);
}
vec4* CEntity::GetDirectionPlus135(vec4* out) {
    const yaw_sc a = yaw_of(this);
    return put(out, (a.c - a.s) * k_half_root2, (-a.c - a.s) * k_half_root2);
}
vec4* CEntity::GetDirectionMinus135(vec4* out) {
    const yaw_sc a = yaw_of(this);
    return put(out, (-a.s - a.c) * k_half_root2, (a.s - a.c) * k_half_root2);
}

bool CEntity::CheckGeometry() {
    if (geometry_.first == nullptr) {
        return true;
    }
    return static_cast<CEntityGeometry*>(geometry_.first->owner)->Check();
}

bool CEntity::StartRunnerTask(vmk::s32 kind, void* object) {
    return runner_ != nullptr && runner_->StartTask(kind, object);
}
bool CEntity::PushRunnerTask(vmk::s32 kind, void* object) {
    return runner_ != nullptr && runner_->PushTask(kind, object);
}
bool CEntity::QueueRunnerTask(vmk::s32 kind, void* object) {
    return runner_ != nullptr && runner_->QueueTask(kind, object);
}

void CEntity::SetVisible(bool visible) {
    if (visible) {
        flags &= ~k_flag_hidden;
    } else {
        flags |= k_flag_hidden;
    }
    for (entity::list_link* at = render_.first; at != nullptr; at = at->next) {
        auto* r = static_cast<CEntityRenderObject*>(at->owner);
        r->visible = visible ? 1 : 0;
        if (r->geometry != nullptr) {
            r->geometry->hidden = visible ? 0 : 1;
        }
    }
}

void CEntity::ReleaseRenderObjects() {
    while (render_.last != nullptr) {
        entity::list_link* at = render_.last;
        auto* r = static_cast<CEntityRenderObject*>(at->owner);
        r->visible = 0;
        if (r->geometry != nullptr) {
            r->geometry->hidden = 1;
        }
        render_.erase(at);
        delete r;
    }
}

void CEntity::ReleaseGeometry() {
    while (geometry_.last != nullptr) {
        entity::list_link* at = geometry_.last;
        geometry_.erase(at);
        delete static_cast<CEntityGeometry*>(at->owner);
    }
}

void CEntity::ReleaseRender() {
    ReleaseRenderObjects();
    ReleaseGeometry();
}

void CEntity::ReleaseTaskRunner() {
    delete runner_;
    runner_ = nullptr;
}

void CEntity::SetAttachment(Attachment* a) {
    if (a != attachment_) {
        delete attachment_;
    }
    attachment_ = a;
}

void CEntity::SetName(const char* text) {
    const vmk::HashedName key(text);
    const u64 n = entity::g_name_count;
    for (u64 i = 0; i < n; ++i) {
        if (entity::g_names[i].key == key) {
            name_ = entity::g_names[i].text;
            return;
        }
    }
    if (n >= entity::k_name_table_size) {
        name_ = entity::k_overflow_name;
        return;
    }
    entity::name_entry& e = entity::g_names[n];
    e.key = key;
    std::memcpy(e.text, key.name, sizeof key.name);
    e.text[vmk::HashedName::k_name_bytes] = 0;
    entity::g_name_count = n + 1;
    name_ = e.text;
}

void CEntity::AddComponent(const char* name, CEntityComponent* component) {
    component->key.assign(name);
    component->self = component;
    component->owner = this;
    entity::component_tree::insert(components_, &component->node);
}

CEntityComponent* CEntity::FindComponent(const char* name) const {
    const vmk::HashedName key(name);
    entity::rb_node* lo = entity::component_tree::lower_bound(components_, key);
    if (lo == nullptr || key < entity::component_key(lo)) {
        return nullptr;
    }
    return entity::component_of(lo);
}

CEntityComponent* CEntity::RemoveComponent(const char* name) {
    CEntityComponent* c = FindComponent(name);
    if (c != nullptr) {
        entity::rb_erase(components_, &c->node);
    }
    return c;
}

void CEntity::ComputeGridKey() {
    vec4 p;
    GetPosition(&p);
    grid_key_ = entity::grid_key_of(p);
}

void CEntity::UpdateGridCell() {
    CEntityRegistry* r = entity::registry();
    if (r != nullptr && in_grid_) {
        r->RemoveGrid(this);
    }
    ComputeGridKey();
    if (r != nullptr) {
        r->InsertGrid(this);
    }
}

CEntity* CEntity::CreatePlain() { return new CEntity(); }

void DeleteObject(CObjectBase* object) { delete object; }
