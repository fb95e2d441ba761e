// The scene player's system layer: the 40 scene slots that scene files load
// into, their loading and binding, the player's fixed memory (cast pool,
// state stack, sort buffer) and the per-frame pass over the visible layers.
//
// Capacities (fixed at sb_create): 40 slots, 3304 pooled casts of
// k_sb_cast_bytes each, 32 stack states, a sort buffer of 512 entries (at
// most 256 layers per pass: half the buffer is merge scratch). Past them:
// a slot index >= 40 or a busy slot fails with k_sbb_fail; an empty cast pool
// answers null; layers past half the sort buffer are left out of the pass
// (one log line per frame that drops any).
//
// Slot life: sb_open_slot marks the slot load-requested (0x08) and requests
// the scene file; when its bytes arrive sb_bind_image copies, checks and
// converts them (sb_format.h). A refused or missing file leaves 0x08 set and
// adds k_sb_slot_failed, so a waiter can tell "never" from "not yet"
// (sb_slot_failed). A file with header flag bit 2 binds at once with
// max(texture count, 1) zero texture handles; one with an archive name binds
// when the texture archive delivers its handles (one per line of its list,
// -1 where no member came; an archive that ends without delivering binds the
// slot without textures); otherwise it binds without textures. The archive
// object owns the textures and lives until the slot is unloaded; the frame
// pass drops finished scene-file objects only. sb_unload_slot releases
// layers, groups, the image and the file objects (cancelling and waiting for
// unfinished requests; deleting the archive releases its textures).
//
// The layer list: the scene player's layers derive from SbLayerBase and are
// put on the global list with sb_layer_link; sb_frame collects, sorts (stable,
// by sort key) and updates them through SbLayerBase's operations.
//
// Threads: everything here belongs to the main thread (the file objects'
// parse hooks that bind images run there too). Lifetimes: slot images, texture
// handles and groups live until sb_unload_slot; the pools and buffers from
// sb_create (or sb_init) until sb_shutdown.
#pragma once

#include <vector>

#include "engine/core/types.h"
#include "src/ui/sb_format.h"

namespace ui {
class service;
}  // namespace ui
class CFileBase;
class CFileSceneData;
class CFileSbb;

inline constexpr vmk::u32 k_sb_slot_count = 40;
inline constexpr vmk::u32 k_sb_cast_count = 3304;
inline constexpr vmk::u32 k_sb_state_count = 32;
inline constexpr vmk::u32 k_sb_sort_entries = 512;
inline constexpr vmk::u32 k_sb_name_bytes = 260;
inline constexpr vmk::u32 k_sb_cast_bytes = 384;  // room of one pooled cast record
inline constexpr int k_sb_heap = 11;
inline constexpr const char* k_sb_default_directory = "data/2d/ui/surfboard/";

// CSbSlot::flags.
inline constexpr vmk::u32 k_sb_slot_bound = 0x01;
inline constexpr vmk::u32 k_sb_slot_not_owned = 0x02;
inline constexpr vmk::u32 k_sb_slot_loading = 0x08;
inline constexpr vmk::u32 k_sb_slot_cleared = 0x10;
inline constexpr vmk::u32 k_sb_slot_no_archive = 0x20;
inline constexpr vmk::u32 k_sb_slot_no_submit = 0x40;
inline constexpr vmk::u32 k_sb_slot_widgets = 0x80;
inline constexpr vmk::u32 k_sb_slot_failed = 0x100;  // the load was refused or not found

// One entry of the state stack; also a layer's transform.
struct CSbDrawState {
    float matrix[16];    // rows: x axis, y axis, z axis, translation
    float rotation[16];  // the same without scale
    float scale[3];
    vmk::u32 colour;
    vmk::u32 flags_word;  // non-zero hides
    vmk::u32 rotated;
    vmk::u32 colour2;
    void SetIdentity();
};

// What the frame pass needs of a layer; the scene player's layers derive
// from it. The base fields are the player's to set.
class SbLayerBase {
public:
    virtual ~SbLayerBase() = default;
    // Whether the layer's hidden word or hidden display bit is set.
    virtual bool IsHidden() const = 0;
    // The layer update (advance time, draw, submit); returns the draw counter.
    virtual vmk::u32 FrameUpdate(vmk::u32 draw_counter) = 0;
    // Attached pass: keep the transform, then scale it by (sx, sy, 1); and back.
    virtual void AttachBegin(float sx, float sy) = 0;
    virtual void AttachEnd() = 0;

    SbLayerBase* list_prev = nullptr;
    SbLayerBase* list_next = nullptr;
    vmk::s32 slot_index = -1;
    vmk::u8 kind = 0;         // 0 ordinary, 2 attached pass, 3 no pass
    vmk::u16 play_flags = 0;  // 0x0001 playing, 0x0400 drawn while hidden
    vmk::s32 sort_key = 0;
};

// The runtime object of one group of a bound slot.
class CSbGroup {
public:
    static CSbGroup* Create(vmk::s32 slot, vmk::u32 group);
    void Append(SbLayerBase* layer) { layers.push_back(layer); }
    void Remove(SbLayerBase* layer);

    SbbGroup* record = nullptr;
    vmk::s32 slot_index = -1;
    vmk::u32 group_index = 0;
    vmk::u32 class_count = 0;
    std::vector<SbLayerBase*> layers;  // insertion order; not owned
};

