#include "src/file/gfx/chara_arc.h"

#include <cstring>

#include "engine/file/path.h"
#include "engine/file/refusal.h"
#include "engine/gs/gs_service.h"
#include "src/file/gfx/human_mesh_set.h"
#include "src/memory/alloc.h"
#include "src/memory/alloc_helpers.h"
#include "src/render/render_service.h"

using render::human_part_entry;
using render::human_texlist_entry;
using vmk::HashedName;
using vmk::s32;
using vmk::u32;
using vmk::u8;

namespace {

constexpr const char* k_folder_roots[k_part_kinds] = {
    "data/chara/adv/",  "data/chara/auth/", "data/chara/wdr/",
    "data/chara/old/",  "data/chara/tops/", "data/chara/face/",
    "data/chara/btms/", "data/chara/hair/", "data/chara/accessory/"};

struct kind_marker {
    const char* marker;
    u32 kind;
};
// In the order they are tested; the "old" kind has none.
constexpr kind_marker k_markers[] = {{"/adv/", 0},  {"/auth/", 1},     {"/wdr/", 2},
                                     {"/face/", 5}, {"/tops/", 4},     {"/btms/", 6},
                                     {"/hair/", 7}, {"/accessory/", 8}};

constexpr std::size_t k_byte_order = 5;
constexpr std::size_t k_count = 16;

u32 read32(const u8* p, bool big) {
    return big ? u32{p[0]} << 24 | u32{p[1]} << 16 | u32{p[2]} << 8 | p[3]
               : u32{p[3]} << 24 | u32{p[2]} << 16 | u32{p[1]} << 8 | p[0];
}

// Gives back one reference of a table entry; an entry nobody holds goes,
// unless the registry defers that and its set has finished loading: it then
// stays for the registry's next purge.
template <class Entry, class Destroy, class Deferral, class Retry>
void release_entry(Entry* entry, Destroy destroy, Deferral deferral, Retry retry) {
    if (entry == nullptr) {
        return;
    }
    if (entry->references > 0) {
        --entry->references;
    }
    if (entry->references != 0) {
        return;
    }
    if (deferral() && (entry->set == nullptr || entry->set->IsFinished())) {
        retry();
        return;
    }
    destroy(entry);
}

}  // namespace

const char* human_part_folder_root(u32 kind) {
    return kind < k_part_kinds ? k_folder_roots[kind] : nullptr;
}

chara_member chara_classify_member(const char* path, u32* kind, char* part_name,
                                   std::size_t part_size) {
    if (path == nullptr) {
        return chara_member::ignored;
    }
    if (std::strstr(path, "/dds/") != nullptr) {
        return chara_member::shared_texture;
    }
    for (const kind_marker& m : k_markers) {
        const char* at = std::strstr(path, m.marker);
        if (at == nullptr) {
            continue;
        }
        const char* name = at + std::strlen(m.marker);
        const char* end = std::strchr(name, '/');
        // The member lies in a part folder: a name, then at least a file.
        if (end == nullptr || end == name || end[1] == '\0') {
            return chara_member::ignored;
        }
        const std::size_t length = static_cast<std::size_t>(end - name);
        if (part_name == nullptr || length >= part_size) {
            return chara_member::ignored;
        }
        std::memcpy(part_name, name, length);
        part_name[length] = '\0';
        *kind = m.kind;
        return chara_member::part;
    }
    return chara_member::ignored;
}

s32 texture_list_number(const char* stem) {
    if (stem == nullptr || stem[0] < '0' || stem[0] > '9' || stem[1] < '0' || stem[1] > '9') {
        return -1;
    }
    return (stem[0] - '0') * 10 + (stem[1] - '0');
}

