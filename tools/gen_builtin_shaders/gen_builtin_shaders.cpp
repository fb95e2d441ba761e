// Packs the built-in shaders (engine/gs/builtin) into the form the program
// carries: stage containers and effects around blobs of their GLSL, each
// compressed into an SLLZ block, written out as a C++ source of byte arrays
// (engine/gs/gs_builtin_shaders.h declares the tables).
//
// Usage: gen_builtin_shaders <output.cpp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/file/sllz.h"
#include "engine/gs/builtin/gs_builtin_sources.h"
#include "engine/gs/builtin/gs_post_sources.h"
#include "engine/gs/gs_vertex_format.h"
#include "tools/fixtures/effect_writer.h"
#include "tools/fixtures/shader_container_writer.h"
#include "tools/gen_builtin_shaders/debug_font.h"

namespace {

using fixtures::blob_semantic;
using fixtures::bytes;

constexpr std::uint32_t k_work_bytes = 32 * 1024;
constexpr std::uint32_t k_position = 1;  // system values
constexpr std::uint32_t k_target = 64;
constexpr std::uint32_t k_depth = 65;

// The shader key: two FNV-1a hashes of the stage's magic and the name.
void key_of(std::uint8_t (&key)[16], const char* magic, const char* name) {
    const std::string text = std::string(magic) + ":" + name;
    std::uint64_t h[2] = {0xcbf29ce484222325ull, 0x84222325cbf29ce4ull};
    for (std::uint64_t& v : h) {
        for (char c : text) {
            v = (v ^ static_cast<std::uint8_t>(c)) * 0x100000001b3ull;
        }
    }
    std::memcpy(key, h, 16);
}

// The input signature of a vertex format: its elements in order.
std::vector<blob_semantic> attributes(const char* format, std::vector<std::uint32_t>& descriptors) {
    std::uint32_t d[32] = {};
    const std::uint32_t n = vmk::gs_vertex_elements_from_text(d, format);
    if (n == 0) {
        std::fprintf(stderr, "gen_builtin_shaders: unreadable vertex format %s\n", format);
        std::exit(1);
    }
    descriptors.assign(d, d + 32);
    std::vector<blob_semantic> out;
    for (std::uint32_t i = 0; i < n; ++i) {
        const std::uint32_t code = d[i] & 0x7F;
        blob_semantic s;
        s.reg = i;
        if (code <= 4) {
            s = {"POSITION", code - 1};
        } else if (code <= 8) {
            s = {"BLENDWEIGHT", code - 5};
        } else if (code <= 12) {
            s = {"BLENDINDICES", code - 9, 0, 1};
        } else if (code <= 16) {
            s = {"NORMAL", code - 13};
        } else if (code <= 20) {
            s = {"TANGENT", code - 17};
        } else if (code <= 24) {
            s = {"BINORMAL", code - 21};
        } else if (code <= 32) {
            s = {"COLOR", code - 25};
        } else {
            s = {"TEXCOORD", code - 33};
        }
        s.reg = i;
        out.push_back(s);
    }
    return out;
}

// Varyings in register order, then the position.
std::vector<blob_semantic> varyings(std::vector<blob_semantic> list, bool position) {
    for (std::uint32_t i = 0; i < list.size(); ++i) {
        list[i].reg = i;
    }
    if (position) {
        list.push_back({"SV_Position", 0, k_position, 3, static_cast<std::uint32_t>(list.size())});
    }
    return list;
}

const std::vector<blob_semantic> k_system_varyings = {
    {"COLOR", 0}, {"TEXCOORD", 0}, {"COLOR", 1}, {"TEXCOORD", 1}, {"NORMAL", 0}};
const std::vector<blob_semantic> k_effect_varyings = {{"COLOR", 0}, {"TEXCOORD", 0}};
const std::vector<blob_semantic> k_feed_varyings = {
    {"COLOR", 0}, {"TEXCOORD", 0}, {"TEXCOORD", 1}, {"TEXCOORD", 2}};

std::vector<blob_semantic> pixel_outputs(const char* glsl) {
    std::vector<blob_semantic> out;
    if (std::strstr(glsl, "o_colour") != nullptr) {
        out.push_back({"SV_Target", 0, k_target, 3, 0});
    }
    if (std::strstr(glsl, "gl_FragDepth") != nullptr) {
        out.push_back({"SV_Depth", 0, k_depth, 3, 0xFFFFFFFFu, 1});
    }
    return out;
}

// What a system shader reads, as its container's resource bits: the texture
// slots of its samplers (bits 0-15) and the engine's constant blocks it
// declares, "vs_block<n>" or "ps_block<n>" (bit 16 + n).
std::uint32_t resources_of(const char* glsl) {
    std::uint32_t bits = 0;
    const std::string text = glsl;
    for (std::size_t at = text.find("layout(binding = "); at != std::string::npos;
         at = text.find("layout(binding = ", at + 1)) {
        const std::size_t close = text.find(')', at);
        if (close != std::string::npos && text.compare(close, 18, ") uniform sampler2") == 0) {
            bits |= 1u << (std::atoi(text.c_str() + at + 17) & 15);
        }
    }
    for (const char* stem : {"uniform vs_block", "uniform ps_block"}) {
        for (std::size_t at = text.find(stem); at != std::string::npos;
             at = text.find(stem, at + 1)) {
            bits |= 1u << (16 + (std::atoi(text.c_str() + at + std::strlen(stem)) & 15));
        }
    }
    return bits;
}

bytes container(const char* magic, const char* name, fixtures::shader_stage stage,
                std::vector<blob_semantic> inputs, std::vector<blob_semantic> outputs,
                const char* glsl, const char* format = nullptr,
                const std::vector<std::uint32_t>& descriptors = {}, std::uint32_t resources = 0) {
    fixtures::blob_plan blob;
    blob.stage = stage;
    blob.inputs = std::move(inputs);
    blob.outputs = std::move(outputs);
    blob.glsl = glsl;
    fixtures::container_plan plan;
    plan.magic = magic;
    key_of(plan.key, magic, name);
    plan.blob = fixtures::write_shader_blob(blob);
    plan.resources = resources;
    if (format != nullptr) {
        plan.format_name = format;
        plan.descriptors = descriptors;
    }
    return fixtures::write_shader_container(plan);
}

bytes vertex_container(const char* name, const char* format, const char* glsl,
                       const std::vector<blob_semantic>& outputs, std::uint32_t resources = 0) {
    std::vector<std::uint32_t> descriptors;
    std::vector<blob_semantic> inputs = attributes(format, descriptors);
    return container("GSVS", name, fixtures::shader_stage::vertex, inputs, outputs, glsl, format,
                     descriptors, resources);
}

// The SLLZ block of an image: the deflate form, else the LZ form.
bytes pack(const bytes& image, const char* name) {
    if (image.size() > k_work_bytes) {
        std::fprintf(stderr, "gen_builtin_shaders: %s is larger than the work buffer\n", name);
        std::exit(1);
    }
    bytes out(image.size() + 64);
    for (std::uint32_t type : {2u, 1u}) {
        const vmk::result r =
            vmk::sllz_encode(out.data(), out.size(), image.data(), image.size(), type);
        if (r > 0) {
            out.resize(static_cast<std::size_t>(r));
            return out;
        }
    }
    std::fprintf(stderr, "gen_builtin_shaders: %s does not pack\n", name);
    std::exit(1);
}

// The system programs of the render core's own passes, one stage each.
bytes post_program(const vmk::gs_post_program_source& s) {
    if (std::strcmp(s.stage, "GSVS") == 0) {
        return vertex_container(s.name, s.vertex_format, s.glsl, varyings({}, true));
    }
    if (std::strcmp(s.stage, "GSPS") == 0) {
        return container("GSPS", s.name, fixtures::shader_stage::pixel,
                         varyings(k_system_varyings, true), pixel_outputs(s.glsl), s.glsl, nullptr,
                         {}, resources_of(s.glsl));
    }
    fixtures::blob_plan blob;
    blob.stage = fixtures::shader_stage::compute;
    blob.glsl = s.glsl;
    for (int i = 0; i < 3; ++i) {
        blob.group[i] = s.group[i];
    }
    fixtures::container_plan plan;
    plan.magic = "GSCS";
    key_of(plan.key, "GSCS", s.name);
    plan.blob = fixtures::write_shader_blob(blob);
    return fixtures::write_shader_container(plan);
}

// The debug-text effect: points of four character codes into glyph quads.
bytes debug_text_effect(const vmk::gs_builtin_effect_source& e) {
    const std::vector<blob_semantic> feed = {{"TEXCOORD", 0}, {"TEXCOORD", 1}};
    fixtures::effect_plan plan;
    plan.name = e.name;
    plan.vertex = vertex_container(e.name, e.vertex_format, e.vertex_glsl, varyings(feed, true));
    plan.pixel =
        container("GSPS", e.name, fixtures::shader_stage::pixel, varyings(k_effect_varyings, false),
                  pixel_outputs(e.pixel_glsl), e.pixel_glsl);
    plan.geometry =
        container("GSGS", e.name, fixtures::shader_stage::geometry, varyings(feed, true),
                  varyings(k_effect_varyings, true), e.geometry_glsl);
    return fixtures::write_effect(plan);
}

// The debug font's DDS in a version-1 SLLZ block.
bytes pack_font() {
    const bytes image = debug_font::dds();
    bytes out(image.size() + 64);
    const vmk::result r = vmk::sllz_encode(out.data(), out.size(), image.data(), image.size(), 1);
    if (r <= 0) {
        std::fprintf(stderr, "gen_builtin_shaders: the debug font does not pack\n");
        std::exit(1);
    }
    out.resize(static_cast<std::size_t>(r));
    return out;
}

struct table {
    const char* symbol;
    std::vector<std::pair<std::string, bytes>> blocks;
};

void write_table(std::FILE* f, const table& t, const char* prefix) {
    for (std::size_t i = 0; i < t.blocks.size(); ++i) {
        std::fprintf(f, "alignas(16) const u8 %s%zu[] = {", prefix, i);
        const bytes& b = t.blocks[i].second;
        for (std::size_t k = 0; k < b.size(); ++k) {
            std::fprintf(f, "%s%u,", k % 24 == 0 ? "\n    " : "", b[k]);
        }
        std::fprintf(f, "\n};\n");
    }
    std::fprintf(f, "}  // namespace\n\nconst gs_builtin_block %s[%zu] = {\n", t.symbol,
                 t.blocks.size());
    for (std::size_t i = 0; i < t.blocks.size(); ++i) {
        std::fprintf(f, "    {\"%s\", %s%zu, sizeof %s%zu},\n", t.blocks[i].first.c_str(), prefix,
                     i, prefix, i);
    }
    std::fprintf(f, "};\n\nnamespace {\n\n");
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: gen_builtin_shaders <output.cpp>\n");
        return 2;
    }
    table vertex{"k_gs_builtin_vertex_blocks", {}};
    for (const auto& s : vmk::gs_builtin_vertex_sources()) {
        const bytes c = vertex_container(s.name, s.vertex_format, s.glsl,
                                         varyings(k_system_varyings, true), resources_of(s.glsl));
        vertex.blocks.emplace_back(s.name, pack(c, s.name));
    }
    table pixel{"k_gs_builtin_pixel_blocks", {}};
    for (const auto& s : vmk::gs_builtin_pixel_sources()) {
        const bytes c = container("GSPS", s.name, fixtures::shader_stage::pixel,
                                  varyings(k_system_varyings, true), pixel_outputs(s.glsl), s.glsl,
                                  nullptr, {}, resources_of(s.glsl));
        pixel.blocks.emplace_back(s.name, pack(c, s.name));
    }
    table effects{"k_gs_builtin_effect_blocks", {}};
    for (const auto& e : vmk::gs_builtin_effect_sources()) {
        fixtures::effect_plan plan;
        plan.name = e.name;
        const bool feeds = e.geometry_glsl != nullptr;
        plan.vertex = vertex_container(e.name, e.vertex_format, e.vertex_glsl,
                                       varyings(feeds ? k_feed_varyings : k_effect_varyings, true));
        plan.pixel = container("GSPS", e.name, fixtures::shader_stage::pixel,
                               varyings(k_effect_varyings, false), pixel_outputs(e.pixel_glsl),
                               e.pixel_glsl);
        if (feeds) {
            plan.geometry = container("GSGS", e.name, fixtures::shader_stage::geometry,
                                      varyings(k_feed_varyings, true),
                                      varyings(k_effect_varyings, true), e.geometry_glsl);
        }
        effects.blocks.emplace_back(e.name, pack(fixtures::write_effect(plan), e.name));
    }
    if (vertex.blocks.size() != 22 || pixel.blocks.size() != 23 || effects.blocks.size() != 12) {
        std::fprintf(stderr, "gen_builtin_shaders: the tables do not match the slot counts\n");
        return 1;
    }
    table post{"k_gs_post_blocks", {}};
    for (const auto& p : vmk::gs_post_program_sources()) {
        post.blocks.emplace_back(p.name, pack(post_program(p), p.name));
    }
    const vmk::gs_builtin_effect_source& text = vmk::gs_debug_text_effect_source();
    table text_effect{"k_gs_debug_text_blocks", {}};
    text_effect.blocks.emplace_back(text.name, pack(debug_text_effect(text), text.name));
    table font{"k_gs_debug_font_blocks", {}};
    font.blocks.emplace_back("debugfont", pack_font());
    const std::string temporary = std::string(argv[1]) + ".part";
    std::FILE* f = std::fopen(temporary.c_str(), "w");
    if (f == nullptr) {
        std::fprintf(stderr, "gen_builtin_shaders: cannot write %s\n", argv[1]);
        return 1;
    }
    std::fprintf(f,
                 "// Made by tools/gen_builtin_shaders from engine/gs/builtin: do not edit.\n"
                 "#include \"engine/gs/gs_builtin_shaders.h\"\n"
                 "#include \"engine/gs/gs_post_programs.h\"\n\nnamespace vmk {\n\n"
                 "namespace {\n\n");
    write_table(f, vertex, "k_vertex_");
    write_table(f, pixel, "k_pixel_");
    write_table(f, effects, "k_effect_");
    write_table(f, post, "k_post_");
    write_table(f, text_effect, "k_text_");
    write_table(f, font, "k_font_");
    std::fprintf(f, "}  // namespace\n\n}  // namespace vmk\n");
    const bool written = std::fclose(f) == 0;
    if (!written || std::rename(temporary.c_str(), argv[1]) != 0) {
        std::fprintf(stderr, "gen_builtin_shaders: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
