#include "src/ui/sb_slots.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "engine/file/refusal.h"
#include "platform/debug_output/debug_output.h"
#include "src/file/file_handover.h"
#include "src/file/file_sbb.h"
#include "src/memory/alloc.h"
#include "src/ui/ui_service.h"

using vmk::s32;
using vmk::u32;
using vmk::u8;

namespace {

constexpr const char* k_tag = "src/ui/sb_slots.cpp";
constexpr int k_heap_temp_id = 13;

// One free list of fixed-size cast blocks; the link sits in a block's first
// bytes while it is free.
struct cast_pool {
    u8* block = nullptr;
    void* free = nullptr;
    u32 count = 0;
    u32 taken = 0;

    void chain(u8* b, u32 n) {
        block = b;
        count = n;
        taken = 0;
        free = nullptr;
        std::memset(b, 0, static_cast<std::size_t>(n) * k_sb_cast_bytes);
        for (u32 i = n; i-- > 0;) {
            void* cast = b + static_cast<std::size_t>(i) * k_sb_cast_bytes;
            *static_cast<void**>(cast) = free;
            free = cast;
        }
    }
    void* take() {
        void* cast = free;
        if (cast != nullptr) {
            free = *static_cast<void**>(cast);
            std::memset(cast, 0, k_sb_cast_bytes);
            ++taken;
        }
        return cast;
    }
    void give(void* cast) {
        *static_cast<void**>(cast) = free;
        free = cast;
        --taken;
    }
    bool holds(const void* p) const {
        const auto* b = static_cast<const u8*>(p);
        return block != nullptr && b >= block &&
               b < block + static_cast<std::size_t>(count) * k_sb_cast_bytes;
    }
};

struct player {
    int heap_id = k_sb_heap;
    s32 live[k_sb_slot_count] = {};
    char directory[k_sb_name_bytes] = {};
    char (*names)[k_sb_name_bytes] = nullptr;
    CFileSceneData* files[k_sb_slot_count] = {};
    bool released[k_sb_slot_count] = {};
    CFileSbb* archives[k_sb_slot_count] = {};
    bool requested[k_sb_slot_count] = {};
    void* pending_image[k_sb_slot_count] = {};  // converted, waiting for its textures
    u32 pending_size[k_sb_slot_count] = {};

    void* main_block = nullptr;
    CSbSlot* slots = nullptr;
    u32 slot_count = 0;
    CSbDrawState* states = nullptr;
    u32 state_count = 0;
    cast_pool main;
    cast_pool local;
    bool has_local = false;

    SbLayerBase* head = nullptr;
    u32 layer_count = 0;
    SbLayerBase** sort = nullptr;
    u32 sort_entries = 0;

    s32 current_slot = -1;
    u32 draw_counter = 0;
    s32 mode = 0;
    s32 ui_variant = 0;
    float attach_sx = 1.0f;
    float attach_sy = 1.0f;
    u32 peak = 0;
};

player g;

bool heaps_up(int heap) {
    mem_area_info info{};
    return mem_get_area_info(heap, 0, info) && info.start != nullptr && info.end != info.start;
}

void log_line(const char* text) { platform::debug_output::write(text); }

// The byte the slot's file name starts at in a path: after the prefix.
const char* prefix_for(const char* file_name) {
    return std::strchr(file_name, '/') != nullptr ? "" : g.directory;
}

void free_pending(u32 slot) {
    sb_free(g.pending_image[slot]);
    g.pending_image[slot] = nullptr;
    g.pending_size[slot] = 0;
}

void fail_slot(u32 slot) {
    if (g.slots != nullptr) {
        g.slots[slot].flags |= k_sb_slot_failed;
    }
}

// prefix + name + suffix into `out`; false (the slot failed, one line) when
// it does not fit a file path.
bool make_path(char (&out)[2 * k_sb_name_bytes], const char* name, const char* suffix, u32 slot) {
    const int n = std::snprintf(out, sizeof(out), "%s%s%s", prefix_for(name), name, suffix);
    if (n < 0 || n >= static_cast<int>(k_sb_name_bytes)) {
        vmk::report_refusal("sb: scene path", {"longer than 259 characters", 0},
                            static_cast<vmk::u64>(n < 0 ? 0 : n), name, nullptr);
        fail_slot(slot);
        return false;
    }
    return true;
}

}  // namespace

