// GSGT motion files (".gmt"): one or more motions in one block that the
// engine uses in place. Each motion animates a run of rows (one per bone,
// named through the name table); a row is a run of channels; a channel holds
// one key per frame of its time track (a 16-bit key count, then that many
// ascending 16-bit frame numbers) in the key kind its record gives.
//
// Vocabulary of the records, as the motion objects use it:
//   row         a bone's {first channel, channel count}
//   channel     {time track, key values, kind, type word}; the type word holds
//               the group (what the channel drives) in its low 16 bits and
//               the sub-index (which part of it) in its high 16 bits
//   kind        the key format, which is also the interpolator's index
//   time track  the frame numbers a channel's keys sit at
//   time data   the block of 16-bit values the time tracks lie in
//   value data  the block the channels' key values lie in
//
// A file is read into one 16-byte-aligned block and prepared once
// (gs_gmt_relocate): swapped to the machine's byte order where the file is
// big-endian, every table offset rewritten to a self-relative one (target
// minus the address of the offset word, 0 still meaning absent), byte 7 set.
// After preparation the block is read-only and may be shared by any thread.
//
// A file is outside input. Preparation refuses (0x80004005, one refusal line
// naming the check and the file, byte 7 left 0) a wrong magic, a block of 128
// bytes or less (or of 2 GiB or more: prepared offsets are signed), any
// table whose offset + count x record size (in 64 bits) leaves the block and
// value data that overlaps another table, all checked on the stored values
// before anything is written. After the tables are rewritten one pass checks
// every motion's name, bone set, row, time-track and channel-count ranges,
// every row's channels, every channel's time track, every time track inside
// its motion's time data (at least one key, frames ascending) and every
// channel's key values (with the 16-byte header of kinds 30 and 31, and as
// many bytes a key as its interpolator reads) inside its motion's value data,
// before any key value is swapped. Readers of a prepared block may therefore
// follow every index without further checks.
//
// Header layout (128 bytes; 32-bit fields unless noted; tables give the count
// first, then the offset):
//   0x00 "GSGT"       0x04 u8 platform code   0x05 u8 big-endian
//   0x07 u8 prepared (0xFF)   0x08 version    0x0C data size
//   0x10 name record (32 bytes)
//   0x30 motions (64-byte records)    0x38 time-track offsets (32-bit)
//   0x40 time data {bytes, offset}    0x48 names (32-byte records)
//   0x50 bone sets (4-byte records)   0x58 rows (4-byte records)
//   0x60 channels (16-byte records)   0x68 value data {bytes, offset}
//   0x70 three words, swapped, not read   0x7C a word neither swapped nor read
#pragma once

#include <cstdint>
#include <cstring>

#include "engine/core/hashed_name.h"
#include "engine/core/types.h"
#include "engine/file/buffer.h"
#include "engine/file/refusal.h"

