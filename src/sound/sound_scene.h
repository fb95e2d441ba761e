// The sound scene state: the mixer state the sound scenes of the sound
// definition table drive. 17 fixed layers (volume groups shared by all sounds)
// and one fader per cue-sheet row, each fading towards the volume the current
// scene gives it; mute and solo flags per layer and per row; and a stack of
// active scenes whose top is the current scene, plus an override scene that
// the scene chooser uses instead of the situation.
//
// Created with the table's companions and destroyed with the table; it reads
// the scene matrix through the table's view, which outlives it. One thread
// (the main thread) drives it.
#pragma once

#include <vector>

#include "engine/core/types.h"
#include "src/sound/sound_def.h"

inline constexpr vmk::u32 k_scene_layers = 17;
// Flag-word bits of layers and rows.
inline constexpr vmk::u32 k_scene_mute = 1u << 0;
inline constexpr vmk::u32 k_scene_solo = 1u << 1;
// Scene numbers: none, and the scene that replaces the top without fading.
inline constexpr vmk::s32 k_scene_none = -1;
inline constexpr vmk::s32 k_scene_still = 8;
// Layers a scene leaves alone (4 to 10), and the layer it sets only in
// sequences whose type has attribute 25.
inline constexpr vmk::u32 k_scene_first_kept = 4;
inline constexpr vmk::u32 k_scene_last_kept = 10;
inline constexpr vmk::u32 k_scene_layer_attr = 15;
inline constexpr vmk::s32 k_scene_attr = 25;

// A fader: moves `current` towards `target` in `remaining` updates.
class CSoundFader {
public:
    virtual ~CSoundFader() = default;
    // Pushes the current value to whatever the fader controls.
    virtual void Apply() {}

    // Sets a new target reached after `time` updates; a time not above 0
    // takes the target at once. Then applies.
    void Set(float to, vmk::s32 time);
    // One fader update: a step while time remains (landing exactly on the
    // target at the last one), then apply.
    void Step();

    float target = 0.0f;
    float current = 0.0f;
    float step = 0.0f;
    float remaining = 0.0f;  // fader updates
    vmk::s32 index = 0;      // layer or row number
};

class CSoundSceneState {
public:
    // Called whenever a fader of this state applies: `row` false for layer
    // faders, with the fader's index and current value.
    using apply_hook = void (*)(void* user, bool row, vmk::u32 index, float value);

    // Rows come from `def` (which must outlive the state). The stack holds
    // one entry, k_scene_none; every flag and fader is zero.
    explicit CSoundSceneState(const snd::sound_def_view* def);
    virtual ~CSoundSceneState();

    // Makes `scene` the top entry and fades every layer (except 4-10, and 15
    // outside attribute-25 sequences) and every row towards its cell: with
    // the cell's fade-in time when `fade_in`, else with the fade-out time of
    // the entry below the top (or of `scene` itself on a one-entry stack).
    // Nothing when the scene is already on top; scene 8 only replaces the top.
    void SetScene(vmk::s32 scene, bool fade_in);
    // Duplicates the top entry, then SetScene(scene, true).
    void PushScene(vmk::s32 scene);
    // With two entries or more: SetScene(the entry below the top, false),
    // then drops the top. The stack never empties.
    void PopScene();

    vmk::s32 Top() const { return stack_.back(); }
    vmk::u32 Depth() const { return static_cast<vmk::u32>(stack_.size()); }
    vmk::u32 RowCount() const { return static_cast<vmk::u32>(rows_.size()); }

    // Flag words; 0 for an index out of range (a set there does nothing).
    vmk::u32 LayerFlags(vmk::u32 layer) const {
        return layer < k_scene_layers ? layer_flags_[layer] : 0;
    }
    void SetLayerFlags(vmk::u32 layer, vmk::u32 flags);
    vmk::u32 RowFlags(vmk::s32 row) const {
        return row >= 0 && static_cast<vmk::u32>(row) < row_flags_.size() ? row_flags_[row] : 0;
    }
    void SetRowFlags(vmk::s32 row, vmk::u32 flags);
    // Whether some layer, or some row, has its solo bit.
    bool AnyLayerSolo() const { return layer_solos_ != 0; }
    bool AnyRowSolo() const { return row_solos_ != 0; }

    // Faders; null out of range.
    CSoundFader* Layer(vmk::u32 layer) {
        return layer < k_scene_layers ? &layers_[layer] : nullptr;
    }
    CSoundFader* Row(vmk::s32 row) {
        return row >= 0 && static_cast<vmk::u32>(row) < rows_.size() ? &rows_[row] : nullptr;
    }
    const CSoundFader* Layer(vmk::u32 layer) const {
        return layer < k_scene_layers ? &layers_[layer] : nullptr;
    }
    const CSoundFader* Row(vmk::s32 row) const {
        return row >= 0 && static_cast<vmk::u32>(row) < rows_.size() ? &rows_[row] : nullptr;
    }

    // Cell (top of the stack, column).
    const snd::def_scene_cell& TopCell(vmk::s32 column) const;

    // One update of every layer fader, then every row fader.
    void StepAll();

    void SetApplyHook(apply_hook hook, void* user) {
        hook_ = hook;
        hook_user_ = user;
    }

    // The override scene: k_scene_none = none.
    vmk::s32 override_scene = k_scene_none;

private:
    class fader final : public CSoundFader {
    public:
        void Apply() override;
        CSoundSceneState* owner = nullptr;
        bool row = false;
    };

    void FadeTo(CSoundFader& f, vmk::s32 scene, vmk::s32 previous, vmk::s32 column, bool fade_in);

    const snd::sound_def_view* def_;
    fader layers_[k_scene_layers];
    std::vector<fader> rows_;
    vmk::u32 layer_flags_[k_scene_layers] = {};
    std::vector<vmk::u32> row_flags_;
    vmk::u32 layer_solos_ = 0;  // flag words with the solo bit
    vmk::u32 row_solos_ = 0;
    std::vector<vmk::s32> stack_;
    apply_hook hook_ = nullptr;
    void* hook_user_ = nullptr;
};

// Global forms over the run's table; nothing while it has no scene state.
void snd_scene_set(vmk::s32 scene, bool fade_in);
void snd_scene_push(vmk::s32 scene);
void snd_scene_pop();
// The run's scene state, or null.
CSoundSceneState* snd_scene_state();
