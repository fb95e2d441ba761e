#include "src/render/render_target_service.h"

#include <cstdio>
#include <memory>

#include "engine/gs/gs_matrix.h"
#include "engine/gs/gs_screen.h"
#include "engine/gs/gs_service.h"
#include "engine/gs/render_core.h"
#include "platform/gpu/gpu.h"
#include "src/camera/camera_service.h"
#include "src/render/cond_index.h"
#include "src/render/culling_state.h"
#include "src/render/pass_walk.h"
#include "src/render/render_target_resize.h"
#include "src/render/shader_set.h"

namespace render {

namespace {

render_scale_source g_scale_source = nullptr;
present_option_source g_option_source = nullptr;
display_overlay g_overlay = nullptr;
constexpr s32 k_option_brightness = 16;
constexpr s32 k_option_contrast = 7;
constexpr u32 k_clear_all = 7;
char g_report[200] = {};

resize_request current_request() {
    resize_request r;
    u32 w = 0, h = 0;
    if (vmk::gs_seam().swap_chain_size(&w, &h) && w != 0 && h != 0) {
        r.window_width = w;
        r.window_height = h;
    } else {
        const vmk::gs_screen_size screen = vmk::gs_seam().screen_size();
        r.window_width = static_cast<u32>(screen.width);
        r.window_height = static_cast<u32>(screen.height);
    }
    r.render_scale = g_scale_source != nullptr ? g_scale_source() : 1.0f;
    if (vmk::g_render_system != nullptr && vmk::g_render_system->device != nullptr) {
        r.device_limit =
            device_texture_limit(static_cast<u32>(vmk::g_render_system->device->GetFeatureLevel()));
    }
    return r;
}

class targets_provider final : public service {
public:
    // At program exit the graphics system may be gone: a pool still here is
    // left to the process's end rather than released into it.
    ~targets_provider() override { (void)pool_.release(); }

    // ---- the scene: shader set, culling, conditional rendering, pass walk ----
    bool create_shader_set() override { return shader_set_create(); }
    bool load_shader_set() override { return shader_set_load(); }
    void delete_shader_set() override { shader_set_delete(); }
    void create_frustum_state() override { culling_.create_frustum(); }
    void delete_frustum_state() override { culling_.delete_frustum(); }
    void create_occlusion() override { culling_.create_occlusion(); }
    void finalize_occlusion() override { culling_.finalize_occlusion(); }
    void cond_index_setup() override { CondIndex::CreateGlobal(); }
    void cond_index_release() override { CondIndex::DestroyGlobal(); }
    bool culling_exists() override { return culling_.exists(); }
    void setup_frustum(vmk::s32 fov, float near_plane, float far_plane, float aspect) override {
        culling_.setup_frustum(fov, near_plane, far_plane, aspect);
    }
    void set_occlusion_far(float far_value) override { culling_.set_far(far_value); }
    void set_occlusion_view(const float* /*view*/, vmk::s32 fov, float near_plane, float far_plane,
                            float aspect) override {
        culling_.setup_frustum(fov, near_plane, far_plane, aspect);
    }
    void* occlusion_culler() override { return culling_.manager(); }
    void cull_occlusion_for_view(const float* view) override { culling_.cull_for_view(view); }
    void occluder_prepare(void* record) override { culling_.prepare(record); }
    void occluders_set(vmk::u32 count, void* const* records) override {
        culling_.set(count, records);
    }
    void occluders_drop(void* const* records) override { culling_.drop(records); }
    bool pass_gate(vmk::s32 pass) override { return walker_.gate(pass); }
    void load_camera(const float* view, const float* projection) override {
        walker_.load_camera(view, projection);
    }
    void pass_walk_begin(vmk::s32 pass, vmk::u32 scissor_mode) override {
        walker_.begin(pass, scissor_mode);
    }
    bool pass_precheck(vmk::s32 pass) override { return walker_.precheck(*this, pass); }
    void pass_entry_state(vmk::u32 blend, vmk::u32 alpha_test, vmk::u32 lighting) override {
        walker_.entry_state(*this, blend, alpha_test, lighting);
    }
    void pass_post_walk(vmk::s32 pass) override { walker_.post_walk(*this, pass); }
    void pass_walk_end(vmk::s32 pass) override { walker_.end(*this, pass); }
    bool set_thread_lighting(bool on) override { return walker_.set_thread_lighting(on); }
    void pass_before(vmk::s32 pass) override { walker_.before(pass); }
    void pass_after(vmk::s32 pass) override { walker_.after(pass); }
    void pass_transition(bool active, float offset) override {
        walker_.set_transition(active, offset);
    }

private:
    pass_walker walker_;
    culling_state culling_;

public:
    void create_render_target_manager() override {
        if (pool_) {
            return;
        }
        const pool_sizes sizes = sizes_for(current_request(), pool_sizes{}, nullptr);
        pool_ = std::make_unique<CRenderTargetManager>(sizes);
        pool_->set_screen(static_cast<float>(sizes.display_width),
                          static_cast<float>(sizes.display_height));
        note_screen(sizes);
        set_render_targets(pool_.get());
        thread_.start(&sets_);
        std::snprintf(g_report, sizeof g_report,
                      "render targets: pool of %u slots, %u created (%.1f MiB) at %u x %u "
                      "for %u x %u",
                      k_pool_slots, pool_->created_count(),
                      static_cast<double>(pool_->owned_bytes()) / (1024.0 * 1024.0),
                      sizes.render_width, sizes.render_height, sizes.display_width,
                      sizes.display_height);
    }
    void destroy_render_target_manager() override {
        previous_ = k_no_target;
        frame_open_ = false;
        thread_.stop();
        sets_.release_all();
        set_render_targets(nullptr);
        pool_.reset();
    }
    void stop_resize_thread() override { thread_.stop(); }
    bool render_targets_exist() override { return pool_ != nullptr; }
    void rebuild_render_targets() override {
        if (pool_) {
            const resize_result r = resize_render_targets(*pool_, current_request());
            screen_ = r.screen;
            bars_ = r.bars;
        }
    }
    bool render_target_rebuild() override { return targets_rebuilt(); }
    void set_render_target_rebuild(bool on) override { set_targets_rebuilt(on); }
    bool target_size(vmk::s32 n, float* width, float* height) override {
        if (!pool_ || n < 0 || pool_->target(static_cast<u32>(n)) == nullptr) {
            return false;
        }
        *width = pool_->width(static_cast<u32>(n));
        *height = pool_->height(static_cast<u32>(n));
        return true;
    }
    vmk::s32 target_texture(vmk::s32 n) override {
        return pool_ && n >= 0 ? pool_->texture(static_cast<u32>(n)) : -1;
    }

