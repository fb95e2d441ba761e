#include "src/sound/se_port.h"

#include <cstdio>

#include "src/sound/cue_player.h"
#include "src/sound/cue_sheets.h"
#include "src/sound/se_params.h"
#include "src/sound/sound_def.h"

namespace snd {

audio_port* g_audio_port = nullptr;
se_volume_options g_se_volume_options;

namespace {

vmk::u32 g_play_counter = 0;
int g_streamed = 0;

using guard = std::lock_guard<std::recursive_mutex>;

int sheet_of(int cue) {
    return static_cast<vmk::u32>(cue) >= 0xFFFF0000u
               ? -1
               : static_cast<int>(static_cast<vmk::u32>(cue) >> 16);
}

vmk::s32* row_counter(int row) {
    if (g_sound_def == nullptr || row < 0 ||
        static_cast<std::size_t>(row) >= g_sound_def->row_counters.size()) {
        return nullptr;
    }
    return &g_sound_def->row_counters[static_cast<std::size_t>(row)];
}

vmk::u8* cue_counter(int cue) {
    if (g_sound_def == nullptr || g_sound_def->cue_counters == nullptr || cue == -1) {
        return nullptr;
    }
    const vmk::u32 c = static_cast<vmk::u32>(cue);
    const vmk::s32 flat = sound_def().flat_cue_index(c >> 16, c & 0xFFFFu);
    auto& counts = g_sound_def->cue_counters->counts;
    if (flat < 0 || static_cast<std::size_t>(flat) >= counts.size()) {
        return nullptr;
    }
    return &counts[static_cast<std::size_t>(flat)];
}

}  // namespace

std::recursive_mutex& audio_port::lock() {
    static std::recursive_mutex m;
    return m;
}

int audio_port::streamed_count() { return g_streamed; }

// ---- records ----

se_instance::se_instance(audio_port* p, se_lanes& l, int s_, cue_sheet* e, cue_player* pl, int c,
                         int s, int k, int r)
    : port(p),
      lanes(l),
      slot(s_),
      flags(l.flags[s_]),
      player(pl),
      entry(e),
      cue(c),
      source(s),
      kind(k),
      row_at_creation(r),
      row(l.row[s_]),
      near_dist(l.near_dist[s_]),
      near_vol(l.near_vol[s_]),
      far_dist(l.far_dist[s_]),
      far_vol(l.far_vol[s_]),
      reverb_cue(l.reverb_cue[s_]),
      reverb_track(l.reverb_track[s_]),
      volume_factor(l.volume_factor[s_]),
      last_volume(l.last_volume[s_]),
      recent_start(l.recent_start[s_]),
      interior(l.interior[s_]),
      angle(l.angle[s_]),
      boost(l.boost[s_]),
      kit_dirty(l.kit_dirty[s_]),
      aisac1(l.aisac1[s_]) {
    // The lane may hold a former record's values: start from the defaults.
    flags = 0;
    recent_start = 3;
    l.sheet[s_] = sheet_of(c);
    row = r;
    set_position({});
    set_velocity({});
    reverb_cue = -1.0f;
    reverb_track = -1.0f;
    volume_factor = 1.0f;
    last_volume = 1.0f;
    interior = 0.0f;
    angle = 0.0f;
    const def_row& d = sound_def().row(r);
    set_distances(d.near_dist >= 0.0f ? d.near_dist : 4.0f, d.near_vol >= 0.0f ? d.near_vol : 1.0f,
                  d.far_dist >= 0.0f ? d.far_dist : 40.0f, d.far_vol >= 0.0f ? d.far_vol : 0.01f);
    if (d.reverb_level >= 0.0f) reverb_cue = d.reverb_level;
    if (d.reverb_offset >= 0.0f) reverb_track = d.reverb_offset;
    boost = se_row_boost(r);
    forget_sent();
    if (vmk::s32* rc = row_counter(r)) {
        ++*rc;
    }
    if (vmk::u8* cc = cue_counter(source)) {
        ++*cc;
    }
    counted = 1;
}

se_instance::~se_instance() { delete player; }

bool se_instance::is_ready() {
    audio_port_manager* m = port->manager();
    if (load_handle != -1) {
        const int pos = static_cast<int>(static_cast<vmk::u32>(load_handle) & 0xFFu);
        if (pos < m->count() && m->at(pos)->handle == load_handle &&
            m->at(pos)->state != k_sheet_state_loaded) {
            return false;
        }
    }
    const int sheet = sheet_of(cue);
    if (sheet == 0) {
        return true;
    }
    bool loading = false;
    for (int i = 0; i < m->count(); ++i) {
        const cue_sheet* e = m->at(i);
        if (e->sheet != sheet) {
            continue;
        }
        if (e->state == k_sheet_state_loaded) {
            return true;
        }
        loading =
            loading || e->state == k_sheet_state_requested || e->state == k_sheet_state_loading;
    }
    return !loading;
}

void se_instance::start(int offset_ms) {
    flags = (flags & ~(k_se_launched | k_se_prepared)) | k_se_start_pending;
    if (entry->state != k_sheet_state_loaded) {
        return;
    }
    read_user_data();
    const bool is_streamed = player->is_streamed();
    if (is_streamed && streamed == 0 && g_streamed > 2) {
        return;
    }
    player->set_start_offset(static_cast<vmk::u32>(offset_ms < 0 ? 0 : offset_ms));
    forget_sent();  // a start sends every parameter afresh
    if (!player->start()) {
        return;
    }
    if (is_streamed && streamed == 0) {
        ++g_streamed;
        streamed = 1;
    }
    flags = (flags & ~k_se_start_pending) | k_se_launched;
    apply();
}

// ---- the port ----

audio_port::audio_port(audio_port_manager* manager) : manager_(manager) {
    for (int i = 0; i < k_se_slots; ++i) {
        free_[static_cast<std::size_t>(i)] = static_cast<vmk::u8>(i);
    }
    free_count_ = k_se_slots;
    g_audio_port = this;
}

audio_port::~audio_port() {
    guard g(lock());
    while (active_count_ > 0) {
        free_record(active_[0]);
    }
    if (g_audio_port == this) {
        g_audio_port = nullptr;
    }
}

se_instance* audio_port::find(vmk::u32 h) {
    if (h == 0 || (h & 0xFFu) >= static_cast<vmk::u32>(k_se_slots)) {
        return nullptr;
    }
    se_instance* r = records_[h & 0xFFu];
    return r != nullptr && r->handle == h ? r : nullptr;
}

vmk::u32 audio_port::make_handle(se_instance* r) {
    const vmk::u32 h = static_cast<vmk::u32>(r->slot) | (g_play_counter & 0xFFu) << 8 |
                       (static_cast<vmk::u32>(r->entry->position) & 0xFFu) << 16 | 1u << 24;
    ++g_play_counter;
    r->handle = h;
    return h;
}

se_instance* audio_port::allocate(cue_sheet* entry, int cue, int source, int kind, bool* refused) {
    const sound_def_view& def = sound_def();
    const int sheet = sheet_of(cue);
    const int r = sheet < 0 ? -1 : def.sheet_row(static_cast<vmk::u32>(sheet));
    if (r == -1) {
        return nullptr;
    }
    const def_row& row = def.row(r);
    const vmk::s32* rc = row_counter(r);
    if (rc != nullptr && *rc >= row.voice_limit) {
        *refused = true;
        return nullptr;
    }
    if (source != -1 && g_sound_def != nullptr && g_sound_def->cue_counters != nullptr) {
        const vmk::u32 s = static_cast<vmk::u32>(source);
        const vmk::s32 limit = def.cue(s >> 16, s & 0xFFFFu).instance_limit;
        const vmk::u8* cc = cue_counter(source);
        if (limit != 0 && cc != nullptr && *cc >= limit) {
            *refused = true;
            return nullptr;
        }
    }
    if (row.instance_limit != 0 && row.instance_limit != -1) {
        int recent = 0;
        for (int i = 0; i < active_count_; ++i) {
            const se_instance* a = records_[active_[static_cast<std::size_t>(i)]];
            if (a->cue == cue && a->recent_start != 0) {
                ++recent;
            }
        }
        if (recent >= row.instance_limit) {
            *refused = true;
            return nullptr;
        }
    }
    if (free_count_ == 0) {
        *refused = true;
        return nullptr;
    }
    if (entry->holder == nullptr || !entry->holder->has_free_player()) {
        return nullptr;
    }
    const vmk::u8 slot = free_[0];
    for (int i = 1; i < free_count_; ++i) {
        free_[static_cast<std::size_t>(i - 1)] = free_[static_cast<std::size_t>(i)];
    }
    --free_count_;
    active_[static_cast<std::size_t>(active_count_++)] = slot;
    auto* rec = new se_instance(this, lanes_, slot, entry, entry->holder->create_player(r, cue),
                                cue, source, kind, r);
    records_[slot] = rec;
    players_[slot] = rec->player;
    entries_[slot] = entry;
    occupied_ |= 1u << slot;
    return rec;
}

void audio_port::free_record(int slot) {
    se_instance* r = records_[static_cast<std::size_t>(slot)];
    if (r != nullptr) {
        flag_word_ |= 1u;
        if (r->streamed != 0) {
            --g_streamed;
        }
        if (r->counted != 0) {
            if (vmk::s32* rc = row_counter(r->row_at_creation)) {
                --*rc;
            }
            if (vmk::u8* cc = cue_counter(r->source); cc != nullptr && *cc > 0) {
                --*cc;
            }
        }
        const vmk::s32 held = r->load_handle;
        records_[static_cast<std::size_t>(slot)] = nullptr;
        occupied_ &= ~(1u << slot);
        delete r;
        if (held != -1) {
            manager_->release_handle(held);
            ++releases_;
        }
        flag_word_ &= ~1u;
    }
    for (int i = 0; i < active_count_; ++i) {
        if (active_[static_cast<std::size_t>(i)] == slot) {
            for (int j = i + 1; j < active_count_; ++j) {
                active_[static_cast<std::size_t>(j - 1)] = active_[static_cast<std::size_t>(j)];
            }
            --active_count_;
            free_[static_cast<std::size_t>(free_count_++)] = static_cast<vmk::u8>(slot);
            break;
        }
    }
}

vmk::u32 audio_port::play(int cue, int source, int kind, int offset_ms) {
    guard g(lock());
    const int sheet = sheet_of(cue);
    const def_sheet_entry* index =
        sheet < 0 ? nullptr : sound_def().find_sheet(static_cast<vmk::u32>(sheet));
    if (index == nullptr) {
        return 0;
    }
    if ((index->flags & k_sheet_dynamic_ok) != 0) {
        return play_autoload(cue, source, kind, 0);
    }
    if (sheet == 0 || sheet == 0xFFFF) {
        return 0;
    }
    cue_sheet* e = manager_->find_sheet(sheet);
    if (e == nullptr || e->state != k_sheet_state_loaded) {
        return 0;
    }
    bool refused = false;
    se_instance* r = allocate(e, cue, source, kind, &refused);
    if (r == nullptr) {
        return 0;
    }
    r->start(offset_ms);
    r->apply();
    const vmk::u32 h = make_handle(r);
    if (r->row == 0) {
        r->flags |= k_se_fixed_volume;
    }
    return h;
}

vmk::u32 audio_port::prepare(int cue, int source, int kind, int load_mode) {
    guard g(lock());
    const int sheet = sheet_of(cue);
    if (sheet <= 0 || sheet == 0xFFFF) {
        return 0;
    }
    const vmk::s32 load = manager_->load_cue_sheet(sheet, load_mode, -1);
    if (load == -1) {
        return 0;
    }
    cue_sheet* e = manager_->find_sheet(sheet);
    bool refused = false;
    se_instance* r = e != nullptr ? allocate(e, cue, source, kind, &refused) : nullptr;
    if (r == nullptr) {
        manager_->release_handle(load);
        return 0;
    }
    r->load_handle = load;
    r->handle = 0;
    r->flags = (r->flags & ~k_se_ready_seen) | k_se_prepared;
    const vmk::u32 h = make_handle(r);
    if (r->row == 0) {
        r->flags |= k_se_fixed_volume;
    }
    return h;
}

vmk::u32 audio_port::play_autoload(int cue, int source, int kind, int load_mode) {
    guard g(lock());
    const vmk::u32 h = prepare(cue, source, kind, load_mode);
    se_instance* r = find(h);
    if (r == nullptr) {
        return 0;
    }
    if (r->is_ready()) {
        r->start(0);
    } else {
        r->flags = (r->flags & ~(k_se_ready_seen | k_se_launched)) | k_se_start_pending;
        r->pending_offset = 0;
    }
    return h;
}

void audio_port::start(vmk::u32 h, int offset_ms) {
    guard g(lock());
    if (se_instance* r = find(h)) {
        r->start(offset_ms);
    }
}

void audio_port::stop_record(se_instance* r, int immediate) {
    r->player->stop(immediate);
    r->flags = (r->flags & ~k_se_start_pending) | k_se_launched;
    if (r->streamed != 0) {
        --g_streamed;
        r->streamed = 0;
    }
}

void audio_port::stop(vmk::u32 h, int immediate) {
    guard g(lock());
    if (se_instance* r = find(h)) {
        stop_record(r, immediate);
        update();
    }
}

void audio_port::stop_sheet(int sheet, int immediate) {
    guard g(lock());
    for (int i = 0; i < active_count_; ++i) {
        se_instance* r = records_[active_[static_cast<std::size_t>(i)]];
        if (r->source != -1 && sheet_of(r->source) == sheet) {
            stop_record(r, immediate);
        }
    }
}

void audio_port::stop_cue(int cue, int immediate) {
    guard g(lock());
    for (int i = 0; i < active_count_; ++i) {
        se_instance* r = records_[active_[static_cast<std::size_t>(i)]];
        if (r->cue == cue) {
            stop_record(r, immediate);
        }
    }
}

void audio_port::pause_resume_all(int pause_on) {
    guard g(lock());
    for (int i = 0; i < active_count_; ++i) {
        se_instance* r = records_[active_[static_cast<std::size_t>(i)]];
        if (r->row != 70 && r->handle != 0) {
            pause_on != 0 ? pause(r->handle) : resume(r->handle);
        }
    }
}

void audio_port::stop_all(int immediate, int only_rows) {
    guard g(lock());
    for (int i = 0; i < active_count_; ++i) {
        se_instance* r = records_[active_[static_cast<std::size_t>(i)]];
        if (r->handle != 0 && (only_rows == 0 || r->row_at_creation != 0)) {
            stop_record(r, immediate);
        }
    }
    update();
}

void audio_port::pause_all() {
    guard g(lock());
    for (int i = 0; i < active_count_; ++i) {
        se_instance* r = records_[active_[static_cast<std::size_t>(i)]];
        if (r->handle == 0) {
            continue;
        }
        r->flags |= k_se_paused_all;
        if (r->pause_count == 0 && (r->flags & k_se_prepared) == 0) {
            r->player->pause();
        }
        ++r->pause_count;
    }
}

void audio_port::resume_all() {
    guard g(lock());
    for (int i = 0; i < active_count_; ++i) {
        se_instance* r = records_[active_[static_cast<std::size_t>(i)]];
        if (r->handle == 0 || (r->flags & k_se_paused_all) == 0) {
            continue;
        }
        if (r->pause_count-- == 1 && (r->flags & k_se_prepared) == 0) {
            r->player->resume();
        }
        r->flags &= ~k_se_paused_all;
    }
}

int audio_port::count() {
    guard g(lock());
    return active_count_;
}

vmk::u32 audio_port::handle_at(int n) {
    guard g(lock());
    return n >= 0 && n < active_count_ ? records_[active_[static_cast<std::size_t>(n)]]->handle : 0;
}

void audio_port::enumerate(int (*fn)(vmk::u32, void*), void* user) {
    guard g(lock());
    for (int i = 0; fn != nullptr && i < active_count_; ++i) {
        if (fn(records_[active_[static_cast<std::size_t>(i)]]->handle, user) == 0) {
            break;
        }
    }
}

void audio_port::update() {
    guard g(lock());
    vmk::u32* flag_bits = nullptr;
    std::size_t flag_words = 0;
    if (g_sound_def != nullptr) {
        g_sound_def->ClearFlags();
        flag_bits = g_sound_def->flag_bits.data();
        flag_words = g_sound_def->flag_bits.size();
    }
    se_frame frame;
    vmk::u32 visit = 0;
    // Records not paused by pause_all, and those of them still waiting.
    vmk::u32 running = 0;
    vmk::u32 waiting = 0;
    se_lanes_step_masks(lanes_, occupied_, &running, &waiting);
    if (active_count_ > 0) {
        se_frame_capture(&frame);
        // Every running record is measured at once; a record whose start
        // runs below is measured again on its own, as its start may have
        // read new parameters.
        visit = se_measure(lanes_, frame, running);
    }
    // Sheet flags of playing records, gathered a word at a time: records of
    // one sheet follow each other, and a store per record to the same word
    // would wait on the one before.
    std::size_t word_at = flag_words;
    vmk::u32 word_bits = 0;
    auto flag_sheet = [&](int slot) {
        const auto sheet = static_cast<std::size_t>(lanes_.sheet[slot]);
        if (sheet / 32 >= flag_words) {
            return;
        }
        if (sheet / 32 != word_at) {
            if (word_at < flag_words) {
                flag_bits[word_at] |= word_bits;
            }
            word_at = sheet / 32;
            word_bits = 0;
        }
        word_bits |= 1u << (sheet % 32);
    };
    // A record that still waits to be ready or to start takes the step one
    // record at a time, in order: a record freed early in the step lets a
    // streamed one later in the list start. Without such records the steps
    // of different records do not touch each other and run as a sweep.
    // Records whose cue-sheet entry was emptied or released are freed after
    // the step. Only a record freed with a load handle can change entry
    // states during the step; without one, the states the sweep saw stand.
    vmk::u32 dead = 0;
    const vmk::u32 releases_before = releases_;
    bool swept = false;
    if (waiting == 0) {
        swept = true;
        se_lanes_count_down(lanes_, running);
        for (int i = 0; i < active_count_;) {
            const int slot = active_[static_cast<std::size_t>(i)];
            if ((visit >> slot & 1u) != 0) {
                records_[static_cast<std::size_t>(slot)]->send(frame);
            }
            if ((lanes_.flags[slot] & k_se_launched) != 0) {
                cue_player* const p = players_[static_cast<std::size_t>(slot)];
                const bool playing = p->is_playing();
                if (!playing && (lanes_.flags[slot] & k_se_ready_seen) != 0 && !p->is_preparing() &&
                    records_[static_cast<std::size_t>(slot)]->is_ready()) {
                    free_record(slot);
                    continue;
                }
                if (playing) {
                    flag_sheet(slot);
                }
            }
            const int state = entries_[static_cast<std::size_t>(slot)]->state;
            if (state == k_sheet_state_empty || state == k_sheet_state_released) {
                dead |= 1u << slot;
            }
            ++i;
        }
    } else {
        for (int i = 0; i < active_count_;) {
            const int slot = active_[static_cast<std::size_t>(i)];
            se_instance* r = records_[static_cast<std::size_t>(slot)];
            vmk::u32& flags = lanes_.flags[slot];
            if ((flags & k_se_paused_all) == 0) {
                if (r->recent_start > 0) {
                    --r->recent_start;
                }
                if ((flags & k_se_ready_seen) == 0 && r->is_ready()) {
                    flags |= k_se_ready_seen;
                }
                if ((flags & (k_se_ready_seen | k_se_start_pending | k_se_launched)) ==
                    (k_se_ready_seen | k_se_start_pending)) {
                    r->start(r->pending_offset);
                    r->apply(frame);
                } else if ((visit >> slot & 1u) != 0) {
                    r->send(frame);
                }
            }
            if ((flags & k_se_launched) != 0) {
                // Cheapest questions first: a playing record needs no sheet walk.
                const bool playing = r->player->is_playing();
                if (!playing && (flags & k_se_ready_seen) != 0 && !r->player->is_preparing() &&
                    r->is_ready()) {
                    free_record(slot);
                    continue;
                }
                if (playing) {
                    flag_sheet(slot);
                }
            }
            ++i;
        }
    }
    if (word_at < flag_words) {
        flag_bits[word_at] |= word_bits;
    }
    // The states the sweep saw stand until a record freed here releases a
    // load handle; from then on they are read again, record by record.
    const bool seen = swept && releases_ == releases_before;
    if (seen && dead == 0) {
        return;
    }
    for (int i = 0; i < active_count_;) {
        const int slot = active_[static_cast<std::size_t>(i)];
        bool drop = false;
        if (seen && releases_ == releases_before) {
            drop = (dead >> slot & 1u) != 0;
        } else {
            const int state = entries_[static_cast<std::size_t>(slot)]->state;
            drop = state == k_sheet_state_empty || state == k_sheet_state_released;
        }
        if (drop) {
            free_record(slot);
            continue;
        }
        ++i;
    }
}

void audio_port::unload_sheet(vmk::s32 load_handle) {
    guard g(lock());
    if ((flag_word_ & 1u) != 0) {
        return;
    }
    for (int i = 0; i < active_count_;) {
        const int slot = active_[static_cast<std::size_t>(i)];
        se_instance* r = records_[static_cast<std::size_t>(slot)];
        if (r->entry->handle == load_handle) {
            r->player->release_player();
            r->load_handle = -1;
            free_record(slot);
            continue;
        }
        ++i;
    }
}

void audio_port::release_sheet(vmk::u32 h) {
    guard g(lock());
    if (se_instance* r = find(h); r != nullptr && r->load_handle != -1) {
        const vmk::s32 held = r->load_handle;
        r->load_handle = -1;
        manager_->release_handle(held);
    }
}

bool audio_port::is_valid(vmk::u32 h) {
    guard g(lock());
    return find(h) != nullptr;
}

bool audio_port::is_ready(vmk::u32 h) {
    guard g(lock());
    se_instance* r = find(h);
    return r == nullptr || r->is_ready();
}

void audio_port::add_awb(vmk::u32 h, int cue) {
    guard g(lock());
    se_instance* r = find(h);
    const int sheet = sheet_of(cue);
    if (r == nullptr || sheet < 0 ||
        (sound_def().sheet_flags(static_cast<vmk::u32>(sheet)) & k_sheet_wave_bank) == 0) {
        return;
    }
    char path[16];
    std::snprintf(path, sizeof(path), "se:%04x.awb", static_cast<unsigned>(sheet));
    r->player->add_path(path);
}

bool audio_port::is_playing(vmk::u32 h) {
    guard g(lock());
    se_instance* r = find(h);
    if (r == nullptr) {
        return false;
    }
    return !((r->flags & k_se_ready_seen) != 0 && r->is_ready() && !r->player->is_preparing() &&
             !r->player->is_playing());
}

bool audio_port::status(vmk::u32 h) {
    guard g(lock());
    se_instance* r = find(h);
    return r != nullptr && r->player->is_playing();
}

void audio_port::pause(vmk::u32 h) {
    guard g(lock());
    se_instance* r = find(h);
    if (r == nullptr) {
        return;
    }
    r->flags |= k_se_paused;
    if (r->pause_count == 0 && (r->flags & k_se_prepared) == 0) {
        r->player->pause();
    }
    ++r->pause_count;
}

void audio_port::resume(vmk::u32 h) {
    guard g(lock());
    se_instance* r = find(h);
    if (r == nullptr) {
        return;
    }
    r->flags &= ~k_se_paused;
    if (r->pause_count-- == 1 && (r->flags & k_se_prepared) == 0) {
        r->player->resume();
    }
}

bool audio_port::kit_paused(vmk::u32 h) {
    guard g(lock());
    se_instance* r = find(h);
    return r != nullptr && r->player->is_paused();
}

int audio_port::get_cue(vmk::u32 h) {
    guard g(lock());
    se_instance* r = find(h);
    return r != nullptr ? r->cue : -1;
}

int audio_port::get_source_cue(vmk::u32 h) {
    guard g(lock());
    se_instance* r = find(h);
    return r != nullptr ? r->source : -1;
}

int audio_port::played_samples(vmk::u32 h) {
    guard g(lock());
    se_instance* r = find(h);
    return r != nullptr ? r->player->played_samples() : -1;
}

int audio_port::playback_time(vmk::u32 h) {
    guard g(lock());
    se_instance* r = find(h);
    return r != nullptr ? r->player->playback_time() : -1;
}

float audio_port::play_time(vmk::u32 h) {
    guard g(lock());
    se_instance* r = find(h);
    if (r == nullptr) {
        return -1.0f;
    }
    const int samples = r->player->played_samples();
    const int rate = r->player->sampling_rate();
    if (samples == -1 || rate == -1 || rate == 0) {
        return -1.0f;
    }
    return static_cast<float>(samples) * 30.0f / static_cast<float>(rate);
}

void audio_port::set_volume(vmk::u32 h, float factor) {
    guard g(lock());
    if (se_instance* r = find(h)) {
        r->volume_factor = factor;
        r->apply();
    }
}

void audio_port::set_position(vmk::u32 h, const vmk::vec4& p) {
    guard g(lock());
    if (se_instance* r = find(h)) {
        r->flags |= k_se_positional;
        r->set_position(p);
        r->apply();
    }
}

vmk::vec4 audio_port::get_position(vmk::u32 h) {
    guard g(lock());
    se_instance* r = find(h);
    return r != nullptr ? r->position() : vmk::vec4{};
}

void audio_port::set_emitter(vmk::u32 h, const se_emitter_params& e) {
    guard g(lock());
    se_instance* r = find(h);
    if (r == nullptr) {
        return;
    }
    r->flags |= k_se_positional;
    r->set_position(e.position);
    if ((e.flags & 0x2) != 0) {
        r->set_velocity(e.velocity);
        r->flags |= k_se_doppler;
    }
    if ((e.flags & 0x8) != 0) {
        r->set_distances(e.near_dist, e.near_vol, e.far_dist, e.far_vol);
    }
    r->apply();
    r->apply();
}

void audio_port::set_pan(vmk::u32 h, int channel, float value) {
    guard g(lock());
    if (se_instance* r = find(h)) {
        r->player->set_pan(channel, value);
        r->kit_dirty = true;
    }
}

bool audio_port::has_aisac(vmk::u32 h, int control) {
    guard g(lock());
    se_instance* r = find(h);
    return r != nullptr && r->player->has_aisac(control);
}

void audio_port::set_aisac(vmk::u32 h, int control, float value) {
    guard g(lock());
    se_instance* r = find(h);
    if (r != nullptr && control >= 0 && control < 24) {
        r->player->set_aisac(control, value);
        if (control == 1) {
            r->lanes.sent_aisac1[r->slot] = value;
        }
        r->kit_dirty = true;
    }
}

void audio_port::set_flag(vmk::u32 h, int bit, int on) {
    guard g(lock());
    se_instance* r = find(h);
    const unsigned b = static_cast<unsigned>(bit) % 64u;
    if (r == nullptr || b >= 32u) {
        return;
    }
    if (on != 0) {
        r->flags |= 1u << b;
    } else {
        r->flags &= ~(1u << b);
    }
}

sheet_file* audio_port::sheet_data(vmk::u32 h) {
    guard g(lock());
    se_instance* r = find(h);
    return r != nullptr && r->entry->state == k_sheet_state_loaded ? r->entry->mfb.get() : nullptr;
}

}  // namespace snd