// ---- CSbDrawState, CSbGroup, CSbSlot ----

void CSbDrawState::SetIdentity() {
    static constexpr float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    std::memcpy(matrix, identity, sizeof(matrix));
    std::memcpy(rotation, identity, sizeof(rotation));
    scale[0] = scale[1] = scale[2] = 1.0f;
    colour = 0xFFFFFFFFu;
    flags_word = 0;
    rotated = 0;
    colour2 = 0xFF000000u;
}

CSbGroup* CSbGroup::Create(s32 slot, u32 group) {
    CSbSlot* s = sb_slot(static_cast<u32>(slot));
    if (s == nullptr || group >= s->group_count) {
        return nullptr;
    }
    mem_heap_scope heap(k_sb_heap);
    auto* g = new (std::nothrow) CSbGroup;
    if (g != nullptr) {
        g->record = s->group_table + group;
        g->slot_index = slot;
        g->group_index = group;
        g->class_count = g->record->class_count;
    }
    return g;
}

void CSbGroup::Remove(SbLayerBase* layer) {
    layers.erase(std::remove(layers.begin(), layers.end(), layer), layers.end());
}

s32 CSbSlot::GetCell(float out[4], u32 key) const {
    out[0] = out[1] = out[2] = out[3] = 0.0f;
    if (textures == nullptr || texture_count == 0) {
        return -1;
    }
    if (key == 0xFFFFFFFFu) {
        return textures[0];
    }
    const u32 texture = key >> 16;
    const u32 cell = key & 0xFFFFu;
    if (texture >= texture_count || cell >= cell_count || cells == nullptr) {
        return -1;
    }
    out[0] = cells[cell].left;
    out[1] = cells[cell].top;
    out[2] = cells[cell].right;
    out[3] = cells[cell].bottom;
    return textures[texture];
}

void CSbSlot::Unbind() {
    if ((flags & k_sb_slot_bound) != 0) {
        for (SbLayerBase* l = g.head; l != nullptr;) {
            SbLayerBase* next = l->list_next;
            if (l->slot_index == index) {
                sb_layer_unlink(l);
            }
            l = next;
        }
        for (CSbGroup*& group : groups) {
            if (group != nullptr) {
                mem_heap_scope heap(k_sb_heap);
                delete group;
                group = nullptr;
            }
        }
        if ((flags & k_sb_slot_not_owned) == 0) {
            sb_free(image);
        }
        sb_free(textures);
        const s32 keep = index;
        SbUnloadListener* keep_listeners[2] = {listeners[0], listeners[1]};
        *this = CSbSlot{};
        index = keep;
        listeners[0] = keep_listeners[0];
        listeners[1] = keep_listeners[1];
    } else if ((flags & k_sb_slot_loading) != 0) {
        flags = 0;
    }
    flags &= ~k_sb_slot_failed;
    for (u32 i = 0; i < 2; ++i) {
        if (listeners[i] != nullptr) {
            listeners[i]->OnUnload(index, 8 + i);
        }
    }
}

// ---- heap and memory ----

namespace sb {
void set_heap_id(int id) { g.heap_id = id; }
void reset_heap_id() { g.heap_id = k_sb_heap; }
int get_heap_id() { return g.heap_id; }
}  // namespace sb

void* sb_alloc(u32 size, bool heap13, bool top_down) {
    const int heap = heap13 ? k_heap_temp_id : g.heap_id;
    if (!heaps_up(heap)) {
        // Before the heaps exist (tools, tests) the system allocator serves.
        return std::aligned_alloc(16, (static_cast<std::size_t>(size) + 15) / 16 * 16);
    }
    mem_push_heap(heap, 0, top_down && !heap13 ? 1 : 0);
    void* p = mem_alloc_aligned(size, 16, k_tag, __LINE__);
    mem_pop_heap();
    return p;
}

void sb_free(void* p) {
    if (p == nullptr) {
        return;
    }
    if (mem_range_holds(p)) {
        mem_free(p);
    } else {
        std::free(p);
    }
}

