#include "engine/gs/gs_path.h"

#include <xmmintrin.h>

#include <cmath>
#include <cstring>
#include <new>

#include "engine/core/allocator.h"
#include "engine/core/bytes.h"
#include "engine/core/fast_math.h"
#include "engine/core/lock.h"
#include "engine/file/buffer.h"
#include "engine/file/path.h"
#include "engine/file/refusal.h"
#include "engine/gs/gs_keys.h"
#include "engine/gs/gs_system.h"

namespace vmk {

namespace {

using path_tree = gs_name_tree<gs_path, offsetof(gs_path, node), &gs_path::key>;

lock_word& path_lock(cgs_system& s) { return s.registry_lock(k_lock_keyframe_paths); }
avl_hook*& path_root(cgs_system& s) { return s.resource_trees[k_tree_keyframe_paths]; }

bool is_zero(const HashedName& key) { return key == HashedName{}; }

// ---- the image

// The key layout of an entry's flags.
u32 layout_of(u32 flags) {
    if ((flags & k_cmtp_look_at) != 0) {
        return k_cmtp_look_at;
    }
    if ((flags & k_cmtp_quat3) != 0) {
        return k_cmtp_quat3;
    }
    return flags & k_cmtp_quat16;
}

u32 load32(const u8* p, bool big) { return big ? load_be32(p) : load_le32(p); }

void swap32(u8* p, u64 words) {
    for (u64 i = 0; i < words; ++i, p += 4) {
        store_le32(p, load_be32(p));
    }
}
void swap16(u8* p, u64 halves) {
    for (u64 i = 0; i < halves; ++i, p += 2) {
        store_le16(p, load_be16(p));
    }
}

struct image_header {
    bool big;
    bool flat;  // a big-endian file of the old version: flags read as 0
    u32 count;
};

image_header header_of(const u8* d) {
    const bool big = d[5] != 0;
    return {big, big && load32(d + 8, true) < k_cmtp_keyed_version, load32(d + 16, big)};
}

u32 entry_flags(const u8* entry, const image_header& h) {
    return h.flat ? 0 : load32(entry + 12, h.big);
}

// Bytes of a path's keys and pairs.
u64 path_bytes(u32 keys, u32 flags) {
    const u64 per_key = k_cmtp_key_bytes + ((flags & k_cmtp_pairs) != 0 ? k_cmtp_pair_bytes : 0);
    return u64{keys} * per_key;
}

// Reads every field the swap and the sampler follow, in the file's order,
// without writing.
refusal check_image(const u8* d, u64 size) {
    if (size < k_cmtp_header_bytes) {
        return {"shorter than the header", 0};
    }
    if (d == nullptr) {
        return {"no data", 0};
    }
    if (load_le32(d) != k_cmtp_magic) {
        return {"magic is not CMTP", 0};
    }
    const image_header h = header_of(d);
    const u64 table_end = k_cmtp_header_bytes + u64{h.count} * k_cmtp_entry_bytes;
    if (table_end > size) {
        return {"path entries past the end", 16};
    }
    for (u32 i = 0; i < h.count; ++i) {
        const u8* e = d + k_cmtp_header_bytes + u64{i} * k_cmtp_entry_bytes;
        const u32 keys = load32(e + 4, h.big);
        const u64 offset = load32(e + 8, h.big);
        const u64 bytes = path_bytes(keys, entry_flags(e, h));
        const u64 at = static_cast<u64>(e - d);
        if (offset > size) {
            return {"key offset past the end", at + 8};
        }
        if (keys != 0 && offset < table_end) {
            return {"keys overlap the header or the path entries", at + 8};
        }
        if (bytes > size - offset) {
            return {"keys or pairs past the end", at + 4};
        }
    }
    return {};
}

// Swaps a checked big-endian image into native order.
void swap_image(u8* d) {
    const image_header h = header_of(d);
    swap32(d + 8, 6);
    u8* const entries = d + k_cmtp_header_bytes;
    swap32(entries, u64{h.count} * 4);
    for (u32 i = 0; i < h.count; ++i) {
        u8* e = entries + u64{i} * k_cmtp_entry_bytes;
        if (h.flat) {
            store_le32(e + 12, 0);
        }
        const u32 keys = load_le32(e + 4);
        const u32 flags = load_le32(e + 12);
        u8* k = d + load_le32(e + 8);
        if (layout_of(flags) == k_cmtp_quat16) {
            for (u32 j = 0; j < keys; ++j) {
                swap32(k + u64{j} * k_cmtp_key_bytes, 6);
                swap16(k + u64{j} * k_cmtp_key_bytes + 24, 4);
            }
        } else {
            swap32(k, u64{keys} * 8);
        }
        if ((flags & k_cmtp_pairs) != 0) {
            swap32(k + u64{keys} * k_cmtp_key_bytes, u64{keys} * 2);
        }
    }
    d[5] = 0;
}

// ---- the resource

isl_allocator* allocator_of(cgs_system& s) { return s.gs_allocator; }

void free_table(cgs_system& s, gs_path_record* table) {
    if (table != nullptr) {
        // The records are plain data: freeing walks nothing but the count.
        allocator_of(s)->free(reinterpret_cast<u64*>(table) - 1);
    }
}

gs_path_record* allocate_table(cgs_system& s, u32 count) {
    void* block = allocator_of(s)->allocate(8 + u64{count} * sizeof(gs_path_record), 16);
    if (block == nullptr) {
        return nullptr;
    }
    *static_cast<u64*>(block) = count;
    auto* table = reinterpret_cast<gs_path_record*>(static_cast<u64*>(block) + 1);
    for (u32 i = 0; i < count; ++i) {
        new (&table[i]) gs_path_record{};
    }
    return table;
}

gs_path* construct(cgs_system& s, const HashedName& key) {
    void* memory = allocator_of(s)->allocate(sizeof(gs_path), alignof(gs_path));
    if (memory == nullptr) {
        return nullptr;
    }
    auto* p = new (memory) gs_path{};
    p->key = key;
    completion_list_init(&p->notifier, reinterpret_cast<u64>(p));
    if (!is_zero(key)) {
        path_tree::insert(path_root(s), p);
    }
    return p;
}

void destroy(cgs_system& s, gs_path* p) {
    free_table(s, p->paths);
    p->paths = nullptr;
    if (csl_buffer* file = p->file.exchange(nullptr, std::memory_order_acq_rel)) {
        csl_buffer::release(file);
    }
    if (!is_zero(p->key)) {
        path_tree::remove(path_root(s), p);
    }
    completion_list_clear(&p->notifier);
    p->~gs_path();
    allocator_of(s)->free(p);
}

// Under the path lock.
s32 release_unlocked(cgs_system& s, gs_path* p) {
    const s32 left = p->references.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (left == 0) {
        destroy(s, p);
    }
    return left;
}

// Parses a checked image into the resource; E_FAIL when it is refused or
// its path table cannot be had (then the resource stays not ready).
result parse(cgs_system& s, gs_path* p, void* data, u64 size, const char* source) {
    const result swapped = gs_path_swap(data, size, source);
    if (failed(swapped)) {
        return k_fail;
    }
    const auto* d = static_cast<const u8*>(data);
    const u32 count = load_le32(d + 16);
    gs_path_record* table = allocate_table(s, count);
    if (table == nullptr) {
        return k_fail;
    }
    for (u32 i = 0; i < count; ++i) {
        const u8* e = d + k_cmtp_header_bytes + u64{i} * k_cmtp_entry_bytes;
        table[i].entry = e;
        table[i].keys = d + load_le32(e + 8);
    }
    p->image = d;
    p->paths = table;
    p->state.fetch_or(k_gs_path_ready, std::memory_order_release);
    return k_ok;
}

// Adds a reference to a found resource and joins its waiters when it is
// still loading: true when it is finished.
bool join(gs_path* p, handle notifier) {
    p->references.fetch_add(1, std::memory_order_relaxed);
    if ((p->state.load(std::memory_order_acquire) & (k_gs_path_ready | k_gs_path_failed)) == 0) {
        if (notifier != 0) {
            completion_list_add_handle(&p->notifier, notifier);
        }
        return false;
    }
    return true;
}

// The end of a background read, on the file layer's thread (or the caller's,
// when the read ends at once).
void on_loaded(s32 status, csl_buffer* buffer, void* user) {
    auto* p = static_cast<gs_path*>(user);
    cgs_system& s = *gs_context();
    owner_lock_exclusive(path_lock(s));
    s32 r = status;
    if (status >= 0 && buffer != nullptr && buffer->data() != nullptr) {
        if (failed(parse(s, p, buffer->data(), buffer->size(), buffer->path()))) {
            r = -1;
        }
    } else if (r >= 0) {
        r = -1;
    }
    if (r < 0) {
        p->state.fetch_or(k_gs_path_failed, std::memory_order_release);
    }
    completion_list_fire_all(&p->notifier, static_cast<u64>(static_cast<s64>(r)));
    // The read's own reference, when the start has not taken it back.
    if (p->reading.exchange(0, std::memory_order_acq_rel) != 0) {
        release_unlocked(s, p);
    }
    owner_unlock_exclusive(path_lock(s));
}

// A new resource of `key` reading `file_path` in the background, or the
// cached one. Null when the read cannot be started.
gs_path* load_async(cgs_system& s, const HashedName& key, const char* file_path, u32 flags,
                    isl_allocator* loader, handle notifier, bool* finished) {
    lock_word& lock = path_lock(s);
    owner_lock_exclusive(lock);
    if (gs_path* p = path_tree::find(path_root(s), key)) {
        *finished = join(p, notifier);
        owner_unlock_exclusive(lock);
        return p;
    }
    gs_path* p = construct(s, key);
    if (p != nullptr) {
        if (notifier != 0) {
            completion_list_add_handle(&p->notifier, notifier);
        }
        // The read holds a reference until its completion has run.
        p->references.fetch_add(1, std::memory_order_relaxed);
        p->reading.store(1, std::memory_order_release);
    }
    owner_unlock_exclusive(lock);
    if (p == nullptr) {
        return nullptr;
    }
    // Started without the path lock: the file layer may wait for a completion
    // that takes it. A completion that runs before the buffer is stored below
    // reads the buffer it is given, which the reference in `file` keeps.
    csl_buffer* file = nullptr;
    if (failed(csl_buffer_load(&file, file_path, flags | k_gs_path_load_async, loader, &on_loaded,
                               p))) {
        owner_lock_exclusive(lock);
        // A read refused before its completion was set up never calls back:
        // its waiters (others may have joined) learn of the failure here.
        if (p->reading.exchange(0, std::memory_order_acq_rel) != 0) {
            p->state.fetch_or(k_gs_path_failed, std::memory_order_release);
            completion_list_fire_all(&p->notifier, static_cast<u64>(s64{-1}));
            release_unlocked(s, p);
        }
        release_unlocked(s, p);
        owner_unlock_exclusive(lock);
        return nullptr;
    }
    p->file.store(file, std::memory_order_release);
    return p;
}

gs_path* create(cgs_system& s, void* data, u64 size, const HashedName& key, const char* source) {
    if (size < k_cmtp_header_bytes) {
        gs_path_swap(data, size, source);  // names the refusal
        return nullptr;
    }
    owner_lock_exclusive(path_lock(s));
    gs_path* p = is_zero(key) ? nullptr : path_tree::find(path_root(s), key);
    if (p != nullptr) {
        p->references.fetch_add(1, std::memory_order_relaxed);
    } else if ((p = construct(s, key)) != nullptr && failed(parse(s, p, data, size, source))) {
        release_unlocked(s, p);
        p = nullptr;
    }
    owner_unlock_exclusive(path_lock(s));
    return p;
}

// ---- sampling

using f4 = float[4];

void lerp4(const float* a, const float* b, float t, float* out) {
    for (u32 i = 0; i < 4; ++i) {
        out[i] = a[i] + (b[i] - a[i]) * t;
    }
}

void load_floats(const u8* p, float* out, u32 n) { std::memcpy(out, p, n * sizeof(float)); }

// The rotation of a key as stored, normalised as its layout asks.
void rotation_of(const u8* key, u32 layout, float* q) {
    if (layout == k_cmtp_quat3) {
        load_floats(key + 20, q, 3);
        q[3] = std::sqrt(std::fmax(0.0f, 1.0f - q[0] * q[0] - q[1] * q[1] - q[2] * q[2]));
    } else if (layout == k_cmtp_quat16) {
        float len2 = 0.0f;
        for (u32 i = 0; i < 4; ++i) {
            q[i] = static_cast<float>(static_cast<s16>(load_le16(key + 24 + 2 * i))) *
                   (1.0f / 16384.0f);
            len2 += q[i] * q[i];
        }
        if (len2 > 0.0f) {
            const float r = 1.0f / std::sqrt(len2);
            for (u32 i = 0; i < 4; ++i) {
                q[i] *= r;
            }
        }
    } else {
        load_floats(key + 16, q, 4);
    }
}

// The look-at direction: one refined reciprocal square root; an empty or
// unusable direction looks along +z.
void direction(const float* eye, const float* target, float* d) {
    for (u32 i = 0; i < 3; ++i) {
        d[i] = target[i] - eye[i];
    }
    const float a = d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
    const float r = _mm_cvtss_f32(_mm_rsqrt_ss(_mm_set_ss(a)));
    const float refined = (3.0f - a * r * r) * r * 0.5f;
    if (!std::isfinite(refined)) {
        d[0] = 0.0f;
        d[1] = 0.0f;
        d[2] = 1.0f;
        return;
    }
    for (u32 i = 0; i < 3; ++i) {
        d[i] *= refined;
    }
}

void sample_look_at(const u8* ki, const u8* kj, float t, gs_path_pose* out) {
    f4 a;
    f4 b;
    f4 eye;
    f4 target;
    load_floats(ki, a, 4);
    load_floats(kj, b, 4);
    lerp4(a, b, t, eye);
    load_floats(ki + 16, a, 4);
    load_floats(kj + 16, b, 4);
    lerp4(a, b, t, target);
    float d[3];
    direction(eye, target, d);
    const float yaw = fast_atan2f(d[0], d[2]);
    const float pitch = fast_atan2f(d[1], std::sqrt(d[0] * d[0] + d[2] * d[2]));
    float sy;
    float cy;
    float sp;
    float cp;
    fast_sincosf(&sy, &cy, yaw);
    fast_sincosf(&sp, &cp, pitch);
    const float up0[3] = {-sp * sy, cp, -sp * cy};
    // Rodrigues' rotation of up0 about d by -roll.
    float sr;
    float cr;
    fast_sincosf(&sr, &cr, -target[3]);
    const float along = (d[0] * up0[0] + d[1] * up0[1] + d[2] * up0[2]) * (1.0f - cr);
    const float cross[3] = {d[1] * up0[2] - d[2] * up0[1], d[2] * up0[0] - d[0] * up0[2],
                            d[0] * up0[1] - d[1] * up0[0]};
    for (u32 i = 0; i < 3; ++i) {
        out->eye[i] = eye[i];
        out->target[i] = target[i];
        out->up[i] = cr * up0[i] + along * d[i] + sr * cross[i];
    }
    out->eye_w = eye[3];
}

void sample_rotation(const u8* ki, const u8* kj, u32 layout, float t, gs_path_pose* out) {
    f4 a;
    f4 b;
    f4 position;
    load_floats(ki, a, 4);
    load_floats(kj, b, 4);
    lerp4(a, b, t, position);
    f4 q0;
    f4 q1;
    rotation_of(ki, layout, q0);
    rotation_of(kj, layout, q1);
    if (q0[0] * q1[0] + q0[1] * q1[1] + q0[2] * q1[2] + q0[3] * q1[3] < 0.0f) {
        for (float& c : q1) {
            c = -c;
        }
    }
    f4 q;
    lerp4(q0, q1, t, q);
    const float len2 = q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3];
    if (len2 > 0.0f) {
        const float r = 1.0f / std::sqrt(len2);
        for (float& c : q) {
            c *= r;
        }
    } else {
        q[0] = q[1] = q[2] = 0.0f;
        q[3] = 1.0f;
    }
    float distance = 1.0f;
    if (layout != 0) {
        float da;
        float db;
        std::memcpy(&da, ki + 16, 4);
        std::memcpy(&db, kj + 16, 4);
        distance = da + (db - da) * t;
    }
    const float x = q[0];
    const float y = q[1];
    const float z = q[2];
    const float w = q[3];
    // The images of +z and +y under q.
    const float forward[3] = {2.0f * (x * z + y * w), 2.0f * (y * z - x * w),
                              1.0f - 2.0f * (x * x + y * y)};
    const float up[3] = {2.0f * (x * y - z * w), 1.0f - 2.0f * (x * x + z * z),
                         2.0f * (y * z + x * w)};
    for (u32 i = 0; i < 3; ++i) {
        out->eye[i] = position[i];
        out->target[i] = position[i] + forward[i] * distance;
        out->up[i] = up[i];
    }
    out->eye_w = position[3];
}

}  // namespace

