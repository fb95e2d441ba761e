// Model instances, their materials and material groups, and the model
// registry.
//
// A model instance is the GPU-ready form of one prepared model block: nodes
// with their default transforms, bones with their inverse bind matrices,
// objects, meshes over one shared 16-bit index buffer, vertex buffers,
// textures bound by name, the programs the materials name, one material
// state per material, the 16 material group lists and the model's bounds.
// Every per-instance array lives in one body block (64-byte aligned), laid
// out in a fixed order; records link back to their instance through 32-bit
// self-relative links.
//
// The registry shares instances by name inside one of 16 categories
// (creation flags bits 28-31): one name yields one instance per category,
// found through the category's AVL name tree. Each registered instance owns
// a slot of the context's model slot table; its 16-bit handle is slot + 1.
//
// Contract:
// - The build reads only blocks that the model preparation accepted and
//   checked (relocation and the index pass); what that pass does not cover,
//   the build checks itself (colour, effect and texture indices of the
//   materials) and refuses the model with one log line.
// - The model lock (registry lock k_lock_models, an owner lock) guards the
//   slot table and the 16 trees. Find and add-reference hold it shared (or
//   as a further hold of the owner); creation and release hold it
//   exclusively. No path takes the model lock while holding an instance's
//   own lock.
// - Reference counts change atomically. The decrement that may free runs
//   under the exclusive model lock, on the graphics owner's side: a release
//   from another thread while the deferred-release ring queues is queued
//   (kind 1) and answers 1.
// - Teardown holds the instance's own lock word and releases every texture
//   handle, program word, material and animation state, name table, the
//   index buffer and the vertex buffers it holds.
// - Status results: 0 or positive success, negative failure (k_fail).
#pragma once

#include <atomic>

#include "engine/core/avl.h"
#include "engine/core/handle.h"
#include "engine/core/hashed_name.h"
#include "engine/core/lock.h"
#include "engine/core/types.h"
#include "engine/core/vec.h"
#include "engine/gs/gs_name_table.h"

