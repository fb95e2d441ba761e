#include "src/entity/hunting_trap.h"

#include <cstring>

#include "engine/core/angle_table.h"
#include "engine/core/rand15.h"
#include "engine/core/str.h"
#include "engine/file/refusal.h"
#include "src/effect/effect_service.h"
#include "src/fighter/fighter_service.h"
#include "src/human/human_service.h"
#include "src/phys_app/physics_service.h"
#include "src/sequence/sequence_service.h"

using vmk::s32;
using vmk::u32;
using vmk::vec4;

namespace {

CHuntingTrapHooks g_default_hooks;
CHuntingTrapHooks* g_hooks = &g_default_hooks;

constexpr u32 k_state_effect[CHuntingTrap::k_states] = {112420006u, 112420006u, 112420003u,
                                                        112420001u, 112420003u};
// Handlers allowed per state, as bits.
constexpr u32 k_state_handlers[CHuntingTrap::k_states] = {
    1u << 0, (1u << 1) | (1u << 2) | (1u << 3), (1u << 4) | (1u << 5), 1u << 8,
    (1u << 6) | (1u << 7)};
constexpr s32 k_request_codes[CHuntingTrap::k_handlers] = {1, 5, 10, 15, 20, 25, 30, 35, 40};
constexpr s32 k_marker_waiting[3] = {40, 39, 41};
constexpr s32 k_marker_escaped[3] = {36, 35, 37};
constexpr s32 k_catch_weights[3][3] = {{70, 15, 15}, {15, 70, 15}, {15, 15, 70}};
constexpr s32 k_catch_counters[3] = {53, 54, 55};
// Catch minimum, catch maximum, escape minimum, escape maximum; -1 never.
constexpr s32 k_timing[CHuntingTrap::k_timing_rows][4] = {
    {1, 15, -1, -1}, {4, 60, 30, 300}, {10, 150, 30, 300}, {-1, -1, 30, 300}};
constexpr u32 k_never = 0xFFFFFFFFu;
constexpr float k_ticks_per_unit = 3600.0f;

static_assert(CHuntingTrap::k_no_particle == effect::service::k_no_particle);

bool valid_kind(s32 v) { return v >= 0 && v <= 2; }

float draw_unit() { return static_cast<float>(vmk::game_rand15()) / 32767.0f; }

}  // namespace

void CHuntingTrap::SetHooks(CHuntingTrapHooks* hooks) {
    g_hooks = hooks != nullptr ? hooks : &g_default_hooks;
}

CHuntingTrap::CHuntingTrap() { SetName("HuntingTrap"); }

CHuntingTrap::~CHuntingTrap() {
    ReleaseProp();
    if (particle_ != k_no_particle) {
        effect::seam().ptc_kill(particle_);
    }
    prop_.Set(nullptr);
}

s32 CHuntingTrap::RequestIndex(s32 value) {
    for (s32 i = 0; i < k_handlers; ++i) {
        if (k_request_codes[i] == value) {
            return i;
        }
    }
    return -1;
}

s32 CHuntingTrap::GetResultCode(s32 index) {
    if (index < 0 || index >= k_result_codes) {
        return k_no_code;
    }
    // Index 3 x kind + bait: 103, 102, 101; 113 ...; 133, 132, 131.
    return 100 + 10 * (index / 3) + (3 - index % 3);
}

s32 CHuntingTrap::PropIndex(s32 bait, s32 catch_kind) {
    if (!valid_kind(bait)) {
        return -1;
    }
    if (catch_kind < 0) {
        return 4 * bait;
    }
    return valid_kind(catch_kind) ? 4 * bait + catch_kind + 1 : -1;
}

bool CHuntingTrap::Allowed(s32 handler) const {
    return state_ >= 0 && state_ < k_states && handler >= 0 && handler < k_handlers &&
           (k_state_handlers[state_] & (1u << handler)) != 0;
}

s32 CHuntingTrap::MarkerKind() const {
    switch (state_) {
        case 1:
            return 33;
        case 2:
        case 3:
            return valid_kind(bait_) ? k_marker_waiting[bait_] : -1;
        case 4:
            return valid_kind(bait_) ? k_marker_escaped[bait_] : -1;
        default:
            return -1;
    }
}

u32 CHuntingTrap::EffectId() const {
    return state_ >= 0 && state_ < k_states ? k_state_effect[state_] : 0;
}

void CHuntingTrap::PollRequest() {
    s32* counter = seq::seam().hunting_counter();
    if (counter == nullptr) {
        return;
    }
    const s32 handler = RequestIndex(*counter);
    if (handler >= 0 && Allowed(handler) && RunHandler(handler) != 0) {
        *counter = 0;
    }
}