void sb_create_local_pool(u32 n) {
    sb_release_local_pool();
    auto* block = static_cast<u8*>(sb_alloc(n * k_sb_cast_bytes, false, true));
    if (block == nullptr) {
        return;
    }
    g.local.chain(block, n);
    g.has_local = true;
}

void sb_release_local_pool() {
    if (g.has_local) {
        sb_free(g.local.block);
        g.local = cast_pool{};
        g.has_local = false;
    }
}

void sb_resize_sort_buffer(u32 n) {
    std::free(g.sort);
    g.sort =
        static_cast<SbLayerBase**>(std::calloc(2 * static_cast<std::size_t>(n), sizeof(void*)));
    g.sort_entries = g.sort != nullptr ? 2 * n : 0;
}

void* sb_take_cast() {
    if (g.has_local) {
        return g.local.take();
    }
    if (g.current_slot >= 0 && static_cast<u32>(g.current_slot) < k_sb_slot_count) {
        ++g.live[g.current_slot];  // every attempt counts, the failed ones too
    }
    return g.main.take();
}

void sb_return_cast(void* cast) {
    if (cast == nullptr) {
        return;
    }
    if (g.has_local && g.local.holds(cast)) {
        g.local.give(cast);
        return;
    }
    if (g.main.holds(cast)) {
        g.main.give(cast);
        if (g.current_slot >= 0 && static_cast<u32>(g.current_slot) < k_sb_slot_count) {
            --g.live[g.current_slot];
        }
    }
}

s32 sb_live_casts(u32 slot) { return slot < k_sb_slot_count ? g.live[slot] : 0; }
void sb_set_current_slot(s32 slot) { g.current_slot = slot; }
s32 sb_current_slot() { return g.current_slot; }
CSbDrawState* sb_state_stack() { return g.states; }

// ---- start-up and shutdown ----

void sb_init() {
    g.heap_id = k_sb_heap;
    if (heaps_up(k_sb_heap)) {
        mem_create_area(k_sb_heap, 1, 0x20000, 16, 0);
    }
    std::fill(std::begin(g.live), std::end(g.live), 0);
    sb_create(k_sb_slot_count, k_sb_cast_count, k_sb_state_count);
    sb_set_directory(nullptr);
    g.mode = 0;
    g.ui_variant = 0;
}

void sb_create(u32 slots, u32 casts, u32 states) {
    if (g.main_block != nullptr) {
        return;
    }
    slots = std::min(slots, k_sb_slot_count);
    const std::size_t slot_bytes = (sizeof(CSbSlot) * slots + 15) / 16 * 16;
    const std::size_t state_bytes = (sizeof(CSbDrawState) * states + 15) / 16 * 16;
    const std::size_t total =
        slot_bytes + state_bytes + static_cast<std::size_t>(casts) * k_sb_cast_bytes;
    auto* block = static_cast<u8*>(sb_alloc(static_cast<u32>(total), false, true));
    if (block == nullptr) {
        return;
    }
    g.main_block = block;
    g.slots = reinterpret_cast<CSbSlot*>(block);
    g.slot_count = slots;
    for (u32 i = 0; i < slots; ++i) {
        new (&g.slots[i]) CSbSlot{};
        g.slots[i].index = static_cast<s32>(i);
    }
    g.states = reinterpret_cast<CSbDrawState*>(block + slot_bytes);
    g.state_count = states;
    std::memset(static_cast<void*>(g.states), 0, state_bytes);
    if (states != 0) {
        g.states[0].SetIdentity();
    }
    g.main.chain(block + slot_bytes + state_bytes, casts);
    g.names = static_cast<char(*)[k_sb_name_bytes]>(std::calloc(k_sb_slot_count, k_sb_name_bytes));
    std::fill(std::begin(g.files), std::end(g.files), nullptr);
    std::fill(std::begin(g.archives), std::end(g.archives), nullptr);
    std::fill(std::begin(g.released), std::end(g.released), false);
    std::fill(std::begin(g.requested), std::end(g.requested), false);
    sb_resize_sort_buffer(k_sb_sort_entries / 2);
}