    // ---- render targets ----
    void bind_target(vmk::s32 n) override {
        if (pool_ && n >= 0) {
            previous_ = pool_->bind(static_cast<u32>(n));
        }
    }
    void rebind_previous_target() override {
        if (pool_ && previous_ != k_no_target) {
            pool_->bind(previous_);
        }
    }
    void bind_texture(vmk::s32 n, vmk::s32 slot) override {
        if (pool_ && n >= 0 && slot >= 0) {
            pool_->bind_as_texture(static_cast<u32>(n), static_cast<u32>(slot));
        }
    }
    float bound_width() override { return pool_ ? pool_->bound_width() : 0.0f; }
    float bound_height() override { return pool_ ? pool_->bound_height() : 0.0f; }
    vmk::s32 bind_first_target(vmk::s32 target) override {
        if (!pool_) {
            return -1;
        }
        const u32 before = pool_->bound_id(0);
        if (target >= 0 && target != k_keep) {
            pool_->bind(static_cast<u32>(target));
        }
        return before == k_no_target ? -1 : static_cast<vmk::s32>(before);
    }
    void copy_target(vmk::s32 from, vmk::s32 to) override {
        if (pool_ && from >= 0 && to >= 0) {
            pool_->copy(static_cast<u32>(from), static_cast<u32>(to), 1, 0.0f);
        }
    }
    void clear_target(vmk::s32 n) override {
        if (pool_ && n >= 0) {
            pool_->clear_target(static_cast<u32>(n), k_clear_all, 0);
        }
    }
    // The scene-copy requests of passes 21 and 22 last one frame.
    void clear_pass_counters() override {
        if (pool_) {
            pool_->scene_copy_request[0] = 0;
            pool_->scene_copy_request[1] = 0;
        }
    }
    void clear_bound_target(vmk::u32 mask, vmk::u32 argb) override {
        if (pool_) {
            pool_->clear_bound(mask, argb);
        }
    }
    void select_live_output(bool first_pass) override {
        if (pool_) {
            pool_->begin_frame(first_pass);
        }
    }
    void present_still() override {
        if (pool_) {
            pool_->bind_scene();
        }
    }
    void select_frame_target(vmk::s32 n) override {
        if (pool_ && n >= 0) {
            pool_->remembered = static_cast<u32>(n);
            frame_open_ = true;
        }
    }
    void end_target_frame() override {
        if (!pool_) {
            return;
        }
        pool_->bind_back_buffer();
        if (!frame_open_) {
            return;
        }
        frame_open_ = false;
        present_options o;
        o.brightness = g_option_source != nullptr ? g_option_source(k_option_brightness) : 100;
        o.contrast = g_option_source != nullptr ? g_option_source(k_option_contrast) : 100;
        o.forced_16_9 = screen_.forced_16_9 != 0;
        o.top_bar = bars_.top_bar;
        o.picture_bottom = bars_.picture_bottom;
        o.display_height = pool_->screen_height();
        o.overlay = g_overlay;
        pool_->present(k_display_target, o);
    }
    void draw_quad(const fade_vertex* vertices) override {
        if (!pool_ || vertices == nullptr) {
            return;
        }
        float corners[4][4];
        for (u32 i = 0; i < 4; ++i) {
            corners[i][0] = vertices[i].x;
            corners[i][1] = vertices[i].y;
            corners[i][2] = vertices[i].u;
            corners[i][3] = vertices[i].v;
        }
        pool_->draw_textured_quad(corners);
    }
    // The blurred still picture: the scene into the small target, blurred
    // across and down, drawn back over the scene at full size.
    void still_downsample(vmk::s32 from, vmk::s32 to) override { copy_target(from, to); }
    void still_blur(vmk::s32 from, vmk::s32 to, bool horizontal, const float* weights) override {
        if (pool_ && from >= 0 && to >= 0) {
            pool_->blur(static_cast<u32>(from), static_cast<u32>(to), horizontal, weights);
        }
    }
    void still_upsample(vmk::s32 from) override { copy_target(from, k_scene_target); }
    void restore_screen_viewport() override { vmk::gs_set_viewport(nullptr, 0.0f, 0.0f); }
    void release_resizable_targets() override {
        if (pool_) {
            release_screen_targets(*pool_, had_);
        }
    }
    void install_target_set(vmk::s32 set) override {
        if (pool_) {
            const resize_result r =
                sets_.install(static_cast<u32>(set), *pool_, current_request(), had_);
            screen_ = r.screen;
            bars_ = r.bars;
        }
    }
    void prepare_target_set(vmk::s32 set, float render_scale) override {
        if (!pool_) {
            return;
        }
        resize_request r = current_request();
        r.render_scale = render_scale;
        const set_request job = make_set_request(*pool_, static_cast<u32>(set), r);
        if (thread_.running()) {
            thread_.request_rebuild(job);
        } else {
            sets_.prepare(job);
        }
    }
    void bind_scene_depth(vmk::s32 slot, vmk::s32 reg) override {
        if (!pool_ || slot < 0 || reg < 0) {
            return;
        }
        // The current camera's projection; without a camera the calling
        // thread's own.
        vmk::mat4 projection = vmk::mat4::identity();
        if (!camera::seam().current_projection(reinterpret_cast<float*>(&projection))) {
            if (const vmk::cgs_render_context* c = vmk::gs_current_context()) {
                projection = vmk::gs_view_of(c).projection;
            }
        }
        pool_->bind_scene_depth(static_cast<u32>(slot), static_cast<u32>(reg), projection);
    }

private:
    void note_screen(const pool_sizes& sizes) {
        const float dw = static_cast<float>(sizes.display_width);
        const float dh = static_cast<float>(sizes.display_height);
        set_screen_size(screen_, dw, dh, static_cast<float>(sizes.render_width),
                        static_cast<float>(sizes.render_height), nullptr, sizes);
        bars_ = letterbox_for(pool_->screen_width(), pool_->screen_height());
    }

    std::unique_ptr<CRenderTargetManager> pool_;
    // The sets outlive the thread that builds them.
    target_sets sets_;
    resize_thread thread_;
    screen_size_record screen_;
    letterbox bars_;
    created_flags had_ = {};
    u32 previous_ = k_no_target;
    bool frame_open_ = false;
};

}  // namespace

render_scale_source set_render_scale_source(render_scale_source source) {
    const render_scale_source previous = g_scale_source;
    g_scale_source = source;
    return previous;
}

present_option_source set_present_option_source(present_option_source source) {
    const present_option_source previous = g_option_source;
    g_option_source = source;
    return previous;
}

display_overlay set_display_overlay(display_overlay overlay) {
    const display_overlay previous = g_overlay;
    g_overlay = overlay;
    return previous;
}

const char* render_target_report() { return g_report; }

service& render_targets_provider() {
    static targets_provider provider;
    return provider;
}

}  // namespace render