result gs_path_swap(void* data, u64 size, const char* source) {
    auto* d = static_cast<u8*>(data);
    if (const refusal why = check_image(d, size)) {
        report_refusal("gs: keyframe path", why, size, source, data);
        return k_fail;
    }
    if (d[5] == 0) {
        return 1;
    }
    swap_image(d);
    return 0;
}

gs_path* gs_path_create(void* data, u64 size, const HashedName& key) {
    cgs_system* s = gs_context();
    return s != nullptr ? create(*s, data, size, key, nullptr) : nullptr;
}

gs_path* gs_path_find(const HashedName& key) {
    cgs_system* s = gs_context();
    if (s == nullptr) {
        return nullptr;
    }
    owner_read_guard read(path_lock(*s));
    gs_path* p = path_tree::find(path_root(*s), key);
    if (p != nullptr) {
        p->references.fetch_add(1, std::memory_order_relaxed);
    }
    return p;
}

result gs_path_load(gs_path** out, const char* file_path, u32 flags, isl_allocator* loader,
                    handle notifier) {
    *out = nullptr;
    cgs_system* s = gs_context();
    if (s == nullptr || file_path == nullptr) {
        return k_fail;
    }
    char stem[k_path_max];
    path_part(stem, sizeof stem, file_path, k_path_part_stem);
    const HashedName key(stem);
    gs_path* p = nullptr;
    bool finished = false;
    {
        owner_read_guard read(path_lock(*s));
        if ((p = path_tree::find(path_root(*s), key)) != nullptr) {
            finished = join(p, notifier);
        }
    }
    if (p == nullptr && (flags & k_gs_path_load_async) != 0) {
        p = load_async(*s, key, file_path, flags, loader, notifier, &finished);
    } else if (p == nullptr) {
        csl_buffer* file = csl_buffer_load_file(file_path, flags, loader);
        if (file == nullptr) {
            return k_fail;
        }
        p = create(*s, file->data(), file->size(), key, file_path);
        // A resource another thread made meanwhile keeps its own image.
        if (p != nullptr && p->image == file->data()) {
            p->file.store(file, std::memory_order_release);
        } else {
            csl_buffer::release(file);
        }
    }
    if (p == nullptr) {
        return k_fail;
    }
    if (finished && (flags & k_gs_path_load_async) != 0 && notifier != 0) {
        completion_event_fire(notifier, 1, reinterpret_cast<u64>(p));
    }
    *out = p;
    return k_ok;
}