namespace vmk {

struct cgs_buffer;
struct cgs_constant_buffer;
struct cgs_model_instance;
struct cgs_system;
struct cgs_slot_table;
class cgs_gmd_buffer;
struct cgs_gmd_skin_table;

// ---------------------------------------------------------------- flags

inline constexpr u32 k_model_skeleton_only = 0x1;
inline constexpr u32 k_model_lists = 0x2;
inline constexpr u32 k_model_no_textures = 0x8;
inline constexpr u32 k_model_test_texture_files = 0x10;
inline constexpr u32 k_model_no_name_tables = 0x100;
inline constexpr u32 k_model_no_bone_records = 0x200;
inline constexpr u32 k_model_strips = 0x400;
inline constexpr u32 k_model_object_extras = 0x800;
inline constexpr u32 k_model_group_marked = 0x1000;
inline constexpr u32 k_model_group_byte28 = 0x2000;
inline constexpr u32 k_model_bone_bounds = 0x4000;
inline constexpr u32 k_model_merge_meshes = 0x10000;
inline constexpr u32 k_model_skin_record = 0x80000;
inline constexpr u32 k_model_user_block_shift = 20;
inline constexpr u32 k_model_user_block_mask = 0xFu << k_model_user_block_shift;
inline constexpr u32 k_model_async = 0x02000000;
inline constexpr u32 k_model_category_shift = 28;
// What the render core's public model entries add to the caller's flags.
inline constexpr u32 k_model_public_flags = 0x102800;

inline constexpr u32 k_model_categories = 16;
inline constexpr u32 k_model_user_block_bytes = 128;
// The built-in texture that stands in for a model texture that is missing.
inline constexpr u32 k_model_default_texture = 4;
// Model texture ids (handle - 1) at or above this take their sampler words
// from their own sampling hints when the render core's handle entries load
// or create the model; lower ids keep their words.
inline constexpr u32 k_model_prepared_textures_from = 27;
inline constexpr u16 k_model_no_link = 0xFFFF;
inline constexpr u16 k_model_restart_index = 0xFFFF;
inline constexpr u8 k_model_prim_list = 4;
inline constexpr u8 k_model_prim_strip = 5;
inline constexpr u32 k_model_group_lists = 16;
// Material texture indices at or above this name no texture.
inline constexpr u16 k_model_no_texture_index = 0x7FFF;

inline u32 gs_model_category(u32 flags) { return flags >> k_model_category_shift; }
inline u32 gs_model_user_blocks(u32 flags) {
    return (flags & k_model_user_block_mask) >> k_model_user_block_shift;
}

// ---------------------------------------------------------------- shared states

// The 160-byte material description: the descriptor of the material's shared
// mesh attribute block (engine/gs/gs_mesh_attribute.h), laid out as the
// material build fills it. The block's descriptor copy holds these bytes.
struct gs_material_desc {
    u8 colour[16];        // the colour record: two halves, three RGBA8 colours
    u32 words_a[8];       // material words 16-23
    u32 words_b[8];       // material words 24-31
    float scale[8];       // parameter floats 0-7, a 0 read as 1.0
    float params[8];      // parameter floats 8-15
    float byte28;         // material byte 28 / 255
    float byte30;         // material byte 30 as a float
    float colour_byte15;  // colour record byte 15 / 255
    float param120;       // parameter float at byte 120 (0 before version 0x40002)
};
static_assert(sizeof(gs_material_desc) == 160);

// A material's shared states are the drawing side's caches: the mesh
// attribute block of its description (the material state) and the
// texture-coordinate animation record of its animation key (the animation
// state), both from engine/gs/gs_mesh_attribute.h.
struct cgs_mesh_attribute;
struct cgs_uv_animation;

// ---------------------------------------------------------------- records

struct cgs_model_node {
    u16 index = 0;
    u16 first_child = k_model_no_link;
    u16 next_sibling = k_model_no_link;
    u16 fourth_link = 0;
    // Bits 0-9: matrix-stack depth before this node; bits 10-11: 1 + push - pop.
    u16 stack_word = 0;
    s32 owner = 0;  // self-relative link to the instance's node array
    vec4 translation;
    vec4 rotation;
    float scale[3] = {};
    u16 parent = k_model_no_link;
    u16 depth = 0;

    u32 stack_depth() const { return stack_word & 0x3FFu; }
    u32 stack_code() const { return (stack_word >> 10) & 3u; }
};

struct cgs_model_object {
    u16 number = 0;
    u16 node = 0;
    s32 owner = 0;
    s32 draw_list = 0;  // self-relative link into the object draw lists, 0 when none
    s32 extra = 0;      // self-relative link to the extra record, or a float's bits
    vec4 sphere;        // with the next two: an oriented box
    vec4 half_extents;
    vec4 rotation;

    // The object's draw list: a u16 count, a u16 not read, then count pairs
    // of u16 (the second of each a mesh index). Null when none.
    const u16* draw_list_data() const {
        return draw_list == 0 ? nullptr
                              : reinterpret_cast<const u16*>(
                                    reinterpret_cast<const u8*>(&draw_list) + draw_list);
    }
};

struct cgs_model_mesh {
    u16 index = 0;
    u16 node = 0;
    u16 vertex_buffer = 0;
    u16 material = 0;
    u32 base_vertex = 0;
    u32 first_index = 0;
    u16 vertices_used = 0;
    u16 merge_key = 0;
    u32 count_primitive = 0;  // index count in bits 0-23, primitive (4 list, 5 strip) above
    s32 owner = 0;            // self-relative link to the vertex buffer array
    s32 palette = 0;          // self-relative link to {u16 count, u16 bones...}, 0 when none

