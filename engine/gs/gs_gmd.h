// GSGM model files (".gmd"): one complete model in one block that the engine
// uses in place — node hierarchy, renderable objects, meshes, materials,
// vertex buffers and their vertex data, 16-bit index data, bone palettes,
// inverse bind matrices and the texture, effect and node names it uses.
//
// A file is read into one 16-byte-aligned block and prepared once
// (gs_gmd_relocate): swapped to the machine's byte order where the file is
// big-endian, every table offset rewritten to a self-relative one (the target
// minus the address of the offset word, 0 still meaning absent), vertex data
// converted to the machine's layout, byte 7 set. No table is copied out; after
// preparation the block is read-only and may be shared by any thread.
//
// A file is outside input. Preparation refuses (0x80004005, one refusal line
// naming the check and the file, the block left as stored) a wrong magic, a
// version below 0x10008, a block shorter than the 256-byte header, and any
// table whose offset + count x record size (in 64 bits) leaves the block, all
// checked on the stored values before anything is written. After relocation
// one pass checks every index the instance and the draws follow (mesh
// buffers, materials and nodes; list and strip ranges; used vertices inside
// their buffer and buffers inside the vertex data; palettes, draw lists and
// name indices inside their tables; node links below the node count and free
// of cycles); a failure there is also 0x80004005 and byte 7 stays 0, so the
// block is never built into an instance. Readers of a prepared block may
// therefore follow every index without further checks.
//
// Header layout (256 bytes; 32-bit fields unless noted):
//   0x00 "GSGM"            0x04 u8 vertex platform code   0x05 u8 big-endian
//   0x07 u8 relocated      0x08 version   0x0C word (swapped, not read)
//   0x10 model name record (32 bytes)
//   0x30.. tables: {offset, count} pairs — nodes (128-byte records), objects
//   (64), meshes (64), materials (128), material colours (16), inverse bind
//   matrices (64), vertex buffers (32), vertex data {offset, word}, texture,
//   effect and node names (32), index array {offset, 16-bit indices}, draw
//   lists {offset, bytes}, bone palettes {offset, bytes}
//   0xA0 three bounds vectors   0xD0 material parameters (128)
//   0xD8 16-bit list {offset, values}   0xE0 material extras offset (128 bytes
//   a record, count from 0xD4; version 0x20004 on)   0xE8 four words copied
//   into every instance   0xFC flags (bit 31: 16-bit palette entries)
//
// Index selection: with the graphics system's lists-only switch a mesh is
// always drawn from its triangle list; otherwise from whichever of list and
// strip is shorter (the strip when equal).
#pragma once

#include <cstdint>
#include <cstring>

#include "engine/core/types.h"
#include "engine/file/buffer.h"
#include "engine/file/refusal.h"

