#include "src/sound/stage_sound.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>

#include "src/memory/alloc.h"
#include "src/sequence/sequence_service.h"
#include "src/sound/bgm_set.h"
#include "src/sound/cue_sheets.h"
#include "src/sound/scene_choice.h"
#include "src/sound/se_functions.h"
#include "src/sound/situation_inputs.h"
#include "src/sound/situation_tables.h"
#include "src/sound/sound_actions.h"
#include "src/sound/sound_data.h"
#include "src/sound/sound_def.h"
#include "src/sound/stream_functions.h"
#include "src/sound/stream_port.h"

namespace snd {
namespace {

// The looping sound effect of the programme-with-SE kind.
constexpr int k_program_se_sheet = 11350;
constexpr vmk::s32 k_program_se_cue = 0x2C560000;
constexpr int k_program_se_control = 15;
constexpr float k_program_se_smoothing = 0.025f;

// Area stages whose name does not end in "_s": these layers play their
// variants.
constexpr std::pair<vmk::s32, vmk::s32> k_area_variants[] = {
    {971, 714}, {987, 708}, {988, 713}, {995, 715}};
// Without sequence attribute 27 these layers play their waiting variants and
// the area waits for a forced start.
constexpr std::pair<vmk::s32, vmk::s32> k_wait_variants[] = {
    {716, 962}, {740, 964}, {974, 963}, {719, 972}};
// Stage ids 0-4, 40 and 42, where the area flag may be set.
constexpr vmk::u64 k_area_flag_stages = 0x4050000001FULL;

bool attr(vmk::s32 a) {
    seq::service& s = seq::seam();
    return s.sequence_type_attr(s.sequence_type(), a) != 0;
}

bool entry_playable(vmk::s32 entry) {
    const sound_def_view& def = sound_def();
    return entry != -1 && vmk::u32(entry) < def.stream_count() &&
           (def.stream(entry).flags & 1u) != 0 && def.stream_name(entry) != nullptr;
}

vmk::s32 entry_row(vmk::s32 entry) { return sound_def().stream(entry).row; }

// Plays (prepared, paused) the entry by name; -1 when it is not playable.
vmk::s32 prepare_entry(vmk::s32 entry) {
    return entry_playable(entry) ? stream_play_name(sound_def().stream_name(entry), 0, 0) : -1;
}

void stop_now(vmk::s32& h) {
    if (h != -1) {
        stream_fade_out(h, 0);
        h = -1;
    }
}

bool ends_with_s(const std::string& name) {
    return name.size() >= 2 && name.compare(name.size() - 2, 2, "_s") == 0;
}

}  // namespace

vmk::u32 drama_scanner_value() {
    vmk::u32 value = 0;
    if (g_sound_drama_scanner != nullptr) {
        g_sound_drama_scanner->Get(&value);
    }
    return value;
}

std::unique_ptr<CBgmController> make_idle_controller() {
    return std::make_unique<CBgmControllerNone>();
}

std::unique_ptr<CBgmController> choose_stage_controller(const StageSoundRecord& r,
                                                        vmk::s32 (&handover)[2]) {
    const int adventure = seq::seam().is_adventure() ? 1 : 0;
    if (attr(k_attr_drive) && stage_inputs().drive_kind() == 3) {
        auto c = std::make_unique<CBgmControllerAreaWatch>(r, adventure, std::vector<vmk::s32>());
        snd_scene_update(true);
        return c;
    }
    if (r.place == 211 || r.place == 212) {
        return std::make_unique<CBgmControllerProgram>(
            std::vector<BgmProgramEntry>{{0, 177, 60, 15, -1}, {3, 863, 1, 120, -1}});
    }
    if (r.place == 214 || r.place == 215) {
        return std::make_unique<CBgmControllerProgram>(
            std::vector<BgmProgramEntry>{{0, 15, 60, 15, -1}, {3, 838, 1, 120, -1}});
    }
    if (r.place == 405) {
        return std::make_unique<CBgmControllerProgramSe>(std::vector<BgmProgramEntry>{
            {0, -1, 0, 180, -1}, {1, 726, 90, 120, -1}, {2, 725, 15, 60, -1}});
    }
    if (r.bgm_index == 721 || r.bgm_index == 723) {
        return std::make_unique<CBgmControllerProgram>(
            std::vector<BgmProgramEntry>{{0, r.bgm_index, 60, 15, -1}, {2, 722, 1, 120, -1}});
    }
    std::vector<vmk::s32> kept;
    for (vmk::s32& h : handover) {
        if (h != -1) {
            kept.push_back(h);
            h = -1;
        }
    }
    return std::make_unique<CBgmControllerArea>(r, adventure, std::move(kept));
}

void stream_services_update() {
    CActionStreamManager* m = stream_manager();
    if (m == nullptr) {
        return;
    }
    if (m->port() != nullptr) {
        m->port()->update();
    }
    if (m->controller() != nullptr) {
        m->controller()->Exec();
    }
}

}  // namespace snd

