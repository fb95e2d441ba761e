// Writes the two shader archives of a full shader set into
// <folder>/data/shader/, every member the writer's flat-colour stand-in of its
// kind, so that a headless run of the program loads the set by index.
// Usage: shader_fixture <folder>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <vector>

#include "src/render/shader_set_names.h"
#include "tools/fixtures/shader_set_writer.h"

namespace {

using fixtures::shader_member;
using fixtures::shader_member_kind;

bool put(const std::filesystem::path& path, const fixtures::bytes& data) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data.data()),
              static_cast<std::streamsize>(data.size()));
    return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: shader_fixture <folder>\n");
        return 2;
    }
    std::vector<shader_member> scene;
    for (const char* n : render::k_fx_names) {
        scene.push_back({n, shader_member_kind::effect});
    }
    for (const char* n : render::k_scene_vs_names) {
        scene.push_back({n, shader_member_kind::vertex});
    }
    for (const char* n : render::k_scene_ps_names) {
        scene.push_back({n, shader_member_kind::pixel});
    }
    std::vector<shader_member> particle;
    for (const render::shader_name& n : render::k_particle_vs_names) {
        particle.push_back({n.name, shader_member_kind::vertex});
    }
    for (const render::shader_name& n : render::k_particle_ps_names) {
        particle.push_back({n.name, shader_member_kind::pixel});
    }
    const std::filesystem::path folder = std::filesystem::path(argv[1]) / "data" / "shader";
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error || !put(folder / "sh_kelvo_w64.par", fixtures::write_shader_set_archive(scene)) ||
        !put(folder / "sh_ptc_w64.par", fixtures::write_shader_set_archive(particle))) {
        std::fprintf(stderr, "shader_fixture: cannot write the archives under %s\n", argv[1]);
        return 1;
    }
    return 0;
}
