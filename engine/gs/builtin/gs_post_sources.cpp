#include "engine/gs/builtin/gs_post_sources.h"

namespace vmk {

namespace {

#define GLSL_VERSION "#version 450 core\n"
// The five varyings every system vertex program writes, and pixel registers
// 16-35 (the engine's pixel constant block 1).
#define SYSTEM_VARYINGS_IN                       \
    "layout(location = 0) in vec4 v_colour;\n"   \
    "layout(location = 1) in vec2 v_uv0;\n"      \
    "layout(location = 2) in vec4 v_specular;\n" \
    "layout(location = 3) in vec2 v_uv1;\n"      \
    "layout(location = 4) in vec3 v_normal;\n"
#define PS_BLOCK1 "layout(std140, binding = 1) uniform ps_block1 { vec4 ps_r16[20]; };\n"

// The draw state's camera block (constant buffer 12 of the vertex, pixel and
// geometry stages): vectors 0-27 matrices, 28 the screen transform
// {2/w, -2/h, x offset, y offset} that maps target pixels to clip space.
#define CAMERA                                            \
    "layout(std140, binding = 12) uniform sys_camera {\n" \
    "    vec4 camera_matrices[28];\n"                     \
    "    vec4 screen_scale;\n"                            \
    "};\n"

#define LUMA "float luma(vec3 c) { return dot(c, vec3(0.299, 0.587, 0.114)); }\n"

// ---------------------------------------------------------------- sharpening

// Contrast-adaptive sharpening: the cross around each pixel weighted by how
// much headroom its local range leaves, so flat areas and strong edges stay
// as they are. `peak` (const1.x) is -1 / lerp(8, 5, sharpness).
#define CAS_COMMON                                                                         \
    GLSL_VERSION                                                                           \
    "layout(local_size_x = 16, local_size_y = 16) in;\n"                                   \
    "layout(std140, binding = 0) uniform cas_constants {\n"                                \
    "    uvec4 const0;\n"                                                                  \
    "    uvec4 const1;\n"                                                                  \
    "};\n"                                                                                 \
    "layout(binding = 0) uniform sampler2D t_source;\n"                                    \
    "layout(binding = 0, rgba8) writeonly uniform image2D u_output;\n"                     \
    "vec3 sharpen(vec3 a, vec3 b, vec3 c, vec3 d, vec3 e, vec3 f, vec3 g, vec3 h,\n"       \
    "             vec3 i) {\n"                                                             \
    "    vec3 mn = min(min(min(d, e), min(f, b)), h);\n"                                   \
    "    mn += min(mn, min(min(a, c), min(g, i)));\n"                                      \
    "    vec3 mx = max(max(max(d, e), max(f, b)), h);\n"                                   \
    "    mx += max(mx, max(max(a, c), max(g, i)));\n"                                      \
    "    vec3 amp = clamp(min(mn, 2.0 - mx) / max(mx, vec3(1e-5)), 0.0, 1.0);\n"           \
    "    vec3 w = sqrt(amp) * uintBitsToFloat(const1.x);\n"                                \
    "    return clamp((b * w + d * w + f * w + h * w + e) / (1.0 + 4.0 * w), 0.0, 1.0);\n" \
    "}\n"

#define CAS_TAP(name, dx, dy) "    vec3 " name " = tap(base + ivec2(" #dx ", " #dy "));\n"
#define CAS_TAPS         \
    CAS_TAP("a", -1, -1) \
    CAS_TAP("b", 0, -1)  \
    CAS_TAP("c", 1, -1)  \
    CAS_TAP("d", -1, 0)  \
    CAS_TAP("e", 0, 0) CAS_TAP("f", 1, 0) CAS_TAP("g", -1, 1) CAS_TAP("h", 0, 1) CAS_TAP("i", 1, 1)

constexpr const char* k_cas_sharpen = CAS_COMMON
    "vec3 tap(ivec2 p) {\n"
    "    return texelFetch(t_source, clamp(p, ivec2(0), textureSize(t_source, 0) - 1), 0).rgb;\n"
    "}\n"
    "void main() {\n"
    "    ivec2 base = ivec2(gl_GlobalInvocationID.xy);\n"
    "    if (any(greaterThanEqual(base, imageSize(u_output)))) return;\n" CAS_TAPS
    "    imageStore(u_output, base, vec4(sharpen(a, b, c, d, e, f, g, h, i), 1.0));\n"
    "}\n";

// The upscaling form samples the source at the output pixel's place
// (const0: input / output and the half-texel offset) between its texels.
constexpr const char* k_cas_upscale = CAS_COMMON
    "vec2 g_place;\n"
    "ivec2 base_of() { return ivec2(gl_GlobalInvocationID.xy); }\n"
    "vec3 tap(ivec2 p) {\n"
    "    vec2 size = vec2(textureSize(t_source, 0));\n"
    "    return textureLod(t_source, (g_place + vec2(p - base_of()) + 0.5) / size, 0.0).rgb;\n"
    "}\n"
    "void main() {\n"
    "    ivec2 base = base_of();\n"
    "    if (any(greaterThanEqual(base, imageSize(u_output)))) return;\n"
    "    g_place = vec2(base) * uintBitsToFloat(const0.xy) + uintBitsToFloat(const0.zw);\n" CAS_TAPS
    "    imageStore(u_output, base, vec4(sharpen(a, b, c, d, e, f, g, h, i), 1.0));\n"
    "}\n";

// ---------------------------------------------------------------- compute anti-aliasing

// Morphological anti-aliasing in four passes over a colour copy: edges of
// 2 × 2 blocks found by luma contrast (candidates listed), the indirect
// arguments sized from the counts, each candidate blended along its edge
// (items listed), and the items written into the output copy.
// The buffers are views 2, 3, 4 and 6, named by their blocks.
#define AA_COMMON                                                         \
    GLSL_VERSION                                                          \
    "layout(std430) buffer aa_candidates_view2 { uint candidates[]; };\n" \
    "layout(std430) buffer aa_items_view3 { uint items[]; };\n"           \
    "layout(std430) buffer aa_colours_view4 { uvec2 colours[]; };\n"      \
    "layout(std430) buffer aa_control_view6 { uint control[16]; };\n" LUMA

constexpr const char* k_aa_edges = AA_COMMON
    "layout(local_size_x = 16, local_size_y = 16) in;\n"
    "layout(binding = 0) uniform sampler2D t_source;\n"
    "layout(binding = 1, r8ui) writeonly uniform uimage2D u_edges;\n"
    "float at(ivec2 p) {\n"
    "    return luma(texelFetch(t_source, clamp(p, ivec2(0), textureSize(t_source, 0) - 1), "
    "0).rgb);\n"
    "}\n"
    "void main() {\n"
    "    // A 32 x 32 block per group with a two-pixel border: 28 x 28 written.\n"
    "    ivec2 local = ivec2(gl_LocalInvocationID.xy);\n"
    "    ivec2 p = ivec2(gl_WorkGroupID.xy) * 28 - 2 + local * 2;\n"
    "    if (any(lessThan(local, ivec2(1))) || any(greaterThan(local, ivec2(14)))) return;\n"
    "    ivec2 size = textureSize(t_source, 0);\n"
    "    if (any(greaterThanEqual(p, size))) return;\n"
    "    uint bits = 0u;\n"
    "    for (int k = 0; k < 4; ++k) {\n"
    "        ivec2 q = p + ivec2(k & 1, k >> 1);\n"
    "        float m = at(q);\n"
    "        float limit = max(0.05, 0.15 * m);\n"
    "        if (abs(m - at(q + ivec2(1, 0))) > limit) bits |= 1u << (2 * k);\n"
    "        if (abs(m - at(q + ivec2(0, 1))) > limit) bits |= 2u << (2 * k);\n"
    "    }\n"
    "    imageStore(u_edges, ivec2(p.x / 2, p.y), uvec4(bits));\n"
    "    if (bits != 0u) {\n"
    "        uint n = atomicAdd(control[8], 1u);\n"
    "        if (n < uint(candidates.length())) candidates[n] = uint(p.x) | uint(p.y) << 16;\n"
    "    }\n"
    "}\n";

// Dispatched (2, 1, 1) after the edges (arguments for the candidates) and
// (1, 2, 1) after them (arguments for the items); counts start again at 0.
constexpr const char* k_aa_arguments = AA_COMMON
    "layout(local_size_x = 1) in;\n"
    "void main() {\n"
    "    if (gl_NumWorkGroups.x == 2u) {\n"
    "        if (gl_WorkGroupID.x != 0u) return;\n"
    "        uint n = min(control[8], uint(candidates.length()));\n"
    "        control[0] = (n + 63u) / 64u; control[1] = 1u; control[2] = 1u;\n"
    "        control[10] = n; control[9] = 0u;\n"
    "    } else {\n"
    "        if (gl_WorkGroupID.y != 0u) return;\n"
    "        uint n = min(control[9], uint(items.length()));\n"
    "        control[0] = (n + 63u) / 64u; control[1] = 1u; control[2] = 1u;\n"
    "        control[11] = n; control[8] = 0u;\n"
    "    }\n"
    "}\n";

constexpr const char* k_aa_process = AA_COMMON
    "layout(local_size_x = 64) in;\n"
    "layout(binding = 0) uniform sampler2D t_source;\n"
    "vec3 at(ivec2 p) {\n"
    "    return texelFetch(t_source, clamp(p, ivec2(0), textureSize(t_source, 0) - 1), 0).rgb;\n"
    "}\n"
    "void main() {\n"
    "    uint index = gl_GlobalInvocationID.x;\n"
    "    if (index >= control[10]) return;\n"
    "    uint word = candidates[index];\n"
    "    ivec2 p = ivec2(word & 0xFFFFu, word >> 16);\n"
    "    for (int k = 0; k < 4; ++k) {\n"
    "        ivec2 q = p + ivec2(k & 1, k >> 1);\n"
    "        vec3 c = at(q);\n"
    "        vec3 n = (at(q + ivec2(-1, 0)) + at(q + ivec2(1, 0)) + at(q + ivec2(0, -1)) +\n"
    "                  at(q + ivec2(0, 1))) * 0.25;\n"
    "        float contrast = abs(luma(c) - luma(n));\n"
    "        if (contrast < 0.05) continue;\n"
    "        vec3 blended = mix(c, n, clamp(contrast * 2.0, 0.0, 0.5));\n"
    "        uint slot = atomicAdd(control[9], 1u);\n"
    "        if (slot >= uint(items.length())) return;\n"
    "        items[slot] = uint(q.x) | uint(q.y) << 16;\n"
    "        colours[slot] = uvec2(packUnorm4x8(vec4(blended, 1.0)), 0u);\n"
    "    }\n"
    "}\n";

constexpr const char* k_aa_apply = AA_COMMON
    "layout(local_size_x = 64) in;\n"
    "layout(binding = 0, rgba8) writeonly uniform image2D u_output;\n"
    "void main() {\n"
    "    uint index = gl_GlobalInvocationID.x;\n"
    "    if (index >= control[11]) return;\n"
    "    uint word = items[index];\n"
    "    imageStore(u_output, ivec2(word & 0xFFFFu, word >> 16), "
    "unpackUnorm4x8(colours[index].x));\n"
    "}\n";

// ---------------------------------------------------------------- pixel anti-aliasing

// The quad of the pixel pass: its four strip corners, which span the pass's
// whole target, to the corners of clip space (upper-left first).
constexpr const char* k_quad_vertex = GLSL_VERSION
    "layout(location = 0) in vec3 a_position;\n"
    "void main() {\n"
    "    vec2 corner = vec2(float(gl_VertexID & 1), float(gl_VertexID >> 1));\n"
    "    gl_Position = vec4(corner.x * 2.0 - 1.0, 1.0 - corner.y * 2.0, a_position.z, 1.0);\n"
    "}\n";

// Luma-edge anti-aliasing: where the local luma range is high, the pixel is
// blended towards its neighbour across the stronger gradient.
constexpr const char* k_pixel_aa = GLSL_VERSION
    "layout(binding = 0) uniform sampler2D t_source;\n"
    "layout(location = 0) out vec4 o_colour;\n" LUMA
    "vec3 at(ivec2 p) {\n"
    "    return texelFetch(t_source, clamp(p, ivec2(0), textureSize(t_source, 0) - 1), 0).rgb;\n"
    "}\n"
    "void main() {\n"
    "    ivec2 p = ivec2(gl_FragCoord.xy);\n"
    "    vec3 c = at(p);\n"
    "    vec3 cn = at(p + ivec2(0, -1)), cs = at(p + ivec2(0, 1));\n"
    "    vec3 cw = at(p + ivec2(-1, 0)), ce = at(p + ivec2(1, 0));\n"
    "    float m = luma(c), n = luma(cn), s = luma(cs), w = luma(cw), e = luma(ce);\n"
    "    float lo = min(m, min(min(n, s), min(w, e)));\n"
    "    float hi = max(m, max(max(n, s), max(w, e)));\n"
    "    float range = hi - lo;\n"
    "    if (range < max(0.0312, 0.125 * hi)) {\n"
    "        o_colour = vec4(c, 1.0);\n"
    "        return;\n"
    "    }\n"
    "    float blend = clamp(abs((n + s + w + e) * 0.25 - m) / range, 0.0, 1.0);\n"
    "    blend = blend * blend * 0.75;\n"
    "    bool horizontal = abs(n + s - 2.0 * m) >= abs(w + e - 2.0 * m);\n"
    "    vec3 other = horizontal ? (abs(n - m) >= abs(s - m) ? cn : cs)\n"
    "                            : (abs(w - m) >= abs(e - m) ? cw : ce);\n"
    "    o_colour = vec4(mix(c, other, blend * 0.5), 1.0);\n"
    "}\n";

// ---------------------------------------------------------------- picture copy

// The end-of-frame copy's pixel program: the picture on slot 0 read at the
// pixel's place over the target (the nearest texel, whatever sampler is
// bound); pixel register 16 holds 1 / the target's width and height (the
// copy sets it).
constexpr const char* k_image_copy = GLSL_VERSION SYSTEM_VARYINGS_IN PS_BLOCK1
    "layout(binding = 0) uniform sampler2D t_image;\n"
    "layout(location = 0) out vec4 o_colour;\n"
    "void main() {\n"
    "    ivec2 size = textureSize(t_image, 0);\n"
    "    vec2 at = floor(gl_FragCoord.xy * ps_r16[0].xy * vec2(size));\n"
    "    o_colour = texelFetch(t_image, clamp(ivec2(at), ivec2(0), size - 1), 0);\n"
    "}\n";

// The frame's resolve: the picture on resource 0 written over output image
// 0, each texel the nearest of the picture scaled to the output.
constexpr const char* k_frame_resolve = GLSL_VERSION
    "layout(local_size_x = 16, local_size_y = 16) in;\n"
    "layout(binding = 0) uniform sampler2D t_source;\n"
    "layout(binding = 0, rgba8) writeonly uniform image2D u_output;\n"
    "void main() {\n"
    "    ivec2 p = ivec2(gl_GlobalInvocationID.xy);\n"
    "    ivec2 out_size = imageSize(u_output);\n"
    "    if (any(greaterThanEqual(p, out_size))) return;\n"
    "    ivec2 size = textureSize(t_source, 0);\n"
    "    ivec2 at = ivec2((2 * p + 1) * size / (2 * out_size));\n"
    "    imageStore(u_output, p, texelFetch(t_source, clamp(at, ivec2(0), size - 1), 0));\n"
    "}\n";

// ---------------------------------------------------------------- ambient occlusion

// The constants the host writes (engine/gs/gs_post_effects.h,
// gs_ao_constants), pixel constant buffer 4. The camera row holds tan of
// the half field of view in x and y and the depth unpack pair: view z =
// camera.z / (depth - camera.w).
#define AO_BLOCK                                           \
    "layout(std140, binding = 4) uniform ao_constants {\n" \
    "    vec4 viewport;\n"                                 \
    "    vec4 half_viewport;\n"                            \
    "    vec4 camera;\n"                                   \
    "    float shadow_strength;\n"                         \
    "    float shadow_power;\n"                            \
    "    float shadow_clamp;\n"                            \
    "    float horizon_threshold;\n"                       \
    "    float radius_near_limit;\n"                       \
    "    float inverse_sharpness;\n"                       \
    "    float detail_strength;\n"                         \
    "    float fade_out_from;\n"                           \
    "    float fade_out_to;\n"                             \
    "    float radius;\n"                                  \
    "    int quality;\n"                                   \
    "    int blur_passes;\n"                               \
    "    int depth_mips;\n"                                \
    "    int sub_passes;\n"                                \
    "    int prepare_normals;\n"                           \
    "    int normals_ready;\n"                             \
    "};\n"

// View-space depth of a full-size depth texel (edges clamped).
#define AO_VIEW_Z                                                                        \
    "float view_z(ivec2 p) {\n"                                                          \
    "    ivec2 size = textureSize(t_depth, 0);\n"                                        \
    "    float d = texelFetch(t_depth, clamp(p, ivec2(0), size - 1), 0).r - camera.w;\n" \
    "    return camera.z / (abs(d) > 1e-7 ? d : -1e-7);\n"                               \
    "}\n"

// The view-space position of a full-size depth texel (needs AO_VIEW_Z).
#define AO_POSITION                                                                   \
    "vec3 position(ivec2 p) {\n"                                                      \
    "    vec2 uv = (vec2(p) + 0.5) / vec2(textureSize(t_depth, 0));\n"                \
    "    float z = view_z(p);\n"                                                      \
    "    return vec3(vec2(uv.x * 2.0 - 1.0, 1.0 - uv.y * 2.0) * camera.xy * z, z);\n" \
    "}\n"

// The normal of the surface at a full-size texel rebuilt from depth: each
// axis takes the neighbour on the nearer side in depth (a step's edge keeps
// its own surface's normal; at the border the one inside), turned to face
// the viewer (needs AO_POSITION).
#define AO_NORMAL                                                                       \
    "vec3 rebuilt_normal(ivec2 p) {\n"                                                  \
    "    ivec2 last = textureSize(t_depth, 0) - 1;\n"                                   \
    "    vec3 c = position(p);\n"                                                       \
    "    vec3 l = position(p - ivec2(1, 0)), r = position(p + ivec2(1, 0));\n"          \
    "    vec3 u = position(p - ivec2(0, 1)), d = position(p + ivec2(0, 1));\n"          \
    "    bool right = p.x < last.x && (p.x == 0 || abs(r.z - c.z) < abs(c.z - l.z));\n" \
    "    bool down = p.y < last.y && (p.y == 0 || abs(d.z - c.z) < abs(c.z - u.z));\n"  \
    "    vec3 n = cross(right ? r - c : c - l, down ? d - c : c - u);\n"                \
    "    n = dot(n, n) > 0.0 ? normalize(n) : vec3(0.0, 0.0, -1.0);\n"                  \
    "    return dot(n, c) > 0.0 ? -n : n;\n"                                            \
    "}\n"

// The obscurance of each half-size pixel from the depth around it: the
// view-space position rebuilt from depth and the normal the depth
// preparation wrote (resource 1, with normals_ready set) or else rebuilt
// from depth too, then a spiral of
// samples within the radius; a sample above the pixel's tangent plane (past
// the horizon threshold) occludes it, less with distance. Flat surfaces
// give none. Output: the visibility (1 = open) in red.
#define AO_GENERATE(samples)                                                                   \
    GLSL_VERSION AO_BLOCK                                                                      \
        "#define SAMPLES " #samples                                                            \
        "\n"                                                                                   \
        "layout(binding = 0) uniform sampler2D t_depth;\n"                                     \
        "layout(binding = 1) uniform sampler2D t_normals;\n"                                   \
        "layout(location = 0) out vec4 o_colour;\n" AO_VIEW_Z AO_POSITION AO_NORMAL            \
        "vec3 normal_at(ivec2 p) {\n"                                                          \
        "    if (normals_ready == 0) return rebuilt_normal(p);\n"                              \
        "    ivec2 last = textureSize(t_normals, 0) - 1;\n"                                    \
        "    vec3 n = texelFetch(t_normals, clamp(p, ivec2(0), last), 0).xyz * 2.0 - 1.0;\n"   \
        "    return dot(n, n) > 0.25 ? normalize(n) : rebuilt_normal(p);\n"                    \
        "}\n"                                                                                  \
        "void main() {\n"                                                                      \
        "    ivec2 p = ivec2(gl_FragCoord.xy) * 2;\n"                                          \
        "    vec3 c = position(p);\n"                                                          \
        "    vec3 n = normal_at(p);\n"                                                         \
        "    float radius_px = radius * 0.5 * viewport.x / max(c.z * camera.x, 1e-4);\n"       \
        "    radius_px = clamp(radius_px, 1.0, 0.25 * viewport.x);\n"                          \
        "    float r2 = radius * radius;\n"                                                    \
        "    float open = max(1.0 - horizon_threshold, 1e-3);\n"                               \
        "    float sum = 0.0;\n"                                                               \
        "    for (int i = 0; i < SAMPLES; ++i) {\n"                                            \
        "        float a = float(i) * 2.39996;\n"                                              \
        "        float at = sqrt((float(i) + 0.5) / float(SAMPLES)) * radius_px;\n"            \
        "        vec3 v = position(p + ivec2(round(vec2(cos(a), sin(a)) * at))) - c;\n"        \
        "        float len2 = dot(v, v);\n"                                                    \
        "        if (len2 < 1e-10) continue;\n"                                                \
        "        float cosine = dot(v, n) * inversesqrt(len2);\n"                              \
        "        float falloff = clamp(1.0 - len2 / r2, 0.0, 1.0);\n"                          \
        "        sum += clamp((cosine - horizon_threshold) / open, 0.0, 1.0) * falloff;\n"     \
        "    }\n"                                                                              \
        "    float obscurance = sum / float(SAMPLES);\n"                                       \
        "    float span = fade_out_to - fade_out_from;\n"                                      \
        "    float fade = span > 0.0 ? clamp((c.z - fade_out_from) / span, 0.0, 1.0)\n"        \
        "                            : (c.z >= fade_out_to ? 1.0 : 0.0);\n"                    \
        "    obscurance = min(obscurance * shadow_strength * (1.0 - fade), shadow_clamp);\n"   \
        "    o_colour = vec4(pow(clamp(1.0 - obscurance, 0.0, 1.0), shadow_power), 0.0, 0.0, " \
        "1.0);\n"                                                                              \
        "}\n"

// View-space depths and normals ahead of the estimate. With
// prepare_normals 0 the quad covers the four half-size depth targets:
// output i takes the view z of the full-size texel (2x + (i & 1),
// 2y + (i >> 1)), so each target holds one texel of every 2 x 2 block. With
// 1 it covers the full-size normals target: the normal rebuilt from depth
// (AO_NORMAL), written as 0.5 + 0.5 n.
constexpr const char* k_ao_prepare = GLSL_VERSION AO_BLOCK
    "layout(binding = 0) uniform sampler2D t_depth;\n"
    "layout(location = 0) out vec4 o_out0;\n"
    "layout(location = 1) out vec4 o_out1;\n"
    "layout(location = 2) out vec4 o_out2;\n"
    "layout(location = 3) out vec4 o_out3;\n" AO_VIEW_Z AO_POSITION AO_NORMAL
    "void main() {\n"
    "    ivec2 p = ivec2(gl_FragCoord.xy);\n"
    "    if (prepare_normals == 0) {\n"
    "        ivec2 q = p * 2;\n"
    "        o_out0 = vec4(view_z(q), 0.0, 0.0, 1.0);\n"
    "        o_out1 = vec4(view_z(q + ivec2(1, 0)), 0.0, 0.0, 1.0);\n"
    "        o_out2 = vec4(view_z(q + ivec2(0, 1)), 0.0, 0.0, 1.0);\n"
    "        o_out3 = vec4(view_z(q + ivec2(1, 1)), 0.0, 0.0, 1.0);\n"
    "        return;\n"
    "    }\n"
    "    o_out0 = vec4(rebuilt_normal(p) * 0.5 + 0.5, 1.0);\n"
    "    o_out1 = o_out2 = o_out3 = vec4(0.0);\n"
    "}\n";

// One level of the four half-size depth textures from the level above
// (resources 0-3, each a view of that one level): each texel averages those
// of the 2 x 2 texels above it that lie on the farthest surface among them
// (within the effect radius of the farthest view z). Averaging across a
// step would make a surface between the two that is not there; keeping the
// far one lets thin near edges fade at the coarse levels instead of growing.
constexpr const char* k_ao_depth_mip = GLSL_VERSION AO_BLOCK
    "layout(binding = 0) uniform sampler2D t_level0;\n"
    "layout(binding = 1) uniform sampler2D t_level1;\n"
    "layout(binding = 2) uniform sampler2D t_level2;\n"
    "layout(binding = 3) uniform sampler2D t_level3;\n"
    "layout(location = 0) out vec4 o_out0;\n"
    "layout(location = 1) out vec4 o_out1;\n"
    "layout(location = 2) out vec4 o_out2;\n"
    "layout(location = 3) out vec4 o_out3;\n"
    "float reduce(sampler2D t, ivec2 p) {\n"
    "    ivec2 last = textureSize(t, 0) - 1;\n"
    "    vec4 z = vec4(texelFetch(t, min(p, last), 0).r,\n"
    "                  texelFetch(t, min(p + ivec2(1, 0), last), 0).r,\n"
    "                  texelFetch(t, min(p + ivec2(0, 1), last), 0).r,\n"
    "                  texelFetch(t, min(p + ivec2(1, 1), last), 0).r);\n"
    "    float far_z = max(max(z.x, z.y), max(z.z, z.w));\n"
    "    vec4 w = vec4(greaterThanEqual(z, vec4(far_z - radius)));\n"
    "    return dot(z, w) / dot(w, vec4(1.0));\n"
    "}\n"
    "void main() {\n"
    "    ivec2 p = ivec2(gl_FragCoord.xy) * 2;\n"
    "    o_out0 = vec4(reduce(t_level0, p), 0.0, 0.0, 1.0);\n"
    "    o_out1 = vec4(reduce(t_level1, p), 0.0, 0.0, 1.0);\n"
    "    o_out2 = vec4(reduce(t_level2, p), 0.0, 0.0, 1.0);\n"
    "    o_out3 = vec4(reduce(t_level3, p), 0.0, 0.0, 1.0);\n"
    "}\n";

constexpr const char* k_ao_generate_q1 = AO_GENERATE(6);
constexpr const char* k_ao_generate_q2 = AO_GENERATE(12);
constexpr const char* k_ao_generate_q3 = AO_GENERATE(20);

// Depth-aware blur of the half-size visibility: taps on another surface
// (depth off by more than 2 % of the centre's) weigh the inverse sharpness.
// The wide form spreads its 3 x 3 taps two pixels apart.
#define AO_BLUR(step)                                                              \
    GLSL_VERSION AO_BLOCK                                                          \
        "layout(binding = 0) uniform sampler2D t_ao;\n"                            \
        "layout(binding = 1) uniform sampler2D t_depth;\n"                         \
        "layout(location = 0) out vec4 o_colour;\n" AO_VIEW_Z                      \
        "void main() {\n"                                                          \
        "    ivec2 p = ivec2(gl_FragCoord.xy);\n"                                  \
        "    ivec2 size = textureSize(t_ao, 0);\n"                                 \
        "    float zc = view_z(p * 2);\n"                                          \
        "    float sum = 0.0, weight = 0.0;\n"                                     \
        "    for (int y = -1; y <= 1; ++y) {\n"                                    \
        "        for (int x = -1; x <= 1; ++x) {\n"                                \
        "            ivec2 q = clamp(p + ivec2(x, y) * " #step                     \
        ", ivec2(0), size - 1);\n"                                                 \
        "            float w = abs(view_z(q * 2) - zc) <= 0.02 * abs(zc) + 1e-4\n" \
        "                          ? 1.0 : inverse_sharpness;\n"                   \
        "            sum += texelFetch(t_ao, q, 0).r * w;\n"                       \
        "            weight += w;\n"                                               \
        "        }\n"                                                              \
        "    }\n"                                                                  \
        "    o_colour = vec4(weight > 0.0 ? sum / weight : 1.0, 0.0, 0.0, 1.0);\n" \
        "}\n"

constexpr const char* k_ao_blur = AO_BLUR(1);
constexpr const char* k_ao_blur_wide = AO_BLUR(2);

// The picture (resource 0) times the visibility (resource 1, any size,
// read at the pixel's place), alpha kept.
constexpr const char* k_ao_apply = GLSL_VERSION
    "layout(binding = 0) uniform sampler2D t_picture;\n"
    "layout(binding = 1) uniform sampler2D t_ao;\n"
    "layout(location = 0) out vec4 o_colour;\n"
    "void main() {\n"
    "    ivec2 p = ivec2(gl_FragCoord.xy);\n"
    "    ivec2 size = textureSize(t_picture, 0);\n"
    "    ivec2 ao_size = textureSize(t_ao, 0);\n"
    "    vec4 c = texelFetch(t_picture, clamp(p, ivec2(0), size - 1), 0);\n"
    "    ivec2 q = clamp(p * ao_size / max(size, ivec2(1)), ivec2(0), ao_size - 1);\n"
    "    o_colour = vec4(c.rgb * texelFetch(t_ao, q, 0).r, c.a);\n"
    "}\n";

// One pass of a separable 11-tap blur: the sample at the fragment's texture
// coordinate and five on each side, `ps_r16[0].xy` apart, weighted by
// ps_r16[1] (w0-w3) and ps_r16[2].xy (w4, w5).
constexpr const char* k_still_blur = GLSL_VERSION SYSTEM_VARYINGS_IN PS_BLOCK1
    "layout(binding = 0) uniform sampler2D t_base;\n"
    "layout(location = 0) out vec4 o_colour;\n"
    "void main() {\n"
    "    vec2 step = ps_r16[0].xy;\n"
    "    float w[6] = float[6](ps_r16[1].x, ps_r16[1].y, ps_r16[1].z, ps_r16[1].w,\n"
    "                          ps_r16[2].x, ps_r16[2].y);\n"
    "    vec4 sum = texture(t_base, v_uv0) * w[0];\n"
    "    for (int i = 1; i < 6; ++i) {\n"
    "        vec2 d = step * float(i);\n"
    "        sum += (texture(t_base, v_uv0 - d) + texture(t_base, v_uv0 + d)) * w[i];\n"
    "    }\n"
    "    o_colour = sum;\n"
    "}\n";

constexpr gs_post_program_source k_programs[] = {
    {"sys_cmaa2_edgescolor2x2", "GSCS", nullptr, k_aa_edges, {16, 16, 1}},
    {"sys_cmaa2_computedispatchargs", "GSCS", nullptr, k_aa_arguments, {1, 1, 1}},
    {"sys_cmaa2_processcandidates", "GSCS", nullptr, k_aa_process, {64, 1, 1}},
    {"sys_cmaa2_deferredcolorapply2x2", "GSCS", nullptr, k_aa_apply, {64, 1, 1}},
    {"sys_cas_shader", "GSCS", nullptr, k_cas_upscale, {16, 16, 1}},
    {"sys_cas_shader_sharpen_only", "GSCS", nullptr, k_cas_sharpen, {16, 16, 1}},
    {"sys_fxaa", "GSPS", nullptr, k_pixel_aa, {}},
    {"sys_wivtx0", "GSVS", "GSVTX0", k_quad_vertex, {}},
    {"depth_to_image_fp32_", "GSPS", nullptr, k_image_copy, {}},
    {"sys_frame_resolve", "GSCS", nullptr, k_frame_resolve, {16, 16, 1}},
    {"sys_assao_psgenerateq1", "GSPS", nullptr, k_ao_generate_q1, {}},
    {"sys_assao_psgenerateq2", "GSPS", nullptr, k_ao_generate_q2, {}},
    {"sys_assao_psgenerateq3", "GSPS", nullptr, k_ao_generate_q3, {}},
    {"sys_assao_pssmartblur", "GSPS", nullptr, k_ao_blur, {}},
    {"sys_assao_pssmartblurwide", "GSPS", nullptr, k_ao_blur_wide, {}},
    {"sys_assao_psapply", "GSPS", nullptr, k_ao_apply, {}},
    {"sys_assao_pdan", "GSPS", nullptr, k_ao_prepare, {}},
    {"sys_assao_pdm1", "GSPS", nullptr, k_ao_depth_mip, {}},
    {"sys_still_blur", "GSPS", nullptr, k_still_blur, {}},
};

// ---------------------------------------------------------------- debug text

// Constant block of each line (geometry stage, raw buffer 9): the line's
// place, the atlas grid (16 columns of 8-pixel cells), the glyph size in
// pixels, the colour (0xAARRGGBB) and the mode flags.
#define TEXT_BLOCK                                     \
    "layout(std140, binding = 9) uniform sys_text {\n" \
    "    float text_x;\n"                              \
    "    float text_y;\n"                              \
    "    uint atlas_columns;\n"                        \
    "    uint cell_pixels;\n"                          \
    "    float text_size;\n"                           \
    "    uint text_colour;\n"                          \
    "    uint text_mode;\n"                            \
    "    uint text_zero;\n"                            \
    "};\n"

constexpr const char* k_text_vertex = GLSL_VERSION
    "layout(location = 0) in uvec4 a_chars;\n"
    "layout(location = 0) flat out uvec4 g_chars;\n"
    "void main() {\n"
    "    g_chars = a_chars;\n"
    "    gl_Position = vec4(0.0, 0.0, 0.0, 1.0);\n"
    "}\n";

constexpr const char* k_text_geometry = GLSL_VERSION CAMERA TEXT_BLOCK
    "layout(points) in;\n"
    "layout(triangle_strip, max_vertices = 16) out;\n"
    "layout(location = 0) flat in uvec4 g_chars[];\n"
    "layout(location = 0) out vec4 v_colour;\n"
    "layout(location = 1) out vec2 v_uv0;\n"
    "void main() {\n"
    "    vec4 colour = unpackUnorm4x8(text_colour).bgra;\n"
    "    vec2 atlas = vec2(float(atlas_columns * cell_pixels), 64.0);\n"
    "    for (int k = 0; k < 4; ++k) {\n"
    "        uint code = g_chars[0][k] & 0x7Fu;\n"
    "        if (code <= 32u) continue;\n"
    "        vec2 at = vec2(text_x + float(gl_PrimitiveIDIn * 4 + k) * text_size, text_y);\n"
    "        vec2 cell = vec2(float(code % atlas_columns), float(code / atlas_columns)) *\n"
    "                    float(cell_pixels);\n"
    "        for (int i = 0; i < 4; ++i) {\n"
    "            vec2 s = vec2(float(i & 1), float(i >> 1));\n"
    "            vec2 p = at + s * text_size;\n"
    "            gl_Position = vec4(p * screen_scale.xy + screen_scale.zw, 0.0, 1.0);\n"
    "            v_colour = colour;\n"
    "            v_uv0 = (cell + s * float(cell_pixels)) / atlas;\n"
    "            EmitVertex();\n"
    "        }\n"
    "        EndPrimitive();\n"
    "    }\n"
    "}\n";

// The glyph texel under the pixel, unfiltered: a scaled glyph stays crisp and
// never takes in the edge of the cell beside it.
constexpr const char* k_text_pixel = GLSL_VERSION
    "layout(location = 0) in vec4 v_colour;\n"
    "layout(location = 1) in vec2 v_uv0;\n"
    "layout(binding = 0) uniform sampler2D t_font;\n"
    "layout(location = 0) out vec4 o_colour;\n"
    "void main() {\n"
    "    ivec2 size = textureSize(t_font, 0);\n"
    "    ivec2 at = clamp(ivec2(floor(v_uv0 * vec2(size))), ivec2(0), size - 1);\n"
    "    o_colour = vec4(v_colour.rgb, v_colour.a * texelFetch(t_font, at, 0).r);\n"
    "}\n";

constexpr gs_builtin_effect_source k_debug_text = {"fx_sys_debug_text", "GSP0IVTX0", k_text_vertex,
                                                   k_text_pixel, k_text_geometry};

}  // namespace

std::span<const gs_post_program_source> gs_post_program_sources() { return k_programs; }

const gs_builtin_effect_source& gs_debug_text_effect_source() { return k_debug_text; }

}  // namespace vmk
