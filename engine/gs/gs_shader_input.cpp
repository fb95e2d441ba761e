#include "engine/gs/gs_shader_input.h"

#include <cstddef>
#include <cstring>
#include <new>

#include "engine/core/services/crc32c.h"
#include "engine/gs/gs_keys.h"
#include "engine/gs/gs_system.h"

namespace vmk {

// ---------------------------------------------------------------- packed bytecode

namespace {

// Appends bytes when there is an output; always counts them.
struct byte_sink {
    u8* out;
    u32 size = 0;
    void put(u32 byte) {
        if (out != nullptr) {
            out[size] = static_cast<u8>(byte);
        }
        ++size;
    }
};

u32 word_at(const u8* p, u32 i) {
    u32 w;
    std::memcpy(&w, p + 4 * i, 4);
    return w;  // little-endian, as the bytecode is
}

}  // namespace

u32 gs_pack_words(u8* out, const void* bytecode, u32 size) {
    const u8* in = static_cast<const u8*>(bytecode);
    const u32 n = size / 4;
    byte_sink sink{out};
    u32 i = 0;
    while (i < n) {
        const u32 w = word_at(in, i);
        if (w == 0) {
            u32 run = 1;
            while (run < 63 && i + run < n && word_at(in, i + run) == 0) {
                ++run;
            }
            sink.put(run);
            i += run;
        } else if (w < 64) {
            sink.put(0x80 | w);
            ++i;
        } else if (w < 8192) {
            sink.put(0x60 | w >> 8);
            sink.put(w);
            ++i;
        } else if (w <= 0x1FFFFF) {
            sink.put(0x40 | w >> 16);
            sink.put(w >> 8);
            sink.put(w);
            ++i;
        } else {
            // A group: this word and the following ones above 0xFFFF, 31 at most.
            u32 count = 1;
            bool small = w < 0x20000000;
            while (count < 31 && i + count < n && word_at(in, i + count) > 0xFFFF) {
                small &= word_at(in, i + count) < 0x20000000;
                ++count;
            }
            if (!small) {
                sink.put(0xC0 | count);
            }
            for (u32 k = 0; k < count; ++k) {
                const u32 v = word_at(in, i + k);
                sink.put(small ? (0xE0 | v >> 24) : v >> 24);
                sink.put(v >> 16);
                sink.put(v >> 8);
                sink.put(v);
            }
            i += count;
        }
    }
    return sink.size;
}

u32 gs_unpack_words(void* out, u32 capacity, const u8* packed, u32 packed_size) {
    u8* o = static_cast<u8*>(out);
    u64 words = 0;  // written so far
    const u64 limit = out != nullptr ? capacity / 4 : 0x3FFFFFFF;
    auto emit = [&](u32 w) {
        if (o != nullptr) {
            std::memcpy(o + 4 * words, &w, 4);
        }
        ++words;
    };
    u32 p = 0;
    while (p < packed_size) {
        const u32 b = packed[p];
        // Bytes this code takes beyond its first, and the words it yields.
        u32 extra = 0;
        u64 yields = 1;
        if (b < 0x40) {
            yields = b;
        } else if (b < 0x60) {
            extra = 2;
        } else if (b < 0x80) {
            extra = 1;
        } else if (b < 0xC0) {
        } else if (b < 0xE0) {
            yields = b & 0x1F;
            extra = 4 * static_cast<u32>(yields);
        } else {
            extra = 3;
        }
        if (extra > packed_size - p - 1 || words + yields > limit) {
            return 0;  // truncated code, or more than the room given
        }
        const u8* q = packed + p + 1;
        if (b < 0x40) {
            for (u32 k = 0; k < b; ++k) {
                emit(0);
            }
        } else if (b < 0x60) {
            emit((b & 0x1F) << 16 | u32{q[0]} << 8 | q[1]);
        } else if (b < 0x80) {
            emit((b & 0x1F) << 8 | q[0]);
        } else if (b < 0xC0) {
            emit(b & 0x3F);
        } else if (b < 0xE0) {
            for (u32 k = 0; k < yields; ++k) {
                const u8* v = q + 4 * k;
                emit(u32{v[0]} << 24 | u32{v[1]} << 16 | u32{v[2]} << 8 | v[3]);
            }
        } else {
            emit((b & 0x1F) << 24 | u32{q[0]} << 16 | u32{q[1]} << 8 | q[2]);
        }
        p += 1 + extra;
    }
    return static_cast<u32>(words * 4);
}

// ---------------------------------------------------------------- semantic tables

namespace {

char fold(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool equal_folded(const char* a, const char* b) {
    for (; *a != 0 && *b != 0; ++a, ++b) {
        if (fold(*a) != fold(*b)) {
            return false;
        }
    }
    return *a == *b;
}

struct semantic_group {
    const char* name;
    u32 indices;
    u32 first_code;
};
// The rows of the table by group; names past them (the system values) give 0.
constexpr semantic_group k_groups[] = {
    {"POSITION", 4, 1}, {"BLENDWEIGHT", 4, 5}, {"BLENDINDICES", 4, 9},
    {"NORMAL", 4, 13},  {"TANGENT", 4, 17},    {"BINORMAL", 4, 21},
    {"COLOR", 8, 25},   {"TEXCOORD", 32, 33},  {"SV_POSITION", 1, 1},
};

constexpr const char* k_semantic_names[10] = {"POSITION", "NORMAL",   "COLOR",        "TEXCOORD",
                                              "TANGENT",  "BINORMAL", "BLENDINDICES", "BLENDWEIGHT",
                                              "PSIZE",    "POSITIONT"};

}  // namespace

u32 gs_semantic_code(const char* name, u32 index) {
    if (name == nullptr) {
        return 0;
    }
    for (const semantic_group& g : k_groups) {
        if (index < g.indices && equal_folded(name, g.name)) {
            return g.first_code + index;
        }
    }
    return 0;
}

u32 gs_semantic_split(char* name, u32 capacity, const char* attribute) {
    u32 length = 0;
    u64 number = 0;
    for (const char* c = attribute; c != nullptr && *c != 0; ++c) {
        if (*c >= '0' && *c <= '9') {
            number = number * 10 + static_cast<u32>(*c - '0');
            number = number > 0xFFFFFFFFu ? 0xFFFFFFFFu : number;
        } else if (length + 1 < capacity) {
            name[length++] = *c >= 'a' && *c <= 'z' ? static_cast<char>(*c - 'a' + 'A') : *c;
        }
    }
    if (capacity != 0) {
        name[length] = 0;
    }
    return static_cast<u32>(number);
}

u32 gs_semantic_find(const char* attribute, u32* semantic_index) {
    char name[17];
    const u32 index = gs_semantic_split(name, sizeof name, attribute);
    if (semantic_index != nullptr) {
        *semantic_index = index;
    }
    for (u32 i = 0; i < 10; ++i) {
        if (std::strcmp(name, k_semantic_names[i]) == 0) {
            return i + 1;
        }
    }
    return 0;
}

const char* gs_semantic_name(u32 index) {
    return index >= 1 && index <= 10 ? k_semantic_names[index - 1] : nullptr;
}

// ---------------------------------------------------------------- input signatures

namespace {

const gs_words32& signature_key(const cgs_input_signature& s) {
    return *reinterpret_cast<const gs_words32*>(s.words);
}
using signature_tree =
    gs_words32_tree<cgs_input_signature, offsetof(cgs_input_signature, hook), &signature_key>;

void destroy(cgs_system& system, cgs_input_signature* s) {
    signature_tree::remove(system.input_signatures, s);
    gs_input_layouts_drop(s);
    if (s->words != nullptr) {
        system.gs_allocator->free(s->words);
    }
    s->~cgs_input_signature();
    system.gs_allocator->free(s);
}

}  // namespace

cgs_input_signature* gs_input_signature_get(cgs_system& system, const u32* words) {
    if (words == nullptr) {
        return nullptr;
    }
    const gs_words32& key = *reinterpret_cast<const gs_words32*>(words);
    lock_word& lock = system.registry_lock(k_lock_input_signatures);
    {
        rw_read_guard read(lock);
        if (cgs_input_signature* s = signature_tree::find(system.input_signatures, key)) {
            s->references.fetch_add(1, std::memory_order_relaxed);
            return s;
        }
    }
    rw_write_guard write(lock);
    if (cgs_input_signature* s = signature_tree::find(system.input_signatures, key)) {
        s->references.fetch_add(1, std::memory_order_relaxed);
        return s;
    }
    void* memory =
        system.gs_allocator->allocate(sizeof(cgs_input_signature), alignof(cgs_input_signature));
    if (memory == nullptr) {
        return nullptr;
    }
    auto* s = new (memory) cgs_input_signature{};
    s->words = static_cast<u32*>(system.gs_allocator->allocate(128, 16));
    if (s->words == nullptr) {
        s->~cgs_input_signature();
        system.gs_allocator->free(s);
        return nullptr;
    }
    std::memcpy(s->words, words, 128);
    for (u32 i = 0; i < 32; ++i) {
        s->used += words[i] != 0;
    }
    s->id = crc32c(s->words, 128);
    signature_tree::insert(system.input_signatures, s);
    return s;
}

cgs_input_signature* gs_input_signature_get(const u32* words) {
    cgs_system* system = gs_context();
    return system != nullptr ? gs_input_signature_get(*system, words) : nullptr;
}

s32 gs_input_signature_addref(cgs_input_signature* signature) {
    cgs_system* system = gs_context();
    if (signature == nullptr || system == nullptr) {
        return 0;
    }
    rw_read_guard read(system->registry_lock(k_lock_input_signatures));
    return signature->references.fetch_add(1, std::memory_order_relaxed) + 1;
}

s32 gs_input_signature_release(cgs_input_signature* signature) {
    cgs_system* system = gs_context();
    if (signature == nullptr || system == nullptr) {
        return 0;
    }
    rw_write_guard write(system->registry_lock(k_lock_input_signatures));
    const s32 left = signature->references.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (left == 0) {
        destroy(*system, signature);
    }
    return left;
}

void gs_input_signature_cache_clear(cgs_system& system) {
    rw_write_guard write(system.registry_lock(k_lock_input_signatures));
    while (system.input_signatures != nullptr) {
        destroy(system, signature_tree::object_of(system.input_signatures));
    }
}

}  // namespace vmk