namespace vmk {

class isl_allocator;
class cgs_async_resource_mesh;
struct cgs_buffer;

inline constexpr u32 k_gmd_magic = 0x4D475347u;  // "GSGM" read little-endian
inline constexpr u32 k_gmd_header_size = 256;
inline constexpr u32 k_gmd_min_version = 0x10008;
inline constexpr u32 k_gmd_native_platform = 32;
inline constexpr u32 k_gmd_flag_palette16 = 0x80000000u;
inline constexpr u16 k_gmd_no_node = 0xFFFF;
inline constexpr u16 k_gmd_restart_index = 0xFFFF;
inline constexpr u32 k_gmd_merge_none = 0x7FFFFFFF;  // the count a merged mesh gives up

// Version gates.
inline constexpr u32 k_gmd_version_material_flags = 0x10009;
inline constexpr u32 k_gmd_version_node_floats = 0x1000C;
inline constexpr u32 k_gmd_version_material_byte30 = 0x1000E;
inline constexpr u32 k_gmd_version_material_extra = 0x20004;
inline constexpr u32 k_gmd_version_bounds = 0x30002;
inline constexpr u32 k_gmd_version_min_index = 0x30007;
inline constexpr u32 k_gmd_version_param124 = 0x3000C;
inline constexpr u32 k_gmd_version_param120 = 0x40002;

// Instance creation flags that rework a prepared block.
inline constexpr u32 k_gmd_build_merge_meshes = 0x10000;
inline constexpr u32 k_gmd_build_skin_table = 0x80000;

// Rework limits.
inline constexpr u32 k_gmd_merge_group_max = 128;
inline constexpr u32 k_gmd_merge_palettes_max = 128;
inline constexpr u32 k_gmd_palette8_bones_max = 255;
inline constexpr u32 k_gmd_skin_slots_max = 1023;

// ---------------------------------------------------------------- records

// A name: checksum, then 30 bytes of text, zero-padded (no terminator when
// all 30 are used).
struct gmd_name {
    u16 checksum;
    char text[30];
};
static_assert(sizeof(gmd_name) == 32);

// Copies a name's text into `out` (31 bytes) and terminates it.
inline void gmd_name_text(const gmd_name& name, char (&out)[31]) {
    std::memcpy(out, name.text, 30);
    out[30] = 0;
}

// A table's {offset, count}; after preparation the offset is self-relative.
struct gmd_table {
    u32 offset;
    u32 count;
};

struct gmd_node {
    u32 number;   // kept in 16 bits
    u32 child;    // first child, 0xFFFF in the low 16 bits: none
    u32 sibling;  // next sibling, 0xFFFF: none
    u32 link3;    // a fourth link, kept in 16 bits
    u32 word16;   // not read
    u32 flags;    // bit 0 push, bit 1 pop of the matrix stack
    u32 name;     // index into the node-name table
    u32 kind;     // 2: counted by the instance
    float translation[4];
    float rotation[4];  // quaternion
    float scale[4];
    float bone_a[4];  // copied into the instance's bone record
    float bone_b[4];
    float extra[4];  // used from version 0x1000C
};
static_assert(sizeof(gmd_node) == 128);

struct gmd_object {
    u32 number;     // kept in 16 bits
    u32 node;       // node index
    u32 word8;      // not read here
    u32 draw_list;  // byte offset of the draw list in the draw-list block
    // From version 0x30002: sphere (centre, radius), box half extents, box
    // rotation. Before: [4..7] the sphere, [8..11] the half extents.
    float bounds[12];
};
static_assert(sizeof(gmd_object) == 64);

struct gmd_draw_entry {
    u16 word0;
    u16 mesh;
};

// The head of an object's draw list: count entries follow.
struct gmd_draw_list {
    u16 count;
    u16 unused;
    gmd_draw_entry entries[1];  // `count` of them
};

struct gmd_mesh {
    u32 number;
    u32 material;
    u32 vertex_buffer;
    u32 vertex_count;  // vertices used
    u32 list_count;
    u32 list_first;
    u32 third_count;  // a third index range, not drawn
    u32 third_first;
    u32 strip_count;
    u32 strip_first;
    u32 has_palette;  // non-zero: a bone palette; after a skin table build its length
    u32 palette;      // byte offset in the palette block; after a skin table build 8 x window
    u32 bone_node;    // node of the single bone when there is no palette
    u32 merge_key;    // kept in 16 bits
    u32 base_vertex;  // added to every index
    u32 min_index;    // smallest index used
};
static_assert(sizeof(gmd_mesh) == 64);

struct gmd_material {
    u32 number;  // kept in 16 bits
    u32 word1;
    u32 effect;  // index into the effect-name table
    u32 first_mesh;
    u32 mesh_count;
    u32 word5;
    u32 flags;     // bits 3-5: how the parameter half-float groups are read
    u8 bytes[4];   // taken as stored; byte 30 / 32 is a float from 0x1000E
    u32 words[7];  // words 8-14, kept in 16 bits each
    u32 word15;    // kept in 16 bits
    u32 block_a[8];
    u32 block_b[8];
};
static_assert(sizeof(gmd_material) == 128);

// Two floats and a 64-bit word (its top byte / 255 is a factor). Only the
// first two 16-bit values are swapped; the other 12 bytes stay as stored.
struct gmd_colour {
    float values[2];
    u32 word[2];
    u8 factor_byte() const { return static_cast<u8>(word[1] >> 24); }
};
static_assert(sizeof(gmd_colour) == 16);

struct gmd_matrix {
    float m[16];
};
static_assert(sizeof(gmd_matrix) == 64);

struct gmd_vertex_buffer {
    u32 number;  // the number in the name "%s<VB:%d>"
    u32 vertex_count;
    u32 format_words[2];  // the vertex format word, swapped as one 64-bit value
    u32 data_offset;      // byte offset in the vertex data block
    u32 data_size;
    u32 stride;
    u32 word28;  // not swapped, not read

