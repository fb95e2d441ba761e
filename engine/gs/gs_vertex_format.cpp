#include "engine/gs/gs_vertex_format.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>

#include "engine/core/fast_math.h"

namespace vmk {

namespace {

// How an element's bytes hold its values.
enum class storage : u8 { f32, f16, u8_plain, u8_unorm, u8_signed, indices };

// Which of the conversion's sixteen values an element carries.
enum value_slot : u32 {
    v_position,
    v_weights,
    v_indices,
    v_normal,
    v_tangent,
    v_binormal,
    v_colour0,
    v_colour1,
    v_texcoord0,
    v_slot_count = v_texcoord0 + 8,
};

struct element {
    u8 slot;      // value_slot
    u8 semantic;  // semantic code, bank included
    storage kind;
    u8 components;
    u8 size;
    u8 format;  // element format index 0-7
};

struct decoded {
    element e[16];
    u32 count = 0;
    u32 size = 0;
};

// The element format of `kind` with `n` components; -1 when there is none.
int format_of(storage kind, u32 n) {
    switch (kind) {
        case storage::f32:
            return n >= 1 && n <= 4 ? static_cast<int>(n - 1) : -1;
        case storage::f16:
            return n == 2 ? 4 : n == 4 ? 5 : -1;
        case storage::u8_unorm:
        case storage::u8_signed:
            return 6;
        case storage::u8_plain:
        case storage::indices:
            return 7;
    }
    return -1;
}

constexpr u8 k_format_bytes[8] = {4, 8, 12, 16, 4, 8, 4, 4};
constexpr u8 k_format_type_code[8] = {2, 2, 2, 2, 1, 1, 5, 4};

bool add(decoded& d, value_slot slot, u32 semantic, storage kind, u32 n) {
    const int format = format_of(kind, n);
    if (format < 0) {
        return false;
    }
    const bool bytes = kind != storage::f32 && kind != storage::f16;
    d.e[d.count++] = {
        static_cast<u8>(slot),          static_cast<u8>(semantic), kind,
        static_cast<u8>(bytes ? 4 : n), k_format_bytes[format],    static_cast<u8>(format)};
    d.size += k_format_bytes[format];
    return true;
}

bool add_normal_kind(decoded& d, value_slot slot, u32 semantic, u32 type) {
    switch (type) {
        case 0:
            return add(d, slot, semantic, storage::f32, 3);
        case 1:
            return add(d, slot, semantic, storage::f16, 4);
        case 2:
            return add(d, slot, semantic, storage::u8_plain, 4);
        default:
            return add(d, slot, semantic, storage::u8_signed, 4);
    }
}

// Colours and weights: 0 f32, 1 f16, 3 unorm bytes; 2 has no storage.
bool add_colour_kind(decoded& d, value_slot slot, u32 semantic, u32 type, u32 n) {
    switch (type) {
        case 0:
            return add(d, slot, semantic, storage::f32, n);
        case 1:
            return add(d, slot, semantic, storage::f16, n);
        case 3:
            return add(d, slot, semantic, storage::u8_unorm, 4);
        default:
            return false;
    }
}

// The elements of `word` in storage order; false for an invalid word.
bool decode(u64 word, decoded& d) {
    d = {};
    const u32 bank = (word >> 19) & 3;
    const u32 pos = word & 7;
    if (pos > 4) {
        return false;
    }
    if (pos != 0 && !add(d, v_position, k_semantic_position + bank,
                         (word & 8) ? storage::f16 : storage::f32, pos)) {
        return false;
    }
    if (pos == 0 && (word & 8)) {
        return false;
    }
    const u32 weights = (word >> 4) & 7;
    if (weights > 4) {
        return false;
    }
    if (weights != 0 &&
        !add_colour_kind(d, v_weights, k_semantic_weights + bank, (word >> 7) & 3, weights)) {
        return false;
    }
    if ((word & 0x200) && !add(d, v_indices, k_semantic_indices + bank, storage::indices, 4)) {
        return false;
    }
    if (word & 0x400) {
        add_normal_kind(d, v_normal, k_semantic_normal + bank, (word >> 11) & 3);
    }
    if (word & 0x2000) {
        add_normal_kind(d, v_tangent, k_semantic_tangent + bank, (word >> 14) & 3);
    }
    if (word & 0x10000) {
        add_normal_kind(d, v_binormal, k_semantic_binormal + bank, (word >> 17) & 3);
    }
    if ((word & 0x200000) &&
        !add_colour_kind(d, v_colour0, k_semantic_colour0 + 2 * bank, (word >> 22) & 3, 4)) {
        return false;
    }
    if ((word & 0x1000000) &&
        !add_colour_kind(d, v_colour1, k_semantic_colour1 + 2 * bank, (word >> 25) & 3, 4)) {
        return false;
    }
    const u32 coords = (word >> 28) & 0xF;
    if (coords > 8) {
        return false;
    }
    const u32 base = k_semantic_texcoord + 8 * bank;
    if (!(word & 0x8000000)) {
        for (u32 k = 0; k < coords; ++k) {
            add(d, static_cast<value_slot>(v_texcoord0 + k), base + k, storage::f32, 2);
        }
        return true;
    }
    u32 placed = 0;
    for (u32 k = 0; k < 8 && placed < coords; ++k) {
        const u32 nibble = (word >> (32 + 4 * k)) & 0xF;
        if (nibble == 0xF) {
            continue;
        }
        constexpr u32 k_counts[4] = {2, 3, 4, 1};
        constexpr storage k_kinds[4] = {storage::f32, storage::f16, storage::u8_plain,
                                        storage::u8_unorm};
        if (!add(d, static_cast<value_slot>(v_texcoord0 + k), base + k, k_kinds[nibble >> 2],
                 k_counts[nibble & 3])) {
            return false;
        }
        ++placed;
    }
    return placed == coords;  // a count the slot descriptions cannot hold is invalid
}

u32 descriptor(const element& e, u32 offset) {
    return e.semantic | u32{e.format} << 7 | u32{k_format_type_code[e.format]} << 11 |
           u32{e.size - 1u} << 14 | (offset / 4) << 24;
}

// ---- text ----

struct reader {
    const char* p;
    bool eat(char c) {
        if (*p == c) {
            ++p;
            return true;
        }
        return false;
    }
    bool eat(const char* s) {
        const std::size_t n = std::strlen(s);
        if (std::strncmp(p, s, n) == 0) {
            p += n;
            return true;
        }
        return false;
    }
    // A digit lo..hi, or -1.
    int digit(int lo, int hi) {
        if (*p >= '0' + lo && *p <= '0' + hi) {
            return *p++ - '0';
        }
        return -1;
    }
};

u64 normal_suffix(reader& r) { return r.eat('h') ? 1 : r.eat('u') ? 2 : r.eat('s') ? 3 : 0; }

u64 colour_suffix(reader& r) { return r.eat('f') ? 0 : r.eat('h') ? 1 : 3; }

// One stream from "GS" to the end of its coordinates; false when malformed.
bool parse_stream(reader& r, u64& word) {
    if (!r.eat("GS")) {
        return false;
    }
    u64 w = 0;
    if (const int bank = r.digit(0, 3); bank >= 0) {
        w |= u64(bank) << 19;
    }
    if (r.eat('P')) {
        const int n = r.digit(0, 4);
        if (n < 0) {
            return false;
        }
        w |= u64(n);
        if (r.eat('h')) {
            if (n != 2 && n != 4) {
                return false;
            }
            w |= 8;
        }
    } else {
        w |= 3;
    }
    if (r.eat('W')) {
        int n = r.digit(1, 4);
        n = n < 0 ? 1 : n;
        w |= u64(n) << 4;
        if (r.eat('h')) {
            if (n != 2 && n != 4) {
                return false;
            }
            w |= u64(1) << 7;
        } else if (r.eat('n')) {
            w |= u64(3) << 7;
        }
    }
    if (r.eat('I')) {
        w |= 0x200;
    }
    if (r.eat('N')) {
        w |= 0x400 | normal_suffix(r) << 11;
    }
    if (r.eat('T')) {
        w |= 0x2000 | normal_suffix(r) << 14;
    }
    if (r.eat('B')) {
        w |= 0x10000 | normal_suffix(r) << 17;
    }
    if (r.eat('D')) {
        w |= 0x200000 | colour_suffix(r) << 22;
    }
    if (r.eat('S')) {
        w |= 0x1000000 | colour_suffix(r) << 25;
    }
    if (!r.eat("VTX")) {
        return false;
    }
    const int given = r.digit(0, 8);
    u32 coords = given < 0 ? 1 : static_cast<u32>(given);
    // "_" then a slot code: per-slot descriptions. "_G" and "__" belong to
    // the next stream.
    if (r.p[0] == '_' && r.p[1] >= '0' && r.p[1] <= '9') {
        ++r.p;
        u64 nibbles = 0;
        u32 used = 0;
        bool described = false;
        u32 k = 0;
        for (; *r.p >= '0' && *r.p <= '9'; ++k) {
            if (k == 8) {
                return false;
            }
            u32 nibble;
            const char c = *r.p++;
            if (c == '0') {
                nibble = 0xF;
            } else if (c == '1') {
                nibble = 3;
            } else if (c == '2') {
                nibble = r.eat('h') ? 4 : 0;
            } else if (c == '3') {
                nibble = 1;
            } else if (c == '4') {
                nibble = r.eat('h') ? 6 : r.eat('n') ? 0xE : r.eat('u') ? 0xA : 2;
            } else {
                return false;
            }
            if (c != '0') {
                ++used;
            }
            described |= nibble != 0xF && nibble != 0;  // "0" and plain "2" need no slot word
            nibbles |= u64(nibble) << (4 * k);
        }
        for (; k < 8; ++k) {
            nibbles |= u64(0xF) << (4 * k);
        }
        if (given >= 0 && static_cast<u32>(given) != used) {
            return false;
        }
        coords = used;
        if (described) {
            w |= 0x8000000 | nibbles << 32;
        }
    }
    w |= u64(coords) << 28;
    word = w;
    return true;
}

void put(char*& p, const char* s) {
    while (*s != 0) {
        *p++ = *s++;
    }
}

const char* normal_text(u64 type) {
    constexpr const char* k_text[4] = {"", "h", "u", "s"};
    return k_text[type & 3];
}

const char* colour_text(u64 type) {
    constexpr const char* k_text[4] = {"f", "h", "", ""};
    return k_text[type & 3];
}

bool big_endian(u32 platform) {
    return platform == 1 || platform == 2 || platform == 3 || platform == 6;
}

// ---- conversion ----

struct vertex_values {
    float v[v_slot_count][4];
    u8 indices[4];
};

void read_element(const element& e, const u8* p, vertex_values& out) {
    float* v = out.v[e.slot];
    switch (e.kind) {
        case storage::f32:
            std::memcpy(v, p, 4u * e.components);
            break;
        case storage::f16:
            for (u32 i = 0; i < e.components; ++i) {
                u16 h;
                std::memcpy(&h, p + 2 * i, 2);
                v[i] = half_to_float(h);
            }
            break;
        case storage::u8_plain:
            for (u32 i = 0; i < 4; ++i) {
                v[i] = p[i];
            }
            break;
        case storage::u8_unorm:
            for (u32 i = 0; i < 4; ++i) {
                v[i] = p[i] / 255.0f;
            }
            break;
        case storage::u8_signed:
            for (u32 i = 0; i < 4; ++i) {
                v[i] = p[i] / 127.0f - 1.0f;
            }
            break;
        case storage::indices:
            std::memcpy(out.indices, p, 4);
            break;
    }
}

u8 to_byte(float x) {
    const float r = std::nearbyint(x);
    return static_cast<u8>(r >= 255.0f ? 255.0f : r > 0.0f ? r : 0.0f);  // NaN reads 0
}

void write_element(const element& e, u8* p, const vertex_values& in) {
    const float* v = in.v[e.slot];
    switch (e.kind) {
        case storage::f32:
            std::memcpy(p, v, 4u * e.components);
            break;
        case storage::f16:
            for (u32 i = 0; i < e.components; ++i) {
                const u16 h = float_to_half(v[i]);
                std::memcpy(p + 2 * i, &h, 2);
            }
            break;
        case storage::u8_plain:
            for (u32 i = 0; i < 4; ++i) {
                p[i] = to_byte(v[i]);
            }
            break;
        case storage::u8_unorm:
            for (u32 i = 0; i < 4; ++i) {
                p[i] = to_byte(v[i] * 255.0f);
            }
            break;
        case storage::u8_signed:
            for (u32 i = 0; i < 4; ++i) {
                p[i] = to_byte(v[i] * 127.0f + 127.0f);
            }
            break;
        case storage::indices:
            std::memcpy(p, in.indices, 4);
            break;
    }
}

}  // namespace

gs_vertex_format_list gs_vertex_format_parse(const char* text) {
    gs_vertex_format_list list;
    if (text == nullptr) {
        return list;
    }
    reader r{text};
    u32 n = 0;
    u32 mask = 0;
    bool single = true;  // stream 0 reads 0: fixed below
    for (;;) {
        if (n == k_vertex_max_streams || !parse_stream(r, list.words[n])) {
            return {};
        }
        mask |= (single ? 1u : 0u) << n;
        ++n;
        if (*r.p == 0) {
            break;
        }
        single = true;
        if (r.eat('_')) {
            single = !r.eat('_');
        }
        if (*r.p != 'G') {
            return {};
        }
    }
    list.flag_mask = mask & ~1u;
    list.count = n;
    return list;
}

u32 gs_vertex_format_text(u64 word, char* out, u32 capacity) {
    char buf[k_vertex_format_text_max + 16];
    char* p = buf;
    put(p, "GS");
    if (const u64 bank = (word >> 19) & 3; bank != 0) {
        *p++ = static_cast<char>('0' + bank);
    }
    const u64 pos = word & 7;
    if (pos != 3 || (word & 8)) {
        *p++ = 'P';
        *p++ = static_cast<char>('0' + pos);
        if (word & 8) {
            *p++ = 'h';
        }
    }
    if (const u64 weights = (word >> 4) & 7; weights != 0) {
        *p++ = 'W';
        if (weights >= 2) {
            *p++ = static_cast<char>('0' + weights);
        }
        const u64 type = (word >> 7) & 3;
        put(p, type == 1 ? "h" : type == 3 ? "n" : "");
    }
    if (word & 0x200) {
        *p++ = 'I';
    }
    if (word & 0x400) {
        *p++ = 'N';
        put(p, normal_text(word >> 11));
    }
    if (word & 0x2000) {
        *p++ = 'T';
        put(p, normal_text(word >> 14));
    }
    if (word & 0x10000) {
        *p++ = 'B';
        put(p, normal_text(word >> 17));
    }
    if (word & 0x200000) {
        *p++ = 'D';
        put(p, colour_text(word >> 22));
    }
    if (word & 0x1000000) {
        *p++ = 'S';
        put(p, colour_text(word >> 25));
    }
    put(p, "VTX");
    const u64 coords = (word >> 28) & 0xF;
    if (coords == 0) {
        *p++ = '0';
    } else if (coords > 1) {
        *p++ = static_cast<char>('0' + std::min<u64>(coords, 9));
    }
    if ((word & 0x8000000) && coords != 0) {
        *p++ = '_';
        u32 placed = 0;
        for (u32 k = 0; k < 8 && placed < coords; ++k) {
            const u32 nibble = (word >> (32 + 4 * k)) & 0xF;
            if (nibble == 0xF) {
                *p++ = '0';
                continue;
            }
            constexpr char k_counts[4] = {'2', '3', '4', '1'};
            constexpr const char* k_types[4] = {"", "h", "u", "n"};
            *p++ = k_counts[nibble & 3];
            put(p, k_types[nibble >> 2]);
            ++placed;
        }
    }
    const u32 length = static_cast<u32>(p - buf);
    if (out == nullptr || length + 1 > capacity) {
        return 0;
    }
    std::memcpy(out, buf, length);
    out[length] = 0;
    return length;
}

u32 gs_vertex_size(u64 word) {
    decoded d;
    return decode(word, d) ? d.size : 0;
}

u32 gs_vertex_elements_from_word(u64 word, u32* out) {
    decoded d;
    if (!decode(word, d)) {
        return 0;
    }
    u32 offset = 0;
    for (u32 i = 0; i < d.count; ++i) {
        out[i] = descriptor(d.e[i], offset);
        offset += d.e[i].size;
    }
    return d.count;
}

u32 gs_vertex_elements_from_words(u32* out, const u64* words, u32 flag_mask) {
    u32 total = 0;
    for (u32 j = 0; j < k_vertex_max_streams && words[j] != 0; ++j) {
        u32 stream[k_vertex_max_elements];
        const u32 n = gs_vertex_elements_from_word(words[j], stream);
        if (n == 0 || total + n > k_vertex_max_elements) {
            break;
        }
        const u32 extra = j << 19 | ((flag_mask >> j) & 1u) << 23;
        for (u32 i = 0; i < n; ++i) {
            out[total++] = stream[i] | extra;
        }
    }
    return total;
}

u32 gs_vertex_elements_from_text(u32* out, const char* text) {
    const gs_vertex_format_list list = gs_vertex_format_parse(text);
    if (list.count == 0) {
        return 0;
    }
    u64 words[k_vertex_max_streams + 1] = {};
    std::copy_n(list.words, list.count, words);
    return gs_vertex_elements_from_words(out, words, list.flag_mask);
}

bool gs_platform_big_endian(u32 platform) { return big_endian(platform); }

void gs_vertex_swap(void* data, u64 word, u32 count, u32 source_platform, u32 target_platform) {
    decoded d;
    if (big_endian(source_platform) == big_endian(target_platform) || !decode(word, d)) {
        return;
    }
    u8* p = static_cast<u8*>(data);
    for (u32 v = 0; v < count; ++v) {
        for (u32 i = 0; i < d.count; ++i) {
            const element& e = d.e[i];
            if (e.kind == storage::f32) {
                for (u32 c = 0; c < e.components; ++c) {
                    u32 x;
                    std::memcpy(&x, p + 4 * c, 4);
                    x = __builtin_bswap32(x);
                    std::memcpy(p + 4 * c, &x, 4);
                }
            } else if (e.kind == storage::f16) {
                for (u32 c = 0; c < e.components; ++c) {
                    std::swap(p[2 * c], p[2 * c + 1]);
                }
            }
            p += e.size;
        }
    }
}

u32 gs_vertex_convert(void* target, u64 target_word, const void* source, u64 source_word,
                      u32 count) {
    decoded from;
    decoded to;
    if (!decode(source_word, from) || !decode(target_word, to)) {
        return 0;
    }
    if (source_word == target_word) {
        std::memcpy(target, source, std::size_t{count} * from.size);
        return count;
    }
    bool has_tangent = false;
    bool signed_binormal = false;
    for (u32 i = 0; i < from.count; ++i) {
        has_tangent |= from.e[i].slot == v_tangent;
        signed_binormal |= from.e[i].slot == v_binormal && from.e[i].kind != storage::u8_plain;
    }
    const u8* in = static_cast<const u8*>(source);
    u8* out = static_cast<u8*>(target);
    for (u32 n = 0; n < count; ++n) {
        vertex_values values{};
        constexpr float k_defaults[8][4] = {{0, 0, 0, 1}, {1, 0, 0, 0}, {0, 0, 0, 0}, {0, 1, 0, 0},
                                            {1, 0, 0, 1}, {0, 0, 1, 0}, {1, 1, 1, 1}, {0, 0, 0, 0}};
        std::memcpy(values.v, k_defaults, sizeof k_defaults);
        values.indices[0] = 0;
        values.indices[1] = 1;
        values.indices[2] = 2;
        values.indices[3] = 3;
        for (u32 i = 0; i < from.count; ++i) {
            read_element(from.e[i], in, values);
            in += from.e[i].size;
        }
        if (has_tangent && signed_binormal) {
            const float* nr = values.v[v_normal];
            const float* t = values.v[v_tangent];
            const float* b = values.v[v_binormal];
            const float cx = nr[1] * t[2] - nr[2] * t[1];
            const float cy = nr[2] * t[0] - nr[0] * t[2];
            const float cz = nr[0] * t[1] - nr[1] * t[0];
            values.v[v_tangent][3] = b[0] * cx + b[1] * cy + b[2] * cz >= 0.0f ? 1.0f : -1.0f;
        }
        for (u32 i = 0; i < to.count; ++i) {
            write_element(to.e[i], out, values);
            out += to.e[i].size;
        }
    }
    return count;
}

u32 gs_vertex_descriptor(u32 semantic, u32 format_index, u32 stream, u32 offset) {
    if (semantic == 0 || semantic > 64 || format_index >= std::size(k_format_bytes) ||
        stream >= k_vertex_max_streams || offset % 4 != 0 || offset >= 1024) {
        return 0;
    }
    const element e{0, static_cast<u8>(semantic),    storage::f32,
                    0, k_format_bytes[format_index], static_cast<u8>(format_index)};
    return descriptor(e, offset) | stream << 19;
}

}  // namespace vmk