using snd::stage_inputs;

// ---- programme ------------------------------------------------------------------

CBgmControllerProgram::CBgmControllerProgram(std::vector<BgmProgramEntry> e)
    : entries(std::move(e)) {}

CBgmControllerProgram::~CBgmControllerProgram() {
    for (BgmProgramEntry& e : entries) {
        snd::stop_now(e.handle);
    }
}

void CBgmControllerProgram::Release() {
    for (BgmProgramEntry& e : entries) {
        snd::stop_now(e.handle);
    }
}

bool CBgmControllerProgram::IsReady() {
    return std::all_of(entries.begin(), entries.end(), [](const BgmProgramEntry& e) {
        return e.handle == -1 || stream_get_status(e.handle) != 0;
    });
}

void CBgmControllerProgram::Start(int) {
    active = 1;
    SetPhase(0);
}

void CBgmControllerProgram::Stop(int) {
    for (BgmProgramEntry& e : entries) {
        if (e.handle != -1) {
            stream_fade_out(e.handle, -1);
        }
    }
    active = 0;
}

void CBgmControllerProgram::Exec() {
    if (active == 0) {
        return;
    }
    const bool port = snd::live_stream_port() != nullptr;
    for (BgmProgramEntry& e : entries) {
        if (!port) {
            e.handle = -1;
            continue;
        }
        if (e.phase != current_phase) {
            if (e.handle != -1 && !stream_is_stopped(e.handle)) {
                stream_fade_out(e.handle, e.fade_out);
            }
            continue;
        }
        if (e.handle == -1) {
            if (e.entry != -1) {
                e.handle = stream_play_fade(e.entry, -1.0f, e.fade_in, 0);
            }
        } else if (!stream_is_valid(e.handle)) {
            e.handle = -1;
        } else if (stream_is_stopped(e.handle)) {
            stream_fade_in(e.handle, -1.0f, e.fade_in);
        }
    }
}

bool CBgmControllerProgram::IsPlaying() {
    return std::any_of(entries.begin(), entries.end(),
                       [](const BgmProgramEntry& e) { return stream_is_valid(e.handle); });
}

vmk::s32 CBgmControllerProgram::TakeStream(int i) {
    if (i < 0 || std::size_t(i) >= entries.size()) {
        return -1;
    }
    return std::exchange(entries[std::size_t(i)].handle, -1);
}

void CBgmControllerProgram::FadeAll(float volume, int time) {
    for (BgmProgramEntry& e : entries) {
        if (e.handle != -1) {
            stream_fade(e.handle, volume, time, 0);
        }
    }
}

// ---- programme with a sound effect ---------------------------------------------------

CBgmControllerProgramSe::~CBgmControllerProgramSe() {
    if (se != 0) {
        se_stop(&se, 0);
    }
}

void CBgmControllerProgramSe::Start(int force) {
    se_active = 1;
    CBgmControllerProgram::Start(force);
}

void CBgmControllerProgramSe::Stop(int keep) {
    se_stop(&se, 0);
    se = 0;
    CBgmControllerProgram::Stop(keep);
    se_active = 0;
}

void CBgmControllerProgramSe::Release() {
    se_stop(&se, 0);
    se = 0;
}

void CBgmControllerProgramSe::Exec() {
    if (se_active == 0) {
        return;
    }
    CBgmControllerProgram::Exec();
    if (se == 0 || !se_is_valid(&se)) {
        se = 0;
        snd::audio_port_manager* ports = snd::g_audio_port_manager;
        const snd::cue_sheet* sheet =
            ports != nullptr ? ports->find_sheet(snd::k_program_se_sheet) : nullptr;
        if (sheet != nullptr && sheet->state == snd::k_sheet_state_loaded) {
            se = se_play(nullptr, snd::k_program_se_cue, 0);
        }
    }
    current += (target - current) * snd::k_program_se_smoothing;
    if (se != 0) {
        se_set_aisac(&se, snd::k_program_se_control, current);
    }
}

// ---- area ------------------------------------------------------------------------

