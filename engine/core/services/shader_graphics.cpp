#include "engine/core/services/shader_graphics.h"

#include <atomic>

namespace vmk {
namespace {

std::atomic<isl_shader_graphics*> g_graphics{nullptr};

isl_shader_graphics* graphics() { return g_graphics.load(std::memory_order_acquire); }

}  // namespace

isl_shader_graphics* set_shader_graphics(isl_shader_graphics* implementation) {
    return g_graphics.exchange(implementation, std::memory_order_acq_rel);
}

shader_archive* shader_archive_load(const char* path, u32 flags, isl_allocator* allocator) {
    isl_shader_graphics* g = graphics();
    return g != nullptr && path != nullptr ? g->archive_load(path, flags, allocator) : nullptr;
}

void shader_archive_release(shader_archive* archive) {
    isl_shader_graphics* g = graphics();
    if (g != nullptr && archive != nullptr) {
        g->archive_release(archive);
    }
}

u32 shader_archive_member_count(const shader_archive* archive) {
    isl_shader_graphics* g = graphics();
    return g != nullptr && archive != nullptr ? g->archive_member_count(archive) : 0;
}

const shader_member* shader_archive_member(const shader_archive* archive, u32 index) {
    isl_shader_graphics* g = graphics();
    return g != nullptr && archive != nullptr ? g->archive_member(archive, index) : nullptr;
}

u32 shader_archive_status(const shader_archive* archive) {
    isl_shader_graphics* g = graphics();
    // Without a graphics layer there is no load that could ever finish.
    return g != nullptr && archive != nullptr ? g->archive_status(archive)
                                              : k_shader_archive_failed;
}

void gs_register_shader(const shader_member* member) {
    isl_shader_graphics* g = graphics();
    if (g != nullptr && member != nullptr) {
        g->register_shader(member);
    }
}

}  // namespace vmk