    u32 index_count() const { return count_primitive & 0xFFFFFFu; }
    u32 primitive() const { return count_primitive >> 24; }
    const u16* palette_data() const {
        return palette == 0
                   ? nullptr
                   : reinterpret_cast<const u16*>(reinterpret_cast<const u8*>(&palette) + palette);
    }
};

struct cgs_model_material {
    u16 number = 0;
    u16 effect = 0;
    u16 first_mesh = 0;
    cgs_model_instance* instance = nullptr;
    u16 mesh_count = 0;
    u16 texture_count = 0;
    u32 flags = 0;  // bits 3-5: animation slot modes; bit 30: a scale factor is not 1
    s32 byte28 = 0;
    u8 layer = 0;
    u8 second_pass = 0;
    u16 texture_indices[8] = {};
    float float31 = 0.0f;
    float byte30_32 = 0.0f;
    float extra_halves[4] = {};
    cgs_mesh_attribute* material_state = nullptr;  // the description's shared block
    cgs_uv_animation* anim_state = nullptr;        // null when the material does not animate
};

inline constexpr u32 k_material_scaled = 1u << 30;

// Header i of the 16 material group lists.
struct cgs_material_group {
    u32 count = 0;
    s32 list = 0;   // self-relative link to the first u16 material index
    s32 owner = 0;  // back-link to the instance, in 4-byte units
    u8 layer = 0;
    u8 low_bit = 0;
    u8 second_pass = 0;
    u8 marked = 0;

    const u16* entries() const {
        return reinterpret_cast<const u16*>(reinterpret_cast<const u8*>(&list) + list);
    }
};
static_assert(sizeof(cgs_material_group) == 16);

// Per bone, with flag 0x4000: sphere {centre, radius} and {half extents, 1}.
struct cgs_bone_bounds {
    vec4 sphere;
    vec4 half_extents;
};

// Per bone: the two vectors at bytes 80 and 96 of its file node record.
struct cgs_bone_record {
    vec4 a;
    vec4 b;
};

// The index buffer object of an instance is the buffer object's 16-bit
// index form (engine/gs/gs_buffers.h): one object, one release path.
struct cgs_index_buffer {
    // An index buffer of `count` 16-bit elements from `data`: kind word 59
    // keeps only the category (bits 28-31 of `category`), any other is
    // ORed with it. Null when the device buffer cannot be made.
    static cgs_buffer* create(u32 count, u32 kind, u32 category, const void* data,
                              const char* debug_name);
    static u32 add_reference(cgs_buffer* buffer);
    // The count left; 1 when the release was queued for the owner's side.
    static u32 release(cgs_buffer* buffer);
};

// A summary of an instance (describe).
struct cgs_model_summary {
    u32 handle = 0;
    u32 flags = 0;
    u16 node_count = 0;
    u16 header_list_count = 0;
    u16 object_count = 0;
    u16 bone_count = 0;
    u16 material_count = 0;
    u16 mesh_count = 0;
    // kind-2 nodes in bits 0-9, textures in 10-19, effects in 20-29, bit 30
    // when loaded.
    u32 counts_word = 0;
    u32 body_word = 0;  // body size << 8 | vertex buffer count (low byte)
    HashedName name;
};

using cgs_model_teardown_fn = void (*)(cgs_model_instance* instance);

// ---------------------------------------------------------------- the instance

struct alignas(64) cgs_model_instance {
    std::atomic<u32> references{1};
    lock_word lock{0};
    void* draw_link = nullptr;
    cgs_model_material* materials = nullptr;
    cgs_model_object* objects = nullptr;
    cgs_model_node* nodes = nullptr;
    cgs_bone_record* bone_records = nullptr;
    cgs_model_mesh* meshes = nullptr;
    u64* program_words = nullptr;
    u32* texture_handles = nullptr;
    cgs_buffer** vertex_buffers = nullptr;
    mat4* inverse_bind = nullptr;
    u8* bone_stack_flags = nullptr;
    u16 node_count = 0;
    u16 bone_count = 0;
    u16 object_count = 0;
    u16 material_count = 0;
    u16 effect_count = 0;
    s16 bone_palette_size = 0;
    u16 texture_count = 0;
    u16 mesh_count = 0;
    u16 vertex_buffer_count = 0;
    u32 index_total = 0;
    cgs_buffer* index_buffer = nullptr;
    gs_name_table* node_names = nullptr;
    HashedName* texture_names = nullptr;
    HashedName* effect_names = nullptr;
    u16* bone_palettes = nullptr;
    u16* object_draw_lists = nullptr;
    s16 kind2_node_count = 0;
    u16 header_list_count = 0;
    u32 handle = 0;  // slot + 1 in the low 16 bits, 0 when not registered
    avl_hook tree;
    HashedName name;
    u32 flags = 0;
    u16* header_list = nullptr;
    vec4 bounds[3];  // sphere, half extents, rotation (an oriented box)
    gs_name_table* bone_names = nullptr;
    void** program_objects = nullptr;
    cgs_material_group* material_groups = nullptr;
    cgs_model_teardown_fn teardown_callback = nullptr;
    u32 body_size_word = 0;  // body bytes in bits 0-23
    u32 header_words[4] = {};
    s32 load_state = 0;  // 0 complete, 1 loading, 2 failed
    void* object_extras = nullptr;
    cgs_bone_bounds* bone_bounds = nullptr;
    void* body = nullptr;
    void* async_resource = nullptr;
    // The skinning table copied into the palette section (window records,
    // then the 8-byte buffer slot holding the skin buffer, the slot count and
    // the slot list); points at the buffer slot.
    void* skin_record = nullptr;
    // `user_blocks(flags)` blocks of 128 bytes follow the record.