CBgmControllerArea::CBgmControllerArea(const snd::StageSoundRecord& r, int adventure_mode,
                                       std::vector<vmk::s32> kept)
    : mode(adventure_mode), record(r), handover(std::move(kept)) {
    bool passed = true;
    if (r.bgm_index >= 0 && r.bgm_index <= 2) {
        const vmk::s32 stage = seq::seam().stage_id();
        const bool flags =
            !stage_inputs().area_scenario_flag(0) || stage_inputs().area_scenario_flag(1);
        passed = flags && stage >= 0 && stage <= 42 &&
                 ((snd::k_area_flag_stages >> vmk::u32(stage)) & 1u) != 0;
        area_flag = passed ? 1 : 0;
    }
    sound_bgm_choice choice;
    if (g_sound_bgm != nullptr && g_sound_bgm->Get(&choice)) {
        std::copy(std::begin(choice.streams), std::end(choice.streams), layers);
        bgm_set = choice.bgm_set;
    }
    if (passed && r.bgm_index != -1) {
        layers[1] = r.bgm_index;
    }
}

CBgmControllerArea::~CBgmControllerArea() {
    for (vmk::s32& h : handles) {
        snd::stop_now(h);
    }
    snd::stop_now(override_handle);
    for (vmk::s32& h : handover) {
        snd::stop_now(h);
    }
}

void CBgmControllerArea::affected(vmk::s32 index, bool out[3]) {
    const bool first = index == 134 || index == 749;
    out[0] = first;
    out[1] = !first;
    out[2] = true;
}

void CBgmControllerArea::Prepare() {
    for (vmk::s32& h : handles) {
        snd::stop_now(h);
    }
    set_player.reset();
    wait_forced_start = 0;
    const std::string area(reinterpret_cast<const char*>(record.area_name.name),
                           record.area_name.length());
    const bool variants =
        mode == 0 && record.area_kind == 2 && !area.empty() && !snd::ends_with_s(area);
    for (int i = 0; i < 3; ++i) {
        vmk::s32& index = layers[i];
        if (index == -1) {
            continue;
        }
        if (variants) {
            for (const auto& [from, to] : snd::k_area_variants) {
                index = index == from ? to : index;
            }
        }
        if (!snd::attr(snd::k_attr_free_start)) {
            for (const auto& [from, to] : snd::k_wait_variants) {
                if (index == from && !(from == 719 && record.sequence_argument == 2)) {
                    index = to;
                    wait_forced_start = 1;
                    break;
                }
            }
        }
        const char* name = snd::sound_def().stream_name(index);
        if (record.sequence_argument != 2 && name != nullptr) {
            std::erase_if(handover, [&](vmk::s32 h) {
                char held[snd::k_stream_path_bytes];
                return std::strcmp(stream_get_name(h, held, sizeof(held)), name) == 0;
            });
        }
        handles[i] = snd::prepare_entry(index);
    }
    if (bgm_set != -1) {
        set_player = std::make_unique<snd::CBgmSetPlayer>(bgm_set);
    }
    stage_inputs().ambient_prepared();
    preload_done = 0;
}

void CBgmControllerArea::restart_set(int fade) {
    if (set_player != nullptr) {
        set_player->Restart(fade);
    }
}

void CBgmControllerArea::Start(int force) {
    if (active != 0 || (force == 0 && wait_forced_start != 0)) {
        return;
    }
    active = 1;
    for (int i = 0; i < 3; ++i) {
        if (handles[i] == -1) {
            continue;
        }
        stream_fade_in(handles[i], -1.0f, -1);
        const vmk::s32 row = snd::entry_row(layers[i]);
        if (mode == 1 && (row == 49 || row == 50)) {
            stream_set_flag(handles[i], 3 + i, true);
        }
    }
    restart_set(-1);
    stage_inputs().ambient_start();
    for (vmk::s32 h : handover) {
        stream_fade_out(h, -1);
    }
    handover.clear();
}

void CBgmControllerArea::Stop(int keep) {
    active = 0;
    stage_inputs().ambient_stop(keep);
    for (vmk::s32 h : handles) {
        if (h != -1) {
            stream_fade_out(h, -1);
        }
    }
    if (set_player != nullptr) {
        set_player->StopToIdle();
    }
    if (override_handle != -1) {
        stream_fade_out(override_handle, -1);
    }
}

void CBgmControllerArea::Release() {
    Stop(0);
    stage_inputs().ambient_released();
    set_player.reset();
    for (vmk::s32& h : handles) {
        snd::stop_now(h);
    }
}

