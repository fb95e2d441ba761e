// The render-target pool: every off-screen target of the scene renderer, by
// small integer id.
//
// - Ids 0..134 are pool slots whose size, formats and sharing come from a
//   fixed layout table of 135 rows; 136 is the back buffer (no record); 137
//   and 138 are the two screen-sized scene targets (slots 33 and 34), which
//   exchange roles when a frame begins with swapping on. Any other id names
//   nothing: lookups give null / -1, creation refuses.
// - Sizes come from the render size W x H (window x render scale), the
//   display size Dw x Dh and the shadow-map size R x S. Every size is at
//   least 1 and must fit int16 and the device's largest texture: callers get
//   there through clamp_render_scale (render_target_resize.h).
// - Sharing: a row may take another slot's colour texture and/or depth
//   surface when that slot holds one at creation time (else it makes its
//   own). Slots 10..14 are views of slot 5's W x 5H texture: each shares it
//   and covers the band of rows starting at (id - 10) x H. Every record holds
//   one reference on its colour texture and one on its depth surface, so
//   releasing a view or a sharer leaves the owner usable.
// - Construction creates slots 2, 3, 4 and 33..78; the others are created on
//   demand by create(). Textures that cannot be made leave a record with
//   handle -1.
// - Binding (render_target_draw.cpp): up to four targets at once, by id,
//   0xFFFF keeping a slot's current id; a bind answers the first id bound
//   before, so that callers can bind it again. Only colour textures of the
//   first one's size join it; a view of the tall slot 5 binds that texture
//   with the viewport on its band. The bound state, the remembered id and
//   the two scene-copy requests belong to the thread that runs the passes.
// - Drawing: copies, screen rectangles, the frame-start clears and the
//   present record on the calling thread's render context; a thread without
//   one records nothing. Every bind places the viewport and scissor on the
//   bound rectangle. Programs come from set_programs (the render core's
//   system programs until others are set).
// - Threads: the manager is meant for the thread that runs the passes, and
//   for the settings thread while no pass is recorded (resize). The slot
//   table is changed under its own lock; a record returned by target() lives
//   until that slot is released or rebuilt.
#pragma once

#include "engine/core/lock.h"
#include "engine/core/types.h"
#include "engine/core/vec.h"

namespace vmk {
struct cgs_depth_target;
}  // namespace vmk

