#include "src/file/file_stage_range.h"

#include <cstring>
#include <new>

#include "engine/core/bytes.h"
#include "engine/core/str.h"
#include "engine/file/refusal.h"
#include "src/memory/alloc.h"
#include "src/phys_app/physics_service.h"
#include "src/stage/stage_parts_service.h"

using vmk::u16;
using vmk::u32;
using vmk::u64;
using vmk::u8;

namespace {

constexpr const char* k_what = "stage: range file";
constexpr u32 k_words_bytes = 12;  // id, kind, order, value 2, value 3, pair count
constexpr u32 k_key_chars = 15;
constexpr const char* k_missing_name = "ZZZZZ9999";

void swap16(u8* p, u64 count) {
    for (u64 i = 0; i < count; ++i, p += 2) {
        vmk::store_u16(p, vmk::byte_swap(vmk::load_u16(p)));
    }
}

void swap32(u8* p, u64 count) {
    for (u64 i = 0; i < count; ++i, p += 4) {
        vmk::store_u32(p, vmk::byte_swap(vmk::load_u32(p)));
    }
}

// Start of the block: after the header and tables A and B.
u64 block_at(u32 tables) { return k_stage_range_header_bytes + 32 * u64{tables}; }

// The 16-byte key of a reactor name: upper case, NUL-padded, each 8-byte half
// in big-endian order (the name's first byte last).
void reactor_key(const char* name, u8 key[16]) {
    char text[16] = {};
    std::strncpy(text, name[0] != '\0' ? name : k_missing_name, k_key_chars);
    vmk::str_upper(text);
    for (u32 half = 0; half < 2; ++half) {
        for (u32 j = 0; j < 8; ++j) {
            key[half * 8 + j] = static_cast<u8>(text[half * 8 + 7 - j]);
        }
    }
}

}  // namespace

CFileStageRange::CFileStageRange(const char* file_path, int heap_id, int file_mode, int blocking)
    : CFileBase(file_path, heap_id, file_mode, blocking) {}

CFileStageRange::~CFileStageRange() {
    if (!HasFlag(FILE_LOADED)) {
        CancelAndWait();
    }
}

void CFileStageRange::Swap(u32 tables, u32 pairs) {
    swap16(header, 2);
    swap32(header + 8, 2);
    swap32(reinterpret_cast<u8*>(table_a), 4 * u64{tables});
    swap32(reinterpret_cast<u8*>(table_b), 4 * u64{tables});
    swap32(block, k_stage_range_block_bytes / 4);
    swap16(block + k_stage_range_block_bytes, k_words_bytes / 2 + 2 * u64{pairs});
}