s32 name_list_fix(void* image, u32 size) {
    if (image == nullptr || size < k_name_list_header) {
        return -1;
    }
    u8* bytes = static_cast<u8*>(image);
    const bool big = bytes[k_byte_order] != 0;
    const u32 count = read32(bytes + k_count, big);
    if (count > (size - k_name_list_header) / k_name_list_record) {
        return -1;
    }
    if (big) {
        std::memcpy(bytes + k_count, &count, sizeof count);
        for (u32 i = 0; i < count; ++i) {
            u8* word = bytes + k_name_list_header + std::size_t{i} * k_name_list_record;
            const u8 high = word[0];
            word[0] = word[1];
            word[1] = high;
        }
        bytes[k_byte_order] = 0;
    }
    return static_cast<s32>(count);
}

const HashedName& name_list_record(const void* image, u32 i) {
    return *reinterpret_cast<const HashedName*>(static_cast<const u8*>(image) + k_name_list_header +
                                                std::size_t{i} * k_name_list_record);
}

// ---------------------------------------------------------------- CFileCharaArc

CFileCharaArc::CFileCharaArc(const char* file_path, int heap_id)
    : CFileParEx(file_path, heap_id, nullptr, FILE_MODE_READ, 0, 0, 1) {
    mem_heap_scope selection(heap_id);
    mem_alloc_zeroed_into(parts, k_chara_arc_parts * sizeof(human_part_entry*));
    mem_alloc_zeroed_into(texlists, k_chara_arc_texlists * sizeof(human_texlist_entry*));
    mem_alloc_zeroed_into(textures, k_chara_arc_textures * sizeof(s32));
}

CFileCharaArc::~CFileCharaArc() {
    mem_heap_scope selection(k_heap_instance);
    if (!HasFlag(FILE_LOADED)) {
        CancelAndWait();
    }
    render::service& registry = render::seam();
    for (u32 i = 0; parts != nullptr && i < k_chara_arc_parts; ++i) {
        release_entry(
            parts[i], [&](human_part_entry* e) { registry.human_destroy_part(e); },
            [&] { return registry.human_part_deferral(); },
            [&] { registry.human_set_part_retry(); });
        parts[i] = nullptr;
    }
    mem_free(parts);
    parts = nullptr;
    for (u32 i = 0; texlists != nullptr && i < k_chara_arc_texlists; ++i) {
        release_entry(
            texlists[i], [&](human_texlist_entry* e) { registry.human_destroy_texlist(e); },
            [&] { return registry.human_texlist_deferral(); },
            [&] { registry.human_set_texlist_retry(); });
        texlists[i] = nullptr;
    }
    mem_free(texlists);
    texlists = nullptr;
    for (u32 i = 0; textures != nullptr && i < texture_count; ++i) {
        vmk::gs_release_texture(textures[i]);
    }
    mem_free(textures);
    textures = nullptr;
    part_count = texlist_count = texture_count = 0;
}

void CFileCharaArc::OnMember(const char* member) {
    if (human_part_walk_ended(*this, member)) {
        return;
    }
    u32 kind = 0;
    char part_name[vmk::k_path_max];
    switch (chara_classify_member(member, &kind, part_name, sizeof part_name)) {
        case chara_member::shared_texture:
            AddSharedTexture(member);
            return;
        case chara_member::part:
            AddPartMember(member, kind, HashedName(part_name));
            return;
        case chara_member::ignored:
            return;
    }
}

void CFileCharaArc::AddSharedTexture(const char* member) {
    u32 bytes = 0;
    void* image = human_part_read(member, k_heap_readbuf, &bytes);
    if (image == nullptr) {
        return;
    }
    if (textures != nullptr && texture_count < k_chara_arc_textures) {
        render::seam().human_purge_unused();
        const s32 texture =
            human_part_texture_from_image(image, bytes, HashedName::FromPathStem(member));
        if (texture != -1) {
            textures[texture_count++] = texture;
        }
    }
    mem_free(image);
}

