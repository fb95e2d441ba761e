#include "engine/gs/gs_shader_archive.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "engine/core/allocator.h"
#include "engine/core/lock.h"
#include "engine/file/archive.h"
#include "engine/file/archive_mount.h"
#include "engine/file/buffer.h"
#include "engine/file/path.h"
#include "engine/file/refusal.h"
#include "engine/gs/gs_program.h"
#include "engine/gs/gs_system.h"

namespace vmk {

namespace {

isl_allocator* general_allocator() {
    cgs_system* s = gs_context();
    return s != nullptr ? s->gs_allocator : nullptr;
}

bool is_effect(const char* member) {
    char extension[k_path_max];
    path_part(extension, sizeof extension, member, k_path_part_extension | k_path_part_lower);
    return std::strcmp(extension, "fxo") == 0;
}

void finish_state(cgs_shader_archive* a, result r) {
    // Written last: a poller that sees it done also sees the list.
    a->state.store(r >= 0 ? k_shader_archive_loaded : k_shader_archive_failed,
                   std::memory_order_release);
}

// Releases the buffer the object still holds, if any (the completion and a
// concurrent destroy each take it with an exchange, so it goes once).
void drop_buffer(cgs_shader_archive* a) {
    csl_buffer::release(a->buffer.exchange(nullptr, std::memory_order_acq_rel));
}

void on_read(s32 status, csl_buffer* buffer, void* user) {
    auto* a = static_cast<cgs_shader_archive*>(user);
    if (status == 1 && buffer != nullptr && buffer->data() != nullptr) {
        gs_shader_archive_parse(a, buffer->data(), buffer->size());
    } else {
        finish_state(a, k_fail);
    }
    drop_buffer(a);
    // The last touch of the object: a destroy waiting on it may free it now.
    a->reading.store(0, std::memory_order_release);
}

// Deflate expands a stream at most 1,032-fold; the LZ form less.
constexpr u64 k_max_expansion = 1032;

// The size of an effect member when read, 0 when its entry claims more than
// its stored bytes can give (with a refusal line naming it, when named).
u64 member_bytes(const csl_archive& archive, u32 index, const char* name) {
    csl_archive::member_info info{};
    if (failed(archive.member(index, &info))) {
        return 0;
    }
    const u64 limit = info.compressed ? info.stored_size * k_max_expansion : info.stored_size;
    if (info.size > limit) {
        if (name == nullptr) {
            return 0;
        }
        report_refusal("gs: shader archive member",
                       {"size beyond what its stored bytes expand to", info.offset}, info.size,
                       name, nullptr);
        return 0;
    }
    return info.size;
}

// Walks the members in folder order: f(index, name).
template <typename F>
void for_each_member(csl_archive& archive, F&& f) {
    const u32 folders = archive.tables().folder_count;
    for (u32 folder = 0; folder < folders; ++folder) {
        const u32 files = archive.file_count(folder);
        for (u32 i = 0; i < files; ++i) {
            char name[k_parc_name_bytes + 1] = {};
            archive.file_name(folder, i, name, sizeof name);
            f(archive.file_index(folder, i), name);
        }
    }
}

void release_list(cgs_shader_archive* a) {
    for (u32 i = 0; i < a->count; ++i) {
        gs_program_release(a->programs[i]->handle);
    }
    a->count = 0;
    if (a->programs != nullptr) {
        general_allocator()->free(a->programs);
    }
    a->programs = nullptr;
    a->capacity = 0;
}

}  // namespace

result gs_shader_archive_parse(cgs_shader_archive* a, void* data, u64 size) {
    isl_allocator* allocator = general_allocator();
    handle mounted = 0;
    if (allocator != nullptr && data != nullptr) {
        archive_mount_memory(&mounted, k_shader_archive_mount, data, size,
                             k_archive_mount_memory | k_archive_mount_no_mount);
    }
    csl_archive* archive = mounted != 0 ? archive_add_ref(mounted) : nullptr;
    if (archive == nullptr) {
        if (mounted != 0) {
            archive_destroy(mounted);
        }
        finish_state(a, k_fail);
        return k_fail;
    }
    result r = 0;
    const u32 members = archive->tables().file_count;
    u64 largest = 0;
    for_each_member(*archive, [&](u32 index, const char* name) {
        if (is_effect(name)) {
            largest = std::max(largest, member_bytes(*archive, index, nullptr));
        }
    });
    void* scratch = nullptr;
    if (members != 0) {
        a->programs = static_cast<cgs_effect_program**>(
            allocator->allocate(sizeof(cgs_effect_program*) * members, 16));
        a->capacity = a->programs != nullptr ? members : 0;
        scratch = largest != 0 ? allocator->allocate(largest, 16) : nullptr;
        if (a->programs == nullptr || (largest != 0 && scratch == nullptr)) {
            r = k_fail;
        }
    }
    if (r == 0) {
        for_each_member(*archive, [&](u32 index, const char* name) {
            if (!is_effect(name) || a->count == a->capacity) {
                return;
            }
            const u64 bytes = member_bytes(*archive, index, name);
            const u64 handle = bytes != 0 && archive->extract(index, scratch, bytes) == bytes
                                   ? gs_effect_program_create(scratch, bytes, name)
                                   : 0;
            cgs_effect_program* program = handle != 0 ? gs_program_of_handle(handle) : nullptr;
            if (program != nullptr) {
                a->programs[a->count++] = program;
            } else {
                r = k_fail;
            }
        });
    }
    allocator->free(scratch);
    archive->release();
    archive_destroy(mounted);
    finish_state(a, r);
    return r;
}

result gs_shader_archive_open_into(cgs_shader_archive* a, const char* path, u32 flags,
                                   isl_allocator* allocator) {
    if (a == nullptr || general_allocator() == nullptr) {
        return k_fail;
    }
    gs_shader_archive_unload(a);  // what the object held before goes first
    a->state.store(k_shader_archive_loading, std::memory_order_relaxed);
    if ((flags & k_shader_archive_read_async) == 0) {
        csl_buffer* file = csl_buffer_load_file(path, flags, allocator);
        if (file == nullptr) {
            finish_state(a, k_fail);
            return k_fail;
        }
        const result r = gs_shader_archive_parse(a, file->data(), file->size());
        csl_buffer::release(file);
        return r;
    }
    a->reading.store(1, std::memory_order_release);
    csl_buffer* file = nullptr;
    // The completion may run before this returns; it never releases the
    // reference this call hands back, only what the object holds.
    if (failed(csl_buffer_load(&file, path, flags, allocator, &on_read, a))) {
        // A refused read has called back with its failure; one refused
        // before its completion was set up has not.
        if (a->state.load(std::memory_order_acquire) == k_shader_archive_loading) {
            finish_state(a, k_fail);
        }
        a->reading.store(0, std::memory_order_release);
        return k_fail;
    }
    a->buffer.store(file, std::memory_order_release);
    if (a->reading.load(std::memory_order_acquire) == 0) {
        drop_buffer(a);  // the read ended already
    }
    return 0;
}

cgs_shader_archive* gs_shader_archive_open(const char* path, u32 flags, isl_allocator* allocator) {
    isl_allocator* general = general_allocator();
    void* memory = general != nullptr ? general->allocate(sizeof(cgs_shader_archive), 16) : nullptr;
    if (memory == nullptr) {
        return nullptr;
    }
    auto* a = new (memory) cgs_shader_archive{};
    const result r = gs_shader_archive_open_into(a, path, flags, allocator);
    const bool started = (flags & k_shader_archive_read_async) != 0;
    if (r < 0 || (!started && a->state.load() != k_shader_archive_loaded)) {
        gs_shader_archive_destroy(a);
        return nullptr;
    }
    return a;
}

void gs_shader_archive_unload(cgs_shader_archive* a) {
    if (a == nullptr) {
        return;
    }
    // A read in flight is cancelled: its completion then runs at once (as a
    // failure) or is already running; either way it ends before the list goes.
    if (csl_buffer* file = a->buffer.exchange(nullptr, std::memory_order_acq_rel)) {
        file->cancel_load(true);
        while (a->reading.load(std::memory_order_acquire) != 0) {
            sleep(1);
        }
        csl_buffer::release(file);
    }
    while (a->reading.load(std::memory_order_acquire) != 0) {
        sleep(1);
    }
    release_list(a);
}

void gs_shader_archive_destroy(cgs_shader_archive* a) {
    if (a == nullptr) {
        return;
    }
    gs_shader_archive_unload(a);
    a->~cgs_shader_archive();
    general_allocator()->free(a);
}

bool gs_shader_archive_is_done(const cgs_shader_archive* a) {
    return a != nullptr && a->state.load(std::memory_order_acquire) != k_shader_archive_loading;
}

u32 gs_shader_archive_failed(const cgs_shader_archive* a) {
    return a != nullptr && a->state.load(std::memory_order_acquire) < 0 ? 1 : 0;
}

u32 gs_shader_archive_count(const cgs_shader_archive* a) { return a != nullptr ? a->count : 0; }

u64 gs_shader_archive_program(const cgs_shader_archive* a, u32 index) {
    return a != nullptr && index < a->count ? a->programs[index]->handle : 0;
}

}  // namespace vmk
