// Relocatable table files: the container that the fighter command file, the
// finishing-move file and the motion property file share, and the three base
// classes that load it.
//
// Container, at the start of the file:
//   5  byte: nonzero when the tables are big-endian (they are then swapped)
//   8  32-bit value (swapped when big-endian)
//   12 32-bit end of the root record: the root occupies the bytes just
//      before this offset
// Tables refer to each other by 32-bit offsets from a base that each table
// names (the container start unless said otherwise). 0 and 0xFFFFFFFF mean
// "none" and stay as they are; every other offset is rewritten, in the same
// pass that swaps the words, as an offset from the field's own address, so
// the tables are used in place afterwards (table_target).
//
// Outside data: the pass checks every field it swaps or rewrites against the
// loaded size, every rewritten offset must leave room inside the file for the
// record it names, every text must end inside the file once the pass is done
// (a later swap could otherwise overwrite its NUL), and no word may be
// swapped or rewritten twice (two records that overlap, or one reached twice,
// would otherwise turn a checked offset into garbage). A file larger than
// 2 GiB - 1 byte, or whose root does not fit, is refused too. The first
// failed check stops the pass; the file is refused with one line
// (engine/file/refusal.h) naming the check, and the object keeps container
// and root null and builds nothing. The bytes already rewritten stay as they
// are in the (unused) block.
//
// Threads: the parse hooks run where CFileBase runs them; the look-ups are
// for the thread that owns the object, after the load has ended.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "engine/core/types.h"
#include "engine/file/refusal.h"
#include "src/file/file_base.h"

namespace vmk {

// An offset field that names no record.
inline constexpr u32 k_table_none = 0xFFFFFFFFu;

// Header places of the container.
inline constexpr u32 k_table_flag_at = 5;
inline constexpr u32 k_table_value_at = 8;
inline constexpr u32 k_table_root_end_at = 12;
inline constexpr u32 k_table_header_bytes = 16;

// One relocation pass over a loaded block: checked swaps and rewrites.
// Offsets are byte positions in the block. After the first failure every
// operation fails at once and `why` keeps the first refusal. The pass holds
// a map of one bit per 2 bytes of the block (size / 16 bytes) and 8 bytes per
// text it resolved; one pass belongs to one thread.
class table_reloc {
public:
    table_reloc(u8* base, u32 size, bool swap);

    u8* base() const { return base_; }
    u32 size() const { return size_; }
    bool swapping() const { return swap_; }
    bool ok() const { return !why_; }
    const refusal& why() const { return why_; }
    // Records the first refusal; always false.
    [[gnu::cold]] bool fail(const char* check, u32 at);

    // Swaps (when big-endian) and claims `count` 32-bit words at `at`.
    // Fails when they are not 4-byte aligned, do not fit the block or were
    // claimed before.
    bool words(u32 at, u32 count) {
        if (count > size_ / 4 || !claim(at, count * 4, 4)) {
            return count > size_ / 4 ? fail("field past the end of the file", at) : false;
        }
        if (swap_) {
            if (count == 1) {
                store_word(at, __builtin_bswap32(word(at)));
            } else {
                swap_words(base_ + at, count);
            }
        }
        return true;
    }
    // The same for `count` 16-bit values (2-byte aligned).
    bool halves(u32 at, u32 count) {
        if (count > size_ / 2 || !claim(at, count * 2, 2)) {
            return count > size_ / 2 ? fail("field past the end of the file", at) : false;
        }
        for (u32 i = 0; swap_ && i < count; ++i) {
            const u16 v = half(at + i * 2);
            const u16 swapped = static_cast<u16>(v << 8 | v >> 8);
            std::memcpy(base_ + at + i * 2, &swapped, 2);
        }
        return true;
    }
    // The word at `at` as the host reads it (the caller checked the place).
    u32 word(u32 at) const {
        u32 v;
        std::memcpy(&v, base_ + at, 4);
        return v;
    }
    u16 half(u32 at) const {
        u16 v;
        std::memcpy(&v, base_ + at, 2);
        return v;
    }