bool CBgmControllerArea::IsReady() {
    return std::all_of(std::begin(handles), std::end(handles),
                       [](vmk::s32 h) { return h == -1 || stream_get_status(h) != 0; });
}

bool CBgmControllerArea::IsPlaying() {
    return std::any_of(std::begin(handles), std::end(handles),
                       [](vmk::s32 h) { return stream_is_valid(h); }) ||
           (set_player != nullptr && set_player->IsValid());
}

void CBgmControllerArea::SetOverride(int index, int fade) {
    override_index = index;
    override_fade = fade;
    snd_scene_update(true);
}

void CBgmControllerArea::ClearOverride(int fade) {
    previous_override = override_index;
    override_index = -1;
    override_fade = fade;
    snd_scene_update(true);
}

vmk::s32 CBgmControllerArea::TakeStream(int i) {
    if (i < 0 || i >= 3) {
        return -1;
    }
    return std::exchange(handles[i], -1);
}

void CBgmControllerArea::FadeAll(float volume, int time) {
    for (vmk::s32 h : handles) {
        if (h != -1) {
            stream_fade(h, volume, time, 0);
        }
    }
}

void CBgmControllerArea::Exec() {
    if (active == 0) {
        return;
    }
    if (override_index != -1) {
        bool hit[3];
        affected(override_index, hit);
        bool held = false;
        for (int i = 0; i < 3; ++i) {
            if (!hit[i] || handles[i] == -1) {
                continue;
            }
            held = true;
            if (!stream_is_stopped(handles[i])) {
                stream_fade_out(handles[i], -1);
            } else if (!stream_is_valid(handles[i])) {
                handles[i] = -1;
            }
        }
        if (set_player != nullptr && set_player->HasStream()) {
            if (!stream_is_stopped(set_player->handle)) {
                set_player->StopToIdle();
            } else if (!set_player->IsValid()) {
                set_player->handle = -1;
            }
        }
        const bool set_silent = set_player == nullptr || !set_player->HasStream();
        if (!held && set_silent && (override_handle == -1 || !stream_is_valid(override_handle))) {
            override_handle = stream_play_fade(override_index, -1.0f, override_fade, 0);
        }
    } else if (override_handle != -1) {
        if (!stream_is_stopped(override_handle)) {
            stream_fade_out(override_handle, -1);
        }
        if (!stream_is_valid(override_handle)) {
            override_handle = -1;
        }
    } else {
        bool hit[3];
        affected(previous_override, hit);
        for (int i = 0; i < 3; ++i) {
            if (!hit[i]) {
                continue;
            }
            if (handles[i] == -1) {
                // A layer whose entry may not play stays silent here too.
                if (snd::entry_playable(layers[i])) {
                    handles[i] = stream_play_fade(layers[i], -1.0f, override_fade, 0);
                }
            } else if (stream_is_stopped(handles[i])) {
                stream_fade_in(handles[i], -1.0f, override_fade);
            }
        }
        if (set_player != nullptr && set_player->IsStopped()) {
            restart_set(override_fade);
        }
    }
    if (set_player != nullptr) {
        set_player->Update();
    }
    if (preload_done == 0 && !seq::seam().is_changing()) {
        snd::situation_key key = snd::current_situation();
        key.category = mode == 1 ? 1 : 0;
        key.mode = 0;
        sound_bgm_choice other;
        if (g_sound_bgm != nullptr && g_sound_bgm->GetFor(key, &other)) {
            for (vmk::s32 entry : other.streams) {
                if (snd::entry_playable(entry)) {
                    stream_prepare_name(snd::sound_def().stream_name(entry), 0, 0);
                }
            }
        }
        preload_done = 1;
    }
}

void CBgmControllerAreaWatch::Exec() {
    CBgmControllerArea::Exec();
    vmk::s32 flag = snd::situation().drive_camera_flag();
    flag = flag == snd::k_not_live ? 0 : flag;
    if (flag != last_flag) {
        last_flag = flag;
        snd_scene_update(true);
    }
}

// ---- the stream manager's stage operations ------------------------------------------

void CActionStreamManager::ReplaceController(std::unique_ptr<CBgmController> next) {
    controller_.reset();
    mem_heap_scope heap(k_heap_sound);
    controller_ = next != nullptr ? std::move(next) : snd::make_idle_controller();
}

void CActionStreamManager::UsePort(std::unique_ptr<snd::stream_port> port) {
    ReplaceController(nullptr);
    port_ = std::move(port);
}

