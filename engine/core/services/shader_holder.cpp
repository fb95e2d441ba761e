#include "engine/core/services/shader_holder.h"

#include <new>

#include "engine/core/lock.h"
#include "engine/core/services/shader_graphics.h"
#include "engine/file/file_request.h"

namespace vmk {
namespace {

std::atomic<u32> g_live_holders{0};

// Loads, registers every member in member order; null when nothing loaded.
shader_archive* load_and_register(const char* path) {
    if (path == nullptr || !file_exists(path)) {
        return nullptr;
    }
    shader_archive* archive = shader_archive_load(path, 0, nullptr);
    if (archive == nullptr) {
        return nullptr;
    }
    const u32 count = shader_archive_member_count(archive);
    for (u32 i = 0; i < count; ++i) {
        gs_register_shader(shader_archive_member(archive, i));
    }
    return archive;
}

void replace_archive(shader_holder* holder, shader_archive* archive) {
    shader_archive* previous = holder->archive;
    holder->archive = archive;
    if (previous != nullptr && previous != archive) {
        shader_archive_release(previous);
    }
}

}  // namespace

void shader_holder_init(shader_holder* holder) {
    if (holder == nullptr) {
        return;
    }
    holder->references.store(1, std::memory_order_relaxed);
    holder->created = false;
    holder->archive = nullptr;
}

shader_holder* shader_holder_create(const char* path) {
    auto* holder = new (std::nothrow) shader_holder();
    if (holder == nullptr) {
        return nullptr;
    }
    g_live_holders.fetch_add(1, std::memory_order_relaxed);
    shader_holder_init(holder);
    holder->created = true;
    holder->archive = load_and_register(path);
    if (holder->archive == nullptr) {
        shader_holder_drop(holder);
        return nullptr;
    }
    return holder;
}

result shader_holder_load(shader_holder* holder, const char* path) {
    if (holder == nullptr) {
        return k_fail;
    }
    shader_archive* archive = load_and_register(path);
    if (archive == nullptr) {
        return k_fail;
    }
    replace_archive(holder, archive);
    return k_ok;
}

shader_archive* shader_holder_load_wait(shader_holder* holder, const char* path) {
    if (holder == nullptr) {
        return nullptr;
    }
    shader_archive* archive = shader_archive_load(path, k_shader_archive_async, nullptr);
    if (archive == nullptr) {
        return nullptr;
    }
    u32 status;
    while ((status = shader_archive_status(archive)) == 0) {
        sleep(1);
    }
    if ((status & k_shader_archive_failed) != 0) {
        shader_archive_release(archive);
        return nullptr;
    }
    replace_archive(holder, archive);
    return archive;
}

void shader_holder_release(shader_holder* holder) {
    if (holder != nullptr && holder->archive != nullptr) {
        shader_archive_release(holder->archive);
        holder->archive = nullptr;
    }
}

void shader_holder_add_ref(shader_holder* holder) {
    if (holder != nullptr) {
        holder->references.fetch_add(1, std::memory_order_relaxed);
    }
}

s32 shader_holder_drop(shader_holder* holder) {
    if (holder == nullptr) {
        return 0;
    }
    const s32 left = holder->references.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (left == 0) {
        shader_holder_release(holder);
        if (holder->created) {
            delete holder;
            g_live_holders.fetch_sub(1, std::memory_order_relaxed);
        }
    }
    return left;
}

u32 shader_holder_live_count() { return g_live_holders.load(std::memory_order_relaxed); }

}  // namespace vmk
