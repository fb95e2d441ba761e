#include "src/ui/sb_scene.h"

#include <cstdio>
#include <cstring>
#include <new>

namespace {
using vmk::s32;
using vmk::u32;
}  // namespace

CSbScene* sb_scene_open(void* storage, const char* name, s32 flag) {
    auto* scene = new (storage) CSbScene();
    if (name == nullptr) {
        name = "";
    }
    char file[k_sb_name_bytes];
    const int n = std::snprintf(file, sizeof file, "%s.sbb", name);
    s32 slot = sb_free_slot();
    if (n < 0 || static_cast<u32>(n) >= sizeof file ||
        (slot >= 0 &&
         sb_open_slot(static_cast<u32>(slot), file, flag != 0 ? nullptr : name) != 0)) {
        slot = -1;
    }
    scene->Attach(slot, name, flag);
    return scene;
}

void CSbScene::Attach(s32 slot, const char* name, s32 flag) {
    m_slot = slot;
    std::snprintf(m_name, sizeof m_name, "%s", name != nullptr ? name : "");
    m_state = flag != 0 ? (k_load_requested | k_textures_settled) : k_load_requested;
    if (slot < 0) {
        m_state |= k_failed;
    }
}

CSbScene::~CSbScene() {
    delete[] m_nodes;
    m_nodes = nullptr;
    sb_unload_slot(m_slot);
}

const CSbSlot* CSbScene::BoundSlot() const {
    if (!IsLoaded() || m_slot < 0) {
        return nullptr;
    }
    return sb_slot(static_cast<u32>(m_slot));
}

s32 CSbScene::Update(u32 flags) {
    if (IsLoaded() || m_slot < 0) {
        return 0;
    }
    const u32 slot = static_cast<u32>(m_slot);
    if (sb_slot_failed(slot)) {
        m_state |= k_failed;  // refused or not found: it never becomes ready
        return 0;
    }
    if ((m_state & k_textures_settled) == 0) {
        if ((m_state & k_load_requested) && sb_slot_file_pending(slot)) {
            return 0;
        }
        if (sb_slot_archive_pending(slot)) {
            return 0;
        }
        if (sb_slot_archive_requested(slot)) {
            m_state |= k_textures_settled;
        } else {
            sb_clear_archive_requested(slot);
        }
    } else if ((m_state & k_load_requested) && sb_slot_file_pending(slot)) {
        return 0;
    }
    CSbSlot* s = sb_slot(slot);
    if (s == nullptr || (s->flags & k_sb_slot_bound) == 0) {
        return 0;  // the image has not been bound yet
    }
    m_node_count = s->class_count;
    m_nodes = new CSbCastNode[m_node_count];
    u32 next = 0;
    for (u32 j = 0; j < s->group_count && j < k_sbb_max_groups; ++j) {
        CSbGroup* group = s->groups[j];
        const u32 classes = group != nullptr ? group->class_count : 0;
        for (u32 k = 0; k < classes && next < m_node_count; ++k) {
            m_nodes[next++].Init(s, group, k, flags);
        }
    }
    m_state |= k_ready;
    return 1;
}

CSbCastNode* CSbScene::GetCastNode(u32 i) const {
    return IsLoaded() && i < m_node_count ? &m_nodes[i] : nullptr;
}

u32 CSbScene::GetCastNodeCount() const {
    const CSbSlot* s = BoundSlot();
    return s != nullptr ? s->class_count : 0;
}

const u32* CSbScene::GetIdList() const {
    const CSbSlot* s = BoundSlot();
    return s != nullptr ? s->id_list : nullptr;
}

u32 CSbScene::GetIdListCount() const {
    const CSbSlot* s = BoundSlot();
    return s != nullptr ? s->id_count : 0;
}

u32 CSbScene::GetKeyCount() const {
    const CSbSlot* s = BoundSlot();
    return s != nullptr ? s->key_count : 0;
}

u32 CSbScene::GetLabelKey(u32 i) const {
    const CSbSlot* s = BoundSlot();
    return s != nullptr && s->label_table != nullptr && i < s->label_count ? s->label_table[i] : 0;
}

u32 CSbScene::GetKeyCast(u32 i) const {
    const CSbSlot* s = BoundSlot();
    return s != nullptr && s->key_table != nullptr && i < s->key_count ? s->key_table[i] : 0;
}

const u32* CSbScene::GetPreset(u32 n) const {
    const CSbSlot* s = BoundSlot();
    return s != nullptr && s->preset_table != nullptr && n < s->preset_count
               ? s->preset_table + 8 * static_cast<std::size_t>(n)
               : nullptr;
}

bool CSbScene::HasWidgetTables() const {
    const CSbSlot* s = BoundSlot();
    return s != nullptr && (s->flags & k_sb_slot_widgets) != 0;
}