    // Rewrites the offset field at `field` (already claimed by words()),
    // which holds an offset from `from`, as an offset from the field itself.
    // The target must leave `room` bytes inside the block. Answers the
    // target's position, or k_table_none for a field holding 0 or
    // 0xFFFFFFFF (left unchanged). On a failed check: k_table_none and ok()
    // false.
    u32 resolve(u32 field, u32 room, u32 from = 0) {
        if (!ok()) {
            return k_table_none;
        }
        const u32 value = word(field);
        if (value == 0 || value == k_table_none) {
            return k_table_none;
        }
        const u64 target = u64{from} + value;
        if (target >= size_ || room > size_ - target) {
            return refuse_offset(field);
        }
        // The distance from the field, kept as its 32-bit two's complement.
        store_word(field, static_cast<u32>(target) - field);
        return static_cast<u32>(target);
    }
    // resolve() for a field naming a text; finish() checks that the text
    // ends inside the block.
    u32 resolve_text(u32 field, u32 from = 0);
    // Ends the pass: checks every text resolved, against the bytes as the
    // pass left them. False (with why()) on a failed check.
    bool finish();
    // Claims the word at `field` and resolves it: one entry of an offset list.
    u32 entry(u32 field, u32 room, u32 from = 0);
    // Claims and resolves the list field at `field` (count entries of 4
    // bytes), then claims and resolves each entry with room `room`; `each`
    // gets (entry index, target position) for every entry that names a
    // record. False on a failed check.
    template <class F>
    bool list(u32 field, u32 count, u32 room, F&& each) {
        const u32 at = list_at(field, count);
        for (u32 i = 0; at != k_table_none && i < count && ok(); ++i) {
            const u32 target = entry(at + i * 4, room);
            if (ok() && target != k_table_none && !each(i, target)) {
                return false;
            }
        }
        return ok();
    }
    // A list of texts: each entry names a text that ends inside the block.
    bool text_list(u32 field, u32 count);
    // Claims nothing; resolves the list field at `field` for `count` entries
    // of 4 bytes: the list's position, k_table_none for no list (a failure
    // unless count is 0) or a failed check.
    u32 list_at(u32 field, u32 count);

private:
    bool claim(u32 at, u32 bytes, u32 align) {
        if (!ok()) {
            return false;
        }
        if ((at & (align - 1)) != 0 || at > size_ || bytes > size_ - at) {
            return refuse_place(at, align);
        }
        // Most fields lie within one 64-unit chunk of the map.
        const u32 unit = at / 2;
        const u32 first = unit % 64;
        const u32 n = bytes / 2;
        if (first + n < 64) {
            const u64 mask = ((u64{1} << n) - 1) << first;
            u64& chunk = claimed_[unit / 64];
            if ((chunk & mask) == 0) {
                chunk |= mask;
                return true;
            }
        }
        return claim_units(at, bytes);
    }
    void store_word(u32 at, u32 v) { std::memcpy(base_ + at, &v, 4); }
    bool claim_units(u32 at, u32 bytes);
    [[gnu::cold]] bool refuse_place(u32 at, u32 align);
    [[gnu::cold]] u32 refuse_offset(u32 field);
    static void swap_words(u8* p, u32 count);

    u8* base_;
    u32 size_;
    bool swap_;
    refusal why_;
    // One bit per 16-bit unit of the block: set once swapped or rewritten.
    std::vector<u64> claimed_;
    // The texts resolved so far: their fields and starts.
    struct text_field {
        u32 field;
        u32 at;
    };
    std::vector<text_field> texts_;
};

// The record that a rewritten offset field names; null for 0 and 0xFFFFFFFF.
const u8* table_target(const void* field);
u8* table_target(void* field);

// The container checks of the prologue: header size, root end and alignment.
// Swaps the header words when big-endian and answers the root's position
// (the end word minus `root_bytes`), or k_table_none with reloc.why set.
u32 table_prologue(table_reloc& reloc, u32 root_bytes);

}  // namespace vmk