namespace render {

using vmk::s16;
using vmk::s32;
using vmk::u16;
using vmk::u32;
using vmk::u8;

inline constexpr u32 k_pool_slots = 135;
inline constexpr u16 k_back_buffer = 136;
inline constexpr u16 k_scene_target = 137;
inline constexpr u16 k_scene_other = 138;
inline constexpr u16 k_no_link = 0xFFFF;
inline constexpr u32 k_no_depth = 0xFFFFFFFF;
inline constexpr u32 k_own_depth = 0;  // the default depth format

inline constexpr u32 k_format_argb8 = 0x8110ED57;
inline constexpr u32 k_format_r32f = 0x811093A9;
inline constexpr u32 k_format_alt = 0x8104DE3D;
inline constexpr u32 k_format_a8 = 0x0008EAD5;
inline constexpr u32 k_format_rgba = 0x8110CD9C;

// One layout row (24 bytes). A colour format of 0 makes a depth-only
// target; depth k_no_depth makes none. The two link ids are kept and unused.
struct target_row {
    s16 width = 0;
    s16 height = 0;
    u32 colour_format = 0;
    u32 mode = 0;
    u32 depth_format = k_no_depth;
    u16 colour_from = k_no_link;
    u16 link = k_no_link;
    u16 depth_from = k_no_link;
    u16 link_depth = k_no_link;
};
static_assert(sizeof(target_row) == 24);

// The sizes a layout is built from (each taken as at least 1).
struct pool_sizes {
    u32 render_width = 800;
    u32 render_height = 600;
    u32 display_width = 800;
    u32 display_height = 600;
    u32 shadow_width = 2048;
    u32 shadow_height = 2048;
};

using layout_table = target_row[k_pool_slots];

inline constexpr u16 k_keep = 0xFFFF;        // a bind slot keeps its current id
inline constexpr u32 k_no_target = 0xFFFF;   // a bind slot holding nothing
inline constexpr u16 k_display_target = 35;  // the display-sized output
inline constexpr u16 k_scene_copy_target = 58;

// The programs the pool draws with (program words: vertex handle in bits
// 0-15, pixel handle in bits 16-31).
struct target_programs {
    u32 copy_vertex = 0;
    u32 copy_pixel = 0;        // plain copy
    u32 alpha_copy_pixel = 0;  // copy that drops texels under the alpha reference
    u32 present_pixel = 0;     // copy with gamma and contrast (pixel register 0)
    u32 blur_pixel = 0;        // one separable blur pass (pixel registers 16-18)
};

// The render core's system programs: the screen-space textured vertex
// program with the decal pixel program for every copy and the present.
target_programs system_target_programs();
// The blur pass's pixel program, loaded from the render core's packed system
// programs (0 without a render core or when it is refused), and its release
// (nothing for 0 or without a render core).
u32 load_blur_program();
void release_blur_program(u32 word);

// The display overlay of the graphics settings: drawn by the present over
// the picture band it was given (x, y, width, height), on the back buffer.
using display_overlay = void (*)(float x, float y, float width, float height);

// What the present step reads of the player's options and the screen.
struct present_options {
    s32 brightness = 100;  // 0..200, 100 neutral
    s32 contrast = 100;    // 0..200, 100 neutral
    bool forced_16_9 = false;
    float top_bar = 0.0f;
    float picture_bottom = 0.0f;
    float display_height = 600.0f;
    display_overlay overlay = nullptr;  // none: nothing drawn over the picture
};

// The scene-depth constant: with c = (s P32, s P33, P22, P23) of the row-vector
// projection P that wrote a depth d and the depth scale s, a shader gets the
// view distance times s as (d c.y - c.x) / (d c.w - c.z). This holds for
// perspective and orthographic projections, reversed depth or not.
vmk::vec4 scene_depth_constant(const vmk::mat4& projection, float depth_scale);
// The global depth scale of that constant: 1 at start; a value that is not
// finite is refused (the scale stays).
float scene_depth_scale();
void set_scene_depth_scale(float scale);
// Gamma exponent and contrast factor of the present step.
void present_constants(s32 brightness, s32 contrast, float* gamma, float* contrast_factor);

// Blur weights w(i) = exp(-i^2 / (2 s^2)), s = max(sigma, 0.8), for i below
// `taps` (at most 16; more are cut), normalised so that w(0) + 2 x (w(1) +
// ... ) = 1. Answers the count written.
u32 gaussian_weights(u32 taps, float sigma, float* out);

// One screen rectangle: where, colour, the uv corners, a y offset added to
// every vertex and whether the vertices carry only uv (20 bytes) or colour
// too (24 bytes).
struct rect_draw {
    float x = 0.0f;
    float y = 0.0f;
    float width = 0.0f;
    float height = 0.0f;
    u32 argb = 0xFFFFFFFF;
    float u0 = 0.0f;
    float v0 = 0.0f;
    float u1 = 1.0f;
    float v1 = 1.0f;
    float y_offset = 0.0f;
    bool textured = false;
};

// Writes every row of `table`: the fixed columns and the sizes from `sizes`.
void fill_layout(layout_table& table, const pool_sizes& sizes);
// Rewrites only the widths and heights.
void fill_layout_sizes(layout_table& table, const pool_sizes& sizes);

// One pool target. Moves are not allowed: records are owned by the pool.
class CRenderTarget {
public:
    // Makes the depth surface and colour texture `row` asks for; a source
    // record is used only when it holds the texture / surface.
    CRenderTarget(const target_row& row, const CRenderTarget* colour_source,
                  const CRenderTarget* depth_source, u32 band_y, const char* name);
    ~CRenderTarget();
    CRenderTarget(const CRenderTarget&) = delete;
    CRenderTarget& operator=(const CRenderTarget&) = delete;

