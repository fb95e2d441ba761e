#include "src/ui/ui_provider.h"

#include "engine/gs/gs_pass_state.h"
#include "engine/gs/gs_prim.h"
#include "engine/gs/gs_screen.h"
#include "engine/gs/gs_sprite.h"
#include "engine/gs/gs_state_words.h"
#include "engine/gs/gs_system_shaders.h"
#include "engine/gs/render_core.h"
#include "src/ui/renderer_2d.h"
#include "src/ui/sb_slots.h"
#include "src/ui/sprite_2d.h"

namespace ui {
namespace {

class provider final : public service {
public:
    // ---- the 2D renderer and its sprites ----
    void create_renderer_2d() override { CRenderer2D::Create(); }
    void release_renderer_2d() override { CRenderer2D::Destroy(); }

    void draw_sprite(const sprite_2d& s) override {
        CSprite2D sprite;
        place(sprite, s);
        sprite.Draw();
    }
    // The batch orders quads by priority; a sprite has no depth of its own,
    // so `depth` is not used.
    void draw_textured_sprite(const sprite_2d& s, vmk::s32 texture, vmk::u32 /*depth*/) override {
        if (texture < 0) {
            return;
        }
        CSprite2D sprite;
        place(sprite, s);
        sprite.SetTextureHandle(texture);
        sprite.Draw();
    }

    vmk::u32 find_texture_id_by_name(const char* name) override {
        return static_cast<vmk::u32>(CRenderer2D::FindTextureIdByName(name));
    }
    void register_texture(const texture_2d_record& r) override {
        if (CRenderer2D* renderer = CRenderer2D::Get(); renderer != nullptr) {
            renderer->RegisterTexture(static_cast<vmk::s32>(r.id), 0, r.texture);
        }
    }
    void unregister_texture(const texture_2d_record& r) override {
        if (CRenderer2D* renderer = CRenderer2D::Get(); renderer != nullptr) {
            renderer->ReleaseTexture(static_cast<vmk::s32>(r.id), 0);
        }
    }
    vmk::u32 palette_color(vmk::u32 index) override { return ui::palette_color(index); }

    bool has_texture_2d(vmk::u32 id) override {
        const CRenderer2D* renderer = CRenderer2D::Get();
        return renderer != nullptr && renderer->FindTexture(static_cast<vmk::s32>(id)) >= 0;
    }
    void set_2d_draw_state(vmk::u32 depth_state) override {
        vmk::cgs_render_context* c = vmk::gs_current_context();
        if (c == nullptr) {
            return;
        }
        vmk::gs_set_depth_state(static_cast<vmk::s32>(depth_state));
        vmk::gs_set_blend_index(1);
        vmk::gs_set_screen_2d(1280.0f, 720.0f);
        c->vertex_program = static_cast<vmk::u16>(vmk::gs_system_program_words().vertex[0]);
        c->input_layout = nullptr;
        c->dirty |= vmk::k_dirty_vertex_program | vmk::k_dirty_input_layout;
    }
    void draw_triangles_2d(const vertex_2d* vertices, vmk::u32 count, vmk::s32 texture) override {
        vmk::cgs_render_context* c = vmk::gs_current_context();
        if (c == nullptr || vertices == nullptr || count == 0) {
            return;
        }
        const CRenderer2D* renderer = CRenderer2D::Get();
        const vmk::s32 id =
            texture != k_no_texture && renderer != nullptr ? renderer->FindTexture(texture) : -1;
        if (id >= 0) {
            vmk::gs_set_texture_address(id, 0, 0, -1);
        }
        vmk::gs_set_pixel_texture(0, id);
        c->pixel_program = static_cast<vmk::u16>(CRenderer2D::ShaderWord(-1, id >= 0) >> 16);
        c->dirty |= vmk::k_dirty_pixel_program;
        vmk::gs_draw_triangles_up(vertices, count, sizeof(vertex_2d));
    }

private:
    static void place(CSprite2D& sprite, const sprite_2d& s) {
        sprite.SetPosition(s.x, s.y, static_cast<vmk::u16>(s.priority));
        sprite.SetSize(s.width, s.height);
        sprite.SetAnchor(s.anchor);
        sprite.SetColor(s.argb);
    }

    // ---- the scene slots: their own part of the seam answers ----
    static service& scenes() { return sb_scene_slots_service(); }
    void start_scene_player() override { scenes().start_scene_player(); }
    void stop_scene_player() override { scenes().stop_scene_player(); }
    void scene_2d_update() override { scenes().scene_2d_update(); }
    void scene_set_textures(vmk::s32 slot, void* scene_data, const vmk::s32* handles,
                            vmk::u32 count) override {
        scenes().scene_set_textures(slot, scene_data, handles, count);
    }
    void scene_free_data(void* scene_data) override { scenes().scene_free_data(scene_data); }
    vmk::s32 scene_load_data(vmk::s32 slot, const char* name, const char* folder, const void* data,
                             vmk::u32 size) override {
        return scenes().scene_load_data(slot, name, folder, data, size);
    }
};

}  // namespace

service& ui_provider() {
    static provider p;
    return p;
}

}  // namespace ui