void sb_shutdown() {
    std::fill(std::begin(g.live), std::end(g.live), 0);
    std::free(g.sort);
    g.sort = nullptr;
    g.sort_entries = 0;
    for (u32 i = 0; i < g.slot_count; ++i) {
        sb_unload_slot(static_cast<s32>(i));
    }
    std::free(g.names);
    g.names = nullptr;
    sb_release_local_pool();
    for (u32 i = 0; i < g.slot_count; ++i) {
        g.slots[i].~CSbSlot();
    }
    g.main = cast_pool{};
    sb_free(g.main_block);
    g.main_block = nullptr;
    g.slots = nullptr;
    g.slot_count = 0;
    g.states = nullptr;
    g.head = nullptr;
    g.layer_count = 0;
    g.current_slot = -1;
    if (heaps_up(k_sb_heap)) {
        mem_destroy_area(k_sb_heap, 1);
    }
}

// ---- slots ----

void sb_set_directory(const char* prefix) {
    std::snprintf(g.directory, sizeof(g.directory), "%s",
                  prefix != nullptr ? prefix : k_sb_default_directory);
}

CSbSlot* sb_slot(u32 slot) { return slot < g.slot_count ? &g.slots[slot] : nullptr; }

const char* sb_slot_name(u32 slot) {
    return slot < k_sb_slot_count && g.names != nullptr ? g.names[slot] : "";
}

bool sb_slot_failed(u32 slot) {
    const CSbSlot* s = sb_slot(slot);
    return s != nullptr && (s->flags & k_sb_slot_failed) != 0;
}

bool sb_slot_file_pending(u32 slot) { return slot < k_sb_slot_count && g.files[slot] != nullptr; }

bool sb_slot_archive_pending(u32 slot) {
    return slot < k_sb_slot_count && g.archives[slot] != nullptr &&
           !g.archives[slot]->HasFlag(FILE_LOADED);
}

bool sb_slot_archive_requested(u32 slot) { return slot < k_sb_slot_count && g.requested[slot]; }

void sb_clear_archive_requested(u32 slot) {
    if (slot < k_sb_slot_count) {
        g.requested[slot] = false;
    }
}

s32 sb_free_slot() {
    for (u32 i = 0; i < g.slot_count; ++i) {
        if ((g.slots[i].flags & (k_sb_slot_bound | k_sb_slot_loading)) == 0) {
            return static_cast<s32>(i);
        }
    }
    return -1;
}

u32 sb_slots_in_use() {
    u32 n = 0;
    for (u32 i = 0; i < g.slot_count; ++i) {
        n += (g.slots[i].flags & (k_sb_slot_bound | k_sb_slot_loading)) != 0 ? 1 : 0;
    }
    g.peak = std::max(g.peak, n);
    return n;
}

u32 sb_slots_peak() {
    sb_slots_in_use();
    return g.peak;
}

s32 sb_find_slot(const char* name) {
    for (u32 i = 0; name != nullptr && i < g.slot_count; ++i) {
        if ((g.slots[i].flags & k_sb_slot_bound) != 0 && g.slots[i].class_count != 0 &&
            std::strcmp(g.names[i], name) == 0) {
            return static_cast<s32>(i);
        }
    }
    return -1;
}

s32 sb_open_slot(u32 slot, const char* file_name, const char* archive_name) {
    CSbSlot* s = sb_slot(slot);
    if (s == nullptr || file_name == nullptr ||
        (s->flags & (k_sb_slot_bound | k_sb_slot_loading)) != 0) {
        return k_sbb_fail;
    }
    s->flags = k_sb_slot_loading;
    sb_slots_in_use();  // keeps the peak
    sb_request_sbb(slot, file_name, archive_name);
    return 0;
}

void sb_request_sbb(u32 slot, const char* file_name, const char* archive_name) {
    if (slot >= g.slot_count || file_name == nullptr) {
        return;
    }
    char path[2 * k_sb_name_bytes];
    if (!make_path(path, file_name, "", slot)) {
        return;
    }
    delete g.files[slot];
    g.files[slot] = nullptr;
    g.released[slot] = false;
    // The slot name is the file name without its last four characters.
    const std::size_t n = std::strlen(file_name);
    const std::size_t keep = std::min<std::size_t>(n > 4 ? n - 4 : 0, k_sb_name_bytes - 1);
    std::memcpy(g.names[slot], file_name, keep);
    g.names[slot][keep] = '\0';
    g.files[slot] = new CFileSceneData(path, g.heap_id, FILE_MODE_READ, 0, static_cast<s32>(slot),
                                       archive_name);
}

