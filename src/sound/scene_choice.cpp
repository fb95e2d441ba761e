#include "src/sound/scene_choice.h"

#include <algorithm>
#include <iterator>

#include "src/sound/situation_tables.h"
#include "src/sound/sound_scene.h"

using vmk::s32;
using vmk::u32;

void snd_scene_update(bool fade_in) {
    CSoundSceneState* const state = snd_scene_state();
    if (state != nullptr && state->override_scene != k_scene_none) {
        state->SetScene(state->override_scene, fade_in);
        return;
    }
    if (g_sound_volume_preset == nullptr) {
        return;
    }
    s32 scene = k_scene_none;
    if (!g_sound_volume_preset->Get(&scene)) {
        return;
    }
    if (state != nullptr) {
        state->SetScene(scene, fade_in);
    }
}

namespace snd {

float layer_level(u32 layer) {
    const CSoundSceneState* const state = snd_scene_state();
    if (state == nullptr || layer >= k_scene_layers) {
        return 0.0f;
    }
    const bool solo = state->AnyLayerSolo();
    const u32 flags = state->LayerFlags(layer);
    if ((solo && (flags & k_scene_solo) == 0) || (flags & k_scene_mute) != 0) {
        return 0.0f;
    }
    return state->Layer(layer)->current;
}

void layer_levels(float (&out)[17]) {
    const CSoundSceneState* const state = snd_scene_state();
    static_assert(k_scene_layers >= 17);
    if (state == nullptr) {
        std::fill(std::begin(out), std::end(out), 0.0f);
        return;
    }
    const bool solo = state->AnyLayerSolo();
    for (u32 layer = 0; layer < 17; ++layer) {
        const u32 flags = state->LayerFlags(layer);
        const bool silent = (solo && (flags & k_scene_solo) == 0) || (flags & k_scene_mute) != 0;
        out[layer] = silent ? 0.0f : state->Layer(layer)->current;
    }
}

float master_level() {
    const CSoundSceneState* const state = snd_scene_state();
    if (state == nullptr || (state->LayerFlags(0) & k_scene_mute) != 0) {
        return 0.0f;
    }
    return state->Layer(0)->current;
}

float row_volume(s32 row) {
    const CSoundSceneState* const state = snd_scene_state();
    if (state == nullptr || row < 0 || static_cast<u32>(row) >= state->RowCount()) {
        return 0.0f;
    }
    const bool solo = state->AnyRowSolo();
    const u32 flags = state->RowFlags(row);
    if ((solo && (flags & k_scene_solo) == 0) || (flags & k_scene_mute) != 0) {
        return 0.0f;
    }
    return state->Row(row)->current;
}

u32 row_flags(s32 row) {
    const CSoundSceneState* const state = snd_scene_state();
    return state != nullptr ? state->RowFlags(row) : 0;
}

}  // namespace snd
