#include "engine/gs/builtin/gs_builtin_sources.h"

namespace vmk {

namespace {

// ---------------------------------------------------------------- shared parts

#define GLSL_VERSION "#version 450 core\n"

#define IN(location, type, name) "layout(location = " #location ") in " type " " name ";\n"
#define OUT(location, type, name) "layout(location = " #location ") out " type " " name ";\n"

#define VS_OUT                 \
    OUT(0, "vec4", "v_colour") \
    OUT(1, "vec2", "v_uv0")    \
    OUT(2, "vec4", "v_specular") OUT(3, "vec2", "v_uv1") OUT(4, "vec3", "v_normal")

#define PS_IN                 \
    IN(0, "vec4", "v_colour") \
    IN(1, "vec2", "v_uv0")    \
    IN(2, "vec4", "v_specular") IN(3, "vec2", "v_uv1") IN(4, "vec3", "v_normal")

#define VS_DEFAULTS                 \
    "    v_colour = vec4(1.0);\n"   \
    "    v_uv0 = vec2(0.0);\n"      \
    "    v_specular = vec4(0.0);\n" \
    "    v_uv1 = vec2(0.0);\n"      \
    "    v_normal = vec3(0.0, 0.0, 1.0);\n"

// The system shaders read the engine's constant registers where the drawing
// code writes them; a draw binds register block n to constant-buffer slot n.
// Vertex block 2 (registers 52-67) holds the screen transform at 58
// {2/w, -2/h, x offset, y offset}; block 4 (80-103) the view-projection
// matrix at 100-103 and block 5 (104-127) the world matrix at 104-106, both
// transposed (each register one column of the row-vector matrix). A skinning
// palette runs from 104 in three such registers per bone, on into block 6
// (128-207). Pixel block 1 (16-35) holds the material colour at 16.
#define VS_REGISTERS                                                                 \
    "layout(std140, binding = 2) uniform vs_block2 { vec4 vs_r52[16]; };\n"          \
    "layout(std140, binding = 4) uniform vs_block4 { vec4 vs_r80[24]; };\n"          \
    "layout(std140, binding = 5) uniform vs_block5 { vec4 vs_r104[24]; };\n"         \
    "vec4 screen_transform() { return vs_r52[6]; }\n"                                \
    "mat4 view_projection() {\n"                                                     \
    "    return mat4(vs_r80[20], vs_r80[21], vs_r80[22], vs_r80[23]);\n"             \
    "}\n"                                                                            \
    "vec3 to_world(vec4 p) {\n"                                                      \
    "    return vec3(dot(p, vs_r104[0]), dot(p, vs_r104[1]), dot(p, vs_r104[2]));\n" \
    "}\n"
#define VS_PALETTE                                                                             \
    "layout(std140, binding = 6) uniform vs_block6 { vec4 vs_r128[80]; };\n"                   \
    "vec4 palette_row(uint r) { return r < 24u ? vs_r104[r] : vs_r128[min(r - 24u, 79u)]; }\n" \
    "vec3 bone_point(uint b, vec4 p) {\n"                                                      \
    "    uint r = 3u * min(b, 34u);\n"                                                         \
    "    return vec3(dot(p, palette_row(r)), dot(p, palette_row(r + 1u)),\n"                   \
    "                dot(p, palette_row(r + 2u)));\n"                                          \
    "}\n"

// A built-in vertex shader: its attributes and the body after the defaults.
#define VS(attributes, body) \
    GLSL_VERSION VS_REGISTERS VS_OUT attributes "void main() {\n" VS_DEFAULTS body "}\n"
#define VS_SKINNED(attributes, body)                                                          \
    GLSL_VERSION VS_REGISTERS VS_PALETTE VS_OUT attributes "void main() {\n" VS_DEFAULTS body \
                                                           "}"                                \
                                                           "\n"

// Screen pixels to clip space, and object space through the world and
// view-projection matrices.
#define TO_SCREEN                             \
    "    vec4 screen = screen_transform();\n" \
    "    gl_Position = vec4(a_position.xy * screen.xy + screen.zw, a_position.z, 1.0);\n"
#define TO_CLIP \
    "    gl_Position = vec4(to_world(vec4(a_position, 1.0)), 1.0) * view_projection();\n"

#define A_POSITION IN(0, "vec3", "a_position")

// Vertex formats of the built-in vertex shaders and their attribute lists.
#define F_D0 A_POSITION IN(1, "vec4", "a_colour")
#define F_D1 F_D0 IN(2, "vec2", "a_uv0")
#define F_D2 F_D1 IN(3, "vec2", "a_uv1")
#define F_DS1 F_D0 IN(2, "vec4", "a_specular") IN(3, "vec2", "a_uv0")
#define F_DS2 F_DS1 IN(4, "vec2", "a_uv1")
#define F_0 A_POSITION
#define F_1 A_POSITION IN(1, "vec2", "a_uv0")
#define F_N0 A_POSITION IN(1, "vec3", "a_normal")
#define F_N1 F_N0 IN(2, "vec2", "a_uv0")
#define F_ND0 F_N0 IN(2, "vec4", "a_colour")
#define F_ND1 F_ND0 IN(3, "vec2", "a_uv0")
#define F_WI0 A_POSITION IN(1, "float", "a_weight") IN(2, "uvec4", "a_indices")
#define F_WIN1 F_WI0 IN(3, "vec3", "a_normal") IN(4, "vec2", "a_uv0")

#define COLOUR "    v_colour = a_colour;\n"
#define SPECULAR "    v_specular = a_specular;\n"
#define UV0 "    v_uv0 = a_uv0;\n"
#define UV1 "    v_uv1 = a_uv1;\n"
#define NORMAL "    v_normal = normalize(to_world(vec4(a_normal, 0.0)));\n"

// The blend of two bones by one weight; palettes hold world-space bones.
#define SKIN_POINT(p)                                             \
    "    vec3 skinned_" #p " = bone_point(a_indices.x & 63u, " #p \
    ") * a_weight +\n"                                            \
    "        bone_point(a_indices.y & 63u, " #p ") * (1.0 - a_weight);\n"
#define SKIN \
    "    vec4 p = vec4(a_position, 1.0);\n"                                         \
    "    vec4 n = vec4(a_normal, 0.0);\n" SKIN_POINT(p) SKIN_POINT(n)                \
    "    gl_Position = vec4(skinned_p, 1.0) * view_projection();\n"                  \
    "    v_normal = normalize(skinned_n);\n"

constexpr gs_builtin_shader_source k_vertex[] = {
    {"sys_2d", "GSDVTX1", VS(F_D1, TO_SCREEN COLOUR UV0)},
    {"sys_2d0", "GSDVTX0", VS(F_D0, TO_SCREEN COLOUR)},
    {"sys_2d2", "GSDVTX2", VS(F_D2, TO_SCREEN COLOUR UV0 UV1)},
    {"sys_2d_specular", "GSDSVTX1", VS(F_DS1, TO_SCREEN COLOUR SPECULAR UV0)},
    {"sys_2d_specular2", "GSDSVTX2", VS(F_DS2, TO_SCREEN COLOUR SPECULAR UV0 UV1)},
    {"sys_2d_no_color", "GSVTX1", VS(F_1, TO_SCREEN UV0)},
    {"sys_2d0_no_color", "GSVTX0", VS(F_0, TO_SCREEN)},
    {"sys_nvtx", "GSNVTX1", VS(F_N1, TO_CLIP NORMAL UV0)},
    {"sys_dvtx", "GSDVTX1", VS(F_D1, TO_CLIP COLOUR UV0)},
    {"sys_dvtx0", "GSDVTX0", VS(F_D0, TO_CLIP COLOUR)},
    {"sys_dvtx2", "GSDVTX2", VS(F_D2, TO_CLIP COLOUR UV0 UV1)},
    {"sys_dsvtx", "GSDSVTX1", VS(F_DS1, TO_CLIP COLOUR SPECULAR UV0)},
    {"sys_dsvtx2", "GSDSVTX2", VS(F_DS2, TO_CLIP COLOUR SPECULAR UV0 UV1)},
    {"sys_vtx", "GSVTX1", VS(F_1, TO_CLIP UV0)},
    {"sys_vtx0", "GSVTX0", VS(F_0, TO_CLIP)},
    {"sys_nvtx0", "GSNVTX0", VS(F_N0, TO_CLIP NORMAL)},
    {"sys_ndvtx", "GSNDVTX1", VS(F_ND1, TO_CLIP NORMAL COLOUR UV0)},
    {"sys_ndvtx0", "GSNDVTX0", VS(F_ND0, TO_CLIP NORMAL COLOUR)},
    {"sys_simple_skin", "GSWINVTX1", VS_SKINNED(F_WIN1, SKIN UV0)},
    // Stitched meshes carry positions already in world space in their bones.
    {"sys_simple_stitch", "GSWINVTX1", VS_SKINNED(F_WIN1, SKIN UV0)},
    {"sys_wivtx", "GSWIVTX0",
     VS_SKINNED(F_WI0, "    vec4 p = vec4(a_position, 1.0);\n" SKIN_POINT(
                           p) "    gl_Position = vec4(skinned_p, 1.0) * view_projection();\n")},
    // Positions already in clip space.
    {"sys_nvtx0_pass_through", "GSNVTX0",
     VS(F_N0, "    gl_Position = vec4(a_position, 1.0);\n    v_normal = a_normal;\n")},
};

// ---------------------------------------------------------------- pixel shaders

#define PS_TARGET OUT(0, "vec4", "o_colour")
#define PS(declarations, body) GLSL_VERSION PS_IN declarations "void main() {\n" body "}\n"
#define PS_MATERIAL                                                         \
    "layout(std140, binding = 1) uniform ps_block1 { vec4 ps_r16[20]; };\n" \
    "vec4 material_colour() { return ps_r16[0]; }\n"
#define TEXTURE0 "layout(binding = 0) uniform sampler2D t_base;\n"
#define DEPTH0 "layout(binding = 0) uniform sampler2D t_depth;\n"

// The depth of an n x n block of the source, reduced by `op` (min or max).
#define DEPTH_REDUCE(n, op)                                                 \
    PS(DEPTH0, "    ivec2 base = ivec2(gl_FragCoord.xy) * " #n              \
               ";\n"                                                        \
               "    ivec2 last = textureSize(t_depth, 0) - 1;\n"            \
               "    float d = texelFetch(t_depth, min(base, last), 0).r;\n" \
               "    for (int y = 0; y < " #n                                \
               "; ++y) {\n"                                                 \
               "        for (int x = 0; x < " #n                            \
               "; ++x) {\n"                                                 \
               "            ivec2 at = min(base + ivec2(x, y), last);\n"    \
               "            d = " op                                        \
               "(d, texelFetch(t_depth, at, 0).r);\n"                       \
               "        }\n"                                                \
               "    }\n"                                                    \
               "    gl_FragDepth = d;\n")

#define MODULATE "    o_colour = texture(t_base, v_uv0) * v_colour;\n"
#define MODULATE_REPEAT "    o_colour = texture(t_base, fract(v_uv0)) * v_colour;\n"
#define COMPOSITE                                \
    "    vec4 texel = texture(t_base, v_uv0);\n" \
    "    o_colour = vec4(mix(v_colour.rgb, texel.rgb, texel.a), v_colour.a);\n"

constexpr gs_builtin_shader_source k_pixel[] = {
    {"sys_modulatealpha", nullptr, PS(TEXTURE0 PS_TARGET, MODULATE)},
    {"sys_modulatealpha_point", nullptr, PS(TEXTURE0 PS_TARGET, MODULATE)},
    {"sys_diffuse", nullptr, PS(PS_TARGET, "    o_colour = v_colour;\n")},
    {"sys_material_diffuse", nullptr,
     PS(PS_MATERIAL PS_TARGET, "    o_colour = v_colour * material_colour();\n")},
    {"sys_decal", nullptr, PS(TEXTURE0 PS_TARGET, "    o_colour = texture(t_base, v_uv0);\n")},
    {"sys_decal_point", nullptr,
     PS(TEXTURE0 PS_TARGET, "    o_colour = texture(t_base, v_uv0);\n")},
    {"sys_modulatealpha_specular", nullptr,
     PS(TEXTURE0 PS_TARGET, MODULATE "    o_colour.rgb += v_specular.rgb;\n")},
    {"sys_compositealpha", nullptr, PS(TEXTURE0 PS_TARGET, COMPOSITE)},
    {"sys_compositealpha_specular", nullptr,
     PS(TEXTURE0 PS_TARGET, COMPOSITE "    o_colour.rgb += v_specular.rgb;\n")},
    {"sys_diffuse_zb", nullptr,
     PS(PS_TARGET, "    o_colour = v_colour;\n    gl_FragDepth = gl_FragCoord.z;\n")},
    {"sys_none", nullptr, PS("", "")},
    {"sys_depth_resolve", nullptr,
     PS(DEPTH0, "    gl_FragDepth = texelFetch(t_depth, ivec2(gl_FragCoord.xy), 0).r;\n")},
    {"sys_depth_to_depth", nullptr,
     PS(DEPTH0, "    gl_FragDepth = texelFetch(t_depth, ivec2(gl_FragCoord.xy), 0).r;\n")},
    {"sys_depth_to_depth_max_x2", nullptr, DEPTH_REDUCE(2, "max")},
    {"sys_depth_to_depth_max_x3", nullptr, DEPTH_REDUCE(3, "max")},
    {"sys_depth_to_depth_max_x4", nullptr, DEPTH_REDUCE(4, "max")},
    {"sys_depth_to_depth_min_x2", nullptr, DEPTH_REDUCE(2, "min")},
    {"sys_depth_to_depth_min_x3", nullptr, DEPTH_REDUCE(3, "min")},
    {"sys_depth_to_depth_min_x4", nullptr, DEPTH_REDUCE(4, "min")},
    {"sys_modulatealpha_repeat", nullptr, PS(TEXTURE0 PS_TARGET, MODULATE_REPEAT)},
    {"sys_modulatealpha_point_repeat", nullptr, PS(TEXTURE0 PS_TARGET, MODULATE_REPEAT)},
    {"sys_axis_color", nullptr,
     PS(PS_TARGET, "    o_colour = vec4(abs(normalize(v_normal)), v_colour.a);\n")},
    {"sys_depth_to_color", nullptr,
     PS(DEPTH0 PS_TARGET,
        "    float d = texelFetch(t_depth, ivec2(gl_FragCoord.xy), 0).r;\n"
        "    o_colour = vec4(d, d, d, 1.0);\n")},
};

// ---------------------------------------------------------------- effects

// The effects read the draw state's own buffers, each at its stage-local
// slot: the camera block (slot 12: vectors 8-11 the view-projection, 28 the
// screen transform {2/w, -2/h, x offset, y offset}), the world (slot 10:
// three rows of the transposed world matrix) and the general vectors (slot
// 8: a drawing colour as (0, 0, 0, a), (0, 0, 0, 0), (b, g, r, 0)).
#define CAMERA                                                                    \
    "layout(std140, binding = 12) uniform sys_camera { vec4 camera[31]; };\n"     \
    "vec4 to_clip(vec3 p) {\n"                                                    \
    "    vec4 q = vec4(p, 1.0);\n"                                                \
    "    return vec4(dot(q, camera[8]), dot(q, camera[9]), dot(q, camera[10]),\n" \
    "                dot(q, camera[11]));\n"                                      \
    "}\n"                                                                         \
    "vec4 screen_scale() { return camera[28]; }\n"
#define OBJECT                                                                                \
    "layout(std140, binding = 10) uniform sys_object { vec4 world_rows[3]; };\n"              \
    "vec3 to_world(vec3 p, float w) {\n"                                                      \
    "    vec4 q = vec4(p, w);\n"                                                              \
    "    return vec3(dot(q, world_rows[0]), dot(q, world_rows[1]), dot(q, world_rows[2]));\n" \
    "}\n"
#define MATERIAL                                                              \
    "layout(std140, binding = 8) uniform sys_general { vec4 general[8]; };\n" \
    "vec4 material_colour() { return vec4(general[2].zyx, general[0].w); }\n"

// Effects pass a colour and a texture coordinate to their pixel shader.
#define FX_OUT OUT(0, "vec4", "v_colour") OUT(1, "vec2", "v_uv0")
#define FX_IN IN(0, "vec4", "v_colour") IN(1, "vec2", "v_uv0")
#define FX_VS(attributes, outputs, body) \
    GLSL_VERSION CAMERA OBJECT outputs attributes "void main() {\n" body "}\n"
#define FX_PS(declarations, body) \
    GLSL_VERSION MATERIAL FX_IN declarations PS_TARGET "void main() {\n" body "}\n"
#define FX_GS(layouts, inputs, body) GLSL_VERSION CAMERA OBJECT layouts inputs FX_OUT body

#define FX_PS_COLOUR FX_PS("", "    o_colour = v_colour * material_colour();\n")
#define FX_PS_LIT                                                                     \
    FX_PS("",                                                                         \
          "    o_colour = vec4(v_colour.rgb * (0.5 + 0.5 * v_uv0.x), v_colour.a) *\n" \
          "               material_colour();\n")

// A point in object space through the world and the view-projection.
#define OBJECT_TO_CLIP(p) "to_clip(to_world(" p ", 1.0))"

// The debug shapes draw one point per shape record, its 16-byte vectors read
// as a four-float position and four-float coordinates; the vertex shader
// hands up to four of them to the geometry shader, which makes the shape.
#define RECORD_FORMAT_2 "GSP4VTX1_4"
#define RECORD_FORMAT_3 "GSP4VTX2_44"
#define RECORD_FORMAT_4 "GSP4VTX3_444"
#define RECORD_FORMAT_5 "GSP4VTX4_4444"
#define RECORD_IN_2 IN(0, "vec4", "a_r0") IN(1, "vec4", "a_r1")
#define RECORD_IN_3 RECORD_IN_2 IN(2, "vec4", "a_r2")
#define RECORD_IN_4 RECORD_IN_3 IN(3, "vec4", "a_r3")
#define RECORD_IN_5 RECORD_IN_4 IN(4, "vec4", "a_r4")
#define FEED_OUT \
    OUT(0, "vec4", "g_r0") OUT(1, "vec4", "g_r1") OUT(2, "vec4", "g_r2") OUT(3, "vec4", "g_r3")
#define FEED_IN \
    IN(0, "vec4", "g_r0[]") IN(1, "vec4", "g_r1[]") IN(2, "vec4", "g_r2[]") IN(3, "vec4", "g_r3[]")
#define RECORD_VS(attributes, r0, r1, r2, r3) \
    FX_VS(attributes, FEED_OUT,               \
          "    g_r0 = " r0                    \
          ";\n"                               \
          "    g_r1 = " r1                    \
          ";\n"                               \
          "    g_r2 = " r2                    \
          ";\n"                               \
          "    g_r3 = " r3                    \
          ";\n"                               \
          "    gl_Position = vec4(0.0, 0.0, 0.0, 1.0);\n")

// A box given as centre and three half axes in object space, emitted as its
// 12 edges (lines) or its 6 faces (strips of 4).
#define BOX_CORNER \
    "vec4 corner(vec3 c, vec3 x, vec3 y, vec3 z, int i) {\n"                    \
    "    vec3 s = vec3((i & 1) != 0 ? 1.0 : -1.0, (i & 2) != 0 ? 1.0 : -1.0,\n" \
    "                  (i & 4) != 0 ? 1.0 : -1.0);\n"                           \
    "    return " OBJECT_TO_CLIP("c + s.x * x + s.y * y + s.z * z") ";\n"        \
    "}\n"

#define BOX_LINES(args) BOX_LINES_OF(args)
#define BOX_LINES_OF(centre, x, y, z)                                                 \
    BOX_CORNER                                                                        \
    "const int k_edges[24] = int[](0, 1, 2, 3, 4, 5, 6, 7, 0, 2, 1, 3, 4, 6, 5, 7,\n" \
    "                              0, 4, 1, 5, 2, 6, 3, 7);\n"                        \
    "void main() {\n" BOX_AXES                                                        \
    "    for (int e = 0; e < 24; e += 2) {\n"                                         \
    "        for (int k = 0; k < 2; ++k) {\n"                                         \
    "            gl_Position = corner(" centre ", " x ", " y ", " z                   \
    ", k_edges[e + k]);\n"                                                            \
    "            v_colour = vec4(1.0);\n"                                             \
    "            v_uv0 = vec2(1.0, 0.0);\n"                                           \
    "            EmitVertex();\n"                                                     \
    "        }\n"                                                                     \
    "        EndPrimitive();\n"                                                       \
    "    }\n"                                                                         \
    "}\n"

#define BOX_FACES(args) BOX_FACES_OF(args)
#define BOX_FACES_OF(centre, x, y, z)                                                 \
    BOX_CORNER                                                                        \
    "const int k_faces[24] = int[](0, 2, 4, 6, 1, 5, 3, 7, 0, 4, 1, 5, 2, 3, 6, 7,\n" \
    "                              0, 1, 2, 3, 4, 6, 5, 7);\n"                        \
    "const float k_shade[6] = float[](0.6, 0.6, 0.8, 0.8, 1.0, 0.4);\n"               \
    "void main() {\n" BOX_AXES                                                        \
    "    for (int f = 0; f < 6; ++f) {\n"                                             \
    "        for (int k = 0; k < 4; ++k) {\n"                                         \
    "            gl_Position = corner(" centre ", " x ", " y ", " z                   \
    ", k_faces[4 * f + k]);\n"                                                        \
    "            v_colour = vec4(1.0);\n"                                             \
    "            v_uv0 = vec2(k_shade[f], 0.0);\n"                                    \
    "            EmitVertex();\n"                                                     \
    "        }\n"                                                                     \
    "        EndPrimitive();\n"                                                       \
    "    }\n"                                                                         \
    "}\n"

// The rotation of v by the unit quaternion q (x, y, z, w).
#define ROTATE \
    "vec3 rotate(vec4 q, vec3 v) { return v + 2.0 * cross(q.xyz, cross(q.xyz, v) + q.w * v); }\n"

// Axis-aligned boxes: {centre, half extents}.
#define AABOX_VS RECORD_VS(RECORD_IN_2, "a_r0", "a_r1", "vec4(0.0)", "vec4(0.0)")
#define AABOX_ARGS \
    "g_r0[0].xyz", "vec3(h.x, 0.0, 0.0)", "vec3(0.0, h.y, 0.0)", "vec3(0.0, 0.0, h.z)"

// Oriented boxes: {centre, half extents in the box frame, rotation}.
#define ORBOX_VS RECORD_VS(RECORD_IN_3, "a_r0", "a_r1", "a_r2", "vec4(0.0)")
#define ORBOX_ARGS                                                                     \
    "g_r0[0].xyz", "rotate(q, vec3(h.x, 0.0, 0.0))", "rotate(q, vec3(0.0, h.y, 0.0))", \
        "rotate(q, vec3(0.0, 0.0, h.z))"

// The half extents (and rotation) of the box record fed in.
#define BOX_AXES                  \
    "    vec3 h = g_r1[0].xyz;\n" \
    "    vec4 q = normalize(g_r2[0]);\n"

#define BOX_GS(output, body) \
    FX_GS("layout(points) in;\nlayout(" output ", max_vertices = 24) out;\n", FEED_IN, ROTATE body)

// Segments (a capsule's rows {P0, axis, P1}), triangles and quadrangles
// ({normal, V0, V1, V2[, V3]}): their points through the world and the
// view-projection in the order given, the light term from the face normal.
#define SEGMENT_VS RECORD_VS(RECORD_IN_3, "a_r0", "a_r2", "vec4(0.0)", "vec4(0.0)")
#define TRIANGLE_VS RECORD_VS(RECORD_IN_4, "a_r1", "a_r2", "a_r3", "vec4(0.0)")
#define QUADRANGLE_VS RECORD_VS(RECORD_IN_5, "a_r1", "a_r2", "a_r3", "a_r4")
#define POINTS "    vec3 p[4] = vec3[](g_r0[0].xyz, g_r1[0].xyz, g_r2[0].xyz, g_r3[0].xyz);\n"
#define FACE_SHADE                                                              \
    "    vec3 n = normalize(to_world(cross(p[1] - p[0], p[2] - p[0]), 0.0));\n" \
    "    float shade = max(dot(n, normalize(vec3(0.3, 1.0, 0.5))), 0.0);\n"
#define EMIT_POINTS(count) \
    "    for (int i = 0; i < " #count                                      \
    "; ++i) {\n"                                                           \
    "        gl_Position = " OBJECT_TO_CLIP("p[order[i]]") ";\n"           \
    "        v_colour = vec4(1.0);\n"                                      \
    "        v_uv0 = vec2(shade, 0.0);\n"                                  \
    "        EmitVertex();\n"                                              \
    "    }\n"                                                              \
    "    EndPrimitive();\n"
#define POLY_GS(output, count, body)                                                           \
    FX_GS("layout(points) in;\nlayout(" output ", max_vertices = " #count ") out;\n", FEED_IN, \
          "void main() {\n" POINTS body EMIT_POINTS(count) "}\n")

// Lit meshes (capsule, sphere): stream 0 holds the unit mesh, stream 1 one
// shape record per instance; the light term travels in the coordinate.
#define LIGHT_OF(n)                                  \
    "    v_uv0 = vec2(max(dot(normalize(to_world(" n \
    ", 0.0)), normalize(vec3(0.3, 1.0, 0.5))), "     \
    "0.0), 0.0);\n"

// Spheres: unit-sphere points scaled by the radius about the centre
// {centre, radius in w}.
#define SPHERE_FORMAT "GSVTX0_GS1P4VTX0"
#define SPHERE_VS                                                                                 \
    FX_VS(                                                                                        \
        A_POSITION IN(1, "vec4", "a_sphere"), FX_OUT,                                             \
        "    v_colour = vec4(1.0);\n" LIGHT_OF("a_position") "    gl_Position = " OBJECT_TO_CLIP( \
            "a_sphere.xyz + a_sphere.w * a_position") ";\n")

// Capsules {P0 with the radius in w, unit axis, P1 with the length in w}:
// the mesh's z runs along the axis, and its w picks the end a point grows
// from (+1 the end P1, -1 the end P0).
#define CAPSULE_FORMAT "GSP4VTX0_GS1P4VTX2_44"
#define CAPSULE_VS                                                                             \
    FX_VS(IN(0, "vec4", "a_position") IN(1, "vec4", "a_r0") IN(2, "vec4", "a_r1")              \
              IN(3, "vec4", "a_r2"),                                                           \
          FX_OUT,                                                                              \
          "    vec3 axis = normalize(a_r1.xyz);\n"                                             \
          "    vec3 helper = abs(axis.z) < 0.9 ? vec3(0.0, 0.0, 1.0) : vec3(1.0, 0.0, 0.0);\n" \
          "    vec3 u = normalize(cross(helper, axis));\n"                                     \
          "    vec3 v = cross(axis, u);\n"                                                     \
          "    vec3 d = a_position.x * u + a_position.y * v + a_position.z * axis;\n"          \
          "    vec3 end = a_position.w > 0.0 ? a_r2.xyz : a_r0.xyz;\n"                         \
          "    v_colour = vec4(1.0);\n" LIGHT_OF("d") "    gl_Position = " OBJECT_TO_CLIP(     \
              "end + a_r0.w * d") ";\n")

#define FONT_VS                                                                              \
    FX_VS(A_POSITION IN(1, "vec4", "a_colour") IN(2, "vec2", "a_uv0") IN(3, "vec2", "a_uv1") \
              IN(4, "vec2", "a_uv2"),                                                        \
          OUT(0, "vec4", "g_colour") OUT(1, "vec2", "g_size") OUT(2, "vec2", "g_uv_min")     \
              OUT(3, "vec2", "g_uv_max"),                                                    \
          "    g_colour = a_colour;\n"                                                       \
          "    g_size = a_uv0;\n"                                                            \
          "    g_uv_min = a_uv1;\n"                                                          \
          "    g_uv_max = a_uv2;\n"                                                          \
          "    gl_Position = vec4(a_position, 1.0);\n")

// A glyph: a point at its top-left corner (screen pixels) grows into a quad.
#define FONT_GS                                                                             \
    FX_GS("layout(points) in;\nlayout(triangle_strip, max_vertices = 4) out;\n",            \
          IN(0, "vec4", "g_colour[]") IN(1, "vec2", "g_size[]") IN(2, "vec2", "g_uv_min[]") \
              IN(3, "vec2", "g_uv_max[]"),                                                  \
          "void main() {\n"                                                                 \
          "    vec3 p = gl_in[0].gl_Position.xyz;\n"                                        \
          "    vec4 screen = screen_scale();\n"                                             \
          "    for (int i = 0; i < 4; ++i) {\n"                                             \
          "        vec2 s = vec2(float(i & 1), float(i >> 1));\n"                           \
          "        vec2 at = p.xy + s * g_size[0];\n"                                       \
          "        gl_Position = vec4(at * screen.xy + screen.zw, p.z, 1.0);\n"             \
          "        v_colour = g_colour[0];\n"                                               \
          "        v_uv0 = mix(g_uv_min[0], g_uv_max[0], s);\n"                             \
          "        EmitVertex();\n"                                                         \
          "    }\n"                                                                         \
          "    EndPrimitive();\n"                                                           \
          "}\n")

#define FONT_PS                                                \
    FX_PS("layout(binding = 0) uniform sampler2D t_glyphs;\n", \
          "    o_colour = vec4(v_colour.rgb, v_colour.a * texture(t_glyphs, v_uv0).r);\n")

constexpr gs_builtin_effect_source k_effects[] = {
    {"default", "GSDVTX0",
     FX_VS(F_D0, FX_OUT,
           "    v_colour = a_colour;\n"
           "    v_uv0 = vec2(0.0);\n"
           "    gl_Position = " OBJECT_TO_CLIP("a_position") ";\n"),
     FX_PS_COLOUR, nullptr},
    {"fx_sys_font", "GSDVTX3", FONT_VS, FONT_PS, FONT_GS},
    {"fx_sys_line_aabox", RECORD_FORMAT_2, AABOX_VS, FX_PS_COLOUR,
     BOX_GS("line_strip", BOX_LINES(AABOX_ARGS))},
    {"fx_sys_line_orbox", RECORD_FORMAT_3, ORBOX_VS, FX_PS_COLOUR,
     BOX_GS("line_strip", BOX_LINES(ORBOX_ARGS))},
    {"fx_sys_line_quadrangle", RECORD_FORMAT_5, QUADRANGLE_VS, FX_PS_COLOUR,
     POLY_GS("line_strip", 5,
             "    const int order[5] = int[](0, 1, 2, 3, 0);\n"
             "    const float shade = 1.0;\n")},
    {"fx_sys_prim_aabox", RECORD_FORMAT_2, AABOX_VS, FX_PS_LIT,
     BOX_GS("triangle_strip", BOX_FACES(AABOX_ARGS))},
    {"fx_sys_prim_capsule", CAPSULE_FORMAT, CAPSULE_VS, FX_PS_LIT, nullptr},
    {"fx_sys_prim_orbox", RECORD_FORMAT_3, ORBOX_VS, FX_PS_LIT,
     BOX_GS("triangle_strip", BOX_FACES(ORBOX_ARGS))},
    {"fx_sys_prim_quadrangle", RECORD_FORMAT_5, QUADRANGLE_VS, FX_PS_LIT,
     POLY_GS("triangle_strip", 4, "    const int order[4] = int[](0, 1, 3, 2);\n" FACE_SHADE)},
    {"fx_sys_prim_segment", RECORD_FORMAT_3, SEGMENT_VS, FX_PS_LIT,
     POLY_GS("line_strip", 2,
             "    const int order[2] = int[](0, 1);\n"
             "    const float shade = 1.0;\n")},
    {"fx_sys_prim_sphere", SPHERE_FORMAT, SPHERE_VS, FX_PS_LIT, nullptr},
    // A flat-shaded triangle: the light term from its face normal.
    {"fx_sys_prim_triangle", RECORD_FORMAT_4, TRIANGLE_VS, FX_PS_LIT,
     POLY_GS("triangle_strip", 3, "    const int order[3] = int[](0, 1, 2);\n" FACE_SHADE)},
};

}  // namespace

std::span<const gs_builtin_shader_source> gs_builtin_vertex_sources() { return k_vertex; }
std::span<const gs_builtin_shader_source> gs_builtin_pixel_sources() { return k_pixel; }
std::span<const gs_builtin_effect_source> gs_builtin_effect_sources() { return k_effects; }

}  // namespace vmk