// Called with the slot and 8, respectively 9, when the slot is unloaded.
class SbUnloadListener {
public:
    virtual ~SbUnloadListener() = default;
    virtual void OnUnload(vmk::s32 slot, vmk::u32 what) = 0;
};

struct CSbSlot {
    vmk::u32 flags = 0;
    SbbHeader* image = nullptr;
    vmk::u32 image_size = 0;
    SbbGroup* group_table = nullptr;
    vmk::u32 group_count = 0;
    vmk::u32 class_count = 0;
    vmk::u32 kept56 = 0;
    vmk::u32 kept64 = 0;
    SbbCell* cells = nullptr;
    vmk::u32 cell_count = 0;
    SbbRecord* records = nullptr;
    vmk::u32 record_count = 0;
    void* texture_table = nullptr;
    vmk::u32 texture_count = 0;  // at least 1 once bound with tables
    vmk::u32 kept72 = 0;
    vmk::u32 kept76 = 0;
    vmk::s32* textures = nullptr;  // texture handles, texture_count of them
    vmk::u16 rt_width = 0;
    vmk::u16 rt_height = 0;
    vmk::s32 index = 0;
    vmk::u32* key_table = nullptr;
    vmk::u32 key_count = 0;
    vmk::u32* label_table = nullptr;
    vmk::u32 label_count = 0;
    vmk::u32* id_list = nullptr;
    vmk::u32 id_count = 0;
    vmk::u32* preset_table = nullptr;  // 8 words per record
    vmk::u32 preset_count = 0;
    CSbGroup* groups[k_sbb_max_groups] = {};
    SbUnloadListener* listeners[2] = {};

    // Texture handle of texture/cell key `key` and the cell's rectangle in
    // `out` (left, top, right, bottom): 0xFFFFFFFF gives handle 0 and an
    // empty rectangle; -1 without handles, or for a texture index or cell
    // past the slot's (the rectangle then 0, 0, 0, 0).
    vmk::s32 GetCell(float out[4], vmk::u32 key) const;
    void Unbind();
};

namespace sb {
void set_heap_id(int id);
void reset_heap_id();
int get_heap_id();
}  // namespace sb

// ---- start-up and shutdown ----
void sb_init();
void sb_create(vmk::u32 slots, vmk::u32 casts, vmk::u32 states);
void sb_shutdown();

// ---- memory ----
void* sb_alloc(vmk::u32 size, bool heap13, bool top_down);
void sb_free(void* p);
void sb_create_local_pool(vmk::u32 n);
void sb_release_local_pool();
void sb_resize_sort_buffer(vmk::u32 n);
// A zeroed block of k_sb_cast_bytes from the local or main pool, or null;
// counted for the current slot.
void* sb_take_cast();
void sb_return_cast(void* cast);
vmk::s32 sb_live_casts(vmk::u32 slot);
void sb_set_current_slot(vmk::s32 slot);
vmk::s32 sb_current_slot();
CSbDrawState* sb_state_stack();

// ---- slots ----
void sb_set_directory(const char* prefix);
vmk::s32 sb_open_slot(vmk::u32 slot, const char* file_name, const char* archive_name);
void sb_request_sbb(vmk::u32 slot, const char* file_name, const char* archive_name);
vmk::s32 sb_bind_image(vmk::u32 slot, const char* file_name, const char* archive_name,
                       const void* buffer, vmk::u32 length);
void sb_request_par(const char* name, vmk::u32 slot, void* image);
void sb_bind_textures(vmk::u32 slot, void* image, const vmk::s32* handles, vmk::u32 count);
void sb_scene_bind(vmk::u32 slot, void* image, const vmk::s32* handles, vmk::u32 count,
                   bool not_owned);
void sb_unload_slot(vmk::s32 slot);
void sb_release_files(vmk::u32 slot);

CSbSlot* sb_slot(vmk::u32 slot);  // null past 40 or before sb_create
const char* sb_slot_name(vmk::u32 slot);
bool sb_slot_failed(vmk::u32 slot);
// Whether the slot's scene-file object, texture-archive object exist; the
// archive-requested mark.
bool sb_slot_file_pending(vmk::u32 slot);
bool sb_slot_archive_pending(vmk::u32 slot);
bool sb_slot_archive_requested(vmk::u32 slot);
void sb_clear_archive_requested(vmk::u32 slot);
// First slot neither bound nor loading, -1 when none.
vmk::s32 sb_free_slot();
// Slots bound or loading.
vmk::u32 sb_slots_in_use();
// The bound slot whose name equals `name` and whose class count is not 0.
vmk::s32 sb_find_slot(const char* name);

void sb_select_ui_variant(vmk::s32 v, bool force);
vmk::s32 sb_get_mode();

// ---- layers and the frame pass ----
void sb_layer_link(SbLayerBase* layer);
void sb_layer_unlink(SbLayerBase* layer);
SbLayerBase* sb_layer_head();
vmk::u32 sb_layer_count();
void sb_frame(bool attached);
// The frame's draw counter (reset at the start and end of each pass).
vmk::u32& sb_draw_counter();
// Display ratios used to scale attached layers (current / reference size).
void sb_set_attach_scale(float sx, float sy);

// The 2D seam's scene-slot operations (start and stop of the player, the
// frame pass of the action manager's frame step, the scene file and texture
// package hand-overs) over the functions above.
ui::service& sb_scene_slots_service();
// Most slots bound or loading at once since start-up.
vmk::u32 sb_slots_peak();