s32 CHuntingTrap::RunHandler(s32 handler) {
    if (!Allowed(handler)) {
        return 0;
    }
    s32* counter = seq::seam().hunting_counter();
    switch (handler) {
        case 0:
            requested_ = 1;
            return 1;
        case 1:
        case 2:
        case 3:
            requested_ = 2;
            bait_ = handler - 1;
            if (CEntity* player = fighter::seam().player()) {
                human::seam().play_voice(player, k_voice_bait,
                                         g_hooks->hunting_option0() ? 0.6f : 1.0f);
            }
            return 1;
        case 4:
            if (counter != nullptr && valid_kind(bait_)) {
                *counter = GetResultCode(9 + bait_);
            }
            requested_ = 1;
            bait_ = -1;
            return 0;  // the counter keeps the result code for the script
        case 5:
            rearm_ = 1;
            Arm();
            return 1;
        case 6:
            requested_ = 1;
            bait_ = -1;
            return 1;
        case 7:
            requested_ = 2;
            return 1;
        case 8:
            if (valid_kind(catch_)) {
                seq::seam().add_scenario_counter(k_catch_counters[catch_], 1);
                if (counter != nullptr && valid_kind(bait_)) {
                    *counter = GetResultCode(3 * catch_ + bait_);
                }
            }
            requested_ = 1;
            bait_ = -1;
            return 0;  // the counter keeps the result code for the script
        default:
            return 0;
    }
}

void CHuntingTrap::PlayEffect() {
    if (particle_ != k_no_particle) {
        effect::seam().ptc_kill(particle_);
        particle_ = k_no_particle;
    }
    if (state_ >= 0 && state_ < k_states) {
        vmk::mat4 at = vmk::mat4::identity();
        at.row[3] = {position_.x, position_.y, position_.z, 1.0f};
        particle_ = effect::seam().ptc_play(static_cast<s32>(k_state_effect[state_]), at, 0);
    }
}

void CHuntingTrap::ReleaseProp() {
    if (vmk::TrackedTarget* p = prop_.Get()) {
        prop_.Set(nullptr);
        physics::seam().release_prop(p);
    }
}

void CHuntingTrap::Enter(s32 state) {
    switch (state) {
        case 0:
        case 4:
            PlayEffect();
            break;
        case 1:
            result_ = -1;
            countdown_ = 0;
            catch_ = -1;
            rearm_ = 0;
            ReleaseProp();
            PlayEffect();
            break;
        case 2:
            Arm();
            break;
        case 3:
            ReleaseProp();
            prop_.Set(SpawnProp(PropIndex(bait_, catch_), position_, GetYaw()));
            PlayEffect();
            break;
        default:
            break;
    }
}

void CHuntingTrap::Arm() {
    const s32 row = timing_row_ >= 0 && timing_row_ < k_timing_rows ? timing_row_ : 0;
    const s32* t = k_timing[row];
    u32 catch_time = k_never;
    u32 escape_time = k_never;
    s32 kind = -1;
    if (t[0] != -1) {
        float r = draw_unit();
        const bool near =
            valid_kind(bait_) && ((rearm_ != 0 && g_hooks->animals_of_kind(bait_) > 0) ||
                                  g_hooks->animal_within(bait_, position_, radius_sq_));
        if (near) {
            r *= r;
            kind = bait_;
        }
        catch_time = static_cast<u32>(static_cast<float>(t[0]) * k_ticks_per_unit +
                                      r * static_cast<float>(t[1] - t[0]) * k_ticks_per_unit);
    }
    if (t[2] != -1) {
        const float r = draw_unit();
        escape_time = static_cast<u32>(static_cast<float>(t[2]) * k_ticks_per_unit +
                                       r * static_cast<float>(t[3] - t[2]) * k_ticks_per_unit);
    }
    if (escape_time < catch_time) {
        result_ = k_escape;
        countdown_ = static_cast<s32>(escape_time);
    } else {
        if (kind < 0) {
            kind = 0;  // no draw (or no bait) leads to 0
            if (valid_kind(bait_)) {
                const s32 v = static_cast<s32>(vmk::game_rand15() % 100);
                s32 sum = 0;
                for (s32 c = 0; c < 3; ++c) {
                    sum += k_catch_weights[bait_][c];
                    if (v < sum) {
                        kind = c;
                        break;
                    }
                }
            }
        }
        result_ = kind;
        countdown_ = static_cast<s32>(catch_time);
    }
    bool first = false;
    bool second = false;
    seq::seam().hunting_tutorial_flags(&first, &second);
    if (first != second && id() == k_tutorial_trap_id) {
        result_ = 0;
        countdown_ = 600;
    }
    ReleaseProp();
    prop_.Set(SpawnProp(PropIndex(bait_, -1), position_, GetYaw()));
    PlayEffect();
}

