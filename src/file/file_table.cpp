#include "src/file/file_table.h"

#include <cstring>
#include <new>

#include <immintrin.h>

#include "engine/core/bytes.h"
#include "src/fighter/fighter_service.h"

using vmk::u16;
using vmk::u32;
using vmk::u64;
using vmk::u8;

namespace vmk {

namespace {

// Self-relative offsets are signed 32-bit distances inside the block.
constexpr u32 k_largest_block = 0x7FFFFFFFu;

}  // namespace

table_reloc::table_reloc(u8* base, u32 size, bool swap)
    : base_(base), size_(size), swap_(swap), claimed_((u64{size} / 2 + 63) / 64, 0) {}

bool table_reloc::fail(const char* check, u32 at) {
    if (!why_) {
        why_ = {check, at};
    }
    return false;
}

void table_reloc::swap_words(u8* p, u32 count) {
    u32 i = 0;
    // Four words per step: x86-64-v2 has the byte shuffle.
    const __m128i order = _mm_set_epi8(12, 13, 14, 15, 8, 9, 10, 11, 4, 5, 6, 7, 0, 1, 2, 3);
    for (; i + 4 <= count; i += 4) {
        auto* at = reinterpret_cast<__m128i*>(p + i * 4);
        _mm_storeu_si128(at, _mm_shuffle_epi8(_mm_loadu_si128(at), order));
    }
    for (; i < count; ++i) {
        store_u32(p + i * 4, byte_swap(load_u32(p + i * 4)));
    }
}

bool table_reloc::claim_units(u32 at, u32 bytes) {
    // Whole 64-unit chunks at a time: a mask of the range's bits in each.
    u32 unit = at / 2;
    const u32 end = (at + bytes) / 2;
    while (unit < end) {
        const u32 first = unit % 64;
        const u32 n = (end - unit < 64 - first) ? end - unit : 64 - first;
        const u64 mask = (n == 64 ? ~u64{0} : ((u64{1} << n) - 1)) << first;
        u64& bits = claimed_[unit / 64];
        if ((bits & mask) != 0) {
            return fail("field reached twice",
                        (unit - first + static_cast<u32>(__builtin_ctzll(bits & mask))) * 2);
        }
        bits |= mask;
        unit += n;
    }
    return true;
}

bool table_reloc::refuse_place(u32 at, u32 align) {
    if ((at & (align - 1)) != 0) {
        return fail("field not aligned", at);
    }
    return fail("field past the end of the file", at);
}

u32 table_reloc::refuse_offset(u32 field) {
    fail("offset past the end of the file", field);
    return k_table_none;
}

u32 table_reloc::resolve_text(u32 field, u32 from) {
    const u32 at = resolve(field, 1, from);
    if (at != k_table_none) {
        // Checked by finish(), once no swap or rewrite can change its bytes.
        texts_.push_back({field, at});
    }
    return at;
}

bool table_reloc::finish() {
    if (!ok() || texts_.empty()) {
        return ok();
    }
    // A text ends inside the block when a NUL follows its start: one look
    // for the block's last NUL serves every text, however many share bytes.
    const void* nul = memrchr(base_, 0, size_);
    const u32 last = nul == nullptr ? 0 : static_cast<u32>(static_cast<const u8*>(nul) - base_);
    for (const text_field& t : texts_) {
        if (nul == nullptr || t.at > last) {
            return fail("text not ended inside the file", t.field);
        }
    }
    return true;
}

u32 table_reloc::entry(u32 field, u32 room, u32 from) {
    if (!words(field, 1)) {
        return k_table_none;
    }
    return resolve(field, room, from);
}

u32 table_reloc::list_at(u32 field, u32 count) {
    if (count > (size_ / 4)) {
        fail("list count larger than the file", field);
        return k_table_none;
    }
    const u32 at = resolve(field, count * 4);
    if (ok() && at == k_table_none && count != 0) {
        fail("list of entries missing", field);
    }
    return at;
}

bool table_reloc::text_list(u32 field, u32 count) {
    const u32 at = list_at(field, count);
    for (u32 i = 0; at != k_table_none && i < count && ok(); ++i) {
        if (words(at + i * 4, 1)) {
            resolve_text(at + i * 4);
        }
    }
    return ok();
}

const u8* table_target(const void* field) {
    const u32 value = load_u32(field);
    if (value == 0 || value == k_table_none) {
        return nullptr;
    }
    return static_cast<const u8*>(field) + static_cast<s32>(value);
}

u8* table_target(void* field) {
    return const_cast<u8*>(table_target(static_cast<const void*>(field)));
}

u32 table_prologue(table_reloc& reloc, u32 root_bytes) {
    if (reloc.size() > k_largest_block) {
        reloc.fail("file larger than 2 GiB", 0);
        return k_table_none;
    }
    if (reloc.size() < k_table_header_bytes) {
        reloc.fail("file shorter than the header", 0);
        return k_table_none;
    }
    if (!reloc.words(k_table_value_at, 2)) {
        return k_table_none;
    }
    const u32 end = reloc.word(k_table_root_end_at);
    if (end > reloc.size() || end < root_bytes || end - root_bytes < k_table_header_bytes) {
        reloc.fail("root record outside the file", k_table_root_end_at);
        return k_table_none;
    }
    if (((end - root_bytes) & 3) != 0) {
        reloc.fail("root record not aligned", k_table_root_end_at);
        return k_table_none;
    }
    return end - root_bytes;
}

}  // namespace vmk

