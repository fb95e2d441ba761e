#include "src/sound/se_functions.h"

#include <algorithm>
#include <cstring>

#include "engine/core/rand15.h"
#include "src/sound/cue_sheets.h"
#include "src/sound/sound_actions.h"
#include "src/sound/sound_def.h"
#include "src/sound/voice_ids.h"
#include "src/util/random.h"

namespace {

using snd::audio_port;

audio_port* port() {
    CActionSeManager* se = snd::se_manager();
    return se != nullptr && se->ports() != nullptr ? se->ports()->port() : nullptr;
}

vmk::u32 put(vmk::u32* out, vmk::u32 h) {
    if (out != nullptr) {
        *out = h;
    }
    return h;
}

vmk::u32 read(const vmk::u32* h) { return h != nullptr ? *h : 0; }

vmk::u32 shared_random() { return g_random != nullptr ? random_next(g_random) : vmk::quick_rand(); }

}  // namespace

vmk::u32 se_play(vmk::u32* out, vmk::s32 cue, int offset_ms) {
    audio_port* p = port();
    return put(out, p != nullptr ? p->play(cue, -1, snd::k_se_no_kind, offset_ms) : 0);
}

vmk::u32 se_play_at(vmk::u32* out, vmk::s32 cue, const vmk::vec4& position, int offset_ms) {
    const vmk::u32 h = se_play(out, cue, offset_ms);
    se_set_position(&h, position);
    return h;
}

vmk::u32 se_play_autoload(vmk::u32* out, vmk::s32 cue, int load_mode) {
    audio_port* p = port();
    return put(out, p != nullptr ? p->play_autoload(cue, -1, snd::k_se_no_kind, load_mode) : 0);
}

vmk::u32 se_play_autoload_emitter(vmk::u32* out, vmk::s32 cue, const snd::se_emitter_params& e,
                                  int load_mode) {
    const vmk::u32 h = se_play_autoload(out, cue, load_mode);
    se_set_emitter(&h, e);
    return h;
}

vmk::u32 se_play_kind(vmk::u32* out, int kind, vmk::s32 cue) {
    audio_port* p = port();
    return put(out, p != nullptr ? p->play(se_resolve_kind(kind, cue), cue, kind, 0) : 0);
}

vmk::u32 se_play_kind_sc(vmk::u32* out, int kind, int sheet, int cue_index) {
    return se_play_kind(out, kind, se_cue_id(sheet, cue_index));
}

vmk::u32 se_play_kind_at(vmk::u32* out, int kind, vmk::s32 cue, const vmk::vec4& position) {
    const vmk::u32 h = se_play_kind(out, kind, cue);
    se_set_position(&h, position);
    return h;
}

vmk::u32 se_play_kind_autoload(vmk::u32* out, int kind, vmk::s32 cue, int load_mode) {
    audio_port* p = port();
    return put(
        out, p != nullptr ? p->play_autoload(se_resolve_kind(kind, cue), cue, kind, load_mode) : 0);
}

vmk::u32 se_prepare_kind(vmk::u32* out, int kind, vmk::s32 cue, int load_mode) {
    audio_port* p = port();
    return put(out,
               p != nullptr ? p->prepare(se_resolve_kind(kind, cue), cue, kind, load_mode) : 0);
}

void se_start_prepared(const vmk::u32* h, int offset_ms) {
    if (audio_port* p = port()) p->start(read(h), offset_ms);
}