    // ---- build ----
    static cgs_model_instance* init(cgs_model_instance* record);
    static u32 body_size(const void* block, const cgs_gmd_skin_table* skin, u32 flags);
    static result build(cgs_model_instance* instance, void* block, cgs_gmd_skin_table* skin,
                        const char* texture_folder, u32 flags);
    static result build_from_buffer(cgs_model_instance* instance, cgs_gmd_buffer* buffer,
                                    u32 flags);
    static result build_material_groups(cgs_model_instance* instance, u32 flags);

    // ---- teardown ----
    // Releases what the build made, under the instance's own lock.
    static void teardown(cgs_model_instance* instance);
    // Tears down and unregisters a registered instance, then frees the body.
    static void detach(cgs_model_instance* instance);

    // ---- textures ----
    void set_texture(u32 slot, u32 texture);
    void adopt_texture(u32 slot, u32 texture);
    // Slot, or -1 for every slot: handles other than 0 and 4 become 4.
    void reset_textures(s32 slot);

    // ---- nodes ----
    struct node_hit {
        result status = k_fail;  // 1 when the subtree ends at the last bone, else 0
        u32 node = 0;
        u32 size = 0;
    };
    node_hit find_node(const HashedName& name) const;
    u32 subtree_size(u32 node) const;
    result node_mask(u32* words, u32 byte_size, const HashedName* names, u32 name_count,
                     bool invert) const;

    void describe(cgs_model_summary* summary) const;
    void set_teardown_callback(cgs_model_teardown_fn fn) { teardown_callback = fn; }
    // Entry `index` of the palette offset table handed over with the skinning
    // table (u32 byte offsets relative to the table's start).
    const void* extra_entry(u32 index) const;

