// The shader set: every game-side shader program, loaded once at start-up and
// kept by fixed index in three tables (src/render/shader_set_names.h lists
// the member name of each index):
//   fx  137 effect programs: the program handle, whose low 32 bits are the
//       pair draws use (vertex slot in bits 0-15, pixel slot in 16-31)
//   vs  1,704 vertex shaders: 0-1599 particle, 1600-1703 scene; slot in the
//       low 16 bits
//   ps  300 pixel shaders: 0-107 particle, 108-299 scene; slot in the high 16
//       bits
// An entry of 0 means no shader; users that select it get none. Indices are
// never compacted: an entry keeps its place whether or not its neighbours
// loaded.
//
// Load reads the scene archive "data/shader/sh_kelvo_w64.par" and the
// particle archive "data/shader/sh_ptc_w64.par" whole, both reads in flight
// at once, mounts each as its folder ("data/shader/sh_kelvo_w64/", ...) and
// loads every listed member ("<name>.fxo", ".vso", ".pso") by its path. A
// member that is missing or refused leaves its entry 0 and the load goes on.
//
// Result of Load: 1 once both archives were mounted (whether or not every
// member loaded); 0 when an archive cannot be read or mounted, or when the
// progress callback answers a negative value. Either way, before Load
// returns both archives are unmounted, both buffers freed and reads still in
// flight cancelled; the handles loaded so far stay valid. Load writes one
// log line: with 1, the shaders loaded, the count missing and the first
// missing name; with 0, why it stopped.
//
// Threads: one thread (the start-up thread) loads and destroys; readers of
// the tables start after Load returned. The callback runs on the loading
// thread. Destroying the set releases every handle it holds (effect
// programs, then vertex shaders, then pixel shaders), each once.
#pragma once

#include "engine/core/types.h"
#include "src/render/shader_set_names.h"

namespace render {

inline constexpr const char* k_scene_shader_archive = "data/shader/sh_kelvo_w64.par";
inline constexpr const char* k_scene_shader_folder = "data/shader/sh_kelvo_w64";
inline constexpr const char* k_particle_shader_archive = "data/shader/sh_ptc_w64.par";
inline constexpr const char* k_particle_shader_folder = "data/shader/sh_ptc_w64";
// Wait between polls of an archive read (the callback runs after each).
inline constexpr vmk::u32 k_shader_poll_ms = 10;

}  // namespace render

class CShaderSet {
public:
    // Called between the steps of a load; a negative answer ends it (result 0).
    using progress_fn = vmk::s32 (*)(void* user);

    CShaderSet() = default;
    CShaderSet(const CShaderSet&) = delete;
    CShaderSet& operator=(const CShaderSet&) = delete;
    virtual ~CShaderSet();

    // Loads the set as the header says; what the set held before is released
    // first. `progress` may be null (the load always goes on).
    vmk::s32 Load(progress_fn progress = nullptr, void* user = nullptr);

    // The draw pair of effect program `index` (0 past the table).
    vmk::u32 fx_pair(vmk::u32 index) const {
        return index < render::k_shader_fx_count ? static_cast<vmk::u32>(fx[index]) : 0;
    }

    // What the last load found: members loaded, listed members missing and
    // the name of the first missing one (empty when none).
    vmk::u32 loaded() const { return loaded_; }
    vmk::u32 missing() const { return missing_; }
    const char* first_missing() const { return first_missing_; }
    // The last load's line (without its newline; "" before a load). While
    // quiet, Load keeps its line here instead of writing it too.
    const char* report() const { return report_; }
    void set_quiet(bool quiet) { quiet_ = quiet; }

    vmk::u64 fx[render::k_shader_fx_count] = {};
    vmk::u32 vs[render::k_shader_vs_count] = {};
    vmk::u32 ps[render::k_shader_ps_count] = {};

private:
    void release_all();
    void report(const char* line);

    vmk::u32 loaded_ = 0;
    vmk::u32 missing_ = 0;
    char first_missing_[64] = {};
    char report_[160] = {};
    bool quiet_ = false;
};

namespace render {

// The application's shader set (null until created) and the three steps the
// scene renderer's seam answers for it at start-up and shutdown
// (render_service.h): create (true when the set exists afterwards; a second
// call keeps the first set), load (true when Load answered 1; the
// application's load always goes on, and keeps its line for the run's
// summary instead of writing it: shader_set_report, "" before the first) and
// delete (nothing when absent). A failed load is not fatal: the entries stay
// 0 and draws that select them get no shader. Main thread only.
extern constinit CShaderSet* g_shader_set;
bool shader_set_create();
bool shader_set_load();
void shader_set_delete();
const char* shader_set_report();

}  // namespace render