void CHuntingTrap::Update() {
    if (state_ != 2 || countdown_ != 0) {
        return;
    }
    CEntity* const who = fighter::seam().player();
    if (who == nullptr) {
        return;
    }
    vec4 player;
    who->GetPosition(&player);
    const vec4 d = player - position_;
    if (d.x * d.x + d.y * d.y + d.z * d.z <= 100.0f) {
        return;  // the player is watching: nothing happens yet
    }
    if (valid_kind(result_)) {
        catch_ = result_;
        requested_ = 3;
    } else {
        requested_ = 4;
        catch_ = -1;
    }
}

void CHuntingTrap::ShowMarker() {
    const s32 kind = MarkerKind();
    if (kind >= 0) {
        g_hooks->set_guide_target(kind, position_);
    }
}

void CHuntingTrap::StepNoTick() {
    if (requested_ != state_) {
        state_ = requested_;
        Enter(state_);
    }
    Update();
}

void CHuntingTrap::Tick(s32 ticks) {
    if (seq::seam().hunting_paused()) {
        return;
    }
    const vmk::s64 left = static_cast<vmk::s64>(countdown_) - ticks;
    countdown_ = left < 0 ? 0 : static_cast<s32>(left > 0x7FFFFFFF ? 0x7FFFFFFF : left);
}

void CHuntingTrap::Step(s32 ticks, bool count_down) {
    StepNoTick();
    ShowMarker();
    if (count_down) {
        Tick(ticks);
    }
}

s32 CHuntingTrap::GetValue(s32 index) const {
    return index == 0 ? countdown_ : index == 1 ? rearm_ : 0;
}

void CHuntingTrap::SetValue(s32 index, s32 value) {
    if (index == 0) {
        countdown_ = value < 0 ? 0 : value;
    } else if (index == 1) {
        rearm_ = value;
    }
}

bool CHuntingTrap::SetTimingRow(s32 row) {
    if (row < 0 || row >= k_timing_rows) {
        return false;
    }
    timing_row_ = row;
    return true;
}

void CHuntingTrap::Save(SaveRecord* out) const {
    *out = SaveRecord{id(), state_, requested_, result_, bait_, catch_, countdown_, rearm_};
}

bool CHuntingTrap::Restore(const SaveRecord& r) {
    const char* check = nullptr;
    u32 offset = 0;
    if (r.state < -1 || r.state >= k_states) {
        check = "state outside -1..4";
        offset = 4;
    } else if (r.requested < -1 || r.requested >= k_states) {
        check = "requested state outside -1..4";
        offset = 8;
    } else if (r.result < -1 || r.result > k_escape) {
        check = "result outside -1..3";
        offset = 12;
    } else if (r.bait < -1 || r.bait > 2) {
        check = "bait outside -1..2";
        offset = 16;
    } else if (r.catch_kind < -1 || r.catch_kind > 2) {
        check = "catch outside -1..2";
        offset = 20;
    } else if (r.countdown < 0) {
        check = "negative countdown";
        offset = 24;
    }
    if (check != nullptr) {
        vmk::report_refusal("hunting trap: save record", vmk::refusal{check, offset}, sizeof r,
                            nullptr, &r);
        return false;
    }
    state_ = r.state;
    requested_ = r.requested;
    result_ = r.result;
    bait_ = r.bait;
    catch_ = r.catch_kind;
    countdown_ = r.countdown;
    rearm_ = r.rearm;
    ReleaseProp();
    if (valid_kind(bait_)) {
        prop_.Set(SpawnProp(PropIndex(bait_, state_ == 3 ? catch_ : -1), position_, GetYaw()));
    }
    PlayEffect();
    return true;
}

vmk::TrackedTarget* CHuntingTrap::SpawnProp(s32 index, const vec4& position, s32 yaw) {
    if (index < 0 || index > k_max_prop_index) {
        return nullptr;
    }
    const char* name = g_hooks->prop_name(static_cast<u32>(index));
    char text[16] = {};
    std::strncpy(text, name != nullptr ? name : "ZZZZZ9999", 15);
    vmk::str_upper(text);
    // The key: the name's 16 bytes, read as two big-endian 8-byte halves.
    vmk::u8 key[16];
    std::memcpy(key, text, sizeof key);
    const s32 half = static_cast<s32>((static_cast<u32>(yaw) & 0xFFFFu) >> 1);
    const vec4 rotation{0.0f, vmk::angle_sin(half), 0.0f, vmk::angle_cos(half)};
    return physics::seam().create_prop(key, position, rotation);
}
