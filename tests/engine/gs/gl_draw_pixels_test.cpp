// The drawing API on the OpenGL backend with the packed system programs:
// sprites recorded on the main render context, replayed on the render side
// into a render texture and read back (skipped where no OpenGL 4.5 core
// context can be made). Expected pixels are computed from the rectangles,
// and for a skinned model drawn through the model draw path from its
// vertices skinned on the CPU.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "engine/gs/gs_buffers.h"
#include "engine/gs/gs_builtin_shaders.h"
#include "engine/gs/gs_debug_prims.h"
#include "engine/gs/gs_debug_shapes.h"
#include "engine/gs/gs_depth_target.h"
#include "engine/gs/gs_draw_constants.h"
#include "engine/gs/gs_matrix.h"
#include "engine/gs/gs_model.h"
#include "engine/gs/gs_model_draw.h"
#include "engine/gs/gs_model_matrices.h"
#include "engine/gs/gs_post_programs.h"
#include "engine/gs/gs_prim.h"
#include "engine/gs/gs_program.h"
#include "engine/gs/gs_raster_state.h"
#include "engine/gs/gs_release.h"
#include "engine/gs/gs_render_texture.h"
#include "engine/gs/gs_sprite.h"
#include "engine/gs/gs_state_words.h"
#include "engine/gs/gs_states.h"
#include "engine/gs/gs_system_shaders.h"
#include "engine/gs/gs_target_textures.h"
#include "engine/gs/gs_texture.h"
#include "engine/gs/gs_vertex_format.h"
#include "engine/tvmx/device.h"
#include "platform/gpu/gl_backend.h"
#include "tests/engine/gs/gl_core_start.h"
#include "tests/engine/gs/gl_draw_fixture.h"
#include "tests/engine/gs/gs_fixture.h"
#include "tests/engine/gs/gs_model_fixture.h"
#include "tools/fixtures/effect_writer.h"

