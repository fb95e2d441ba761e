#include "src/file/file_enemy_dispose.h"

#include <cmath>
#include <cstring>
#include <new>

#include "engine/core/bytes.h"
#include "engine/core/hashed_name.h"
#include "engine/core/rand15.h"
#include "src/human/human_service.h"
#include "src/memory/alloc.h"

using vmk::s32;
using vmk::u32;
using vmk::u8;

namespace {

constexpr const char* k_dispose_what = "enemy: placement file";
constexpr const char* k_names_what = "enemy: name list";
constexpr u32 k_line_pool = 88;
constexpr u32 k_line_names = 96;
constexpr u32 k_line_append = 172;

float load_be_float(const u8* p) {
    const u32 bits = vmk::load_be32(p);
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

// The end (exclusive) of the NUL-terminated text at `at`, or 0 when no NUL
// lies before `size`.
u32 text_end(const u8* data, u32 size, u32 at) {
    const void* nul = std::memchr(data + at, 0, size - at);
    return nul == nullptr ? 0 : static_cast<u32>(static_cast<const u8*>(nul) - data) + 1;
}

}  // namespace

enemy_dispose_layout enemy_dispose_check(const void* data, u32 size) {
    enemy_dispose_layout out;
    const auto* p = static_cast<const u8*>(data);
    if (p == nullptr || size < ENEMY_DISPOSE_HEADER) {
        out.why = {"shorter than the header", 0};
        return out;
    }
    out.has_header = true;
    for (u32 i = 0; i < 3; ++i) {
        out.position[i] = load_be_float(p + 4 * i);
    }
    out.facing = load_be_float(p + 12);
    const u32 count = vmk::load_be32(p + 16);
    const u32 pool = vmk::load_be32(p + 20);
    const u32 names_at = vmk::load_be32(p + 24);
    const u32 pool_at = vmk::load_be32(p + 32);
    if (pool_at > size || pool > size - pool_at) {
        out.why = {"pool past the end", 32};
        return out;
    }
    if (count != 0) {
        // Each name takes at least its terminator.
        if (names_at > size || count > size - names_at) {
            out.why = {"name list past the end", 24};
            return out;
        }
        u32 at = names_at;
        for (u32 i = 0; i < count; ++i) {
            const u32 end = at < size ? text_end(p, size, at) : 0;
            if (end == 0) {
                out.why = {"name without terminator", at};
                return out;
            }
            at = end;
        }
    }
    out.name_count = count;
    out.pool_size = pool;
    out.names_offset = names_at;
    out.pool_offset = pool_at;
    return out;
}

s32 enemy_dispose_yaw(float degrees) {
    const float units = degrees * 182.04445f;
    // NaN fails both comparisons; 2^31 is exactly representable.
    if (!(units > -2147483648.0f && units < 2147483648.0f)) {
        return 0;
    }
    return static_cast<s32>(units);
}

vmk::refusal enemy_name_list_check(const void* data, u32 size, u32* count) {
    *count = 0;
    const auto* p = static_cast<const u8*>(data);
    if (p == nullptr || size < 4) {
        return {"shorter than the count", 0};
    }
    const u32 n = vmk::load_be32(p);
    // Each entry takes at least its terminator and the extra byte.
    if (n > (size - 4) / 2) {
        return {"count larger than the file", 0};
    }
    u32 at = 4;
    for (u32 i = 0; i < n; ++i) {
        const u32 end = at < size ? text_end(p, size, at) : 0;
        if (end == 0 || end >= size) {
            return {"entry past the end", at};
        }
        at = end + 1;
    }
    *count = n;
    return {};
}

// ---- CFileEnemyDispose ----

CFileEnemyDispose::CFileEnemyDispose(const char* file_path, int heap_id, int file_mode,
                                     int blocking)
    : CFileBase(file_path, heap_id, file_mode, blocking) {
    mem_push_heap(k_heap_instance, 0, 0);
    requests = human::seam().request_set_create(ENEMY_DISPOSE_REQUESTS);
    mem_pop_heap();
}

CFileEnemyDispose::~CFileEnemyDispose() {
    // The parse hook must see the end of a request still running, not a
    // half-destroyed object.
    if (!HasFlag(FILE_LOADED)) {
        CancelAndWait();
    }
    human::seam().request_set_destroy(requests);
    requests = nullptr;
    mem_free(names);
    names = nullptr;
    mem_free(pool);
    pool = nullptr;
    human::seam().battle_archives_release();
}

void CFileEnemyDispose::OnLoaded(u32 loaded_size, u8 loaded_status, u32) {
    if (loaded_status != FILE_STATUS_OK || data == nullptr) {
        return;
    }
    const enemy_dispose_layout layout = enemy_dispose_check(data, loaded_size);
    if (layout.has_header) {
        position[0] = layout.position[0];
        position[1] = layout.position[1];
        position[2] = layout.position[2];
        position[3] = 0.0f;
        yaw = enemy_dispose_yaw(layout.facing);
    }
    if (layout.why) {
        vmk::report_refusal(k_dispose_what, layout.why, loaded_size, path, data);
    } else {
        const auto* bytes = static_cast<const u8*>(data);
        mem_heap_scope selection(k_heap_instance);
        if (layout.pool_size != 0) {
            pool =
                static_cast<u8*>(mem_alloc(layout.pool_size, FILE_ENEMY_DISPOSE_TAG, k_line_pool));
            if (pool != nullptr) {
                std::memcpy(pool, bytes + layout.pool_offset, layout.pool_size);
                pool_size = layout.pool_size;
            }
        }
        if (layout.name_count != 0) {
            names =
                static_cast<const char**>(mem_alloc(std::size_t{layout.name_count} * sizeof(char*),
                                                    FILE_ENEMY_DISPOSE_TAG, k_line_names));
            if (names != nullptr) {
                u32 at = layout.names_offset;
                for (u32 i = 0; i < layout.name_count; ++i) {
                    names[i] = reinterpret_cast<const char*>(bytes + at);
                    at += static_cast<u32>(std::strlen(names[i])) + 1;
                }
                name_count = layout.name_count;
            }
        }
    }
    names_pending = 1;
}

void CFileEnemyDispose::RequestCharacters() {
    if (names_pending == 0) {
        return;
    }
    names_pending = 0;
    human::service& characters = human::seam();
    for (u32 i = 0; i < name_count; ++i) {
        characters.request(requests, vmk::HashedName(names[i]));
    }
    if (name_count == 0) {
        no_names = 1;
        characters.battle_archives_request();
    }
}

bool CFileEnemyDispose::IsReady() {
    human::service& characters = human::seam();
    return no_names == 0 ? characters.requests_loaded(requests)
                         : characters.battle_archives_ready();
}

bool CFileEnemyDispose::AppendNames(u32 byte_count, const void* bytes,
                                    const char* const* extra_names, u32 extra_count) {
    if (byte_count > 0xFFFFFFFFu - pool_size || (byte_count != 0 && bytes == nullptr)) {
        return false;
    }
    const u32 grown_size = pool_size + byte_count;
    u8* grown = nullptr;
    if (grown_size != 0) {
        mem_heap_scope selection(k_heap_instance);
        grown = static_cast<u8*>(mem_alloc(grown_size, FILE_ENEMY_DISPOSE_TAG, k_line_append));
        if (grown == nullptr) {
            return false;
        }
        if (pool_size != 0) {
            std::memcpy(grown, pool, pool_size);
        }
        if (byte_count != 0) {
            std::memcpy(grown + pool_size, bytes, byte_count);
        }
    }
    mem_free(pool);
    pool = grown;
    pool_size = grown_size;
    if (extra_names != nullptr) {
        human::service& characters = human::seam();
        for (u32 i = 0; i < extra_count; ++i) {
            if (extra_names[i] != nullptr) {
                characters.request(requests, vmk::HashedName(extra_names[i]));
            }
        }
    }
    return true;
}

// ---- CFileEnemyNameList ----

CFileEnemyNameList::CFileEnemyNameList(const char* file_path, int heap_id, int file_mode,
                                       int blocking)
    : CFileBase(file_path, heap_id, file_mode, blocking) {}

CFileEnemyNameList::~CFileEnemyNameList() {
    if (!HasFlag(FILE_LOADED)) {
        CancelAndWait();
    }
    delete[] names;
    names = nullptr;
}

void CFileEnemyNameList::OnLoaded(u32 loaded_size, u8 loaded_status, u32) {
    if (loaded_status != FILE_STATUS_OK || data == nullptr) {
        return;
    }
    u32 count = 0;
    if (const vmk::refusal why = enemy_name_list_check(data, loaded_size, &count)) {
        vmk::report_refusal(k_names_what, why, loaded_size, path, data);
        return;
    }
    if (count == 0) {
        return;
    }
    names = new (std::nothrow) const char*[count];
    if (names == nullptr) {
        return;
    }
    const auto* bytes = static_cast<const char*>(data);
    u32 at = 4;
    for (u32 i = 0; i < count; ++i) {
        names[i] = bytes + at;
        at += static_cast<u32>(std::strlen(names[i])) + 2;
    }
    name_count = count;
}

const char* CFileEnemyNameList::PickRandom() {
    if (name_count == 0 || names == nullptr) {
        return nullptr;
    }
    return names[vmk::quick_rand() % name_count];
}
