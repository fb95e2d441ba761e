#include "src/render/shader_set.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <type_traits>

#include "engine/core/lock.h"
#include "engine/file/archive_mount.h"
#include "engine/file/buffer.h"
#include "engine/file/path.h"
#include "engine/gs/gs_program.h"
#include "engine/gs/gs_shader_stage.h"
#include "platform/debug_output/debug_output.h"

namespace {

using namespace vmk;
enum class member_kind { effect, vertex, pixel };

// Archive images start on 128-byte boundaries.
constexpr u32 k_archive_read_flags = k_buffer_async | k_buffer_no_path | 128;

// One archive of the load: its read, then its mount.
struct archive_read {
    const char* path = nullptr;
    const char* folder = nullptr;
    csl_buffer* buffer = nullptr;
    handle mounted = 0;

    bool start() {
        char full[k_path_max];
        path_format(full, sizeof full, "%s", path);
        return csl_buffer_load(&buffer, full, k_archive_read_flags, nullptr, nullptr, nullptr) >=
                   0 &&
               buffer != nullptr;
    }
    // Unmounts, cancels a read still in flight and frees the buffer. The
    // archive goes first: it reads from the buffer.
    void end() {
        if (mounted != 0) {
            archive_destroy(mounted);
            mounted = 0;
        }
        if (buffer != nullptr) {
            if (buffer->state() == k_buffer_not_loaded) {
                buffer->cancel_load(true);
            }
            csl_buffer::release(buffer);
            buffer = nullptr;
        }
    }
};

enum class wait_result { ready, failed, stopped };

// Polls the read until it ends, calling the progress callback after each wait.
wait_result wait_read(const archive_read& a, CShaderSet::progress_fn progress, void* user) {
    for (;;) {
        const u32 state = a.buffer->state();
        if (state == k_buffer_ready) {
            return a.buffer->data() != nullptr ? wait_result::ready : wait_result::failed;
        }
        if (state == k_buffer_failed) {
            return wait_result::failed;
        }
        vmk::sleep(render::k_shader_poll_ms);
        if (progress != nullptr && progress(user) < 0) {
            return wait_result::stopped;
        }
    }
}

bool mount(archive_read& a) {
    char folder[k_path_max];
    path_format(folder, sizeof folder, "%s", a.folder);
    archive_mount_memory(&a.mounted, folder, a.buffer->data(), a.buffer->size(),
                         k_archive_mount_memory);
    return a.mounted != 0;
}

// The handle of one member, 0 when it is missing or refused: a program
// handle, a vertex slot (bits 0-15) or a pixel slot (bits 16-31).
u64 load_member(member_kind kind, const char* folder, const char* name) {
    static constexpr const char* k_extensions[] = {"fxo", "vso", "pso"};
    // Data paths live under the start-up folder; the names are short enough
    // that a path is never cut.
    char path[k_path_max];
    path_format(path, sizeof path, "%s/%s.%s", folder, name, k_extensions[static_cast<int>(kind)]);
    switch (kind) {
        case member_kind::effect:
            return gs_effect_program_load(path);
        case member_kind::vertex:
            return gs_stage_load_file(gs_shader_stage::vertex, path) & 0xFFFF;
        case member_kind::pixel:
            return gs_stage_load_file(gs_shader_stage::pixel, path) & 0xFFFF0000u;
    }
    return 0;
}

}  // namespace

CShaderSet::~CShaderSet() { release_all(); }

void CShaderSet::report(const char* line) {
    std::snprintf(report_, sizeof report_, "%s", line);
    const std::size_t n = std::strlen(report_);
    if (n != 0 && report_[n - 1] == '\n') {
        report_[n - 1] = '\0';
    }
    if (!quiet_) {
        platform::debug_output::write(line);
    }
}

void CShaderSet::release_all() {
    for (u64& h : fx) {
        if (h != 0) {
            gs_program_release(h);
            h = 0;
        }
    }
    for (u32& h : vs) {
        if (h != 0) {
            gs_stage_release(gs_shader_stage::vertex, h);
            h = 0;
        }
    }
    for (u32& h : ps) {
        if (h != 0) {
            gs_stage_release(gs_shader_stage::pixel, h);
            h = 0;
        }
    }
}