void se_stop(const vmk::u32* h, int immediate) {
    if (audio_port* p = port()) p->stop(read(h), immediate);
}
void se_pause(const vmk::u32* h) {
    if (audio_port* p = port()) p->pause(read(h));
}
void se_resume(const vmk::u32* h) {
    if (audio_port* p = port()) p->resume(read(h));
}
void se_pause_all() {
    if (audio_port* p = port()) p->pause_all();
}
void se_resume_all() {
    if (audio_port* p = port()) p->resume_all();
}
void se_pause_resume_all(int pause) {
    if (audio_port* p = port()) p->pause_resume_all(pause);
}
void se_stop_all(int immediate, int only_rows) {
    if (audio_port* p = port()) p->stop_all(immediate, only_rows);
}
void se_set_volume(const vmk::u32* h, float factor) {
    if (audio_port* p = port()) p->set_volume(read(h), factor);
}
void se_set_position(const vmk::u32* h, const vmk::vec4& position) {
    if (audio_port* p = port()) p->set_position(read(h), position);
}
void se_set_emitter(const vmk::u32* h, const snd::se_emitter_params& e) {
    if (audio_port* p = port()) p->set_emitter(read(h), e);
}
void se_set_listener_relative(const vmk::u32* h, const vmk::vec4& position,
                              const snd::se_listener_params& listener, int three_d) {
    if (audio_port* p = port()) p->set_listener_relative(read(h), position, listener, three_d);
}
void se_set_pan(const vmk::u32* h, int channel, float value) {
    if (audio_port* p = port()) p->set_pan(read(h), channel, value);
}
void se_set_pan_both(const vmk::u32* h, float value) {
    se_set_pan(h, 0, value);
    se_set_pan(h, 1, value);
}
void se_set_aisac(const vmk::u32* h, int control, float value) {
    if (audio_port* p = port()) p->set_aisac(read(h), control, value);
}
void se_set_flag(const vmk::u32* h, int bit, int on) {
    if (audio_port* p = port()) p->set_flag(read(h), bit, on);
}
void se_release_cuesheet(const vmk::u32* h) {
    if (audio_port* p = port()) p->release_sheet(read(h));
}
bool se_is_valid(const vmk::u32* h) {
    audio_port* p = port();
    return p != nullptr && p->is_valid(read(h));
}
bool se_is_playing(const vmk::u32* h) {
    audio_port* p = port();
    return p != nullptr && p->is_playing(read(h));
}
bool se_query(const vmk::u32* h, int flag) {
    audio_port* p = port();
    return p != nullptr && (flag != 0 ? p->is_playing(read(h)) : p->status(read(h)));
}
bool se_is_ready(const vmk::u32* h) {
    audio_port* p = port();
    return p == nullptr || p->is_ready(read(h));
}
bool se_has_aisac(const vmk::u32* h, int control) {
    audio_port* p = port();
    return p != nullptr && p->has_aisac(read(h), control);
}
vmk::s32 se_get_cue(const vmk::u32* h) {
    audio_port* p = port();
    return p != nullptr ? p->get_cue(read(h)) : -1;
}
vmk::s32 se_get_source_cue(const vmk::u32* h) {
    audio_port* p = port();
    return p != nullptr ? p->get_source_cue(read(h)) : -1;
}
int se_get_played_samples(const vmk::u32* h) {
    audio_port* p = port();
    return p != nullptr ? p->played_samples(read(h)) : -1;
}
vmk::vec4 se_get_position(const vmk::u32* h) {
    audio_port* p = port();
    return p != nullptr ? p->get_position(read(h)) : vmk::vec4{};
}
snd::sheet_file* se_get_cuesheet_data(const vmk::u32* h) {
    audio_port* p = port();
    return p != nullptr ? p->sheet_data(read(h)) : nullptr;
}
void se_enumerate(int (*fn)(vmk::u32, void*), void* user) {
    if (audio_port* p = port()) p->enumerate(fn, user);
}
void se_handle_assign(vmk::u32* destination, const vmk::u32* source) {
    if (destination != nullptr) {
        *destination = read(source);
    }
}
void snd_noop() {}

vmk::s32 se_cue_id(int sheet, int cue_index) {
    return static_cast<vmk::s32>(static_cast<vmk::u32>(sheet) << 16 |
                                 (static_cast<vmk::u32>(cue_index) & 0xFFFFu));
}

int se_sheet_of_cue(vmk::s32 cue) {
    const auto c = static_cast<vmk::u32>(cue);
    return c >= 0xFFFF0000u ? -1 : static_cast<int>(c >> 16);
}

int se_row_of_sheet(int sheet) {
    return sheet < 0 ? -1 : snd::sound_def().sheet_row(static_cast<vmk::u32>(sheet));
}

const char* se_row_name(int row) {
    const char* n = snd::sound_def().row_name(row);
    return n != nullptr ? n : "";
}

int se_cue_length(vmk::s32 load_handle, int cue_index) {
    snd::cue_sheet* e = snd::g_audio_port_manager != nullptr
                            ? snd::g_audio_port_manager->entry_of(load_handle)
                            : nullptr;
    return e != nullptr ? e->cue_length(cue_index) : -1;
}

bool se_cue_loops(vmk::s32 load_handle, int cue_index) {
    snd::cue_sheet* e = snd::g_audio_port_manager != nullptr
                            ? snd::g_audio_port_manager->entry_of(load_handle)
                            : nullptr;
    return e != nullptr && e->cue_loops(cue_index);
}

int se_loaded_sheet_of_row(int row) {
    snd::audio_port_manager* m = snd::g_audio_port_manager;
    for (int i = 0; m != nullptr && i < m->count(); ++i) {
        const snd::cue_sheet* e = m->at(i);
        if (e->bank == row && e->state != snd::k_sheet_state_empty &&
            e->state != snd::k_sheet_state_released) {
            return e->sheet;
        }
    }
    return -1;
}