// ---- the bases ----

CFileTableBase::CFileTableBase(const char* file_path, int heap_id, int kind, int synchronous,
                               u32 root_bytes)
    : CFileBase(file_path, heap_id, kind, synchronous), root_bytes_(root_bytes) {}

void CFileTableBase::OnLoaded(u32 loaded_size, u8 loaded_status, u32) {
    container = nullptr;
    root = nullptr;
    if (loaded_status != FILE_STATUS_OK || data == nullptr) {
        return;
    }
    u8* bytes = static_cast<u8*>(data);
    const bool swap = loaded_size > vmk::k_table_flag_at && bytes[vmk::k_table_flag_at] != 0;
    vmk::refusal why;
    u32 root_at = 0;
    try {
        vmk::table_reloc reloc(bytes, loaded_size, swap);
        root_at = vmk::table_prologue(reloc, root_bytes_);
        if (reloc.ok()) {
            big_endian = swap;
            OnHeader(bytes);
            Walk(reloc, root_at);
            reloc.finish();
        }
        why = reloc.why();
    } catch (const std::bad_alloc&) {
        why = {"no memory for the relocation pass", 0};
    }
    if (why) {
        vmk::report_refusal(What(), why, loaded_size, path, data);
        return;
    }
    container = bytes;
    root = bytes + root_at;
    OnTablesReady();
}

u32 CFileTableBase::RootCount() const { return root == nullptr ? 0 : vmk::load_u32(root); }

const u8* CFileTableBase::RootEntry(u32 index) const {
    if (index >= RootCount()) {
        return nullptr;
    }
    const u8* list = vmk::table_target(root + 4);
    return list == nullptr ? nullptr : vmk::table_target(list + index * 4);
}

// ---- CFileTableList ----

bool CFileTableList::Walk(vmk::table_reloc& reloc, u32 root_at) {
    if (!reloc.words(root_at, 2)) {
        return false;
    }
    return reloc.list(root_at + 4, reloc.word(root_at), 4,
                      [&](u32, u32 at) { return RelocateEntry(reloc, at); });
}

bool CFileTableList::RelocateEntry(vmk::table_reloc& reloc, u32 entry) {
    return fighter::seam().relocate_command_record(reloc, entry, fighter::command_record::entry);
}

// ---- CFileTableTree ----

bool CFileTableTree::Walk(vmk::table_reloc& reloc, u32 root_at) {
    if (!reloc.words(root_at, 2)) {
        return false;
    }
    fighter::service& fighters = fighter::seam();
    const auto commands = [&](u32, u32 at) {
        return fighters.relocate_command_record(reloc, at, fighter::command_record::tree_command);
    };
    const auto steps = [&](u32, u32 at) {
        if (!reloc.words(at, 6)) {
            return false;
        }
        reloc.resolve(at + 0, 1);
        reloc.resolve(at + 8, 1);
        return reloc.ok() && reloc.list(at + 16, reloc.word(at + 12), 4, commands);
    };
    const auto groups = [&](u32, u32 at) {
        if (!reloc.words(at, 8)) {
            return false;
        }
        reloc.resolve_text(at + 0);
        reloc.resolve(at + 16, 1);
        return reloc.ok() && reloc.list(at + 8, reloc.word(at + 4), k_step_bytes, steps);
    };
    return reloc.list(root_at + 4, reloc.word(root_at), k_group_bytes, groups);
}
