#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <memory>

#include "engine/gs/gs_draw_constants.h"
#include "engine/gs/render_core.h"

namespace {

using namespace vmk;

class draw_constants : public ::testing::Test {
protected:
    void SetUp() override {
        block = std::make_unique<cgs_constant_block>();
        ds.constants = block.get();
    }
    vec4 at(u64 offset) const {
        vec4 v;
        std::memcpy(&v, block->data + offset * 16, sizeof v);
        return v;
    }
    vec4 camera(u32 v) const { return at(gs_descriptor_offset(k_cbuffer_camera) + v); }
    vec4 world(u32 v) const { return at(k_cbuffer_world_offset + v); }
    vec4 general(u32 v) const { return at(k_cbuffer_general_offset + v); }
    void put(u64 offset, const vec4& v) { std::memcpy(block->data + offset * 16, &v, sizeof v); }
    void clean() { block->dirty[0] = block->dirty[1] = 0; }

    std::unique_ptr<cgs_constant_block> block;
    cgs_draw_state ds;
};

void expect_near(const vec4& a, const vec4& b, float eps = 1e-5f) {
    EXPECT_NEAR(a.x, b.x, eps);
    EXPECT_NEAR(a.y, b.y, eps);
    EXPECT_NEAR(a.z, b.z, eps);
    EXPECT_NEAR(a.w, b.w, eps);
}

TEST_F(draw_constants, unchanged_world_and_vectors_leave_their_buffer_clean) {
    mat4 m = mat4::identity();
    m.row[3] = {5, 6, 7, 1};
    ds.set_world(m);
    EXPECT_TRUE(block->marked(k_world_id));
    EXPECT_EQ(world(0), (vec4{1, 0, 0, 5}));  // first row of the transpose
    EXPECT_EQ(gs_descriptor_vectors(block->descriptors[k_world_id]), 3u);
    clean();
    ds.set_world(m);
    EXPECT_FALSE(block->marked(k_world_id));

    const vec4 g[3] = {{1, 2, 3, 4}, {5, 6, 7, 8}, {9, 10, 11, 12}};
    ds.set_general3(g);
    EXPECT_TRUE(block->marked(k_general_id));
    clean();
    ds.set_general3(g);
    ds.set_general_pair(1, g[0], g[1]);
    EXPECT_EQ(general(5), g[0]);
    EXPECT_EQ(general(7), g[1]);
    clean();
    ds.set_general_pair(1, g[0], g[1]);
    ds.set_general_pair(2, g[2], g[2]);  // no such pair
    EXPECT_FALSE(block->marked(k_general_id));

    // A 3x4 world keeps the row-major matrix it stands for.
    const vec4 rows[3] = {{1, 0, 0, 9}, {0, 1, 0, 8}, {0, 0, 1, 7}};
    ds.set_world_3x4(rows);
    EXPECT_EQ(gs_constant_matrix(block->world).row[3], (vec4{9, 8, 7, 1}));
    EXPECT_TRUE(block->marked(k_world_id));
}

TEST_F(draw_constants, screen_transform_takes_the_target_size_for_flt_max) {
    ds.size_constants[0] = 1280;
    ds.size_constants[1] = 720;
    ds.set_screen_transform(FLT_MAX, FLT_MAX, 100, 50);
    expect_near(camera(k_camera_screen),
                {2.0f / 1280, -2.0f / 720, 200.0f / 1280 - 1, 1 - 100.0f / 720});
    EXPECT_TRUE(block->marked(k_camera_id));
    ds.set_screen_transform(0, 0.5f, 0, 0);  // sizes below 1 count as 1
    expect_near(camera(k_camera_screen), {2, -2, -1, 1});
}

TEST_F(draw_constants, user_constants_copy_whole_steps_and_stay_in_their_slot) {
    struct user_case {
        const char* name;
        gs_stage stage;
        u32 size;
        u32 copied;
        u32 vectors;
    };
    const user_case cases[] = {
        {"20 bytes", gs_stage::vertex, 20, 16, 2},
        {"one vector", gs_stage::pixel, 16, 16, 1},
        {"past the slot", gs_stage::hull, 600, 512, 32},
        {"compute at the end", gs_stage::compute, 4096, 512, 32},
    };
    u8 source[600];
    for (u32 i = 0; i < sizeof source; ++i) {
        source[i] = static_cast<u8>(i + 1);
    }
    for (const user_case& c : cases) {
        SCOPED_TRACE(c.name);
        block = std::make_unique<cgs_constant_block>();
        ds.constants = block.get();
        const u64 base = k_user_constants[static_cast<u32>(c.stage)];
        ds.set_user_constants(c.stage, source, c.size < sizeof source ? c.size : sizeof source);
        const u32 id = gs_descriptor_id(base);
        EXPECT_TRUE(block->marked(id));
        EXPECT_EQ(gs_descriptor_vectors(block->descriptors[id]), c.vectors);
        const u8* data = block->data + gs_descriptor_offset(base) * 16;
        EXPECT_EQ(std::memcmp(data, source, c.copied), 0);
        if (c.copied < 512) {
            EXPECT_EQ(data[c.copied], 0) << "nothing past the whole steps";
        }
        // The next stage's slot (or the end of the data area) is untouched.
        const u8* after = data + 512;
        const u8* end = block->data + sizeof block->data;
        if (after < end) {
            EXPECT_EQ(*after, 0);
        }
    }
}

TEST_F(draw_constants, palettes_are_cut_before_the_general_vectors) {
    std::vector<vec4> matrices(3 * 300, vec4{1, 2, 3, 4});
    const vec4 sentinel{7, 7, 7, 7};
    put(k_cbuffer_general_offset, sentinel);
    ds.set_palette(matrices.data(), 300);
    EXPECT_EQ(gs_descriptor_vectors(block->descriptors[k_world_id]), 3u * 256);
    EXPECT_EQ(world(3 * 256 - 1), (vec4{1, 2, 3, 4}));
    EXPECT_EQ(general(0), sentinel);

    std::vector<u16> indices(300, 1);
    matrices[3] = {9, 9, 9, 9};
    ds.set_palette_idx16(matrices.data(), indices.data(), 300);
    EXPECT_EQ(world(0), (vec4{9, 9, 9, 9}));
    EXPECT_EQ(general(0), sentinel);
    const u8 small[2] = {1, 0};
    ds.set_palette_idx8(matrices.data(), small, 2);
    EXPECT_EQ(gs_descriptor_vectors(block->descriptors[k_world_id]), 6u);
    EXPECT_EQ(world(3), (vec4{1, 2, 3, 4}));
}

TEST_F(draw_constants, projections_keep_their_planes_and_the_product) {
    // A standard right-handed perspective matrix handed in whole.
    const float n = 0.5f, f = 1000.0f, c = 1.0f / std::tan(0.6f);
    mat4 p{};
    p.row[0] = {c / 1.5f, 0, 0, 0};
    p.row[1] = {0, c, 0, 0};
    p.row[2] = {0, 0, f / (n - f), -1};
    p.row[3] = {0, 0, n * f / (n - f), 0};
    ds.set_projection(p);
    EXPECT_NEAR(gs_constant_near(*block), n, 1e-4f);
    EXPECT_NEAR(gs_constant_far(*block), f, 0.5f);
    EXPECT_EQ(camera(k_camera_projection + 2), (vec4{0, 0, f / (n - f), n * f / (n - f)}));

    // The setters build the same matrix; the angle form reads the table.
    ds.set_perspective(1.2f, n, f, 1.5f);
    EXPECT_EQ(gs_constant_matrix(block->projection), p);
    ds.target_width = 1280;
    ds.target_height = 720;
    ds.set_perspective_angle(0x4000, 1, 100, 0);  // a quarter turn: c = 1
    EXPECT_NEAR(gs_constant_matrix(block->projection).row[0].x, 720.0f / 1280, 1e-6f);
    EXPECT_NEAR(gs_constant_matrix(block->projection).row[1].y, 1.0f, 1e-6f);
    ds.set_perspective_reversed(1.2f, n, f, 1.5f);
    EXPECT_FLOAT_EQ(gs_constant_matrix(block->projection).row[2].z, n / (f - n));
    EXPECT_FLOAT_EQ(gs_constant_matrix(block->projection).row[3].z, n * f / (f - n));
    EXPECT_EQ(gs_constant_near(*block), n);
    EXPECT_EQ(gs_constant_far(*block), f);
    ds.set_ortho(10, 1, 11, 2);
    EXPECT_EQ(gs_constant_matrix(block->projection).row[0].x, 0.1f);
    EXPECT_EQ(gs_constant_matrix(block->projection).row[2].z, -0.1f);

    // The look-at view: its eye recovered by the plain view setter, and the
    // view-projection product written transposed.
    const vec4 eye{3, 4, 5, 1};
    ds.set_look_at(eye, {0, 0, 0, 1}, {0, 1, 0, 0});
    expect_near(camera(k_camera_eye), {3, 4, 5, 0});
    const mat4 view = gs_constant_matrix(block->view);
    put(gs_descriptor_offset(k_cbuffer_camera) + k_camera_eye, {});
    ds.set_view(view);
    expect_near(camera(k_camera_eye), {3, 4, 5, 0}, 1e-4f);
    const mat4 vp = gs_mat_mul(view, gs_constant_matrix(block->projection));
    EXPECT_EQ(camera(k_camera_view_projection + 1), gs_mat_transpose(vp).row[1]);
    // The origin seen from the eye lies straight ahead, down -z.
    const vec4 origin = view.row[3];
    EXPECT_NEAR(origin.x, 0, 1e-5f);
    EXPECT_NEAR(origin.y, 0, 1e-5f);
    EXPECT_NEAR(origin.z, -std::sqrt(50.0f), 1e-4f);
}

TEST_F(draw_constants, camera_matrices_mark_only_on_change) {
    mat4 m = mat4::identity();
    ds.set_camera_matrix(2, m);
    EXPECT_TRUE(block->marked(k_camera_id));
    EXPECT_EQ(camera(k_camera_extra + 8), (vec4{1, 0, 0, 0}));
    clean();
    ds.set_camera_matrix(2, m);
    ds.set_camera_matrix(4, m);  // no such matrix
    EXPECT_FALSE(block->marked(k_camera_id));
}

}  // namespace