void CActionStreamManager::SetupStageSound(const snd::StageSoundRecord& record) {
    controller_.reset();
    snd::stage_sound_inputs& in = stage_inputs();
    if (snd::attr(snd::k_attr_arena)) {
        in.set_stage_counter(in.arena_part_is_current(11) ? 3
                             : in.arena_bout_stage2()     ? 2
                             : in.arena_bout_stage1()     ? 1
                                                          : 0);
    } else if (snd::attr(snd::k_attr_drive)) {
        if (in.drive_kind() == 1) {
            in.set_stage_counter(in.drive_value() == 60 ? 1 : 0);
        } else if (in.drive_kind() == 2) {
            in.set_stage_counter(in.race_sound_value(in.drive_value()));
        }
    }
    {
        mem_heap_scope heap(k_heap_sound);
        controller_ = snd::choose_stage_controller(record, handover);
    }
    for (vmk::s32& h : handover) {
        snd::stop_now(h);
    }
    controller_->Prepare();
    seq::service& s = seq::seam();
    if (s.is_battle() && !snd::attr(snd::k_attr_no_audience) && record.no_crowd_noise == 0) {
        bool create = false;
        if (snd::attr(snd::k_attr_arena)) {
            create = true;
        } else if (!snd::attr(snd::k_attr_quiet_b) && !snd::attr(snd::k_attr_quiet_a)) {
            create = snd::attr(snd::k_attr_crowd) ||
                     (in.pedestrians_near_player(20.0f) >= 1 && in.battle_type() != 1);
        }
        if (create) {
            in.create_audience();
        }
    }
    if (snd::drama_scanner_value() != 0) {
        in.load_drama_scanner();
        drama_mark = 1;
    }
}

void CActionStreamManager::ResetStageSound() {
    snd::stage_sound_inputs& in = stage_inputs();
    if (drama_mark != 0) {
        drama_mark = 0;
        in.unload_drama_scanner();
    }
    if (in.audience_live()) {
        in.delete_audience();
    }
    if (controller_ != nullptr) {
        controller_->Release();
    }
    ReplaceController(nullptr);
}

void CActionStreamManager::StartStageSound() {
    flags |= 1u;
    controller_->Start(0);
}

void CActionStreamManager::StopStageSound(int keep) {
    if ((flags & 1u) == 0) {
        return;
    }
    if (keep != 0) {
        handover[0] = controller_->TakeStream(0);
        handover[1] = controller_->TakeStream(1);
    }
    controller_->Stop(keep);
    flags &= ~1u;
}

bool CActionStreamManager::IsStageSoundPlaying() { return controller_->IsPlaying(); }

bool CActionStreamManager::IsStageSoundReady() {
    snd::stage_sound_inputs& in = stage_inputs();
    if (drama_mark != 0 && !in.drama_scanner_loaded()) {
        return false;
    }
    if (in.audience_live() && !in.audience_ready()) {
        return false;
    }
    return controller_->IsReady();
}

void CActionStreamManager::NotifyBattleResult(int won) {
    stage_inputs().audience_result(won);
    controller_->Notify();
    stage_inputs().road_fight_result(won);
}

void CActionStreamManager::Signal(int a, int b, int c) {
    controller_->OnBlockEnd(a, b, c);
    stage_inputs().road_fight_signal();
    stage_inputs().audience_battle_start();
}

// ---- free functions --------------------------------------------------------------------

CBgmController* bgm_get_controller() {
    CActionStreamManager* m = snd::stream_manager();
    return m != nullptr ? m->controller() : nullptr;
}

void bgm_start(int force) {
    if (CBgmController* c = bgm_get_controller(); c != nullptr) {
        c->Start(force);
    }
}

void bgm_stop() {
    if (CBgmController* c = bgm_get_controller(); c != nullptr) {
        c->Stop(0);
    }
}

void bgm_set_phase(int phase) {
    if (CBgmController* c = bgm_get_controller(); c != nullptr) {
        c->SetPhase(phase);
    }
}

void bgm_set_param(float value) {
    if (CBgmController* c = bgm_get_controller(); c != nullptr) {
        c->SetParam(value);
    }
}

void bgm_fade_all(float volume, int frames) {
    if (CBgmController* c = bgm_get_controller(); c != nullptr) {
        c->FadeAll(volume, frames);
    }
}

int bgm_get_area_flag() {
    CBgmController* c = bgm_get_controller();
    return c != nullptr ? c->GetAreaFlag() : 0;
}

bool bgm_is_overridden() {
    CBgmController* c = bgm_get_controller();
    return c != nullptr && c->IsOverridden();
}