s32 sb_bind_image(u32 slot, const char* file_name, const char* archive_name, const void* buffer,
                  u32 length) {
    CSbSlot* s = sb_slot(slot);
    if (s == nullptr) {
        return k_sbb_fail;
    }
    if (buffer == nullptr || length == 0 || (s->flags & k_sb_slot_bound) != 0) {
        fail_slot(slot);
        return k_sbb_fail;
    }
    void* image = sb_alloc(length, false, true);
    if (image == nullptr) {
        fail_slot(slot);
        return k_sbb_fail;
    }
    std::memcpy(image, buffer, length);
    if (sbb_load_image(image, length, file_name) != 0) {
        sb_free(image);
        fail_slot(slot);
        return k_sbb_fail;
    }
    free_pending(slot);
    const auto* header = static_cast<const SbbHeader*>(image);
    if ((header->flags & k_sbb_flag_no_archive) != 0) {
        s->flags |= k_sb_slot_no_archive;
        sb_scene_bind(slot, image, nullptr, header->texture_count, false);
    } else if (archive_name != nullptr && archive_name[0] != '\0') {
        g.pending_image[slot] = image;
        g.pending_size[slot] = length;
        sb_request_par(archive_name, slot, image);
    } else {
        sb_scene_bind(slot, image, nullptr, header->texture_count, false);
    }
    if (g.slots[slot].image == image) {
        g.slots[slot].image_size = length;
    }
    return 0;
}

void sb_request_par(const char* name, u32 slot, void* image) {
    if (slot >= g.slot_count || name == nullptr) {
        return;
    }
    (void)image;  // bound from the slot's pending image when the handles come
    char path[2 * k_sb_name_bytes];
    if (!make_path(path, name, ".par", slot)) {
        return;
    }
    delete g.archives[slot];
    // The package hands no scene data block back: the slot owns the image.
    const int previous = g.heap_id;
    g.archives[slot] =
        new CFileSbb(path, g.heap_id, SBB_TEXTURE_GROUP, static_cast<s32>(slot), nullptr);
    g.heap_id = previous;
    g.requested[slot] = true;
}

void sb_bind_textures(u32 slot, void* image, const s32* handles, u32 count) {
    if (slot >= g.slot_count || g.pending_image[slot] == nullptr ||
        (image != nullptr && image != g.pending_image[slot])) {
        return;  // unloaded meanwhile, or not waiting for textures
    }
    void* pending = g.pending_image[slot];
    const u32 size = g.pending_size[slot];
    g.pending_image[slot] = nullptr;
    g.pending_size[slot] = 0;
    sb_scene_bind(slot, pending, handles, count, false);
    g.slots[slot].image_size = size;
}

void sb_scene_bind(u32 slot, void* image, const s32* handles, u32 count, bool not_owned) {
    CSbSlot* s = sb_slot(slot);
    if (s == nullptr || image == nullptr) {
        return;
    }
    auto* h = static_cast<SbbHeader*>(image);
    if ((h->flags & k_sbb_converted) == 0) {
        s->flags |= k_sb_slot_bound;
        s->flags &= ~k_sb_slot_cleared;
        return;
    }
    s->flags = (s->flags & ~(k_sb_slot_loading | k_sb_slot_failed)) | k_sb_slot_bound |
               (not_owned ? k_sb_slot_not_owned : 0) |
               ((h->flags & k_sbb_flag_widgets) != 0 ? k_sb_slot_widgets : 0);
    s->image = h;
    s->group_table = sbb_groups(*h);
    s->group_count = h->group_count;
    s->class_count = h->class_count;
    s->kept56 = h->kept56;
    s->kept64 = h->kept64;
    s->cells = sbb_cells(*h);
    s->cell_count = s->cells != nullptr ? h->cell_count : 0;
    s->records = sbb_ptr<SbbRecord>(h->record_table);
    s->record_count = s->records != nullptr ? h->record_count : 0;
    s->texture_table = sbb_ptr(h->texture_table);
    s->kept72 = h->kept72;
    s->kept76 = h->kept76;
    s->rt_width = h->rt_width;
    s->rt_height = h->rt_height;
    s->key_table = sbb_ptr<u32>(h->key_table);
    s->key_count = h->key_count;
    s->label_table = sbb_ptr<u32>(h->label_table);
    s->label_count = h->label_count;
    s->id_list = sbb_ptr<u32>(h->id_list);
    s->id_count = h->id_count;
    s->preset_table = sbb_ptr<u32>(h->preset_table);
    s->preset_count = h->preset_count;
    s->texture_count = std::max<u32>(count, 1);
    s->textures = static_cast<s32*>(sb_alloc(s->texture_count * 4, false, true));
    if (s->textures != nullptr) {
        std::memset(s->textures, 0, s->texture_count * 4);
        if (handles != nullptr) {
            std::memcpy(s->textures, handles, static_cast<std::size_t>(count) * 4);
        }
    } else {
        s->texture_count = 0;
    }
    for (u32 i = 0; i < s->group_count && i < k_sbb_max_groups; ++i) {
        s->groups[i] = CSbGroup::Create(static_cast<s32>(slot), i);
    }
    s->flags &= ~k_sb_slot_cleared;
    sb_slots_in_use();  // keeps the peak
}

