#include "engine/gs/gs_vertex_calls.h"

#include <algorithm>
#include <cstring>

#include "engine/gs/gs_shader_stage.h"
#include "engine/gs/gs_system.h"

namespace vmk {

u32 gs_vertex_format_elements(gs_vertex_element* out, u32* stride, u64 word) {
    u32 d[k_vertex_max_elements] = {};
    const u32 n = std::min(gs_vertex_elements_from_word(word, d), k_vertex_max_elements);
    for (u32 i = 0; i < n; ++i) {
        out[i] = {d[i] & 0x7F, (d[i] >> 24) * 4, gs_vertex_element_format_code((d[i] >> 7) & 0xF),
                  (d[i] >> 19) & 0xF};
    }
    out[n] = {k_element_list_end, 0, 0, 0};
    if (stride != nullptr) {
        *stride = gs_vertex_size(word);
    }
    return n;
}

cgs_vertex_decl* gs_vertex_format_from_elements(const gs_vertex_element* records) {
    if (records == nullptr) {
        return nullptr;
    }
    u32 d[k_vertex_max_elements] = {};
    for (u32 n = 0; records[n].usage != k_element_list_end; ++n) {
        if (n == k_vertex_max_elements) {
            return nullptr;
        }
        const gs_vertex_element& e = records[n];
        u32 index = 0;
        while (index < 10 && gs_vertex_element_format_code(index) != e.format) {
            ++index;
        }
        d[n] = gs_vertex_descriptor(e.usage, index, e.usage_index, e.offset);
        if (d[n] == 0) {
            return nullptr;
        }
    }
    return gs_vertex_decl_get(d);
}

cgs_vertex_decl* gs_vertex_format_create(u64 word) { return gs_vertex_decl_from_word(word); }

cgs_vertex_decl* gs_vertex_format_common(u64 a, u64 b) {
    u32 da[k_vertex_max_elements] = {};
    u32 db[k_vertex_max_elements] = {};
    const u32 na = std::min(gs_vertex_elements_from_word(a, da), k_vertex_max_elements);
    const u32 nb = std::min(gs_vertex_elements_from_word(b, db), k_vertex_max_elements);
    u32 out[k_vertex_max_elements] = {};
    u32 n = 0;
    for (u32 i = 0; i < na; ++i) {
        const bool shared =
            std::any_of(db, db + nb, [&](u32 e) { return (e & 0x7F) == (da[i] & 0x7F); });
        if (shared) {
            out[n++] = da[i];
        }
    }
    return gs_vertex_decl_get(out);
}

cgs_vertex_decl* gs_vertex_format_from_words(const u64* words, u32 count) {
    u64 buffer[k_vertex_max_streams] = {};
    if (words != nullptr) {
        std::copy_n(words, std::min(count, k_vertex_max_streams), buffer);
    }
    return gs_vertex_decl_from_words(buffer, 0);
}

u32 gs_vertex_format_parse(u64* out, const char* name) {
    if (name == nullptr) {
        return 0;
    }
    const gs_vertex_format_list list = gs_vertex_format_parse(name);
    std::copy_n(list.words, std::min(list.count, 2u), out);
    return list.count;
}

char* gs_vertex_format_name(char* buffer, u64 word) {
    if (gs_vertex_format_text(word, buffer, k_vertex_format_text_max) == 0) {
        buffer[0] = '\0';
    }
    return buffer;
}

u32 gs_vertex_format_stride(u64 word) { return gs_vertex_size(word); }

void gs_convert_vertices(void* out, u64 out_word, const void* in, u64 in_word, u32 count) {
    if (out_word == in_word) {
        std::memcpy(out, in, std::size_t{count} * gs_vertex_size(in_word));
        return;
    }
    gs_vertex_convert(out, out_word, in, in_word, count);
}

void gs_convert_vertices_in_place(void* data, u64 word, u32 count, u32 mode_a, u32 mode_b) {
    if (mode_a != mode_b) {
        gs_vertex_swap(data, word, count, mode_a, mode_b);
    }
}

cgs_vertex_decl* gs_vertex_program_format(u32 handle) {
    cgs_system* system = g_cgs_system.load();
    if (system == nullptr || handle == 0) {
        return nullptr;
    }
    const cgs_slot_table& t = system->slot_tables[k_slots_vertex_shaders];
    if (handle - 1 >= t.capacity || t.items == nullptr) {
        return nullptr;
    }
    const auto* object = static_cast<const cgs_stage_object*>(t.items[handle - 1]);
    return object != nullptr ? object->decl : nullptr;
}

}  // namespace vmk