    u64 format() const {
        u64 word = 0;
        std::memcpy(&word, format_words, sizeof word);
        return word;
    }
};
static_assert(sizeof(gmd_vertex_buffer) == 32);

struct gmd_material_params {
    float values[16];
    u16 halves[30];  // a 32-bit float at 120 from 0x40002 (swapped in halves)
    float last;      // read from 0x3000C
};
static_assert(sizeof(gmd_material_params) == 128);

struct gmd_material_extra {
    u16 halves[8];
    u32 word16;
    u8 rest[108];
};
static_assert(sizeof(gmd_material_extra) == 128);

// The header with its table accessors. The accessors read the prepared
// (self-relative) form; a table whose offset is 0 answers null.
struct gmd_header {
    u32 magic;
    u8 platform;
    u8 big_endian;
    u8 unused6;
    u8 relocated;
    u32 version;
    u32 word_0c;
    gmd_name name;
    gmd_table nodes_table;
    gmd_table objects_table;
    gmd_table meshes_table;
    gmd_table materials_table;
    gmd_table colours_table;
    gmd_table binds_table;  // count = number of bones (the first nodes)
    gmd_table vertex_buffers_table;
    gmd_table vertex_data_table;  // {offset, word}
    gmd_table texture_names_table;
    gmd_table effect_names_table;
    gmd_table node_names_table;
    gmd_table indices_table;     // count of 16-bit indices
    gmd_table draw_lists_table;  // size in bytes
    gmd_table palettes_table;    // size in bytes
    float bounds[12];
    gmd_table params_table;  // count of materials' parameter records
    gmd_table list16_table;  // count of 16-bit values
    u32 extras_offset;       // count from params_table (version 0x20004 on)
    u32 word_e4;
    u32 instance_words[4];
    u32 word_f8;
    u32 flags;

    template <class T>
    T* at(const u32& offset_word) const {
        if (offset_word == 0) {
            return nullptr;
        }
        // The table lies in the block, past this header object: the address
        // is formed as a number so that no pointer walks off the header.
        const auto base = reinterpret_cast<std::uintptr_t>(&offset_word);
        return reinterpret_cast<T*>(base + offset_word);
    }

    gmd_node* nodes() const { return at<gmd_node>(nodes_table.offset); }
    gmd_object* objects() const { return at<gmd_object>(objects_table.offset); }
    gmd_mesh* meshes() const { return at<gmd_mesh>(meshes_table.offset); }
    gmd_material* materials() const { return at<gmd_material>(materials_table.offset); }
    gmd_colour* colours() const { return at<gmd_colour>(colours_table.offset); }
    gmd_matrix* inverse_binds() const { return at<gmd_matrix>(binds_table.offset); }
    gmd_vertex_buffer* vertex_buffers() const {
        return at<gmd_vertex_buffer>(vertex_buffers_table.offset);
    }
    u8* vertex_data() const { return at<u8>(vertex_data_table.offset); }
    gmd_name* texture_names() const { return at<gmd_name>(texture_names_table.offset); }
    gmd_name* effect_names() const { return at<gmd_name>(effect_names_table.offset); }
    gmd_name* node_names() const { return at<gmd_name>(node_names_table.offset); }
    u16* indices() const { return at<u16>(indices_table.offset); }
    u8* draw_lists() const { return at<u8>(draw_lists_table.offset); }
    u8* palettes() const { return at<u8>(palettes_table.offset); }
    gmd_material_params* params() const { return at<gmd_material_params>(params_table.offset); }
    u16* list16() const { return at<u16>(list16_table.offset); }
    gmd_material_extra* extras() const { return at<gmd_material_extra>(extras_offset); }

    u32 node_count() const { return nodes_table.count; }
    u32 object_count() const { return objects_table.count; }
    u32 mesh_count() const { return meshes_table.count; }
    u32 material_count() const { return materials_table.count; }
    u32 bone_count() const { return binds_table.count; }
    u32 vertex_buffer_count() const { return vertex_buffers_table.count; }
    bool palettes16() const { return (flags & k_gmd_flag_palette16) != 0; }
    bool prepared() const { return relocated != 0; }