gs_path* gs_path_load_ref(const char* file_path, u32 flags, isl_allocator* loader) {
    gs_path* p = nullptr;
    gs_path_load(&p, file_path, flags, loader, 0);
    return p;
}

s32 gs_path_add_ref(gs_path* path) {
    cgs_system* s = gs_context();
    if (s == nullptr) {
        return gs_path_add_ref_unlocked(path);
    }
    owner_read_guard read(path_lock(*s));
    return gs_path_add_ref_unlocked(path);
}

s32 gs_path_add_ref_unlocked(gs_path* path) {
    return path->references.fetch_add(1, std::memory_order_relaxed) + 1;
}

s32 gs_path_release(gs_path* path) {
    if (path == nullptr) {
        return 0;
    }
    cgs_system& s = *gs_context();
    owner_lock_exclusive(path_lock(s));
    const s32 left = release_unlocked(s, path);
    owner_unlock_exclusive(path_lock(s));
    return left;
}

bool gs_path_is_ready(const gs_path* path) {
    return (path->state.load(std::memory_order_acquire) & k_gs_path_ready) != 0;
}
bool gs_path_is_done(const gs_path* path) {
    return (path->state.load(std::memory_order_acquire) & (k_gs_path_ready | k_gs_path_failed)) !=
           0;
}
bool gs_path_is_failed(const gs_path* path) {
    return (path->state.load(std::memory_order_acquire) & k_gs_path_failed) != 0;
}