void CFileCharaArc::AddPartMember(const char* member, u32 kind, const HashedName& key) {
    mem_heap_scope selection(k_heap_instance);
    if (parts == nullptr || part_count >= k_chara_arc_parts) {
        return;
    }
    render::service& registry = render::seam();
    human_part_entry* entry = registry.human_find_part(key);
    if (entry != nullptr) {
        const bool current = part_count != 0 && parts[current_part] == entry;
        if (!current) {
            bool held = false;
            for (u32 i = 0; i < part_count && !held; ++i) {
                held = parts[i] == entry;
            }
            if (!held) {
                ++entry->references;
                current_part = part_count;
                parts[part_count++] = entry;
            }
        }
        if (entry->set != nullptr) {
            ApplyMember(member, key, kind, entry->set);
        }
        return;
    }
    entry = registry.human_create_part(key, kind);
    CHumanMeshSet* set =
        entry != nullptr ? registry.human_create_part_set(entry, k_plain_set) : nullptr;
    if (entry != nullptr) {
        ++entry->references;
    }
    current_part = part_count;
    parts[part_count++] = entry;
    ApplyMember(member, key, kind, set);
}

void CFileCharaArc::ApplyMember(const char* member, const HashedName& key, u32 kind,
                                CHumanMeshSet* set) {
    if (member == nullptr) {
        return;
    }
    char extension[vmk::k_path_max];
    char stem[vmk::k_path_max];
    vmk::path_part(extension, sizeof extension, member, vmk::k_path_part_extension);
    vmk::path_part(stem, sizeof stem, member, vmk::k_path_part_stem);
    if (std::strcmp(extension, "thl") == 0) {
        ApplyTextureList(member, texture_list_number(stem), key, kind, set);
        return;
    }
    if (set == nullptr) {
        return;
    }
    if (std::strcmp(extension, "gmd") == 0) {
        set->LoadModelFile(member);
        return;
    }
    set->AddObjectMember(member, extension, stem);
}

void CFileCharaArc::ApplyTextureList(const char* member, s32 number, const HashedName& key,
                                     u32 kind, CHumanMeshSet* set) {
    if (number < 0) {
        return;
    }
    u32 bytes = 0;
    void* image = human_part_read(member, k_heap_readbuf, &bytes);
    if (image == nullptr) {
        return;
    }
    const s32 count = name_list_fix(image, bytes);
    vmk::gs_service& gs = vmk::gs_seam();
    // Every texture of the list that is loaded, with a reference added.
    auto each_found = [&](auto add) {
        for (s32 i = 0; i < count; ++i) {
            const u32 found = gs.texture_find_by_key(name_list_record(image, static_cast<u32>(i)),
                                                     k_part_table_selector);
            if (found != 0) {
                add(static_cast<s32>(found - 1));
            }
        }
    };
    if (count < 0) {
        vmk::report_refusal("chara_arc: name list",
                            {bytes < k_name_list_header ? "shorter than its header"
                                                        : "name records past the end of the file",
                             bytes < k_name_list_header ? 0u : 16u},
                            bytes, member, image);
    } else if (number == k_part_texture_list) {
        if (set != nullptr) {
            each_found([&](s32 texture) { set->AddTexture(texture); });
        }
    } else if (texlists != nullptr && texlist_count < k_chara_arc_texlists) {
        render::service& registry = render::seam();
        human_texlist_entry* entry = registry.human_find_texlist(key, number);
        if (entry != nullptr) {
            ++entry->references;
        } else if (set != nullptr) {
            entry = registry.human_create_texlist(key, kind, number, k_archive_texlist);
            CHumanTexSet* list =
                entry != nullptr ? registry.human_create_texlist_set(entry, k_plain_set) : nullptr;
            if (entry != nullptr) {
                ++entry->references;
            }
            if (list != nullptr) {
                each_found([&](s32 texture) { list->AddHandle(texture); });
            }
        }
        texlists[texlist_count++] = entry;
    }
    mem_free(image);
}