    // An object's draw list.
    gmd_draw_list* draw_list(const gmd_object& object) const {
        return reinterpret_cast<gmd_draw_list*>(draw_lists() + object.draw_list);
    }
    // The number of bones of a mesh's palette and its i-th bone.
    u32 palette_count(const gmd_mesh& mesh) const;
    u32 palette_bone(const gmd_mesh& mesh, u32 i) const;
};
static_assert(sizeof(gmd_header) == k_gmd_header_size);

inline const gmd_header* gmd_header_of(const void* block) {
    return static_cast<const gmd_header*>(block);
}
inline gmd_header* gmd_header_of(void* block) { return static_cast<gmd_header*>(block); }

inline u32 gmd_header::palette_count(const gmd_mesh& mesh) const {
    const u8* p = palettes() + mesh.palette;
    if (palettes16()) {
        u16 v;
        std::memcpy(&v, p, 2);
        return v;
    }
    return *p;
}
inline u32 gmd_header::palette_bone(const gmd_mesh& mesh, u32 i) const {
    const u8* p = palettes() + mesh.palette;
    if (palettes16()) {
        u16 v;
        std::memcpy(&v, p + 2 * (i + 1), 2);
        return v;
    }
    return p[i + 1];
}

// ---------------------------------------------------------------- preparation

// Prepares a block of `size` bytes in place: 0 when prepared now, 1 when it
// already was, 0x80004005 when refused (one line naming the check and
// `source`, null: the block's address). `size` bounds every table.
result gs_gmd_relocate(void* block, u32 size, const char* source = nullptr);

// The index pass over a relocated block (byte 7 still 0): an empty refusal
// when every index the instance and the draws follow is inside its table.
refusal gs_gmd_validate(const void* block, u32 size);

// The per-record step of relocation: swaps the record when the header's
// byte-order flag is set, then converts its vertices from the header's
// platform code to the machine's. The record and its vertex range must have
// been checked against the block.
void gs_gmd_prepare_vertex_buffer(gmd_vertex_buffer* record, const gmd_header* header);

// True when the blend weights are four unorm bytes and blend indices are
// present (format bits 4-8 equal 0b11100 and bit 9 set).
bool gs_vertex_format_is_skinned4(u64 word);

// The GPU memory a prepared model needs: each vertex buffer's size rounded
// up to 4,096, plus (2 x the sum over meshes of the largest of list, third
// and strip counts + 2) rounded up to 4,096.
u64 gs_gmd_gpu_memory_size(const void* block);

// ---------------------------------------------------------------- vertex buffers

// The buffer's name "%s<VB:%d>" (model name of at most 30 characters) into
// `out` (64 bytes); its length.
u32 gs_gmd_vertex_buffer_name(char (&out)[64], const gmd_vertex_buffer* record, const void* block);
// A GPU vertex buffer of the record's format and vertices (usage 0x101, heap
// bits 28-31 of `flags`), or null.
cgs_buffer* gs_gmd_create_vertex_buffer(const gmd_vertex_buffer* record, const void* block,
                                        u32 flags);
// The same converted to `target_format` (0 or the record's own: as above)
// through a copy from the graphics allocator; null when that fails.
cgs_buffer* gs_gmd_create_vertex_buffer_as(const gmd_vertex_buffer* record, const void* block,
                                           u64 target_format, u32 flags);

// ---------------------------------------------------------------- index selection

// The graphics system's lists-only switch (false without a context).
bool gs_gmd_lists_only();

// Topology 4 (triangle list) when lists-only or the list is shorter than the
// strip, else 5 (triangle strip).
u32 gs_gmd_mesh_topology(const gmd_mesh& mesh, bool lists_only);
// The list count when `explicit_list` or lists-only, else the smaller count.
u32 gs_gmd_mesh_index_count(const gmd_mesh& mesh, bool explicit_list, bool lists_only);
// The first index of the range the two rules above choose.
const u16* gs_gmd_mesh_first_index(const gmd_header* header, const gmd_mesh& mesh,
                                   bool explicit_list, bool lists_only);
// The lists-only choice: the list when lists-only, else the strip.
u32 gs_gmd_mesh_draw_count(const gmd_mesh& mesh, bool lists_only);
// The same with the strip counted one longer.
u32 gs_gmd_mesh_draw_count_plus(const gmd_mesh& mesh, bool lists_only);
const u16* gs_gmd_mesh_draw_first(const gmd_header* header, const gmd_mesh& mesh, bool lists_only);

// ---------------------------------------------------------------- reworks

// Joins consecutive meshes sharing material, vertex buffer, base vertex and
// merge key into one draw (palettes joined, bone indices rewritten, index
// data, palettes, material ranges and draw lists rebuilt in place). Meshes
// join only when both have palettes and their buffer's vertices carry four
// weight bytes and four index bytes after a three-float position; 16-bit
// palettes are never merged. Mesh numbers become positions. 0 when merged
// or nothing to merge; 0x80004005 with the block unchanged when the block is
// not prepared, passes a limit (128 meshes a group, 128 joined palettes, 255
// bones a joined palette, merged indices beyond the index array) or a work
// block cannot be had.
result gs_gmd_merge_meshes(void* block, bool lists_only = gs_gmd_lists_only());

// The skinning table the instance receives. `table`: window records (8 bytes:
// 0, records to the end, first slot, length), an 8-byte buffer slot (0), the
// 16-bit slot count and the slot list. `palette_offsets`: a 32-bit offset per
// mesh, then the palettes widened to 16 bits (null without palettes). Both
// come from the graphics allocator.
struct cgs_gmd_skin_table {
    u8* table = nullptr;
    u32 table_size = 0;
    u32 window_count = 0;
    u32 slot_count = 0;
    u8* palette_offsets = nullptr;
    u32 palette_offsets_size = 0;
};

struct gmd_skin_window {
    u16 zero;
    u16 remaining;  // records from this one to the end
    u16 first;
    u16 length;
};

// Builds the table, rewrites each mesh's words 40/44 and its vertices' bone
// indices into window-relative slots. 0; 0x80004005 with the block unchanged
// and `out` empty when the block is not prepared, the slots pass 1,023 or
// memory cannot be had.
result gs_gmd_build_skin_table(void* block, cgs_gmd_skin_table* out);
// Frees both blocks of a table and empties it.
void gs_gmd_free_skin_table(cgs_gmd_skin_table* table);

// ---------------------------------------------------------------- model buffer

class cgs_gmd_buffer;

// The completion of a model load: status (0 or more, or -1), the buffer and
// its owner.
using gs_gmd_callback = u64 (*)(s32 status, cgs_gmd_buffer* buffer, cgs_async_resource_mesh* owner);

// A file buffer holding a model block, reference counted by its base.
class cgs_gmd_buffer final : public csl_buffer {
public:
    gs_gmd_callback callback() const { return callback_; }
    cgs_async_resource_mesh* owner() const { return owner_; }
    gmd_header* header() const { return static_cast<gmd_header*>(data()); }
    const char* source() const { return source_; }

private:
    friend result gs_gmd_load(cgs_gmd_buffer** slot, const char* path, u32 flags,
                              isl_allocator* allocator, gs_gmd_callback callback,
                              cgs_async_resource_mesh* owner);
    friend result gs_gmd_check(cgs_gmd_buffer* buffer);
    friend s32 gs_gmd_on_loaded(s32 status, csl_buffer* buffer);
    template <class Buffer>
    friend result gs_prepared_buffer_start(Buffer* buffer, Buffer** slot, const char* path,
                                           bool async, s32 (*on_loaded)(s32, csl_buffer*),
                                           result (*finish)(Buffer*));
    cgs_gmd_buffer(u32 flags, isl_allocator* allocator, gs_gmd_callback callback,
                   cgs_async_resource_mesh* owner);