u32 gs_path_count(const gs_path* path) {
    if (!gs_path_is_ready(path) || path->paths == nullptr) {
        return 0;
    }
    return static_cast<u32>(reinterpret_cast<const u64*>(path->paths)[-1]);
}

const gs_path_record* gs_path_at(const gs_path* path, u32 index) {
    return index < gs_path_count(path) ? &path->paths[index] : nullptr;
}

u32 gs_path_key_count(const gs_path_record& record) { return load_le32(record.entry + 4); }
u32 gs_path_flags(const gs_path_record& record) { return load_le32(record.entry + 12); }

void gs_path_sample(const gs_path_record& record, gs_path_pose* out, float x) {
    *out = gs_path_pose{};
    const u32 n = gs_path_key_count(record);
    if (n == 0) {
        return;
    }
    if (!(x > 0.0f)) {
        x = 0.0f;  // a NaN position samples key 0 too
    }
    x = std::fmin(x, static_cast<float>(n - 1));
    const u32 i = static_cast<u32>(x);
    const u32 j = i + 1 < n ? i + 1 : 0;
    const float t = x - std::trunc(x);
    const u32 flags = gs_path_flags(record);
    const u32 layout = layout_of(flags);
    const u8* ki = record.keys + u64{i} * k_cmtp_key_bytes;
    const u8* kj = record.keys + u64{j} * k_cmtp_key_bytes;
    if (layout == k_cmtp_look_at) {
        sample_look_at(ki, kj, t, out);
    } else {
        sample_rotation(ki, kj, layout, t, out);
    }
    if ((flags & k_cmtp_pairs) != 0) {
        const u8* pairs = record.keys + u64{n} * k_cmtp_key_bytes;
        float a[2];
        float b[2];
        load_floats(pairs + u64{i} * k_cmtp_pair_bytes, a, 2);
        load_floats(pairs + u64{j} * k_cmtp_pair_bytes, b, 2);
        out->pair[0] = a[0] + (b[0] - a[0]) * t;
        out->pair[1] = a[1] + (b[1] - a[1]) * t;
    }
}

}  // namespace vmk