void sb_unload_slot(s32 slot) {
    if (slot < 0 || static_cast<u32>(slot) >= g.slot_count) {
        return;
    }
    // Non-zero texture handles came from the slot's texture archive, which
    // owns and releases them when sb_release_files deletes it.
    g.slots[slot].Unbind();
    free_pending(static_cast<u32>(slot));
    sb_release_files(static_cast<u32>(slot));
    if (g.names != nullptr) {
        std::memset(g.names[slot], 0, k_sb_name_bytes);
    }
}

void sb_release_files(u32 slot) {
    if (slot >= k_sb_slot_count) {
        return;
    }
    if (g.requested[slot] && g.archives[slot] != nullptr) {
        if (!g.archives[slot]->HasFlag(FILE_LOADED)) {
            g.archives[slot]->CancelAndWait();
        }
        delete g.archives[slot];
        g.archives[slot] = nullptr;
    }
    if (g.files[slot] != nullptr) {
        if (!g.files[slot]->HasFlag(FILE_LOADED)) {
            g.files[slot]->CancelAndWait();
        }
        delete g.files[slot];
        g.files[slot] = nullptr;
    }
    g.requested[slot] = false;
}

void sb_select_ui_variant(s32 v, bool force) {
    if (v != g.ui_variant || force) {
        g.ui_variant = v;
    }
}

s32 sb_get_mode() { return g.mode; }

// ---- layers and the frame pass ----

void sb_layer_link(SbLayerBase* layer) {
    if (layer == nullptr) {
        return;
    }
    layer->list_prev = nullptr;
    layer->list_next = g.head;
    if (g.head != nullptr) {
        g.head->list_prev = layer;
    }
    g.head = layer;
    ++g.layer_count;
}

void sb_layer_unlink(SbLayerBase* layer) {
    if (layer == nullptr || (layer->list_prev == nullptr && g.head != layer)) {
        return;
    }
    if (layer->list_prev != nullptr) {
        layer->list_prev->list_next = layer->list_next;
    } else {
        g.head = layer->list_next;
    }
    if (layer->list_next != nullptr) {
        layer->list_next->list_prev = layer->list_prev;
    }
    layer->list_prev = layer->list_next = nullptr;
    --g.layer_count;
}

SbLayerBase* sb_layer_head() { return g.head; }
u32 sb_layer_count() { return g.layer_count; }
u32& sb_draw_counter() { return g.draw_counter; }

void sb_set_attach_scale(float sx, float sy) {
    g.attach_sx = sx;
    g.attach_sy = sy;
}