    gs_gmd_callback callback_ = nullptr;
    cgs_async_resource_mesh* owner_ = nullptr;
    bool prepared_ = false;  // this buffer's own relocation prepared the block
    char source_[260] = {};  // the path asked for, naming the file in a refusal
};

// Loads a model into a new buffer stored in `*slot`. With flag bit 16 the
// read goes on in the background and gs_gmd_on_loaded ends it (the callback
// may run before this returns); otherwise the block is read and prepared at
// once. 0, or 0x80004005 with the buffer released and `*slot` null.
result gs_gmd_load(cgs_gmd_buffer** slot, const char* path, u32 flags, isl_allocator* allocator,
                   gs_gmd_callback callback, cgs_async_resource_mesh* owner);
// The same without callback and owner: the buffer or null.
cgs_gmd_buffer* gs_gmd_load_plain(const char* path, u32 flags, isl_allocator* allocator);
// The end of a background load: a non-negative status must find "GSGM" and
// relocate cleanly, else it becomes -1; then the callback runs with (status,
// buffer, owner). Answers the status.
s32 gs_gmd_on_loaded(s32 status, csl_buffer* buffer);
// The end of a synchronous load: the relocation result (0x80004005 without
// the magic), recorded in the buffer's state.
result gs_gmd_finish(cgs_gmd_buffer* buffer);
// The same test and relocation without recording the state.
result gs_gmd_check(cgs_gmd_buffer* buffer);

}  // namespace vmk