s32 CShaderSet::Load(progress_fn progress, void* user) {
    release_all();
    loaded_ = 0;
    missing_ = 0;
    first_missing_[0] = '\0';

    archive_read scene{render::k_scene_shader_archive, render::k_scene_shader_folder};
    archive_read particle{render::k_particle_shader_archive, render::k_particle_shader_folder};
    const auto stop = [&](const char* why, const char* what) {
        particle.end();
        scene.end();
        char line[512];
        std::snprintf(line, sizeof line, "shader set: %u loaded, %u missing; load stopped: %s%s\n",
                      loaded_, missing_, why, what);
        report(line);
        return 0;
    };
    if (!scene.start()) {
        return stop("cannot read ", scene.path);
    }
    if (!particle.start()) {
        return stop("cannot read ", particle.path);
    }

    // Loads one member into `entry` (a u64 or u32 table entry); false when
    // the callback ends the load.
    const auto load = [&](member_kind kind, const char* folder, const char* name, auto& entry) {
        const u64 h = load_member(kind, folder, name);
        entry = static_cast<std::remove_reference_t<decltype(entry)>>(h);
        if (h != 0) {
            ++loaded_;
        } else if (missing_++ == 0) {
            std::snprintf(first_missing_, sizeof first_missing_, "%s", name);
        }
        return progress == nullptr || progress(user) >= 0;
    };

    // Waits for an archive's read and mounts it: null, or why the load stops.
    const auto open = [&](archive_read& a) -> const char* {
        switch (wait_read(a, progress, user)) {
            case wait_result::stopped:
                return "";
            case wait_result::failed:
                return "cannot read ";
            case wait_result::ready:
                break;
        }
        return mount(a) ? nullptr : "cannot mount ";
    };
    const auto stopped = [&] { return stop("stopped by its caller", ""); };

    if (const char* why = open(scene)) {
        return *why != '\0' ? stop(why, scene.path) : stopped();
    }
    for (u32 i = 0; i < render::k_shader_fx_count; ++i) {
        if (!load(member_kind::effect, scene.folder, render::k_fx_names[i], fx[i])) {
            return stopped();
        }
    }
    for (u32 i = render::k_scene_vs_first; i < render::k_shader_vs_count; ++i) {
        const char* name = render::k_scene_vs_names[i - render::k_scene_vs_first];
        if (!load(member_kind::vertex, scene.folder, name, vs[i])) {
            return stopped();
        }
    }
    for (u32 i = render::k_scene_ps_first; i < render::k_shader_ps_count; ++i) {
        const char* name = render::k_scene_ps_names[i - render::k_scene_ps_first];
        if (!load(member_kind::pixel, scene.folder, name, ps[i])) {
            return stopped();
        }
    }
    if (const char* why = open(particle)) {
        return *why != '\0' ? stop(why, particle.path) : stopped();
    }
    for (const render::shader_name& n : render::k_particle_vs_names) {
        if (!load(member_kind::vertex, particle.folder, n.name, vs[n.index])) {
            return stopped();
        }
    }
    for (const render::shader_name& n : render::k_particle_ps_names) {
        if (!load(member_kind::pixel, particle.folder, n.name, ps[n.index])) {
            return stopped();
        }
    }
    particle.end();
    scene.end();

    char line[512];
    if (missing_ == 0) {
        std::snprintf(line, sizeof line, "shader set: %u loaded, 0 missing\n", loaded_);
    } else {
        std::snprintf(line, sizeof line, "shader set: %u loaded, %u missing (first \"%s\")\n",
                      loaded_, missing_, first_missing_);
    }
    report(line);
    return 1;
}

namespace render {

constinit CShaderSet* g_shader_set = nullptr;

namespace {
char g_report[160] = {};
}  // namespace

bool shader_set_create() {
    if (g_shader_set == nullptr) {
        g_shader_set = new (std::nothrow) CShaderSet;
    }
    return g_shader_set != nullptr;
}

bool shader_set_load() {
    if (g_shader_set == nullptr) {
        return false;
    }
    // The run's summary shows the line (shader_set_report), also after the
    // set is gone.
    g_shader_set->set_quiet(true);
    const bool loaded = g_shader_set->Load() == 1;
    std::snprintf(g_report, sizeof g_report, "%s", g_shader_set->report());
    return loaded;
}

const char* shader_set_report() { return g_report; }

void shader_set_delete() {
    delete g_shader_set;
    g_shader_set = nullptr;
}

}  // namespace render
