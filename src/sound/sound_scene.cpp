#include "src/sound/sound_scene.h"

#include <algorithm>

#include "src/sequence/sequence_service.h"

using vmk::s32;
using vmk::u32;

// ---- CSoundFader -------------------------------------------------------------------

void CSoundFader::Set(float to, s32 time) {
    target = to;
    if (time <= 0) {
        current = to;
        step = 0.0f;
        remaining = 0.0f;
    } else {
        remaining = static_cast<float>(time);
        step = (to - current) / remaining;
    }
    Apply();
}

void CSoundFader::Step() {
    if (remaining > 0.0f) {
        remaining -= 1.0f;
        current = remaining > 0.0f ? current + step : target;
    }
    Apply();
}

// ---- CSoundSceneState ----------------------------------------------------------------

void CSoundSceneState::fader::Apply() {
    if (owner != nullptr && owner->hook_ != nullptr) {
        owner->hook_(owner->hook_user_, row, static_cast<u32>(index), current);
    }
}

CSoundSceneState::CSoundSceneState(const snd::sound_def_view* def) : def_(def) {
    for (u32 c = 0; c < k_scene_layers; ++c) {
        layers_[c].owner = this;
        layers_[c].index = static_cast<s32>(c);
    }
    const u32 rows = def_ != nullptr ? def_->row_count() : 0;
    rows_.resize(rows);
    for (u32 r = 0; r < rows; ++r) {
        rows_[r].owner = this;
        rows_[r].row = true;
        rows_[r].index = static_cast<s32>(r);
    }
    row_flags_.assign(rows, 0);
    stack_.reserve(16);
    stack_.push_back(k_scene_none);
}

CSoundSceneState::~CSoundSceneState() = default;

void CSoundSceneState::FadeTo(CSoundFader& f, s32 scene, s32 previous, s32 column, bool fade_in) {
    static const snd::sound_def_view k_empty{};
    const snd::sound_def_view& def = def_ != nullptr ? *def_ : k_empty;
    const snd::def_scene_cell& cell = def.scene_cell(scene, column);
    const s32 time = fade_in ? cell.fade_in : def.scene_cell(previous, column).fade_out;
    f.Set(cell.volume, time);
}

void CSoundSceneState::SetScene(s32 scene, bool fade_in) {
    if (stack_.back() == scene) {
        return;
    }
    const s32 previous = stack_.size() > 1 ? stack_[stack_.size() - 2] : scene;
    stack_.back() = scene;
    if (scene == k_scene_still) {
        return;
    }
    const bool attr =
        seq::seam().sequence_type_attr(seq::seam().sequence_type(), k_scene_attr) != 0;
    for (u32 c = 0; c < k_scene_layers; ++c) {
        if ((c >= k_scene_first_kept && c <= k_scene_last_kept) ||
            (c == k_scene_layer_attr && !attr)) {
            continue;
        }
        FadeTo(layers_[c], scene, previous, static_cast<s32>(c), fade_in);
    }
    const s32 fixed = def_ != nullptr ? static_cast<s32>(def_->fixed_layer_count()) : 0;
    for (u32 r = 0; r < rows_.size(); ++r) {
        FadeTo(rows_[r], scene, previous, fixed + static_cast<s32>(r), fade_in);
    }
}

void CSoundSceneState::PushScene(s32 scene) {
    if (stack_.size() == stack_.capacity()) {
        stack_.reserve(std::max(stack_.size() + 1, stack_.capacity() + 16));
    }
    stack_.push_back(stack_.back());
    SetScene(scene, true);
}

void CSoundSceneState::PopScene() {
    if (stack_.size() < 2) {
        return;
    }
    SetScene(stack_[stack_.size() - 2], false);
    stack_.pop_back();
}

void CSoundSceneState::SetLayerFlags(u32 layer, u32 flags) {
    if (layer < k_scene_layers) {
        layer_solos_ += ((flags & k_scene_solo) != 0) - ((layer_flags_[layer] & k_scene_solo) != 0);
        layer_flags_[layer] = flags;
    }
}

void CSoundSceneState::SetRowFlags(s32 row, u32 flags) {
    if (row >= 0 && static_cast<u32>(row) < row_flags_.size()) {
        row_solos_ += ((flags & k_scene_solo) != 0) - ((row_flags_[row] & k_scene_solo) != 0);
        row_flags_[row] = flags;
    }
}

const snd::def_scene_cell& CSoundSceneState::TopCell(s32 column) const {
    static const snd::sound_def_view k_empty{};
    return (def_ != nullptr ? *def_ : k_empty).scene_cell(stack_.back(), column);
}

void CSoundSceneState::StepAll() {
    for (fader& f : layers_) {
        f.Step();
    }
    for (fader& f : rows_) {
        f.Step();
    }
}

// ---- Global forms ------------------------------------------------------------------------

CSoundSceneState* snd_scene_state() {
    return snd::g_sound_def != nullptr ? snd::g_sound_def->scene_state.get() : nullptr;
}

void snd_scene_set(s32 scene, bool fade_in) {
    if (CSoundSceneState* const s = snd_scene_state()) {
        s->SetScene(scene, fade_in);
    }
}

void snd_scene_push(s32 scene) {
    if (CSoundSceneState* const s = snd_scene_state()) {
        s->PushScene(scene);
    }
}

void snd_scene_pop() {
    if (CSoundSceneState* const s = snd_scene_state()) {
        s->PopScene();
    }
}
