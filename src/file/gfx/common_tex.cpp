#include "src/file/gfx/common_tex.h"

#include <algorithm>
#include <cstring>

#include "engine/file/path.h"
#include "engine/gs/gs_service.h"
#include "src/memory/alloc_helpers.h"
#include "src/render/render_service.h"

using vmk::HashedName;
using vmk::u32;
using vmk::u8;

namespace {

bool digit(char c) { return c >= '0' && c <= '9'; }

// The key of a name cut at its variant suffix; its number in *number.
HashedName variant_key(const char* name, u32 length, u32* number) {
    u32 kept = length;
    *number = common_tex_split(name, length, &kept);
    char cut[vmk::k_path_max] = {};
    std::memcpy(cut, name, std::min<u32>(kept, vmk::k_path_max - 1));
    return HashedName(cut);
}

void raise(u8& count, u32 value) { count = static_cast<u8>(std::max<u32>(count, value)); }

}  // namespace

u32 common_tex_split(const char* name, u32 length, u32* name_length) {
    *name_length = length;
    if (name == nullptr || length <= 3 || name[length - 3] != '_' || !digit(name[length - 2]) ||
        !digit(name[length - 1])) {
        return 0;
    }
    *name_length = length - 3;
    return static_cast<u32>(name[length - 2] - '0') * 10 + static_cast<u32>(name[length - 1] - '0');
}

CFileCommonTexPar::CFileCommonTexPar(const char* file_path, int heap_id, vmk::s32 group)
    : CFileArchiveTex(file_path, heap_id, group, nullptr, FILE_MODE_READ, 0, 0, 1) {
    mem_heap_scope selection(heap_id);
    mem_alloc_zeroed_into(variants, k_common_tex_variants * sizeof(common_tex_variant));
}

CFileCommonTexPar::~CFileCommonTexPar() {
    if (!HasFlag(FILE_LOADED)) {
        CancelAndWait();
    }
    if (texture_bytes != 0) {
        render::seam().mesh_texture_bytes_add(-static_cast<vmk::s64>(texture_bytes));
        texture_bytes = 0;
    }
    mem_free_and_clear(variants);
    variant_count = 0;
}

void CFileCommonTexPar::OnMember(const char* member) {
    AddVariant(member);
    const MemberTexture* before = member_tail;
    CFileArchiveTex::OnMember(member);
    if (member == nullptr || member_tail == nullptr || member_tail == before) {
        return;  // the end of the walk, or no record was made
    }
    const vmk::u64 bytes = vmk::gs_seam().texture_memory_size(member_tail->texture);
    if (bytes != 0) {
        texture_bytes += bytes;
        render::seam().mesh_texture_bytes_add(static_cast<vmk::s64>(bytes));
    }
}

bool CFileCommonTexPar::AddVariant(const char* member) {
    if (member == nullptr || variants == nullptr) {
        return false;
    }
    char stem[vmk::k_path_max];
    vmk::path_part(stem, sizeof stem, member, vmk::k_path_part_stem);
    const u32 length = static_cast<u32>(std::strlen(stem));
    if (length == 0) {
        return false;
    }
    u32 number = 0;
    const HashedName key = variant_key(stem, length, &number);
    common_tex_variant* record = Find(key);
    if (record == nullptr) {
        if (variant_count >= k_common_tex_variants) {
            return false;
        }
        record = &variants[variant_count++];
        *record = {};
        record->name = key;
    }
    if (number >= 50) {
        raise(record->high, number - 49);
    } else if (number >= 20) {
        raise(record->mid, number - 19);
    } else {
        raise(record->low, number + 1);
    }
    return true;
}

void CFileCommonTexPar::GetVariantCounts(const HashedName& name, u8* low, u8* mid, u8* high) const {
    for (u8* out : {low, mid, high}) {
        if (out != nullptr) {
            *out = 0;
        }
    }
    // The key's text, terminated even when it fills all its bytes.
    char text[HashedName::k_name_bytes + 1] = {};
    std::memcpy(text, name.name, HashedName::k_name_bytes);
    u32 number = 0;
    const common_tex_variant* record =
        Find(variant_key(text, static_cast<u32>(std::strlen(text)), &number));
    if (record == nullptr) {
        return;
    }
    if (low != nullptr) {
        *low = record->low;
    }
    if (mid != nullptr) {
        *mid = record->mid;
    }
    if (high != nullptr) {
        *high = record->high;
    }
}

common_tex_variant* CFileCommonTexPar::Find(const HashedName& key) const {
    for (u32 i = 0; variants != nullptr && i < variant_count; ++i) {
        if (variants[i].name == key) {
            return &variants[i];
        }
    }
    return nullptr;
}
