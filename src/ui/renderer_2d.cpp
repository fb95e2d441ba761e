#include "src/ui/renderer_2d.h"

#include <cstring>

#include "engine/gs/gs_screen.h"
#include "engine/gs/gs_sprite.h"
#include "engine/gs/gs_system_shaders.h"
#include "engine/gs/render_core.h"
#include "src/ui/shader_word_2d.h"

namespace ui {
namespace {

using vmk::s32;
using vmk::u32;
using vmk::u64;

constexpr const char* k_texture_names[k_ui_texture_count] = {"popup01a",
                                                             "popup02a",
                                                             "popup01b",
                                                             "popup02b",
                                                             "popup01c",
                                                             "popup02c",
                                                             "popup01d",
                                                             "popup02d",
                                                             "popup01e",
                                                             "popup02e",
                                                             "popup03a",
                                                             "popup03b",
                                                             "popup03d",
                                                             "popup04a",
                                                             "popup04d",
                                                             "popup04e",
                                                             "kaiwa01a",
                                                             "kaiwa01e",
                                                             "camera",
                                                             "hand",
                                                             "life_gauge_life",
                                                             "life_gauge_life2",
                                                             "life_gauge_recover02",
                                                             "life_gauge_exp",
                                                             "heat",
                                                             "life_gauge_mask",
                                                             "life_gauge_life_end",
                                                             "life_gauge_exp_end",
                                                             "heat_begin",
                                                             "heat_end",
                                                             "heat_red_begin",
                                                             "heat_red",
                                                             "heat_red_end",
                                                             "icon_button",
                                                             "icom_button_juji",
                                                             "life_gauge_other",
                                                             "life_gauge_enemy00",
                                                             "life_gauge_enemy01",
                                                             "life_gauge_enemy02",
                                                             "life_gauge_enemy03",
                                                             "life_gauge_enemy04",
                                                             "life_gauge_enemy05",
                                                             "life_gauge_enemy06",
                                                             "life_gauge_enemy07",
                                                             "life_gauge_enemy08",
                                                             "life_gauge_enemy09",
                                                             "life_gauge_enemy10",
                                                             "life_gauge_enemy11",
                                                             "life_gauge_enemy12",
                                                             "life_gauge_enemy13",
                                                             "life_gauge_enemy14",
                                                             "life_gauge_enemy15",
                                                             "life_gauge_enemy16",
                                                             "life_gauge_enemy17",
                                                             "life_gauge_enemy18",
                                                             "life_gauge_enemy19",
                                                             "life_gauge_enemy20",
                                                             "icon_skip",
                                                             "page_shadow",
                                                             "exp_gauge",
                                                             "buki_koware",
                                                             "life_effect",
                                                             "gauge_nouryoku00",
                                                             "gauge_nouryoku01",
                                                             "gauge_nouryoku02",
                                                             "gauge_nouryoku03",
                                                             "gauge_nouryoku04",
                                                             "gauge_nouryoku05",
                                                             "gauge_nouryoku06",
                                                             "gauge_nouryoku07",
                                                             "gauge_nouryoku08",
                                                             "camera_shukan",
                                                             "scrollbar_t",
                                                             "scrollbar_c",
                                                             "scrollbar_b",
                                                             "scrollbar_out_t",
                                                             "scrollbar_out_c",
                                                             "scrollbar_out_b",
                                                             "scrollbar_t_iku_t",
                                                             "scrollbar_t_iku_c",
                                                             "scrollbar_t_iku_b",
                                                             "scrollbar_t_iku02_t",
                                                             "scrollbar_t_iku02_c",
                                                             "scrollbar_t_iku02_b",
                                                             "life_gauge_recover00",
                                                             "life_gauge_recover01",
                                                             "life_gauge_damage",
                                                             "scrollbar_karaoke_t",
                                                             "scrollbar_karaoke_c",
                                                             "scrollbar_karaoke_b",
                                                             "map_noise",
                                                             "exqorm_circle",
                                                             "spr_check",
                                                             "spr_check_torva",
                                                             "spr_check_dellmor",
                                                             "spr_check_fennor",
                                                             "spr_check_qodra",
                                                             "spr_check_next_torva",
                                                             "spr_check_next_dellmor",
                                                             "spr_check_next_fennor",
                                                             "spr_check_next_qodra",
                                                             "map_weapon_life",
                                                             "map_weapon",
                                                             "map_overheat",
                                                             "spr_rank_s",
                                                             "spr_rank_a",
                                                             "spr_rank_b",
                                                             "spr_rank_c",
                                                             "spr_rank_d",
                                                             "spr_tattoo_torva",
                                                             "mokutekichi",
                                                             "mokutekichi_s",
                                                             "taxi_rank",
                                                             "kyaba",
                                                             "qte_circle",
                                                             "btn_eff",
                                                             "dummy2",
                                                             "life_gauge_exp02",
                                                             "life_gauge_life02",
                                                             "if8_life_l",
                                                             "if8_life",
                                                             "if8_life_r",
                                                             "head_pic_hanyou",
                                                             "taxi_circle",
                                                             "taxi_circle02",
                                                             "taxi_line",
                                                             "btl_weapon_default",
                                                             "arrow_common",
                                                             "action_asc_akeru",
                                                             "action_asc_hanasu",
                                                             "action_asc_deru",
                                                             "action_asc_hairu",
                                                             "action_asc_hirou",
                                                             "action_asc_kiku",
                                                             "action_asc_kuzusu",
                                                             "action_asc_miru",
                                                             "action_asc_tobu",
                                                             "action_asc_nageru",
                                                             "action_asc_siraberu",
                                                             "action_asc_tsukamu",
                                                             "action_asc_tanomu",
                                                             "action_asc_kaeru",
                                                             "action_asc_tsukau",
                                                             "action_asc_owaru",
                                                             "action_asc_modoru",
                                                             "action_asc_kimeru",
                                                             "action_asc_kau",
                                                             "action_asc_abareru",
                                                             "action_asc_noru",
                                                             "action_asc_chumoku",
                                                             "action_asc_utsu",
                                                             "action_asc_noboru",
                                                             "action_asc_kudaru",
                                                             "action_asc_hakobu",
                                                             "action_asc_orosu",
                                                             "action_asc_tojiru",
                                                             "action_asc_kaisyuu",
                                                             "action_asc_secchi",
                                                             "action_asc_syukaku",
                                                             "action_asc_syuuri",
                                                             "action_asc_toru",
                                                             "action_asc_yameru",
                                                             "action_asc_gezan"};

constexpr u32 k_palette[k_palette_count] = {
    0x00000000, 0xFFFFFFFF, 0xFF808080, 0xFFFFFFFF, 0xFFFFFFFF, 0xFF8080FF, 0xFFFFDCD2,
    0xFFC8C8FF, 0xFFC8FFFF, 0xFFFFFFDC, 0xFF000000, 0xFFB4B4B4, 0xFF98E9CE, 0xFF04264C,
    0xFF00FFFF, 0xFFFFC800, 0xFF00FF17, 0xFF55493E, 0xFFDCDCDC, 0xFFA8A800, 0xFF3040E6,
    0xFF103A73, 0xFFF5EB95, 0x90625862, 0x90101030, 0x90142010, 0x90482E26, 0xFF8000E4,
    0xFFE6E6FA, 0xFF961414, 0x19465A5A, 0xFF505046, 0xFFD9EBEC, 0xFFB4FAFF, 0xFF7896A0,
    0xFF6C9522, 0xFFB555CB, 0xFFC57B64, 0xFF2A3CCC, 0xFFEBC029, 0xFF8554FC, 0xFF505050};

constexpr char k_prefix[] = "2d_qv_";
constexpr u32 k_prefix_length = sizeof(k_prefix) - 1;

}  // namespace

u64 g_quads_2d = 0;

const char* ui_texture_name(s32 id) {
    return id >= 0 && static_cast<u32>(id) < k_ui_texture_count ? k_texture_names[id] : nullptr;
}

u32 palette_color(u32 index) { return index < k_palette_count ? k_palette[index] : 0xFFFFFFFFu; }

}  // namespace ui