namespace vmk {

class isl_allocator;

inline constexpr u32 k_gmt_magic = 0x54475347u;  // "GSGT" read little-endian
inline constexpr u32 k_gmt_header_size = 128;
inline constexpr u32 k_gmt_native_platform = 32;
inline constexpr u32 k_gmt_export_platform = 33;
inline constexpr u32 k_gmt_export_version = 0x20002;
inline constexpr u8 k_gmt_prepared = 0xFF;
// Kinds 30 and 31 start their key values with four signed 16-bit bases and
// four unsigned 16-bit ranges (x, y, z, w; each x 2^-15).
inline constexpr u32 k_gmt_ranged_header_size = 16;

// Groups (type word, low 16 bits).
inline constexpr u32 k_gmt_group_rotation = 0;
inline constexpr u32 k_gmt_group_translation = 1;
inline constexpr u32 k_gmt_group_state = 4;
inline constexpr u32 k_gmt_group_scalar5 = 5;
inline constexpr u32 k_gmt_group_scalar6 = 6;

inline constexpr u32 gmt_type(u32 group, u32 sub_index) { return sub_index << 16 | group; }

// Kinds (key formats) by what they store.
enum gmt_kind : u32 {
    k_gmt_kind_quat_float = 1,       // x, y, z as f32; w rebuilt (nlerp)
    k_gmt_kind_quat_short = 2,       // x, y, z, w as s16 x 2^-14 (nlerp)
    k_gmt_kind_quat_packed = 3,      // fixed-scale packed quaternion (nlerp)
    k_gmt_kind_float = 4,            // one f32
    k_gmt_kind_vec3 = 6,             // x, y, z as f32
    k_gmt_kind_hermite = 8,          // p0, m0, m1, p1 and a word not read
    k_gmt_kind_quat_float_s = 9,     // as 1, slerp
    k_gmt_kind_quat_short_s = 10,    // as 2, slerp
    k_gmt_kind_quat_packed_s = 11,   // as 3
    k_gmt_kind_half = 12,            // one 16-bit value
    k_gmt_kind_half3 = 14,           // x, y, z as IEEE halves
    k_gmt_kind_axis_x = 16,          // (a, w) as f32 about x; 17 y, 18 z
    k_gmt_kind_axis_short_x = 19,    // (a, w) as s16 x 2^-14 about x; 20 y, 21 z
    k_gmt_kind_axis_x_s = 22,        // as 16-18, slerp: 22 x, 23 y, 24 z
    k_gmt_kind_axis_short_x_s = 25,  // as 19-21, slerp: 25 x, 26 y, 27 z
    k_gmt_kind_state = 28,           // two u16 states, held from key to key
    k_gmt_kind_byte = 29,            // one byte, value = byte / 255
    k_gmt_kind_quat_ranged = 30,     // ranged packed quaternion (nlerp)
    k_gmt_kind_quat_ranged_s = 31,   // as 30, slerp
};

// The bytes per key the interpolator of each kind (0-31) reads. Kind 8 reads
// 20: its fifth word belongs to the key even though nothing uses it.
inline constexpr u8 k_gmt_kind_key_bytes[32] = {
    4, 12, 8, 4, 4, 8, 12, 16, 20, 12, 8, 4, 2, 4, 6, 8,  //
    8, 8,  8, 4, 4, 4, 8,  8,  8,  4,  4, 4, 4, 1, 4, 4,
};

// Fixed-scale packed quaternion (kinds 3 and 11): bits 0-1 the component not
// stored, the other three in ascending component order at bits 2, 12, 22.
inline constexpr float k_gmt_packed_step = 0.00171006401f;  // 0.875552773 / 512
inline constexpr float k_gmt_packed_bias = 0.875552773f;
inline constexpr float k_gmt_packed_scale = 584.202393f;

// ---------------------------------------------------------------- records

// The target of a prepared self-relative offset word (signed: a target may
// lie before its word), or null for 0. The address is formed as a number so
// that no pointer walks off the record holding the word.
template <class T>
T* gmt_resolve(const u32& offset_word) {
    if (offset_word == 0) {
        return nullptr;
    }
    const auto base = reinterpret_cast<std::intptr_t>(&offset_word);
    return reinterpret_cast<T*>(base + static_cast<s32>(offset_word));
}

// A table's {count, offset}; after preparation the offset is self-relative.
struct gmt_table {
    u32 count;
    u32 offset;
};

struct gmt_motion {
    u32 number;
    u32 frame_count;  // the frame number of the motion's end
    u32 word8;        // not read here
    u32 extra;        // carried into the motion object
    u32 name;         // index in the name table
    u32 bone_set;     // index in the bone-set table
    u32 row_first;    // first entry in the row table
    u32 row_count;    // bones
    u32 channel_count;
    u32 time_track_first;  // first entry in the time-track table
    u32 time_track_count;
    u32 value_size;    // bytes of the motion's value data
    u32 value_offset;  // self-relative once prepared
    u32 time_size;     // bytes of the motion's time data
    u32 time_offset;   // self-relative once prepared
    u32 word60;        // not read