    s32 colour = -1;  // texture id, -1 none
    s16 width = 0;
    s16 height = 0;
    s32 depth = -1;  // depth texture id, -1 none
    vmk::cgs_depth_target* depth_surface = nullptr;
    // First row of this target inside its colour texture (views of a taller
    // shared texture); 0 for a texture of its own.
    u32 band_y = 0;
    // The colour texture is another slot's (possibly larger): a bind limits
    // the viewport to this record's rectangle.
    bool shared_colour = false;
};

class CRenderTargetManager {
public:
    // Builds the layout from `sizes` and creates the start-up slots.
    explicit CRenderTargetManager(const pool_sizes& sizes);
    ~CRenderTargetManager();
    CRenderTargetManager(const CRenderTargetManager&) = delete;
    CRenderTargetManager& operator=(const CRenderTargetManager&) = delete;

    // The record of a pool id, 137 or 138; null for 136, unknown ids and
    // empty slots. This is the accessor the pass runner uses.
    CRenderTarget* target(u32 id) const;
    // The pool slot 137 / 138 name now; other ids map to themselves.
    u32 slot_of(u32 id) const;
    // 136 always; 137/138 and slots when created.
    bool exists(u32 id) const;
    // Colour / depth texture id, -1 for 136, unknown ids and empty slots.
    s32 texture(u32 id) const;
    s32 depth_texture(u32 id) const;
    // Size of the target; the screen size for 136, unknown ids and empty slots.
    float width(u32 id) const;
    float height(u32 id) const;

    // Creates an empty slot from its row (sources resolved to the records
    // present now): whether the slot holds a target afterwards.
    bool create(u32 id);
    // Destroys the slot's target (nothing for an empty slot or unknown id).
    void release(u32 id);
    // Puts a record built elsewhere (from this pool's row for `id`) into
    // slot `id`, releasing the target there first; the pool owns it
    // afterwards. An unknown id or a null record: the record is destroyed
    // or nothing happens.
    void adopt(u32 id, CRenderTarget* record);
    // Frame start: with `swap`, 137 and 138 exchange their slots; then 43,
    // 44, 129 and 130 (when they exist) and 41 are cleared to 0, and 137 is
    // bound, its viewport and scissor over all of it, and cleared to opaque
    // black.
    void begin_frame(bool swap);

    // ---- binding (the thread that runs the passes) ----
    // Binds up to four targets; `reset` forgets the bound ones first. 136
    // binds the back buffer alone. Answers the first id bound before.
    u32 bind(u32 id0, u32 id1 = k_keep, u32 id2 = k_keep, u32 id3 = k_keep, bool reset = false);
    u32 bind_scene() { return bind(k_scene_target); }
    u32 bind_display() { return bind(k_display_target); }
    void bind_back_buffer();
    u32 bound_id(u32 slot) const { return slot < 4 ? bound_ids_[slot] : k_no_target; }
    // The first bound target's size (the screen size when none).
    float bound_width() const;
    float bound_height() const;
    // The colour / depth texture of a target on pixel stage `stage` (0-15)
    // when it differs; 136 clears stage 0 (colour) or is ignored (depth).
    void bind_as_texture(u32 id, u32 stage);
    void bind_depth_as_texture(u32 id, u32 stage);
    u32 last_texture_id() const { return last_texture_; }
    // The current scene target's (137) depth texture, linearly filtered and
    // clamped, on pixel stage `stage` (0-15), and scene_depth_constant of
    // `projection` with the global depth scale in pixel register `reg`.
    // Nothing when 137 has no depth texture, the thread has no context, or
    // the stage or register is past the context's (16 stages, 256
    // registers).
    void bind_scene_depth(u32 stage, u32 reg, const vmk::mat4& projection);
    // Sampler settings of a created target's colour texture (nothing for
    // others).
    void set_filter(u32 id, s32 mode);
    void set_address(u32 id, s32 u, s32 v, s32 w);

    // Shader constants of the calling thread's context: (scale / width,
    // scale / height, z, w) of a created target into vertex or pixel
    // register `reg` (nothing for others); the blur weights into pixel
    // registers from `reg` on, four to a register.
    void set_texel_size_constant(u32 id, float scale, u32 reg, float z, float w, bool pixel);
    void set_gaussian_weights(u32 taps, float sigma, u32 reg);

