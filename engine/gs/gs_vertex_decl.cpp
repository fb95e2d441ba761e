#include "engine/gs/gs_vertex_decl.h"

#include <cstddef>
#include <cstring>
#include <new>

#include "engine/core/lock.h"
#include "engine/core/services/crc32c.h"
#include "engine/gs/gs_keys.h"
#include "engine/gs/gs_system.h"
#include "engine/gs/gs_vertex_format.h"

namespace vmk {

namespace {

const gs_words32& key_of(const cgs_vertex_decl& decl) {
    return *reinterpret_cast<const gs_words32*>(decl.descriptors);
}
using decl_tree = gs_words32_tree<cgs_vertex_decl, offsetof(cgs_vertex_decl, hook), &key_of>;

// Components in the high nibble, the word's type code in the low one.
constexpr u8 k_format_shape[10] = {16, 32, 48, 64, 33, 65, 67, 66, 67, 67};
constexpr u32 k_format_codes[10] = {0x811093A9, 0x81208790, 0x80308286, 0x81408082, 0x811090A2,
                                    0x8120848A, 0x8110CD9C, 0x81100D9E, 0x81110D9F, 0x81104DA0};
constexpr u32 k_max_semantic = 64;

constexpr const char* k_semantic_names[65] = {
    "-UNUSED-",      "POSITION",      "POSITION1",     "POSITION2",    "POSITION3",
    "BLENDWEIGHT",   "BLENDWEIGHT1",  "BLENDWEIGHT2",  "BLENDWEIGHT3", "BLENDINDICES",
    "BLENDINDICES1", "BLENDINDICES2", "BLENDINDICES3", "NORMAL",       "NORMAL1",
    "NORMAL2",       "NORMAL3",       "TANGENT",       "TANGENT1",     "TANGENT2",
    "TANGENT3",      "BINORMAL",      "BINORMAL1",     "BINORMAL2",    "BINORMAL3",
    "COLOR0",        "COLOR1",        "COLOR2",        "COLOR3",       "COLOR4",
    "COLOR5",        "COLOR6",        "COLOR7",        "TEXCOORD0",    "TEXCOORD1",
    "TEXCOORD2",     "TEXCOORD3",     "TEXCOORD4",     "TEXCOORD5",    "TEXCOORD6",
    "TEXCOORD7",     "TEXCOORD8",     "TEXCOORD9",     "TEXCOORD10",   "TEXCOORD11",
    "TEXCOORD12",    "TEXCOORD13",    "TEXCOORD14",    "TEXCOORD15",   "TEXCOORD16",
    "TEXCOORD17",    "TEXCOORD18",    "TEXCOORD19",    "TEXCOORD20",   "TEXCOORD21",
    "TEXCOORD22",    "TEXCOORD23",    "TEXCOORD24",    "TEXCOORD25",   "TEXCOORD26",
    "TEXCOORD27",    "TEXCOORD28",    "TEXCOORD29",    "TEXCOORD30",   "TEXCOORD31",
};

// Every used descriptor names a known semantic and element format.
bool descriptors_valid(const u32* d) {
    for (u32 i = 0; i < 32; ++i) {
        if (d[i] != 0 && ((d[i] & 0x7F) > k_max_semantic || ((d[i] >> 7) & 0xF) > 9)) {
            return false;
        }
    }
    return true;
}

// Derives strides, stream words, counts and id; false when there is no
// memory for a word table.
bool build(cgs_system& system, cgs_vertex_decl& decl) {
    const u32* d = decl.descriptors;
    u64 words[16] = {};
    u32 coords[16] = {};
    u32 slot_masks[16] = {};
    u32 count = 0;
    for (u32 e = 0; e < 32; ++e) {
        const u32 x = d[e];
        if (x == 0) {
            continue;
        }
        const u32 stream = (x >> 19) & 0xF;
        decl.strides[stream] = static_cast<u16>(decl.strides[stream] + ((x >> 14) & 0x1F) + 1);
        ++count;
        const u32 code = x & 0x7F;
        if (code == 0) {
            continue;  // a used slot of no semantic adds only its bytes
        }
        const u8 shape = k_format_shape[(x >> 7) & 0xF];
        const u64 n = shape >> 4;
        const u64 k = shape & 0xF;
        const u32 group = (code - 1) / 4;
        const u64 bank = u64((code - 1) & 3) << 19;
        u64& w = words[stream];
        switch (group) {
            case 0:
                w |= n | (k & 1) << 3 | bank;
                break;
            case 1:
                w |= (n | (k & 3) << 3) << 4 | bank;
                break;
            case 2:
                w |= 0x200 | bank;
                break;
            case 3:
                w |= 0x400 | k << 11 | bank;
                break;
            case 4:
                w |= 0x2000 | k << 14 | bank;
                break;
            case 5:
                w |= 0x10000 | k << 17 | bank;
                break;
            case 6:
            case 7:
                w |= (code & 1) ? (0x200000 | k << 22) : (0x1000000 | k << 25);
                w |= u64((code - 1) & 6) << 18;
                break;
            default: {
                const u32 t = code - 33;
                const u32 s = t % 8;
                w |= ((n - 2) & 3) << (32 + 4 * s) | k << (34 + 4 * s) | u64(t & 0x18) << 16;
                if (k != 0 || n != 2) {
                    w |= 0x8000000;
                }
                ++coords[stream];
                slot_masks[stream] |= 1u << s;
                break;
            }
        }
    }
    decl.id = crc32c(d, 128);
    u32 streams = 0;
    for (u32 s = 0; s < 16; ++s) {
        if (decl.strides[s] == 0) {
            continue;
        }
        streams = s + 1;
        if (coords[s] == 0) {
            continue;
        }
        const u32 c = coords[s] > 8 ? 8 : coords[s];
        words[s] |= u64(c) << 28;
        u32 placed = 0;
        for (u32 slot = 0; slot < 8 && placed < c; ++slot) {
            if (slot_masks[s] & (1u << slot)) {
                ++placed;
            } else {
                words[s] |= u64(0xF) << (32 + 4 * slot) | 0x8000000;
            }
        }
    }
    u64* table = decl.inline_words;
    if (streams > 2) {
        table = static_cast<u64*>(system.gs_allocator->allocate(128, 16));
        if (table == nullptr) {
            return false;
        }
        std::memset(table, 0, 128);
    }
    std::memcpy(table, words, sizeof(u64) * streams);
    decl.element_count = count;
    decl.stream_count = static_cast<u16>(streams);
    decl.stream_words = table;
    return true;
}

void destroy(cgs_system& system, cgs_vertex_decl* decl) {
    if (decl->stream_words != nullptr && decl->stream_words != decl->inline_words) {
        system.gs_allocator->free(decl->stream_words);
    }
    if (decl->descriptors != nullptr) {
        system.gs_allocator->free(decl->descriptors);
    }
    decl->~cgs_vertex_decl();
    system.gs_allocator->free(decl);
}

}  // namespace

cgs_vertex_decl* gs_vertex_decl_get(cgs_system& system, const u32* descriptors) {
    if (descriptors == nullptr || !descriptors_valid(descriptors)) {
        return nullptr;
    }
    const gs_words32& key = *reinterpret_cast<const gs_words32*>(descriptors);
    lock_word& lock = system.registry_lock(k_lock_vertex_formats);
    avl_hook*& root = system.shader_trees[k_tree_vertex_formats];
    {
        rw_read_guard read(lock);
        if (cgs_vertex_decl* found = decl_tree::find(root, key)) {
            found->references.fetch_add(1, std::memory_order_relaxed);
            return found;
        }
    }
    rw_write_guard write(lock);
    if (cgs_vertex_decl* found = decl_tree::find(root, key)) {
        found->references.fetch_add(1, std::memory_order_relaxed);
        return found;
    }
    void* memory = system.gs_allocator->allocate(sizeof(cgs_vertex_decl), alignof(cgs_vertex_decl));
    if (memory == nullptr) {
        return nullptr;
    }
    auto* decl = new (memory) cgs_vertex_decl{};
    decl->descriptors = static_cast<u32*>(system.gs_allocator->allocate(128, 16));
    if (decl->descriptors == nullptr) {
        destroy(system, decl);
        return nullptr;
    }
    std::memcpy(decl->descriptors, descriptors, 128);
    if (!build(system, *decl)) {
        destroy(system, decl);
        return nullptr;
    }
    decl_tree::insert(root, decl);
    return decl;
}

cgs_vertex_decl* gs_vertex_decl_get(const u32* descriptors) {
    cgs_system* system = gs_context();
    return system == nullptr ? nullptr : gs_vertex_decl_get(*system, descriptors);
}

cgs_vertex_decl* gs_vertex_decl_from_words(const u64* words, u32 flag_mask) {
    u32 d[32] = {};
    if (words == nullptr || gs_vertex_elements_from_words(d, words, flag_mask) == 0) {
        return nullptr;
    }
    return gs_vertex_decl_get(d);
}

cgs_vertex_decl* gs_vertex_decl_from_word(u64 word) {
    const u64 words[2] = {word, 0};
    return gs_vertex_decl_from_words(words, 0);
}

cgs_vertex_decl* gs_vertex_decl_from_text(const char* text) {
    u32 d[32] = {};
    if (gs_vertex_elements_from_text(d, text) == 0 &&
        (text == nullptr || std::strcmp(text, "GSP0VTX0") != 0)) {
        return nullptr;
    }
    return gs_vertex_decl_get(d);
}

cgs_vertex_decl* gs_vertex_decl_from_semantics(const u32* words) {
    if (words == nullptr) {
        return nullptr;
    }
    u32 d[32] = {};
    u32 offset = 0;
    for (u32 i = 0; i < 32; ++i) {
        const u32 code = words[i] & 0xFF;
        if (code == 0) {
            continue;
        }
        if (code > k_max_semantic) {
            return nullptr;  // would spill into the format bits
        }
        const bool half = (words[i] >> 24) & 6;
        const u32 size = half ? 16 : 32;
        d[i] = code | (half ? 4u : 0u) << 7 | 1u << 12 | (size - 1) << 14 | (offset / 4) << 24;
        offset += size;  // at most 31 x 32 bytes before the last: fits bits 24-31
    }
    return gs_vertex_decl_get(d);
}

s32 gs_vertex_decl_add_ref(cgs_vertex_decl* decl) {
    cgs_system* system = gs_context();
    if (decl == nullptr || system == nullptr) {
        return 0;
    }
    rw_read_guard read(system->registry_lock(k_lock_vertex_formats));
    return decl->references.fetch_add(1, std::memory_order_relaxed) + 1;
}

s32 gs_vertex_decl_release_unlocked(cgs_system& system, cgs_vertex_decl* decl) {
    if (decl == nullptr) {
        return 0;
    }
    const s32 left = decl->references.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (left == 0) {
        decl_tree::remove(system.shader_trees[k_tree_vertex_formats], decl);
        destroy(system, decl);
    }
    return left;
}

s32 gs_vertex_decl_release(cgs_vertex_decl* decl) {
    cgs_system* system = gs_context();
    if (decl == nullptr || system == nullptr) {
        return 0;
    }
    rw_write_guard write(system->registry_lock(k_lock_vertex_formats));
    return gs_vertex_decl_release_unlocked(*system, decl);
}

const char* gs_vertex_semantic_name(u32 code) {
    return code <= k_max_semantic ? k_semantic_names[code] : k_semantic_names[0];
}

u32 gs_vertex_element_format_code(u32 index) { return index < 10 ? k_format_codes[index] : 0; }

u32 gs_vertex_decl_find_element(const cgs_vertex_decl* decl, u32 semantic,
                                gs_vertex_element_record& record) {
    record = {gs_vertex_semantic_name(semantic), k_missing_element_format, 0, 0, 0};
    if (decl == nullptr || semantic == 0) {
        return 1;
    }
    for (u32 i = 0; i < 32; ++i) {
        const u32 x = decl->descriptors[i];
        if (x != 0 && (x & 0x7F) == semantic) {
            record.format = k_format_codes[(x >> 7) & 0xF];
            record.offset = x >> 24;
            record.stream = (x >> 19) & 0xF;
            record.stream_flag = (x >> 23) & 1;
            return 0;
        }
    }
    return 1;
}

}  // namespace vmk