    template <class T>
    T* at(const u32& offset_word) const {
        return gmt_resolve<T>(offset_word);
    }
    u8* values() const { return at<u8>(value_offset); }
    u16* times() const { return at<u16>(time_offset); }
};
static_assert(sizeof(gmt_motion) == 64);

// The names of a motion's bones: a run of the name table, in row order.
struct gmt_bone_set {
    u16 first_name;
    u16 name_count;
};
static_assert(sizeof(gmt_bone_set) == 4);

// A bone's channels: a run of the channel table.
struct gmt_row {
    u16 first_channel;
    u16 channel_count;
};
static_assert(sizeof(gmt_row) == 4);

struct gmt_channel {
    u32 time_track;  // relative to the motion's first time track
    u32 values;      // the key values; self-relative once prepared
    u32 kind;        // the key format
    u32 type;        // group in bits 0-15, sub-index in bits 16-31

    u32 group() const { return type & 0xFFFFu; }
    u32 sub_index() const { return type >> 16; }
    // The key values (past the 16-byte header of kinds 30 and 31 only when
    // the caller adds it).
    u8* key_values() const { return gmt_resolve<u8>(values); }
};
static_assert(sizeof(gmt_channel) == 16);

// The header with its table accessors. The accessors read the prepared
// (self-relative) form; a table whose offset is 0 answers null.
struct gmt_header {
    u32 magic;
    u8 platform;
    u8 big_endian;
    u8 unused6;
    u8 prepared;
    u32 version;
    u32 data_size;
    HashedName name;
    gmt_table motions_table;
    gmt_table time_tracks_table;  // 32-bit offsets, one per time track
    gmt_table time_data_table;    // {bytes, offset}
    gmt_table names_table;
    gmt_table bone_sets_table;
    gmt_table rows_table;
    gmt_table channels_table;
    gmt_table value_data_table;  // {bytes, offset}
    u32 words_70[3];
    u32 word_7c;

    template <class T>
    T* at(const u32& offset_word) const {
        return gmt_resolve<T>(offset_word);
    }

    gmt_motion* motions() const { return at<gmt_motion>(motions_table.offset); }
    u32* time_tracks() const { return at<u32>(time_tracks_table.offset); }
    u16* time_data() const { return at<u16>(time_data_table.offset); }
    HashedName* names() const { return at<HashedName>(names_table.offset); }
    gmt_bone_set* bone_sets() const { return at<gmt_bone_set>(bone_sets_table.offset); }
    gmt_row* rows() const { return at<gmt_row>(rows_table.offset); }
    gmt_channel* channels() const { return at<gmt_channel>(channels_table.offset); }
    u8* value_data() const { return at<u8>(value_data_table.offset); }

    u32 motion_count() const { return motions_table.count; }
    bool is_prepared() const { return prepared == k_gmt_prepared; }