    // ---- drawing (the thread that runs the passes) ----
    // Clears the bound targets' channels in `mask` (1 colour, 2 depth, 4
    // stencil) to `argb`.
    void clear_bound(u32 mask, u32 argb);
    // Binds `id`, clears it, binds the previous first target again.
    void clear_target(u32 id, u32 mask, u32 argb);
    // Draws `source` over the whole of `destination` (nothing when either
    // is missing): variant 1 the plain copy, 0 the alpha-tested one; linear
    // filtering when the source is larger, point otherwise; `y_offset`
    // shifts the picture. The previous first target is bound again and the
    // colour writes, cull mode and depth state restored.
    void copy(u32 source, u32 destination, u32 variant, float y_offset);
    void draw_rect_uv(const rect_draw& r);
    void draw_rect(float x, float y, float width, float height, u32 argb);
    void draw_full_screen();
    // `source` drawn into a rectangle of the bound target: depth off, blend
    // index 1, the plain copy programs; the channel form writes only colour
    // channel `channel` (0 red .. 3 alpha; others draw nothing) and puts the
    // colour writes back after.
    void draw_rect_copy(float x, float y, float width, float height, u32 source);
    void draw_rect_channel(float x, float y, float width, float height, u32 source, u32 channel);
    // One opaque quad of four (x, y, u, v) corners, counter-clockwise on the
    // screen, with the texture on stage 0 and the plain copy programs.
    void draw_textured_quad(const float (*corners)[4]);
    // One pass of the separable 11-tap blur: `source` drawn over the whole
    // of `destination` (nothing when either is missing) with the blur
    // program, one texel of the source between taps across (`horizontal`)
    // or down, weights w0 ... w5 for the centre and each side. The previous
    // first target is bound again and the colour writes, cull mode and
    // depth state restored.
    void blur(u32 source, u32 destination, bool horizontal, const float* weights);
    // Draws `source` over the whole bound target (the output at the end of
    // the frame's passes): no culling, depth off, the plain copy programs,
    // the source clamped and linearly filtered on stage 0; one triangle
    // twice the target's size. The colour-write byte is put back after.
    void upscale(u32 source);
    // Draws `source` onto the bound target (the back buffer at the frame's
    // end) inside the picture band, with the options' gamma and contrast;
    // then the options' overlay over the band under the whole-screen
    // scissor (mode 1), after which the scissor is left in mode 11 (the
    // display's pillarbox margins cut off always).
    void present(u32 source, const present_options& options);

    void set_programs(const target_programs& programs) { programs_ = programs; }
    const target_programs& programs() const { return programs_; }

    // The id the pass runner remembers for the frame (137 every frame), and
    // the scene-copy requests of passes 21 and 22.
    u32 remembered = k_scene_target;
    u32 scene_copy_request[2] = {0, 0};

    const layout_table& layout() const { return layout_; }
    // New sizes into the layout (the slots are the resize's business).
    void set_sizes(const pool_sizes& sizes);
    const pool_sizes& sizes() const { return sizes_; }
    // Screen size: at least 800 x 600.
    void set_screen(float width, float height);
    float screen_width() const { return screen_width_; }
    float screen_height() const { return screen_height_; }
    // Created slots now.
    u32 created_count() const;
    // Texture bytes the created slots own (shared textures count once, by
    // their owner).
    vmk::u64 owned_bytes() const;

    // Feature flags: whether any target of a feature group exists.
    bool feature(u32 group) const { return group < 5 && features_[group] != 0; }

private:
    CRenderTarget* slot_record(u32 slot) const;
    void set_feature(u32 id, bool on);

    layout_table layout_ = {};
    pool_sizes sizes_;
    CRenderTarget* slots_[k_pool_slots] = {};
    mutable vmk::lock_word lock_{0};
    u32 ping_pong_ = 0;
    float screen_width_ = 800.0f;
    float screen_height_ = 600.0f;
    u8 features_[5] = {};
    // The bound targets: records and ids (k_no_target none).
    CRenderTarget* bound_[4] = {};
    u32 bound_ids_[4] = {k_no_target, k_no_target, k_no_target, k_no_target};
    u32 last_texture_ = k_no_target;
    target_programs programs_;
    u32 blur_program_ = 0;  // the pool's own reference
};

// The application's pool (null before start-up and after shutdown).
CRenderTargetManager* render_targets();
void set_render_targets(CRenderTargetManager* manager);

}  // namespace render