namespace {
CRenderer2D* g_renderer = nullptr;
}  // namespace

CRenderer2D::CRenderer2D() {
    for (vmk::s32& t : by_id_) {
        t = -1;
    }
}

CRenderer2D::~CRenderer2D() = default;

CRenderer2D* CRenderer2D::Create() {
    if (g_renderer == nullptr) {
        g_renderer = new CRenderer2D;
    }
    return g_renderer;
}

void CRenderer2D::Destroy() {
    delete g_renderer;
    g_renderer = nullptr;
}

CRenderer2D* CRenderer2D::Get() { return g_renderer; }

void CRenderer2D::RegisterTexture(vmk::s32 id, vmk::s32 sub_index, vmk::s32 texture) {
    if (id < 0 || static_cast<vmk::u32>(id) >= ui::k_ui_texture_count) {
        return;
    }
    Entry* free_entry = nullptr;
    for (Entry& e : entries_) {
        if (e.id == id && e.sub_index == sub_index) {
            ++e.references;  // the first texture stays
            return;
        }
        if (e.id == -1 && free_entry == nullptr) {
            free_entry = &e;
        }
    }
    if (free_entry != nullptr) {
        *free_entry = {id, sub_index, texture, 1};
        if (sub_index == 0) {
            by_id_[id] = texture;
        }
    }
}