    // Time track `index` of the table: the key count n, then n frames.
    const u16* time_track(u32 index) const {
        const u32& entry = time_tracks()[index];
        return at<const u16>(entry);
    }
    // The time track of a motion's channel.
    const u16* time_track(const gmt_motion& motion, const gmt_channel& channel) const {
        return time_track(motion.time_track_first + channel.time_track);
    }
    // The names of a motion's bones, in row order.
    const HashedName* bone_names(const gmt_motion& motion) const {
        return names() + bone_sets()[motion.bone_set].first_name;
    }
};
static_assert(sizeof(gmt_header) == k_gmt_header_size);

inline const gmt_header* gmt_header_of(const void* block) {
    return static_cast<const gmt_header*>(block);
}
inline gmt_header* gmt_header_of(void* block) { return static_cast<gmt_header*>(block); }

// ---------------------------------------------------------------- key sizes

// The bytes per key a channel of this type word and kind stores; 0 for a
// combination the format does not define (its keys are neither swapped nor
// read).
u32 gs_gmt_key_size(u32 type, u32 kind);
// The bytes per stored component: 4 for 32-bit floats and words (and kinds
// 30 and 31), 2 for 16-bit values, 1 otherwise.
u32 gs_gmt_component_size(u32 type, u32 kind);
// 16 for a rotation channel (type 0) of kind 30 or 31, else 0.
u32 gs_gmt_header_size(u32 type, u32 kind);
// The bytes n keys of a channel span for every reader: the header, then n
// keys of the larger of the stored size and the size its interpolator reads.
// 0 when the combination stores nothing.
u64 gs_gmt_key_span(u32 type, u32 kind, u32 n);

// ---------------------------------------------------------------- preparation

// Prepares a block of `size` bytes in place: 0 when prepared now, 1 when it
// already was, 0x80004005 when refused (one line naming the check and
// `source`, null: the block's address).
result gs_gmt_relocate(void* block, u32 size, const char* source = nullptr);

// The range pass over a relocated block (byte 7 still 0): an empty refusal
// when every range a reader follows lies inside its data.
refusal gs_gmt_validate(const void* block, u32 size);

// The work size of one motion's object: A + B + C, A = (8 x channels +
// 8 x rows + D + 31) rounded down to 16, D = (8 x rows + 8 x time tracks)
// rounded down to 16, B and C the motion's time and value data sizes rounded
// up to 16. 0 for a motion index outside the table.
u32 gs_gmt_clip_size(const void* block, u32 motion);

// ---------------------------------------------------------------- motion buffer

class cgs_gmt_buffer;

// The completion of a motion load: status (0 or more, or -1), the buffer and
// its owner.
using gs_gmt_callback = u64 (*)(s32 status, cgs_gmt_buffer* buffer, void* owner);

// A file buffer holding a motion block, reference counted by its base. It
// always loads without the copy of the path behind the data.
class cgs_gmt_buffer final : public csl_buffer {
public:
    gs_gmt_callback callback() const { return callback_; }
    void* owner() const { return owner_; }
    gmt_header* header() const { return static_cast<gmt_header*>(data()); }
    const char* source() const { return source_; }

private:
    friend result gs_gmt_load(cgs_gmt_buffer** slot, const char* path, u32 flags,
                              isl_allocator* allocator, gs_gmt_callback callback, void* owner);
    friend result gs_gmt_check(cgs_gmt_buffer* buffer);
    friend s32 gs_gmt_on_loaded(s32 status, csl_buffer* buffer);
    template <class Buffer>
    friend result gs_prepared_buffer_start(Buffer* buffer, Buffer** slot, const char* path,
                                           bool async, s32 (*on_loaded)(s32, csl_buffer*),
                                           result (*finish)(Buffer*));
    cgs_gmt_buffer(u32 flags, isl_allocator* allocator, gs_gmt_callback callback, void* owner);

    gs_gmt_callback callback_ = nullptr;
    void* owner_ = nullptr;
    bool prepared_ = false;  // this buffer's own relocation prepared the block
    char source_[260] = {};  // the path asked for, naming the file in a refusal
};

// Loads a motion file into a new buffer stored in `*slot`. With flag bit 16
// the read goes on in the background and gs_gmt_on_loaded ends it (the
// callback may run before this returns); otherwise the block is read and
// prepared at once. 0, or 0x80004005 with the buffer released and `*slot`
// null.
result gs_gmt_load(cgs_gmt_buffer** slot, const char* path, u32 flags, isl_allocator* allocator,
                   gs_gmt_callback callback, void* owner);
// The same without callback and owner: the buffer or null.
cgs_gmt_buffer* gs_gmt_load_plain(const char* path, u32 flags, isl_allocator* allocator);
// The end of a background load: a non-negative status with more than 128
// bytes that prepares cleanly stays, anything else becomes -1; then the
// callback runs with (status, buffer, owner). Answers the status.
s32 gs_gmt_on_loaded(s32 status, csl_buffer* buffer);
// The end of a synchronous load: 0x80004005 for 128 bytes or less, else the
// preparation result, recorded in the buffer's state.
result gs_gmt_finish(cgs_gmt_buffer* buffer);
// The same without recording the state.
result gs_gmt_check(cgs_gmt_buffer* buffer);

}  // namespace vmk