    u8* user_block(u32 index) {
        return reinterpret_cast<u8*>(this + 1) + index * k_model_user_block_bytes;
    }
    u32 body_bytes() const { return body_size_word & 0xFFFFFFu; }
    u16 slot_handle() const { return static_cast<u16>(handle); }
};

// Bytes of an instance record with the user blocks `flags` ask for.
inline u64 gs_model_record_bytes(u32 flags) {
    return sizeof(cgs_model_instance) + u64{gs_model_user_blocks(flags)} * k_model_user_block_bytes;
}

// ---------------------------------------------------------------- settings

// The graphics system's model switches and hooks (null: not set).
//
// The background load plugs in through the three request calls: start
// begins loading `path` into the empty, registered-to-be instance and sets
// its async resource (failure: negative); attach queues a completion on the
// pending request of a loading instance (false when it has finished: the
// caller then fires the completion itself); end takes the async resource
// out of a torn-down instance and deletes it.
struct gs_model_settings {
    void (*pre_build)(cgs_model_instance*, const void* block, u32 flags,
                      const char* folder) = nullptr;
    void (*post_build)(cgs_model_instance*, const void* block, u32 flags) = nullptr;
    void (*teardown)(cgs_model_instance*) = nullptr;
    result (*request_start)(cgs_model_instance*, const char* path, const char* folder, u32 flags,
                            handle completion) = nullptr;
    bool (*request_attach)(cgs_model_instance*, handle completion) = nullptr;
    void (*request_end)(cgs_model_instance*) = nullptr;
};
gs_model_settings& gs_model_config();

// ---------------------------------------------------------------- registry

// A completion is a completion-event handle (engine/file/completion_event.h;
// 0 = none), fired with (status: 1 loaded, -1 failed; the instance).

// The name of a model path: the stem's first 30 bytes, A-Z lower-cased
// except after a lead byte; sum of the 30 bytes.
HashedName gs_model_path_name(const char* path);
// The folder of a path up to and including its last '/', '\' or ':' (at
// most 259 characters, terminated), into `out` of 260 bytes.
void gs_model_path_folder(const char* path, char* out);

cgs_model_instance* gs_model_load(const char* path, const char* texture_folder, u32 flags,
                                  handle completion = 0);
// The background path of gs_model_load (flag 0x2000000): an instance that
// is registered while it loads (load state 1), shared by later requests.
cgs_model_instance* gs_model_load_async(const HashedName& name, const char* path,
                                        const char* texture_folder, u32 flags, handle completion);
cgs_model_instance* gs_model_create(void* block, u64 block_size, const char* texture_folder,
                                    u32 flags);
// The creation step; the caller holds the model lock exclusively.
cgs_model_instance* gs_model_create_instance(void* block, u64 block_size,
                                             const char* texture_folder, u32 flags);
cgs_model_instance* gs_model_find(const HashedName& name, u32 category_flags);
u32 gs_model_add_reference(cgs_model_instance* instance);
// The count left; 1 when the release was queued for the owner's side.
u32 gs_model_release(cgs_model_instance* instance);
// Slot index + 1 holding `instance`, or 0 when the table is full.
u32 gs_model_slot_reserve(cgs_slot_table& table, cgs_model_instance* instance);
bool gs_model_tree_insert(avl_hook*& root, cgs_model_instance* instance);
cgs_model_instance* gs_model_tree_find(avl_hook* root, const HashedName& name);
bool gs_model_tree_remove(avl_hook*& root, cgs_model_instance* instance);

// Render core entries by handle (slot index; -1 none). Load and create put
// the model's textures through the texture preparation (sampler words from
// the textures' sampling hints, ids from k_model_prepared_textures_from up).
s32 gs_model_load_handle(const char* path, const char* folder, u32 flags, u32 category);
s32 gs_model_create_handle(void* block, u64 block_size, u32 flags, u32 category);
s32 gs_model_find_handle(const HashedName& name, u32 category);
u32 gs_model_handle_add_reference(s32 handle);
cgs_model_instance* gs_model_handle_get(s32 handle);
u32 gs_model_handle_release(s32 handle);

// Installs the ring release operation of model instances (idempotent).
void gs_model_release_install();

}  // namespace vmk