void CRenderer2D::ReleaseTexture(vmk::s32 id, vmk::s32 sub_index) {
    if (id == -1) {
        return;
    }
    for (Entry& e : entries_) {
        if (e.id == id && e.sub_index == sub_index) {
            if (--e.references <= 0) {
                if (sub_index == 0) {
                    by_id_[id] = -1;  // a matched entry's id lies in the table
                }
                e = Entry{};
            }
            return;
        }
    }
}

vmk::s32 CRenderer2D::FindTextureIdByName(const char* file_name) {
    using ui::k_prefix_length;
    if (file_name == nullptr || std::strncmp(file_name, ui::k_prefix, k_prefix_length) != 0) {
        return -1;
    }
    const char* rest = file_name + k_prefix_length;
    const std::size_t length = std::strlen(rest);
    constexpr std::size_t k_dds = 4;  // ".dds"
    if (length <= k_dds || std::strcmp(rest + length - k_dds, ".dds") != 0) {
        return -1;
    }
    for (vmk::u32 row = 0; row < ui::k_ui_texture_count; ++row) {
        const char* name = ui::k_texture_names[row];
        if (std::strlen(name) == length - k_dds && std::strncmp(name, rest, length - k_dds) == 0) {
            return static_cast<vmk::s32>(row);
        }
    }
    return -1;
}

vmk::u32 CRenderer2D::ShaderWord(vmk::s32 index, bool textured) {
    return ui::shader_word_2d(index, textured);
}

void CRenderer2D::SubmitQuad(const ui::texture_record& record, const vmk::gs_sprite_pos& pos,
                             vmk::u16 priority, vmk::u32 flags, bool immediate,
                             vmk::s32 shader_index) {
    // Every field given: nothing is cleared first.
    const vmk::gs_sprite sprite{static_cast<vmk::u32>(record.texture),
                                0,
                                0.0f,
                                0.0f,
                                record.u_left,
                                record.v_top,
                                record.u_right,
                                record.v_bottom};
    flags |= vmk::k_sprite_four_corners;
    const vmk::u32 word = ui::shader_word_2d(shader_index, record.texture >= 0);
    ++ui::g_quads_2d;
    if (!immediate) {
        vmk::gs_sprite_batch_quad(word, sprite.texture, &sprite.u0, priority, flags,
                                  [&pos](vmk::u8* out) {
                                      // Word by word: the caller built the corners field by
                                      // field, and a wider read would wait on those stores.
                                      const auto* in = reinterpret_cast<const vmk::u8*>(pos.corner);
                                      for (int i = 0; i < 12; ++i) {
                                          vmk::u32 word;
                                          std::memcpy(&word, in + 4 * i, 4);
                                          std::memcpy(out + 4 * i, &word, 4);
                                      }
                                  });
        return;
    }
    vmk::cgs_render_context* c = vmk::gs_current_context();
    if (c == nullptr) {
        return;
    }
    vmk::gs_set_screen_2d(1280.0f, 720.0f);
    c->vertex_program = static_cast<vmk::u16>(vmk::gs_system_program_words().vertex[0]);
    c->pixel_program = static_cast<vmk::u16>(word >> 16);
    c->input_layout = nullptr;
    c->dirty |=
        vmk::k_dirty_vertex_program | vmk::k_dirty_input_layout | vmk::k_dirty_pixel_program;
    vmk::gs_draw_sprite(sprite, pos, static_cast<float>(priority), flags);
    vmk::gs_set_screen_2d(0.0f, 0.0f);  // any size but the virtual one: the target's own
}

void CRenderer2D::AnchorCorners(vmk::gs_corner* corners, float width, float height,
                                vmk::u32 anchor) {
    float x0, x1, y0, y1;
    ui::anchor_span(anchor, width, &x0, &x1);
    ui::anchor_span(anchor >> 2, height, &y0, &y1);
    corners[0].x = x0;
    corners[0].y = y0;
    corners[1].x = x0;
    corners[1].y = y1;
    corners[2].x = x1;
    corners[2].y = y1;
    corners[3].x = x1;
    corners[3].y = y0;
}