void CFileStageRange::OnLoaded(u32 loaded_size, u8 loaded_status, u32) {
    header = nullptr;
    table_a = table_b = nullptr;
    block = nullptr;
    names = nullptr;
    name_storage_.reset();
    kind = order = 0;
    if (loaded_status != FILE_STATUS_OK || data == nullptr) {
        return;
    }
    auto* bytes = static_cast<u8*>(data);
    const auto refuse = [&](const char* check, u64 at) {
        vmk::report_refusal(k_what, {check, at}, loaded_size, path, data);
    };
    if (loaded_size < k_stage_range_header_bytes) {
        refuse("shorter than the header", 0);
        return;
    }
    const u32 tables = vmk::load_be16(bytes + 2);
    const u32 name_count = bytes[4];
    const u64 r = block_at(tables);
    if (r + k_stage_range_block_bytes + k_words_bytes > loaded_size) {
        refuse("tables or block past the end", k_stage_range_header_bytes);
        return;
    }
    const u64 words = r + k_stage_range_block_bytes;
    const u32 pairs = vmk::load_be16(bytes + words + 10);
    const u64 names_at = words + k_words_bytes + 4 * u64{pairs} + 4;
    if (names_at > loaded_size) {
        refuse("pairs past the end", words + 10);
        return;
    }
    if (name_count != 0) {
        mem_push_heap(k_heap_instance, 0, 0);
        name_storage_.reset(new (std::nothrow) const char*[name_count]);
        mem_pop_heap();
        if (name_storage_ == nullptr) {
            refuse("no memory for the name table", names_at);
            return;
        }
        u64 at = names_at;
        for (u32 i = 0; i < name_count; ++i) {
            const void* nul =
                at < loaded_size ? std::memchr(bytes + at, 0, loaded_size - at) : nullptr;
            if (nul == nullptr) {
                name_storage_.reset();
                refuse("name table past the end", at);
                return;
            }
            name_storage_[i] = reinterpret_cast<const char*>(bytes + at);
            at = static_cast<u64>(static_cast<const u8*>(nul) - bytes) + 1;
        }
    }

    header = bytes;
    table_a = reinterpret_cast<u32*>(bytes + k_stage_range_header_bytes);
    table_b = reinterpret_cast<u32*>(bytes + k_stage_range_header_bytes + 16 * u64{tables});
    block = bytes + r;
    names = name_storage_.get();
    Swap(tables, pairs);

    kind = Words()[1];
    order = Words()[2];

    for (u32 i = 0; i < pairs; ++i) {
        auto* pair = const_cast<u16*>(Pair(i));
        if (pair[0] != k_stage_range_reactor_pair) {
            continue;
        }
        if (pair[1] >= name_count) {
            refuse("reactor name index past the name table", words + k_words_bytes + 4 * u64{i});
            pair[1] = k_stage_range_no_reactor;
        } else if (std::strlen(names[pair[1]]) > k_key_chars) {
            refuse("reactor name of 16 or more characters",
                   static_cast<u64>(reinterpret_cast<const u8*>(names[pair[1]]) - bytes));
            pair[1] = k_stage_range_no_reactor;
        } else {
            u8 key[16];
            reactor_key(names[pair[1]], key);
            const vmk::s32 index = physics::seam().find_reactor_param(key);
            pair[1] = static_cast<u16>(index < 0 ? k_stage_range_no_reactor : index);
        }
        break;  // only the first kind-14 pair names a reactor
    }
}

void CFileStageRange::SwapBack() {
    if (header == nullptr) {
        return;
    }
    Swap(TableCount(), PairCount());
    header = nullptr;
    table_a = table_b = nullptr;
    block = nullptr;
    names = nullptr;
    name_storage_.reset();
}

const u16* CFileStageRange::Words() const {
    return reinterpret_cast<const u16*>(block + k_stage_range_block_bytes);
}

u32 CFileStageRange::TableCount() const {
    return header == nullptr ? 0 : vmk::load_u16(header + 2);
}
u32 CFileStageRange::NameCount() const { return names == nullptr ? 0 : header[4]; }
u32 CFileStageRange::PairCount() const { return header == nullptr ? 0 : Words()[5]; }
u16 CFileStageRange::Id() const { return header == nullptr ? 0 : Words()[0]; }
u16 CFileStageRange::Value2() const { return header == nullptr ? 0 : Words()[3]; }
u16 CFileStageRange::Value3() const { return header == nullptr ? 0 : Words()[4]; }

const u32* CFileStageRange::TableA(u32 index) const {
    return index < TableCount() ? table_a + 4 * u64{index} : nullptr;
}

const u32* CFileStageRange::TableB(u32 index) const {
    return index < TableCount() ? table_b + 4 * u64{index} : nullptr;
}

const u16* CFileStageRange::Pair(u32 index) const {
    return index < PairCount() ? Words() + 6 + 2 * u64{index} : nullptr;
}

const char* CFileStageRange::Name(u32 index) const {
    return index < NameCount() ? names[index] : nullptr;
}

bool CFileStageRange::BuildInstance(StageRangeInstance& instance) {
    if (header == nullptr) {
        return false;
    }
    std::memcpy(instance.block, block, sizeof instance.block);
    instance.id = Id();
    instance.kind = kind;
    instance.order = order;
    instance.value2 = Value2();
    instance.value3 = Value3();
    if (kind == k_stage_range_kind_helper) {
        instance.helper = stage_parts::seam().create_range_helper(*this);
    }
    const u32 pairs = PairCount();
    instance.params.clear();
    // Reserved whole first: the part list keeps pointers to the records.
    instance.params.reserve(pairs);
    for (u32 i = 0; i < pairs; ++i) {
        const u16* pair = Pair(i);
        instance.params.push_back({instance.id, pair[0], pair[1], instance.order});
    }
    for (StageRangeParam& record : instance.params) {
        stage_parts::seam().add_range_param(&record);
    }
    return true;
}