namespace gs_test {
namespace {

namespace gpu = platform::gpu;

// A sprite of one texture over the whole of `r`, anchored at its top left.
gs_sprite sprite_over(u32 texture, const rect& r) {
    gs_sprite s;
    s.texture = texture - 1;  // ids run one below the handles
    s.width = static_cast<float>(r.x1 - r.x0);
    s.height = static_cast<float>(r.y1 - r.y0);
    s.u1 = s.v1 = 1.0f;
    return s;
}

gs_sprite_pos top_left(const rect& r) {
    return gs_sprite_at(static_cast<float>(r.x0), static_cast<float>(r.y0), 0xFFFFFFFF);
}

// A sprite of a 2 x 2 texture covers exactly its pixel rectangle.
TEST_F(gl_draw, sprite_of_a_two_by_two_texture_covers_its_rectangle) {
    constexpr u32 k_colour = 0xFF3060C0;
    const u32 t = texture(2, 2, std::vector<u32>(4, k_colour));
    begin_frame();
    const rect r{8, 12, 40, 36};
    ASSERT_TRUE(gs_sprite_batch_draw(modulate_program(), sprite_over(t, r), top_left(r), 1, 0));
    gs_sprite_batch_submit();
    EXPECT_EQ(wrong_pixels(end_frame(),
                           [&](u32 x, u32 y, u32* want) {
                               *want = r.holds(x, y) ? k_colour : k_black;
                               return true;
                           }),
              0u);
}

// Two overlapping batch sprites: the batch draws higher orders first, so
// the lower order lies on top where they overlap.
TEST_F(gl_draw, overlapping_batch_sprites_draw_in_order) {
    constexpr u32 k_red = 0xFF0000FF, k_green = 0xFF00FF00;
    const u32 red = texture(2, 2, std::vector<u32>(4, k_red));
    const u32 green = texture(2, 2, std::vector<u32>(4, k_green));
    const rect a{8, 8, 40, 40}, b{24, 24, 56, 56};
    struct order_case {
        u32 order_a, order_b;
        u32 on_top;
    };
    for (const order_case& c : {order_case{1, 2, k_red}, order_case{2, 1, k_green}}) {
        SCOPED_TRACE(c.order_a);
        begin_frame();
        gs_sprite_batch_reset();
        ASSERT_TRUE(gs_sprite_batch_draw(modulate_program(), sprite_over(red, a), top_left(a),
                                         c.order_a, 0));
        ASSERT_TRUE(gs_sprite_batch_draw(modulate_program(), sprite_over(green, b), top_left(b),
                                         c.order_b, 0));
        gs_sprite_batch_submit();
        EXPECT_EQ(wrong_pixels(
                      end_frame(),
                      [&](u32 x, u32 y, u32* want) {
                          const bool in_a = a.holds(x, y), in_b = b.holds(x, y);
                          *want = in_a && in_b ? c.on_top : in_a ? k_red : in_b ? k_green : k_black;
                          return true;
                      }),
                  0u);
    }
}

// A fan of caller vertices fills its polygon (pixels whose centre lies within
// a pixel of an edge are not judged).
TEST_F(gl_draw, fan_fills_its_polygon) {
    struct vertex {
        float x, y, z;
        u32 colour;
    };
    constexpr float cx = 32, cy = 32, radius = 20;
    // Counter-clockwise on the screen: the engine's front faces.
    const vertex fan[] = {{cx, cy, 0, ~0u},          {cx, cy - radius, 0, ~0u},
                          {cx - radius, cy, 0, ~0u}, {cx, cy + radius, 0, ~0u},
                          {cx + radius, cy, 0, ~0u}, {cx, cy - radius, 0, ~0u}};
    begin_frame();
    use_programs(gs_system_program_words().vertex[1], gs_system_program_words().pixel[1]);
    gs_draw_fan_up(fan, 6, sizeof(vertex));
    EXPECT_EQ(wrong_pixels(end_frame(),
                           [&](u32 x, u32 y, u32* want) {
                               const float d = std::fabs(x + 0.5f - cx) + std::fabs(y + 0.5f - cy);
                               if (std::fabs(d - radius) < 1.5f) {
                                   return false;
                               }
                               *want = d < radius ? 0xFFFFFFFF : k_black;
                               return true;
                           }),
              0u);
}

// Every texel of a render texture (id: its handle less one).
std::vector<u32> render_texture_texels(s32 id) {
    return read_texels(static_cast<u32>(id) + 1, k_render_texture_format);
}

// A cleared render texture resolved into another and restored into a third
// (cleared otherwise) leaves the first one's colour in all three.
TEST_F(gl_draw, clear_resolve_and_restore_keep_the_cleared_colour) {
    // Clear words hold R in the lowest byte; B8G8R8A8 texels read B lowest.
    constexpr u32 k_word = 0xFF336699;
    constexpr u32 k_cleared = (k_word & 0xFF00FF00) | (k_word & 0xFF) << 16 | (k_word >> 16 & 0xFF);
    s32 ids[3];
    for (s32& id : ids) {
        id = gs_create_render_texture(k_edge, k_edge, nullptr, k_render_texture_format, 1, 0, 0,
                                      nullptr);
        ASSERT_GE(id, 0);
        textures_.push_back(static_cast<u32>(id) + 1);
    }
    gs_set_render_target(ids[0], 0);
    gs_clear(1, k_word);
    gs_resolve_render_target(ids[1], 0);
    gs_set_render_target(ids[2], 0);
    gs_clear(1, 0xFF000000);
    gs_restore_render_target(ids[1], 0);
    gs_set_render_target(0, 0);
    gs_core_frame();
    gs_core_wait_render(true);
    for (const s32 id : ids) {
        SCOPED_TRACE(id);
        const std::vector<u32> texels = render_texture_texels(id);
        ASSERT_EQ(texels.size(), std::size_t{k_edge} * k_edge);
        EXPECT_EQ(wrong_pixels(texels,
                               [](u32, u32, u32* want) {
                                   *want = k_cleared;
                                   return true;
                               }),
                  0u);
    }
}

// Two overlapping quads under a perspective projection: the nearer one shows
// where they overlap, whichever is drawn first.
TEST_F(gl_draw, depth_keeps_the_nearer_of_two_quads) {
    constexpr u32 k_green = 0xFF00FF00, k_magenta = 0xFFFF00FF;  // either byte order
    struct vertex {
        float x, y, z;
        u32 colour;
    };
    // A square of half size h at depth z (the camera looks down -z).
    auto quad = [](float cx, float h, float z, u32 colour, vertex* out) {
        out[0] = {cx - h, h, z, colour};
        out[1] = {cx - h, -h, z, colour};
        out[2] = {cx + h, -h, z, colour};
        out[3] = {cx + h, h, z, colour};
    };
    const s32 id = gs_create_render_texture(k_edge, k_edge, nullptr, k_render_texture_format, 1, 0,
                                            0, nullptr);
    ASSERT_GE(id, 0);
    textures_.push_back(static_cast<u32>(id) + 1);
    cgs_depth_target* depth = gs_create_depth_for_target(id, nullptr);
    ASSERT_NE(depth, nullptr);
    ASSERT_EQ(gs_set_render_texture_object(id, depth), k_ok);
    for (const bool near_first : {true, false}) {
        SCOPED_TRACE(near_first);
        vertex near_quad[4], far_quad[4];
        quad(-0.5f, 1.0f, -4.0f, k_green, near_quad);  // left, nearer
        quad(0.5f, 1.0f, -5.0f, k_magenta, far_quad);  // right, further
        gs_set_render_target(id, 0);
        gs_clear(3, 0xFF000000);
        gs_set_world_identity();
        gs_set_view_matrix(mat4::identity());
        gs_set_perspective(0x2000, 1.0f, 100.0f, 1.0f);  // 45 degrees
        gs_set_depth_state(0);                           // test and write
        use_programs(gs_system_program_words().vertex[4], gs_system_program_words().pixel[1]);
        gs_draw_quads_up(near_first ? near_quad : far_quad, 4, sizeof(vertex));
        gs_draw_quads_up(near_first ? far_quad : near_quad, 4, sizeof(vertex));
        gs_set_render_target(0, 0);
        gs_core_frame();
        gs_core_wait_render(true);
        const std::vector<u32> texels = render_texture_texels(id);
        ASSERT_EQ(texels.size(), std::size_t{k_edge} * k_edge);
        // The screen centre lies in both quads: the nearer one wins there.
        EXPECT_EQ(texels[std::size_t{k_edge / 2} * k_edge + k_edge / 2], k_green);
    }
    gs_set_render_texture_object(id, nullptr);
    gs_depth_target_release(depth);
}

// ---------------------------------------------------------------- a skinned model

// Skinned vertices: a position, four weight bytes and four palette indices.
constexpr u64 k_skin_format = 0x3C3;

// The skinning program: two palette bones blended by the first two weights,
// model units taken as pixels through the screen transform at vector 58.
constexpr const char* k_skin_vertex =
    "#version 450 core\n"
    "layout(std140, binding = 2) uniform vs_block2 { vec4 vs_r52[16]; };\n"
    "layout(std140, binding = 5) uniform vs_block5 { vec4 vs_r104[24]; };\n"
    "layout(location = 0) in vec3 a_position;\n"
    "layout(location = 1) in vec4 a_weights;\n"
    "layout(location = 2) in uvec4 a_indices;\n"
    "vec2 bone_point(uint b, vec4 p) {\n"
    "    uint r = 3u * min(b, 7u);\n"
    "    return vec2(dot(p, vs_r104[r]), dot(p, vs_r104[r + 1u]));\n"
    "}\n"
    "void main() {\n"
    "    vec4 p = vec4(a_position, 1.0);\n"
    "    vec2 s = bone_point(a_indices.x, p) * a_weights.x +\n"
    "             bone_point(a_indices.y, p) * a_weights.y;\n"
    "    vec4 screen = vs_r52[6];\n"
    "    gl_Position = vec4(s * screen.xy + screen.zw, 0.0, 1.0);\n"
    "}\n";
constexpr const char* k_white_pixel =
    "#version 450 core\n"
    "layout(location = 0) out vec4 o_colour;\n"
    "void main() { o_colour = vec4(1.0); }\n";

// The effect "fx_skin" of the two programs above.
fixtures::bytes skin_effect() {
    fixtures::blob_plan vs;
    vs.stage = fixtures::shader_stage::vertex;
    vs.inputs = {
        {"POSITION", 0, 0, 3, 0}, {"BLENDWEIGHT", 0, 0, 3, 1}, {"BLENDINDICES", 0, 0, 1, 2}};
    vs.outputs = {{"SV_Position", 0, 1, 3, 0}};
    vs.glsl = k_skin_vertex;
    fixtures::container_plan vertex;
    vertex.magic = "GSVS";
    vertex.key[0] = 0x5C;
    vertex.resources = 1u << (16 + 2) | 1u << (16 + 5);  // constant blocks 2 and 5
    u32 descriptors[32] = {};
    gs_vertex_elements_from_word(k_skin_format, descriptors);
    vertex.descriptors.assign(descriptors, descriptors + 32);
    char format[k_vertex_format_text_max] = {};
    gs_vertex_format_text(k_skin_format, format, sizeof format);
    vertex.format_name = format;
    vertex.blob = fixtures::write_shader_blob(vs);
    fixtures::blob_plan ps;
    ps.stage = fixtures::shader_stage::pixel;
    ps.inputs = {{"SV_Position", 0, 1, 3, 0}};
    ps.outputs = {{"SV_Target", 0, 64, 3, 0}};
    ps.glsl = k_white_pixel;
    fixtures::container_plan pixel;
    pixel.magic = "GSPS";
    pixel.key[0] = 0x5D;
    pixel.blob = fixtures::write_shader_blob(ps);
    fixtures::effect_plan effect;
    effect.name = "fx_skin";
    effect.vertex = fixtures::write_shader_container(vertex);
    effect.pixel = fixtures::write_shader_container(pixel);
    return fixtures::write_effect(effect);
}

// A bar of two quads over three columns of vertices (x = 12, 32, 52; y = 26
// and 38 in model units): the left column follows bone 0, the right one
// bone 1, the middle one both by 128 / 255 and 127 / 255.
constexpr float k_columns[3] = {12, 32, 52};
constexpr float k_rows[2] = {26, 38};
constexpr u8 k_weights[3][2] = {{255, 0}, {128, 127}, {0, 255}};
// Counter-clockwise on the screen (y down): the engine's front faces.
constexpr u16 k_bar_indices[12] = {0, 1, 3, 0, 3, 2, 2, 3, 5, 2, 5, 4};

model_plan skinned_bar() {
    model_plan plan;
    plan.name = "skinned_bar";
    plan.nodes = {node_plan{1, k_none, 0, 0}, node_plan{k_none, k_none, 0, 1}};
    plan.bones = 2;
    plan.node_names = {"hip", "knee"};
    plan.objects = {object_plan{0, 0, {0}}};
    mesh_plan mesh;
    mesh.list.assign(std::begin(k_bar_indices), std::end(k_bar_indices));
    mesh.palette = {0, 1};
    mesh.vertices = 6;
    plan.meshes = {mesh};
    plan.materials = {material_plan{}};
    buffer_plan buffer;
    buffer.format = k_skin_format;
    buffer.stride = 20;
    for (u32 c = 0; c < 3; ++c) {
        for (u32 r = 0; r < 2; ++r) {
            const float position[3] = {k_columns[c], k_rows[r], 0.0f};
            const u8* p = reinterpret_cast<const u8*>(position);
            buffer.vertices.insert(buffer.vertices.end(), p, p + sizeof position);
            const u8 tail[8] = {k_weights[c][0], k_weights[c][1], 0, 0, 0, 1, 0, 0};
            buffer.vertices.insert(buffer.vertices.end(), tail, tail + 8);
        }
    }
    plan.buffers = {buffer};
    plan.effects = {"fx_skin"};
    return plan;
}

// A pose: the root bone's translation and the second bone's turn about z;
// the second bone sits 20 units along the first one's x axis.
struct pose {
    float root_x, root_y;
    float turn;  // radians
};
constexpr float k_bind_root[2] = {12, 32};
constexpr float k_knee_offset = 20;

struct point {
    float x, y;
};

// Where the CPU puts vertex (column c, row r) in a pose: each bone moves the
// point out of its bind place (the inverse bind: a translation back by the
// bone's bind position) into its pose; the weights blend the two.
point skinned(const pose& p, u32 c, u32 r) {
    const float x = k_columns[c], y = k_rows[r];
    // Bone 0: translated from the bind root to the posed root.
    const point a{x - k_bind_root[0] + p.root_x, y - k_bind_root[1] + p.root_y};
    // Bone 1: turned about its own origin, placed at the posed knee.
    const float lx = x - (k_bind_root[0] + k_knee_offset), ly = y - k_bind_root[1];
    const float cs = std::cos(p.turn), sn = std::sin(p.turn);
    const point b{lx * cs - ly * sn + p.root_x + k_knee_offset, lx * sn + ly * cs + p.root_y};
    const float wa = k_weights[c][0] / 255.0f, wb = k_weights[c][1] / 255.0f;
    return {a.x * wa + b.x * wb, a.y * wa + b.y * wb};
}

// Signed distance of q from the line a -> b: positive on the inner side of a
// triangle that is counter-clockwise on the screen.
float edge(point a, point b, point q) {
    const float dx = b.x - a.x, dy = b.y - a.y;
    return ((q.x - a.x) * dy - (q.y - a.y) * dx) / std::sqrt(dx * dx + dy * dy);
}

// On OpenGL: the skinned bar drawn through the model draw path in two poses
// covers the pixels its CPU-skinned triangles predict (pixels within a pixel
// of an edge are not judged).
TEST_F(gl_draw, skinned_model_covers_the_pixels_of_its_cpu_skinned_vertices) {
    const fixtures::bytes effect = skin_effect();
    const u64 program = gs_effect_program_create(effect.data(), effect.size(), "fx_skin");
    ASSERT_NE(program, 0u);
    std::vector<u8> block = prepared_block(skinned_bar());
    cgs_model_instance* m = gs_model_create(block.data(), block.size(), "", k_model_lists);
    ASSERT_NE(m, nullptr);
    ASSERT_EQ(m->bone_count, 2);
    // Bind places: the hip at the bind root, the knee 20 units along it; the
    // inverse binds take each bone's bind place back out.
    for (u32 b = 0; b < 2; ++b) {
        m->inverse_bind[b] = mat4::identity();
        m->inverse_bind[b].row[3] = {-(k_bind_root[0] + b * k_knee_offset), -k_bind_root[1], 0, 1};
    }
    m->nodes[1].translation = {k_knee_offset, 0, 0, 0};
    const gs_model_skeleton skeleton = gs_model_skeleton_of(*m);
    const pose poses[] = {{k_bind_root[0], k_bind_root[1], 0.0f}, {8, 20, 1.0471976f}};
    std::vector<std::vector<u32>> masks;
    for (const pose& p : poses) {
        SCOPED_TRACE(p.turn);
        m->nodes[0].translation = {p.root_x, p.root_y, 0, 0};
        m->nodes[1].rotation = {0, 0, std::sin(p.turn / 2), std::cos(p.turn / 2)};
        mat4 storage[4];
        cmm_matrix_stack stack(storage, 4);
        stack.reset();
        mat4 nodes[2];
        mat4 skin[2];
        gs_model_node_matrices(*m, stack, nodes);
        ASSERT_NE(gs_model_calc_skin_matrices(skeleton, skin, nodes), nullptr);
        begin_frame();
        gs_model_draw_parts(*m, skin, 0, 1);
        const std::vector<u32> image = end_frame();

        point v[6];
        for (u32 i = 0; i < 6; ++i) {
            v[i] = skinned(p, i / 2, i % 2);
        }
        for (u32 t = 0; t < 12; t += 3) {  // still front-facing in this pose
            const point a = v[k_bar_indices[t]], b = v[k_bar_indices[t + 1]],
                        c = v[k_bar_indices[t + 2]];
            ASSERT_LT((b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x), 0.0f);
        }
        std::vector<u32> expected(std::size_t{k_edge} * k_edge, 2);  // 2: not judged
        for (u32 y = 0; y < k_edge; ++y) {
            for (u32 x = 0; x < k_edge; ++x) {
                const point q{x + 0.5f, y + 0.5f};
                bool inside = false, outside = true;
                for (u32 t = 0; t < 12; t += 3) {
                    const point a = v[k_bar_indices[t]], b = v[k_bar_indices[t + 1]],
                                c = v[k_bar_indices[t + 2]];
                    const float d = std::min({edge(a, b, q), edge(b, c, q), edge(c, a, q)});
                    inside = inside || d > 1.0f;
                    outside = outside && d < -1.0f;
                }
                if (inside || outside) {
                    expected[std::size_t{y} * k_edge + x] = inside ? 1 : 0;
                }
            }
        }
        EXPECT_EQ(wrong_pixels(image,
                               [&](u32 x, u32 y, u32* want) {
                                   const u32 e = expected[std::size_t{y} * k_edge + x];
                                   *want = e == 1 ? 0xFFFFFFFF : k_black;
                                   return e != 2;
                               }),
                  0u);
        EXPECT_GT(std::count(expected.begin(), expected.end(), 1u), 200);
        masks.push_back(expected);
    }
    EXPECT_NE(masks[0], masks[1]) << "the two poses cover different pixels";
    gs_model_release(m);
    gs_program_release(program);
}

// A point through a row-vector view and projection to target pixels.
struct projected {
    float x, y;
};
projected to_pixels(const mat4& view, const mat4& projection, float x, float y, float z) {
    const mat4 vp = gs_mat_mul(view, projection);
    float clip[4];
    for (u32 i = 0; i < 4; ++i) {
        clip[i] = x * vp.row[0][i] + y * vp.row[1][i] + z * vp.row[2][i] + vp.row[3][i];
    }
    constexpr float e = static_cast<float>(k_edge);
    return {(clip[0] / clip[3] + 1.0f) * 0.5f * e, (1.0f - clip[1] / clip[3]) * 0.5f * e};
}

// Red, read back as R8G8B8A8: some red, no green or blue.
bool reddish(u32 texel) { return (texel & 0xFF) >= 0x40 && (texel & 0xFFFF00) == 0; }

// The pixels of a drawn shape: `region(x, y)` answers 1 for a pixel well
// inside (it must be reddish), 0 well outside (it keeps the clear colour), 2
// near the edge (not judged). The number of wrong pixels.
template <class F>
u32 wrong_shape_pixels(const std::vector<u32>& image, F region) {
    u32 wrong = 0;
    for (u32 y = 0; y < k_edge; ++y) {
        for (u32 x = 0; x < k_edge; ++x) {
            const u32 r = region(x, y);
            const u32 got = image[std::size_t{y} * k_edge + x];
            if (((r == 1 && !reddish(got)) || (r == 0 && got != k_black)) && wrong++ < 8) {
                ADD_FAILURE() << "pixel " << x << "," << y << ": " << std::hex << got
                              << (r == 1 ? " inside" : " outside") << " the shape";
            }
        }
    }
    return wrong;
}

// The debug shapes go through the world and the camera the context had when
// they were recorded, in the colour set for it: a box (axis-aligned, with and
// without a world, or turned by its rotation) or a quadrangle covers the
// pixels its projected corners bound and leaves the rest clear; a segment
// lights the pixels along its projection. The camera looks down -z from
// z = 10.
TEST_F(gl_draw, debug_shapes_draw_where_the_camera_puts_them) {
    ASSERT_EQ(gs_builtin_shaders_init(0), k_ok);
    // The render core's draw state holds its camera, world and colour in a
    // constant block, lent to it here as bring-up lends one.
    cgs_draw_state& ds = *g_render_system->immediate;
    const auto block = std::make_unique<cgs_constant_block>();
    ds.constants = block.get();
    struct give_back {
        cgs_draw_state& ds;
        ~give_back() {
            ds.constants = nullptr;
            gs_builtin_shaders_release();
        }
    } lent{ds};
    mat4 view = mat4::identity();
    view.row[3] = {0, 0, -10, 1};
    constexpr float n = 1, f = 100;
    mat4 projection{};
    projection.row[0] = {2, 0, 0, 0};
    projection.row[1] = {0, 2, 0, 0};
    projection.row[2] = {0, 0, f / (n - f), -1};
    projection.row[3] = {0, 0, n * f / (n - f), 0};

    // Each shape's world-space corners bound the pixels it must cover.
    const ct_aabox box{{1.0f, 0.5f, 0.0f, 0.0f}, {1.5f, 1.0f, 1.0f, 0.0f}};
    const float turn = 0.70710678f;  // a quarter turn about z: (x, y) -> (-y, x)
    const ct_orbox turned{{1.0f, 0.5f, 0.0f, 0.0f}, {1.5f, 1.0f, 1.0f, 0.0f}, {0, 0, turn, turn}};
    const ct_quadrangle quad{{0, 0, 1, 0},
                             {{-2, -1, 0, 0}, {1, -1, 0, 0}, {1, 1.5f, 0, 0}, {-2, 1.5f, 0, 0}}};
    mat4 shift = mat4::identity();
    shift.row[3] = {-2.5f, -1.5f, 0, 1};
    struct shape_case {
        const char* name;
        int kind;  // 0 the box, 1 the turned box, 2 the quadrangle
        bool shifted;
        float half[3];  // box extents in the world
    };
    const shape_case cases[] = {{"box", 0, false, {1.5f, 1.0f, 1.0f}},
                                {"box in a shifted world", 0, true, {1.5f, 1.0f, 1.0f}},
                                {"turned box", 1, false, {1.0f, 1.5f, 1.0f}},
                                {"quadrangle", 2, false, {1.5f, 1.25f, 0.0f}}};
    for (const shape_case& c : cases) {
        SCOPED_TRACE(c.name);
        begin_frame();
        gs_set_view_projection(view, projection);
        const u32 previous = gs_set_debug_color(0xFFFF0000);
        const mat4* world = c.shifted ? &shift : nullptr;
        const cpacket_base* p = c.kind == 0   ? gs_debug_aabox(&box, world)
                                : c.kind == 1 ? gs_debug_orbox(&turned, world)
                                              : gs_debug_quadrangle(&quad, world);
        ASSERT_NE(p, nullptr);
        gs_set_debug_color(previous);
        const std::vector<u32> image = end_frame();
        ASSERT_EQ(image.size(), std::size_t{k_edge} * k_edge);

        const float cx = c.kind == 2 ? -0.5f : 1.0f + (c.shifted ? shift.row[3].x : 0.0f);
        const float cy = c.kind == 2 ? 0.25f : 0.5f + (c.shifted ? shift.row[3].y : 0.0f);
        float x0 = 1e9f, y0 = 1e9f, x1 = -1e9f, y1 = -1e9f;
        for (u32 i = 0; i < 8; ++i) {
            const projected q =
                to_pixels(view, projection, cx + (i & 1 ? 1 : -1) * c.half[0],
                          cy + (i & 2 ? 1 : -1) * c.half[1], (i & 4 ? 1 : -1) * c.half[2]);
            x0 = std::min(x0, q.x);
            y0 = std::min(y0, q.y);
            x1 = std::max(x1, q.x);
            y1 = std::max(y1, q.y);
        }
        ASSERT_GT(x1 - x0, 8.0f);
        ASSERT_GT(y1 - y0, 8.0f);
        EXPECT_EQ(wrong_shape_pixels(
                      image,
                      [&](u32 x, u32 y) -> u32 {
                          const float px = x + 0.5f, py = y + 0.5f;
                          if (px > x0 + 1 && px < x1 - 1 && py > y0 + 1 && py < y1 - 1) {
                              return 1;
                          }
                          return px < x0 - 1 || px > x1 + 1 || py < y0 - 1 || py > y1 + 1 ? 0 : 2;
                      }),
                  0u);
    }

    // A segment from (-2, -1, 0) to (2, 1.5, 0): the pixel under each
    // quarter point along its projection, or a neighbour, is lit.
    const ct_capsule segment{{-2, -1, 0, 0.5f}, {0, 0, 0, 0}, {2, 1.5f, 0, 0}};
    begin_frame();
    gs_set_view_projection(view, projection);
    const u32 previous = gs_set_debug_color(0xFFFF0000);
    ASSERT_NE(gs_debug_segment(&segment), nullptr);
    gs_set_debug_color(previous);
    const std::vector<u32> image = end_frame();
    ASSERT_EQ(image.size(), std::size_t{k_edge} * k_edge);
    const projected a = to_pixels(view, projection, -2, -1, 0);
    const projected b = to_pixels(view, projection, 2, 1.5f, 0);
    for (float t : {0.25f, 0.5f, 0.75f}) {
        const int cx = static_cast<int>(a.x + t * (b.x - a.x));
        const int cy = static_cast<int>(a.y + t * (b.y - a.y));
        bool lit = false;
        for (int dy = -1; dy <= 1; ++dy) {
            for (int dx = -1; dx <= 1; ++dx) {
                lit = lit || reddish(image[std::size_t(cy + dy) * k_edge + std::size_t(cx + dx)]);
            }
        }
        EXPECT_TRUE(lit) << "no segment pixel near " << cx << "," << cy;
    }
    EXPECT_EQ(image[0], k_black);
    EXPECT_EQ(image[std::size_t{k_edge} * k_edge - 1], k_black);

    // A sphere and a capsule, drawn as instances of the unit meshes: a pixel
    // whose ray from the eye passes well within the radius of the centre (the
    // capsule's core segment) takes the colour, one passing well clear of it
    // keeps the clear colour.
    const ct_sphere sphere{{0.5f, -0.5f, 0.0f, 1.5f}};
    const float length = std::sqrt(13.0f);
    const ct_capsule capsule{
        {-1.5f, -1.0f, 0.0f, 1.0f}, {3.0f / length, 2.0f / length, 0, 0}, {1.5f, 1.0f, 0, length}};
    struct round_case {
        const char* name;
        bool is_sphere;
    };
    for (const round_case c : {round_case{"sphere", true}, round_case{"capsule", false}}) {
        SCOPED_TRACE(c.name);
        begin_frame();
        gs_set_view_projection(view, projection);
        const u32 before = gs_set_debug_color(0xFFFF0000);
        ASSERT_NE(c.is_sphere ? gs_debug_sphere(&sphere) : gs_debug_capsule(&capsule), nullptr);
        gs_set_debug_color(before);
        const std::vector<u32> shot = end_frame();
        ASSERT_EQ(shot.size(), std::size_t{k_edge} * k_edge);
        const float r = c.is_sphere ? sphere.centre.w : capsule.p0.w;
        u32 inside_count = 0;
        const auto region = [&](u32 x, u32 y) -> u32 {
            // The ray from the eye at (0, 0, 10) through the pixel centre.
            constexpr float e = static_cast<float>(k_edge);
            const float dx = ((x + 0.5f) / e * 2.0f - 1.0f) / 2.0f;
            const float dy = (1.0f - (y + 0.5f) / e * 2.0f) / 2.0f;
            const float dn = std::sqrt(dx * dx + dy * dy + 1.0f);
            // The ray's distance to the nearest point of the core, sampled
            // finely along the capsule's segment.
            float nearest = 1e9f;
            const u32 samples = c.is_sphere ? 1 : 400;
            for (u32 i = 0; i < samples; ++i) {
                const float t = samples == 1 ? 0.0f : static_cast<float>(i) / (samples - 1);
                const float px = c.is_sphere ? sphere.centre.x
                                             : capsule.p0.x + t * (capsule.p1.x - capsule.p0.x);
                const float py = c.is_sphere ? sphere.centre.y
                                             : capsule.p0.y + t * (capsule.p1.y - capsule.p0.y);
                const float pz = -10.0f;  // the core lies in z = 0, 10 below the eye
                const float cx = py * -1.0f - pz * dy;
                const float cy = pz * dx - px * -1.0f;
                const float cz = px * dy - py * dx;
                nearest = std::min(nearest, std::sqrt(cx * cx + cy * cy + cz * cz) / dn);
            }
            if (nearest < 0.85f * r) {
                ++inside_count;
                return 1;
            }
            return nearest > 1.15f * r ? 0 : 2;
        };
        EXPECT_EQ(wrong_shape_pixels(shot, region), 0u);
        EXPECT_GT(inside_count, 100u);
    }
}

}  // namespace
}  // namespace gs_test
