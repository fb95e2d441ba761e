// Hunting traps: a five-state machine (0 idle, 1 empty trap placed, 2 baited
// and waiting, 3 an animal caught, 4 the animal escaped) driven by the talk
// scripts through one scenario counter: a script writes a request code, the
// trap runs the matching handler when the current state allows it and writes
// a result code back.
//
// While a bait waits, the countdown decides: at 0 the prepared result (catch
// kind 0-2, or 3 escape) takes effect, unless the player stands within 10
// units. Countdown units are the caller's ticks; table times are multiplied
// by 3,600.
//
// The trap reaches the subsystems above it through their seams: the scenario
// state (hunting counter, pause and tutorial flags, catch counters) through
// the story layer's, the player through the fighters' and the characters'
// (voice), the props through the physics layer's prop reactor, the particles
// through the effects'. The hunting action and the map have no seam of their
// own yet: what the trap asks of them goes through CHuntingTrapHooks, whose
// default answers "nothing there".
//
// Save records come from save files: Restore checks every word (state and
// requested state -1..4, bait and catch -1..2, result -1..3, countdown not
// negative) and refuses the record whole, with one log line, otherwise.
// Every table index (timing row, result code, prop, marker) is checked.
//
// Main thread only.
#pragma once

#include "engine/core/tracked_ref.h"
#include "engine/core/types.h"
#include "engine/core/vec.h"
#include "src/entity/entity.h"

// The hunting action's animals, options and prop names, and the map's guide
// marker.
class CHuntingTrapHooks {
public:
    virtual ~CHuntingTrapHooks() = default;
    // The hunting action's option 0.
    virtual bool hunting_option0() { return false; }
    // The animals in the hunting action's group of that kind, and whether an
    // active one stands within the squared radius of a point.
    virtual vmk::u32 animals_of_kind(vmk::s32 /*kind*/) { return 0; }
    virtual bool animal_within(vmk::s32 /*kind*/, const vmk::vec4& /*centre*/,
                               float /*radius_sq*/) {
        return false;
    }
    // The hunting action's prop name of an index, null when none.
    virtual const char* prop_name(vmk::u32 /*index*/) { return nullptr; }
    // `CActionMapCommon::SetGuideTarget`.
    virtual void set_guide_target(vmk::s32 /*marker_kind*/, const vmk::vec4& /*at*/) {}
};

class CHuntingTrap : public CEntity {
public:
    static constexpr vmk::s32 k_states = 5;
    static constexpr vmk::s32 k_handlers = 9;
    static constexpr vmk::s32 k_timing_rows = 4;
    static constexpr vmk::s32 k_result_codes = 12;
    static constexpr vmk::s32 k_no_code = 0x7FFF;
    static constexpr vmk::s32 k_escape = 3;
    static constexpr vmk::u32 k_tutorial_trap_id = 0x35090867u;
    static constexpr vmk::u32 k_voice_bait = 0x2C590004u;
    static constexpr vmk::s32 k_max_prop_index = 22;
    static constexpr vmk::u32 k_no_particle = 0xFFFFFFFFu;

    // The save record: id, state, requested state, result, bait, catch,
    // countdown, re-arm flag.
    struct SaveRecord {
        vmk::u32 id;
        vmk::s32 state;
        vmk::s32 requested;
        vmk::s32 result;
        vmk::s32 bait;
        vmk::s32 catch_kind;
        vmk::s32 countdown;
        vmk::s32 rearm;
    };
    static_assert(sizeof(SaveRecord) == 32);

    static void SetHooks(CHuntingTrapHooks* hooks);  // null: the default

    CHuntingTrap();
    // Releases the prop and kills the particle.
    ~CHuntingTrap() override;

    // Handlers that write a result code into the counter answer 0, so the
    // code stays there for the script; the others answer 1 and the counter
    // is cleared.
    void PollRequest();
    vmk::s32 RunHandler(vmk::s32 handler);
    void Step(vmk::s32 ticks, bool count_down);
    void StepNoTick();
    void Tick(vmk::s32 ticks);
    void ShowMarker();
    void Save(SaveRecord* out) const;
    // False (nothing changed) when a word is out of range.
    bool Restore(const SaveRecord& record);
    vmk::TrackedTarget* SpawnProp(vmk::s32 index, const vmk::vec4& position, vmk::s32 yaw);

    vmk::s32 state() const { return state_; }
    vmk::s32 requested_state() const { return requested_; }
    void SetRequestedState(vmk::s32 s) { requested_ = s; }
    vmk::s32 result() const { return result_; }
    vmk::s32 bait() const { return bait_; }
    vmk::s32 catch_kind() const { return catch_; }
    void SetCatch(vmk::s32 c) { catch_ = c; }
    // 0 the countdown, 1 the re-arm flag; 0 for other indices.
    vmk::s32 GetValue(vmk::s32 index) const;
    void SetValue(vmk::s32 index, vmk::s32 value);
    float radius() const { return radius_; }
    float radius_sq() const { return radius_sq_; }
    void SetRadius(float r) {
        radius_ = r;
        radius_sq_ = r * r;
    }
    // False (row kept) for a row outside the table.
    bool SetTimingRow(vmk::s32 row);
    vmk::s32 timing_row() const { return timing_row_; }
    // The marker kind and effect id of the current state; -1 / 0 outside.
    vmk::s32 MarkerKind() const;
    vmk::u32 EffectId() const;
    vmk::TrackedTarget* prop() const { return prop_.Get(); }

    // The request-code index of a counter value, -1 when it is not a code.
    static vmk::s32 RequestIndex(vmk::s32 value);
    // Result codes 0..11 (catch 3 x bait, then bait taken back); 0x7FFF outside.
    static vmk::s32 GetResultCode(vmk::s32 index);
    // The prop index for a bait and catch (-1: no catch); -1 when out of range.
    static vmk::s32 PropIndex(vmk::s32 bait, vmk::s32 catch_kind);

    void HookA() {}
    void HookB() {}

private:
    void Enter(vmk::s32 state);
    void Update();
    void Arm();
    void PlayEffect();
    void ReleaseProp();
    bool Allowed(vmk::s32 handler) const;

    vmk::s32 state_ = -1;
    vmk::s32 requested_ = -1;
    vmk::s32 result_ = -1;
    vmk::s32 bait_ = -1;
    vmk::s32 catch_ = -1;
    vmk::s32 countdown_ = 0;
    vmk::s32 rearm_ = 0;
    vmk::TrackedRef prop_;
    float radius_ = 0.0f;
    float radius_sq_ = 0.0f;
    vmk::s32 timing_row_ = 0;
    vmk::u32 particle_ = k_no_particle;
};