namespace {

// Bottom-up merge sort by sort key, stable: runs of 1, 2, 4, ...; `scratch`
// holds n entries.
void merge_sort(SbLayerBase** a, SbLayerBase** scratch, u32 n) {
    SbLayerBase** from = a;
    SbLayerBase** to = scratch;
    for (u32 run = 1; run < n; run *= 2) {
        for (u32 lo = 0; lo < n; lo += 2 * run) {
            const u32 mid = std::min(lo + run, n);
            const u32 hi = std::min(lo + 2 * run, n);
            u32 i = lo;
            u32 j = mid;
            u32 k = lo;
            while (i < mid && j < hi) {
                to[k++] = from[j]->sort_key < from[i]->sort_key ? from[j++] : from[i++];
            }
            while (i < mid) {
                to[k++] = from[i++];
            }
            while (j < hi) {
                to[k++] = from[j++];
            }
        }
        std::swap(from, to);
    }
    if (from != a) {
        std::memcpy(a, from, n * sizeof(SbLayerBase*));
    }
}

}  // namespace

void sb_frame(bool attached) {
    // Finished scene-file objects go; a file that could not be read fails
    // its slot. Archive objects stay until the slot is unloaded: they own
    // the textures the slot draws with.
    for (u32 i = 0; i < g.slot_count; ++i) {
        CFileSceneData* f = g.files[i];
        if (f != nullptr && f->HasFlag(FILE_LOADED)) {
            if (!f->Succeeded() && (g.slots[i].flags & k_sb_slot_loading) != 0) {
                g.slots[i].flags |= k_sb_slot_failed;
            }
            delete f;
            g.files[i] = nullptr;
            g.released[i] = true;
        }
        if (g.archives[i] != nullptr && g.archives[i]->HasFlag(FILE_LOADED) &&
            g.pending_image[i] != nullptr) {
            // The archive ended without delivering: bind without its textures.
            sb_bind_textures(i, nullptr, nullptr, 0);
        }
    }
    if (g.states != nullptr && g.state_count != 0) {
        g.states[0].SetIdentity();
    }
    g.draw_counter = 0;
    const u32 capacity = g.sort_entries / 2;
    u32 n = 0;
    u32 dropped = 0;
    for (SbLayerBase* l = g.head; l != nullptr; l = l->list_next) {
        const bool wanted = attached ? l->kind == 2 : (l->kind != 2 && l->kind != 3);
        if (!wanted || (l->play_flags & 0x0001) == 0 ||
            (l->IsHidden() && (l->play_flags & 0x0400) == 0)) {
            continue;
        }
        if (n == capacity) {
            ++dropped;
            continue;
        }
        g.sort[n++] = l;
    }
    if (dropped != 0) {
        char line[128];
        std::snprintf(line, sizeof(line),
                      "sb: %u visible layers past the sort buffer's %u skipped\n", dropped,
                      capacity);
        log_line(line);
    }
    if (attached) {
        for (u32 i = 0; i < n; ++i) {
            g.sort[i]->AttachBegin(g.attach_sx, g.attach_sy);
        }
    }
    merge_sort(g.sort, g.sort + capacity, n);
    for (u32 i = 0; i < n; ++i) {
        g.current_slot = g.sort[i]->slot_index;
        g.draw_counter = g.sort[i]->FrameUpdate(g.draw_counter);
    }
    g.current_slot = -1;
    if (attached) {
        for (u32 i = 0; i < n; ++i) {
            g.sort[i]->AttachEnd();
        }
    }
    g.draw_counter = 0;
}

// ---- the 2D seam's scene-slot part ----

namespace {

class scene_slots_service final : public ui::service {
public:
    void start_scene_player() override { sb_init(); }
    void stop_scene_player() override { sb_shutdown(); }
    // The action manager's frame step runs the frame pass: ordinary layers,
    // then those attached to the 3D view.
    void scene_2d_update() override {
        sb_frame(false);
        sb_frame(true);
    }
    void scene_set_textures(s32 slot, void* scene_data, const s32* handles, u32 count) override {
        if (slot >= 0) {
            sb_bind_textures(static_cast<u32>(slot), scene_data, handles, count);
        }
    }
    // Scene images belong to their slots; packages hand back no block.
    void scene_free_data(void* /*scene_data*/) override {}
    s32 scene_load_data(s32 slot, const char* name, const char* folder, const void* data,
                        u32 size) override {
        if (slot < 0) {
            return k_sbb_fail;
        }
        return sb_bind_image(static_cast<u32>(slot), name, folder, data, size);
    }
};

}  // namespace

ui::service& sb_scene_slots_service() {
    static scene_slots_service provider;
    return provider;
}