vmk::s32 se_resolve_kind_index(int kind, vmk::s32 cue, int n) {
    const auto c = static_cast<vmk::u32>(cue);
    const vmk::s32 v = snd::sound_def().variation(kind, c >> 16, c & 0xFFFFu);
    return n < 0 ? -1 : snd::sound_def().variation_candidate(v, static_cast<vmk::u32>(n));
}

vmk::s32 se_resolve_kind(int kind, vmk::s32 cue) {
    if (snd::g_sound_def == nullptr || snd::g_sound_def->shuffle == nullptr) {
        return -1;
    }
    const snd::sound_def_view& def = snd::sound_def();
    const auto c = static_cast<vmk::u32>(cue);
    const vmk::s32 v = def.variation(kind, c >> 16, c & 0xFFFFu);
    vmk::u32 n = 0;
    const auto uv = static_cast<vmk::u32>(v);
    if (v != -1 && (uv >> 16) == snd::k_variation_random) {
        const vmk::u32 d = uv & 0xFFFFu;
        snd::CSoundShuffleTable& shuffle = *snd::g_sound_def->shuffle;
        if (d < def.random_list_count() && d < shuffle.states.size()) {
            const vmk::u32 length = def.random_list(static_cast<vmk::s32>(d)).count;
            if (length >= 1 && length < snd::k_shuffle_slots) {
                auto& st = shuffle.states[d];
                const vmk::u32 p = st.position;
                st.position = static_cast<vmk::u8>(p + 1);
                if (st.position >= length) {
                    st.position = 0;
                    st.direction = static_cast<vmk::u8>(shared_random() & 1u);
                }
                const vmk::u32 m = (static_cast<vmk::u32>(kind) + p) % length;
                const vmk::u8* perm = shuffle.Permutation(length);
                if (perm != nullptr) {
                    n = perm[st.direction == 1 ? length - m - 1 : m];
                }
            } else if (length >= snd::k_shuffle_slots) {
                n = shared_random() % length;
            }
        }
    }
    return def.variation_candidate(v, n);
}

vmk::s32 se_resolve_kind_in_sheet(int sheet, int kind, vmk::s32 cue) {
    for (int n = 0;; ++n) {
        const vmk::s32 candidate = se_resolve_kind_index(kind, cue, n);
        if (candidate == -1) {
            break;
        }
        if (se_sheet_of_cue(candidate) == sheet) {
            return candidate;
        }
    }
    return se_resolve_kind_index(kind, cue, 0);
}

vmk::s32 se_id_from_name(int target_sheet, const char* text) {
    if (text == nullptr) {
        return -1;
    }
    static constexpr char k_prefix[] = "se::eID_";
    const std::size_t prefix = sizeof k_prefix - 1;
    const char* r = std::strncmp(text, k_prefix, prefix) == 0 ? text + prefix : text;
    const snd::sound_def_view& def = snd::sound_def();
    const vmk::u32 rows = std::min(def.row_count(), snd::k_def_row_find_first);
    std::size_t row_length = 0;
    bool found = false;
    for (vmk::u32 i = 0; i < rows && !found; ++i) {
        const char* name = def.row_name(static_cast<vmk::s32>(i));
        if (name == nullptr) {
            continue;
        }
        const std::size_t n = std::strlen(name);
        if (std::strncmp(r, name, n) == 0 && r[n] == '_') {
            row_length = n;
            found = true;
        }
    }
    if (!found) {
        return -1;
    }
    const int sheet = snd::voice_sheet_from_prefix(r);
    if (sheet == -1) {
        return -1;
    }
    const char* rest = r + row_length + 1;
    const vmk::s32 kind = snd::voice_kind_from_prefix(rest);
    if (kind == snd::k_voice_kind_none) {
        return -1;
    }
    const std::size_t rest_length = std::strlen(rest);
    const vmk::u32 cues = def.cue_count(static_cast<vmk::u32>(sheet));
    for (int j = 0; static_cast<vmk::u32>(j) < cues; ++j) {
        const char* cue = snd::voice_sheet_cue_name(sheet, j);
        if (cue == nullptr) {
            break;
        }
        const std::size_t n = std::strlen(cue);
        if (rest_length > n && rest[rest_length - n - 1] == '_' &&
            std::strcmp(rest + rest_length - n, cue) == 0) {
            return se_resolve_kind_in_sheet(target_sheet, kind, se_cue_id(sheet, j));
        }
    }
    return -1;
}

int se_chara_kind(int n) { return n >= 0 && n <= 4 ? n : snd::k_se_no_kind; }

bool se_is_vehicle_voice(vmk::s32 cue) {
    const int s = se_sheet_of_cue(cue);
    return s == 30 || (s >= 57 && s <= 59);
}

bool se_is_step_voice(vmk::s32 cue) {
    const int s = se_sheet_of_cue(cue);
    return (s >= 0 && s <= 4) || s == 55 || s == 64;
}
