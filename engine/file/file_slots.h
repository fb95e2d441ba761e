// File slots: 128 numbers that a file system standing in front of the engine
// (the sound layer's, for one) attaches to open engine files to keep per-file
// state of its own, and the accessors of the file object that such a file
// system uses.
//
// A file object that owns a slot carries the mark: `slot_tag` "FSPC" and
// `slot_index` its number. The table is two 64-bit words, bit b of word w set
// while slot 64w + b is free, guarded by a spin lock. A mark is set and
// cleared only by the thread that owns the open file, so reading it takes no
// lock. A slot goes back when its file is closed through the game's file
// access adapter, and at the latest when the file object returns to the pool.
#pragma once

#include "engine/core/handle.h"
#include "engine/core/lock.h"
#include "engine/core/types.h"

namespace vmk {

struct file_object;

inline constexpr u32 k_file_slot_count = 128;
inline constexpr u32 k_file_slot_tag = 0x43505346u;  // "FSPC" in memory order
inline constexpr u32 k_file_slot_none = 0xFFFFFFFFu;

struct file_slot_map {
    lock_word lock{0};
    u64 free_bits[2] = {~u64{0}, ~u64{0}};
};

// The process's slot table: every slot free at load.
extern constinit file_slot_map g_file_slots;

// Takes the lowest free slot (word 0 first): its number, or -1 when all are
// taken. Gives a slot back; numbers outside 0-127 are ignored.
s32 file_slot_map_take(file_slot_map& map);
void file_slot_map_give(file_slot_map& map, s32 slot);

// The object's slot: the one it has when marked, else the lowest free one,
// which marks it; k_file_slot_none (object left unmarked) when all 128 are
// taken or the object is null.
u32 file_slot_acquire(file_object* object);
// As file_slot_acquire without looking at an existing mark.
u32 file_slot_take(file_object* object);
// Frees a marked object's slot and clears the mark; an unmarked object is
// left alone.
void file_slot_release(file_object* object);
// The same for the object a live file handle names; nothing for a stale
// handle or an unmarked object.
void file_slot_release_handle(handle h);

// The file object a live file handle names (type 5), or null.
file_object* file_object_of(handle h);
// The native file, or the record the installed file system keeps for it.
void* file_object_native(const file_object* object);
void file_object_set_native(file_object* object, void* native);
// The file position as last reported.
u64 file_object_position(const file_object* object);
void file_object_set_position(file_object* object, u64 position);
// The path the file was opened with; set copies (at most 259 characters) and
// returns the object's copy.
const char* file_object_path(const file_object* object);
const char* file_object_set_path_text(file_object* object, const char* path);

}  // namespace vmk