// The three bases. Each keeps the block as `container` and the root record
// as `root` after a load that passed every check; both stay null otherwise.
// OnHeader runs after the header swap and before the tables are walked.
class CFileTableBase : public CFileBase {
public:
    CFileTableBase(const char* path, int heap, int kind, int synchronous, vmk::u32 root_bytes);

    // The load: the prologue, OnHeader, then Walk. A refused file gets one
    // line naming `what` and the check.
    void OnLoaded(vmk::u32 size, vmk::u8 status, vmk::u32 handle) override;
    virtual void OnHeader(vmk::u8* container_bytes) = 0;

    // The root's first word (a count) and the record that entry `index` of
    // the list at the root's second word names (null for a "none" entry or
    // past the count), for roots of that shape; 0 and null without tables.
    vmk::u32 RootCount() const;
    const vmk::u8* RootEntry(vmk::u32 index) const;

    // Whether the tables were big-endian (valid after a load).
    bool big_endian = false;
    vmk::u8* container = nullptr;
    vmk::u8* root = nullptr;

protected:
    // Walks the tables below the root at `root_at`; false when a check failed.
    virtual bool Walk(vmk::table_reloc& reloc, vmk::u32 root_at) = 0;
    // Runs after a walk that passed, with the tables in place.
    virtual void OnTablesReady() {}
    virtual const char* What() const = 0;

private:
    vmk::u32 root_bytes_;
};

// Root: count, offset of the entry offsets. Each entry is handed to
// RelocateEntry; the base hands it to the fighter command record walker.
class CFileTableList : public CFileTableBase {
public:
    static constexpr vmk::u32 k_root_bytes = 8;
    CFileTableList(const char* path, int heap, int kind, int synchronous)
        : CFileTableBase(path, heap, kind, synchronous, k_root_bytes) {}
    vmk::u32 EntryCount() const { return RootCount(); }
    // Entry `index` (null for a "none" entry or past the count).
    const vmk::u8* Entry(vmk::u32 index) const { return RootEntry(index); }

protected:
    bool Walk(vmk::table_reloc& reloc, vmk::u32 root_at) override;
    virtual bool RelocateEntry(vmk::table_reloc& reloc, vmk::u32 entry);
    const char* What() const override { return "table list: file"; }
};

// Root: group count, offset of the group offsets; group (8 words): 0 offset
// of its record, 1 step count, 2 offset of the step offsets, 3 value,
// 4 offset, 5-7 values; step (6 words): 0 offset, 1 value, 2 offset,
// 3 command count, 4 offset of the command offsets, 5 value; commands go to
// the fighter command record walker.
class CFileTableTree : public CFileTableBase {
public:
    static constexpr vmk::u32 k_root_bytes = 8;
    static constexpr vmk::u32 k_group_bytes = 32;
    static constexpr vmk::u32 k_step_bytes = 24;
    CFileTableTree(const char* path, int heap, int kind, int synchronous)
        : CFileTableBase(path, heap, kind, synchronous, k_root_bytes) {}
    vmk::u32 GroupCount() const { return RootCount(); }
    // Group `index` (null for a "none" entry or past the count).
    const vmk::u8* Group(vmk::u32 index) const { return RootEntry(index); }

protected:
    bool Walk(vmk::table_reloc& reloc, vmk::u32 root_at) override;
    const char* What() const override { return "table tree: file"; }
};

// Root of 40 bytes; the walk belongs to the subclass.
class CFileTableProperty : public CFileTableBase {
public:
    static constexpr vmk::u32 k_root_bytes = 40;
    CFileTableProperty(const char* path, int heap, int kind, int synchronous)
        : CFileTableBase(path, heap, kind, synchronous, k_root_bytes) {}
};
