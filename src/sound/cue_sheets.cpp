#include "src/sound/cue_sheets.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

#include "src/file/file_base.h"
#include "src/memory/alloc.h"
#include "src/sequence/sequence_service.h"
#include "src/sound/cue_player.h"
#include "src/sound/se_functions.h"
#include "src/sound/se_port.h"
#include "src/sound/situation_inputs.h"
#include "src/sound/sound_def.h"
#include "src/sound/sound_system.h"
#include "src/sound/voice_ids.h"

namespace snd {

audio_port_manager* g_audio_port_manager = nullptr;

namespace {

// Sheets whose data may outgrow their bank's buffer: they get a buffer of
// the file's size instead of being dropped.
bool sheet_may_grow(int sheet) { return sheet == 653 || sheet == 832 || sheet == 896; }

class file_manager_sheet_file final : public sheet_file {
public:
    file_manager_sheet_file(const char* path, int heap) : file_(path, heap, FILE_MODE_READ) {}
    bool finished() override { return file_.HasFlag(FILE_LOADED); }
    bool succeeded() override { return file_.Succeeded(); }
    const void* data() override { return file_.data; }
    vmk::u32 size() override { return file_.size; }
    void poll() override { file_.IsLoaded(); }

private:
    CFileBase file_;
};

std::vector<std::unique_ptr<sheet_file>> g_pending;

}  // namespace

std::unique_ptr<sheet_file> open_sheet_file(const char* path, int heap) {
    return std::make_unique<file_manager_sheet_file>(path, heap);
}

void sheet_file_drop(std::unique_ptr<sheet_file>& file) {
    std::unique_ptr<sheet_file> f = std::move(file);
    if (f == nullptr || f->finished()) {
        return;
    }
    f->poll();
    g_pending.push_back(std::move(f));
}

void sheet_files_collect() {
    std::erase_if(g_pending, [](const std::unique_ptr<sheet_file>& f) { return f->finished(); });
}

void sheet_files_shutdown() {
    sheet_files_collect();
    // Deleting a file whose read still runs cancels the read and waits.
    for (auto& f : g_pending) {
        f.reset();
    }
    g_pending.clear();
    g_pending.shrink_to_fit();
}

bool seq_sound_data_idle() { return g_pending.empty(); }

// ---- entries ----

void cue_sheet::aligned_free::operator()(vmk::u8* p) const {
    if (mem_range_holds(p)) {
        mem_free(p);
    } else {
        ::operator delete[](p, std::align_val_t{64});
    }
}

cue_sheet::cue_sheet(audio_port_manager* o, int pos, int b, int k, int m)
    : owner(o), position(pos), bank(b), key(k), mode(m) {
    holder.reset(owner->make_holder());
}

cue_sheet::~cue_sheet() {
    if (holder != nullptr) {
        holder->release();
    }
    sheet_file_drop(acb);
    sheet_file_drop(mfb);
}

bool cue_sheet::allocate_buffer(vmk::u32 bytes) {
    free_buffer();
    if (bytes == 0) {
        return false;
    }
    // Bank and default entries take the high end of the sound heap's bank
    // area, streamed ones the high end of its main area. Without the heaps
    // (tools and tests that do not start them) the buffer comes from the
    // system allocator.
    const int area = mode == k_sheet_mode_streamed ? 0 : sound_driver_impl_adx2::k_bank_area;
    mem_area_info info{};
    vmk::u8* p = nullptr;
    if (mem_get_area_info(k_heap_sound, area, info) && info.start != nullptr) {
        mem_push_heap(k_heap_sound, area, 0);
        p = static_cast<vmk::u8*>(mem_alloc_high_aligned(bytes, 64, "src/sound/se/audio_port",
                                                         static_cast<vmk::u32>(__LINE__)));
        mem_pop_heap();
    } else {
        p = static_cast<vmk::u8*>(::operator new[](bytes, std::align_val_t{64}, std::nothrow));
    }
    if (p == nullptr) {
        return false;
    }
    std::memset(p, 0, bytes);
    buffer.reset(p);
    capacity = bytes;
    return true;
}

void cue_sheet::free_buffer() {
    buffer.reset();
    capacity = 0;
}

void cue_sheet::drop_data() {
    if (holder != nullptr) {
        holder->release();
    }
    sheet_file_drop(acb);
    sheet_file_drop(mfb);
    state = k_sheet_state_empty;
}

vmk::s32 cue_sheet::acquire(int new_sheet) {
    if (references > 0) {
        ++references;
        return handle;
    }
    if (state == k_sheet_state_released && sheet == new_sheet) {
        state = k_sheet_state_loaded;
    } else {
        if (holder != nullptr) {
            holder->release();
        }
        sheet_file_drop(acb);
        sheet_file_drop(mfb);
        sheet = new_sheet;
        spare = 0;
        std::snprintf(name, sizeof(name), "%04x", static_cast<unsigned>(new_sheet) & 0xFFFFu);
        state = k_sheet_state_requested;
    }
    handle = static_cast<vmk::s32>(static_cast<vmk::u32>(position) |
                                   (static_cast<vmk::u32>(bank) & 0xFFu) << 16 |
                                   (owner->generation & 0xFFu) << 24);
    ++owner->generation;
    voice_kind = INT_MAX;
    voice_sheet = -1;
    ++references;
    return handle;
}

void cue_sheet::release() {
    if (busy != 0 || references == 0) {
        return;
    }
    busy = 1;
    if (--references == 0) {
        if (owner->port() != nullptr) {
            owner->port()->unload_sheet(handle);
        }
        if (!owner->load_set().releasing()) {
            owner->load_set().remove(handle);
        }
        if (mode != k_sheet_mode_bank) {
            drop_data();
            free_buffer();
        } else if (state == k_sheet_state_loaded) {
            state = k_sheet_state_released;
        } else {
            drop_data();
        }
        handle = -1;
    }
    busy = 0;
}

bool cue_sheet::cue_loops(int cue) { return holder != nullptr && holder->cue_loops(cue); }
int cue_sheet::cue_length(int cue) { return holder != nullptr ? holder->cue_length(cue) : -1; }

// ---- the stage load set ----

void stage_load_set::remove(vmk::s32 handle) {
    if (handle == -1) {
        return;
    }
    std::erase(handles_, handle);
}

void stage_load_set::release_all() {
    releasing_ = 1;
    for (vmk::s32& h : handles_) {
        if (h != -1) {
            owner_->release_handle(h);
            h = -1;
        }
    }
    handles_.clear();
    if (voice_preload_handle != -1) {
        owner_->release_handle(voice_preload_handle);
        voice_preload_handle = -1;
    }
    releasing_ = 0;
}

// ---- the manager ----

audio_port_manager::audio_port_manager(std::unique_ptr<audio_port_manager_impl> impl,
                                       sheet_file_opener opener)
    : impl_(std::move(impl)), opener_(opener != nullptr ? opener : &open_sheet_file) {
    port_ = std::make_unique<audio_port>(this);
    g_audio_port_manager = this;
}

audio_port_manager::~audio_port_manager() {
    // Records first: they hold players of the entries' sheets.
    port_.reset();
    while (!entries_.empty()) {
        destroy_entry(entries_.back().get());
        entries_.pop_back();
    }
    if (g_audio_port_manager == this) {
        g_audio_port_manager = nullptr;
    }
}

void audio_port_manager::reset_port() {
    port_.reset();
    port_ = std::make_unique<audio_port>(this);
}

acb_holder* audio_port_manager::make_holder() {
    return impl_ != nullptr ? impl_->create_acb_holder() : nullptr;
}

cue_sheet* audio_port_manager::create_entry(int bank, int key, int mode) {
    if (entries_.size() >= static_cast<std::size_t>(k_sheet_positions)) {
        return nullptr;
    }
    if (entries_.size() == entries_.capacity()) {
        entries_.reserve(std::max(entries_.size() + 1, entries_.capacity() + 16));
    }
    entries_.push_back(
        std::make_unique<cue_sheet>(this, static_cast<int>(entries_.size()), bank, key, mode));
    return entries_.back().get();
}

void audio_port_manager::destroy_entry(cue_sheet* e) {
    while (e->references > 0) {
        e->release();
    }
    if (e->holder != nullptr) {
        e->holder->release();
    }
    sheet_file_drop(e->acb);
    sheet_file_drop(e->mfb);
    e->holder.reset();
    e->free_buffer();
}

vmk::s32 audio_port_manager::load_cue_sheet(int sheet, int mode, int bank) {
    const sound_def_view& def = sound_def();
    const def_sheet_entry* index = def.find_sheet(static_cast<vmk::u32>(sheet) & 0xFFFFu);
    if (index == nullptr) {
        return -1;
    }
    if (bank == -1) {
        if (index->row == k_def_no_row) {
            return -1;
        }
        const vmk::s32 redirect = def.row(index->row).bank_redirect;
        bank = redirect != -1 ? redirect : index->row;
    }
    for (auto& e : entries_) {
        if ((e->bank == bank || e->bank == k_def_shared_bank) && e->sheet == sheet &&
            (e->state == k_sheet_state_requested || e->state == k_sheet_state_loading ||
             e->state == k_sheet_state_loaded)) {
            return e->acquire(sheet);
        }
    }
    cue_sheet* last_released = nullptr;
    for (auto& e : entries_) {
        if (e->bank == bank && e->state == k_sheet_state_released) {
            if (e->sheet == sheet) {
                return e->acquire(sheet);
            }
            last_released = e.get();
        }
    }
    bool bank_has_entries = false;
    for (auto& e : entries_) {
        if (e->bank == bank) {
            bank_has_entries = true;
            if (e->state == k_sheet_state_empty) {
                return e->acquire(sheet);
            }
        }
    }
    if (last_released != nullptr) {
        return last_released->acquire(sheet);
    }
    if (mode == k_sheet_mode_bank) {
        if (bank_has_entries || (index->flags & k_sheet_dynamic_ok) == 0) {
            return -1;
        }
        mode = k_sheet_mode_streamed;
    }
    for (auto& e : entries_) {
        if (e->bank == k_def_shared_bank && e->mode == mode &&
            (e->state == k_sheet_state_empty || e->state == k_sheet_state_released)) {
            return e->acquire(sheet);
        }
    }
    cue_sheet* e = create_entry(k_def_shared_bank, sheet, mode);
    return e != nullptr ? e->acquire(sheet) : -1;
}

cue_sheet* audio_port_manager::find_sheet(int sheet) {
    cue_sheet* any = nullptr;
    for (auto& e : entries_) {
        if (e->sheet != sheet) {
            continue;
        }
        if (e->state != k_sheet_state_empty && e->state != k_sheet_state_released) {
            return e.get();
        }
        if (any == nullptr) {
            any = e.get();
        }
    }
    return any;
}

bool audio_port_manager::can_load(int sheet, int bank) {
    if (bank == -1) {
        bank = sound_def().sheet_row(static_cast<vmk::u32>(sheet) & 0xFFFFu);
    }
    for (auto& e : entries_) {
        if (e->bank == bank &&
            (e->state == k_sheet_state_empty || e->state == k_sheet_state_released)) {
            return true;
        }
    }
    for (auto& e : entries_) {
        if ((bank == -1 || e->bank == bank) && e->sheet == sheet) {
            return true;
        }
    }
    return false;
}

cue_sheet* audio_port_manager::entry_of(vmk::s32 handle) {
    if (handle == -1) {
        return nullptr;
    }
    const int pos = static_cast<int>(static_cast<vmk::u32>(handle) & 0xFFu);
    if (pos >= count()) {
        return nullptr;
    }
    cue_sheet* e = at(pos);
    return e->handle == handle ? e : nullptr;
}

bool audio_port_manager::is_loaded(vmk::s32 handle, bool fallback) {
    cue_sheet* e = entry_of(handle);
    return e != nullptr ? e->state == k_sheet_state_loaded : fallback;
}

void audio_port_manager::release_sheet(int sheet, int bank) {
    for (auto& e : entries_) {
        if (e->sheet == sheet && (bank == -1 || e->bank == bank)) {
            e->release();
            return;
        }
    }
}

void audio_port_manager::release_handle(vmk::s32 handle) {
    cue_sheet* e = entry_of(handle);
    if (e != nullptr) {
        release_sheet(e->sheet, -1);
    }
}

vmk::s32 audio_port_manager::load_voice_sheet(int kind, int voice_sheet, int mode) {
    if (voice_sheet < 0 || voice_sheet >= k_voice_sheets) {
        return -1;
    }
    const sound_def_view& def = sound_def();
    const vmk::u32 cues = def.cue_count(static_cast<vmk::u32>(voice_sheet));
    int sheet = -1;
    for (vmk::u32 c = 0; c < cues && sheet == -1; ++c) {
        const vmk::s32 id =
            se_resolve_kind_index(kind, static_cast<vmk::s32>(vmk::u32(voice_sheet) << 16 | c), 0);
        if (id == -1) {
            continue;
        }
        if ((static_cast<vmk::u32>(id) >> 16) == k_variation_none) {
            return -1;
        }
        sheet = static_cast<int>(static_cast<vmk::u32>(id) >> 16);
    }
    if (sheet == -1) {
        return -1;
    }
    vmk::s32 h = load_cue_sheet(sheet, mode, -1);
    if (h == -1) {
        // Room from the first voice of this sheet whose kind ranks lower.
        const auto p = static_cast<vmk::u32>(def.voice_kind(kind).priority);
        for (const auto& e : entries_) {
            if (e->voice_sheet == voice_sheet &&
                static_cast<vmk::u32>(def.voice_kind(e->voice_kind).priority) < p) {
                release_sheet(e->sheet, -1);
                h = load_cue_sheet(sheet, mode, -1);
                break;
            }
        }
    }
    if (h == -1) {
        // Else share the newest voice of this sheet from a kind of the same group.
        const vmk::s32 group = def.voice_kind(kind).group;
        for (auto it = entries_.rbegin(); it != entries_.rend(); ++it) {
            const cue_sheet& e = **it;
            if (e.voice_sheet == voice_sheet && def.voice_kind(e.voice_kind).group == group) {
                h = load_cue_sheet(e.sheet, mode, -1);
                break;
            }
        }
    }
    if (cue_sheet* e = entry_of(h)) {
        e->voice_kind = kind;
        e->voice_sheet = voice_sheet;
    }
    return h;
}

bool audio_port_manager::load_cue_sheet_group(int group) {
    const sound_def_view& def = sound_def();
    if (group < 0 || static_cast<vmk::u32>(group) >= def.group_count()) {
        return false;
    }
    group_ = group;
    const auto subs = static_cast<int>(def.group(group).count);
    auto matches = [](const cue_sheet& e, const def_group_entry& sub) {
        return e.bank == k_def_shared_bank ? e.key == sub.resident_sheet : e.bank == sub.bank;
    };
    // The prefix that already matches.
    std::size_t prefix = 0;
    bool mismatch = false;
    for (int s = 0; s < subs && !mismatch; ++s) {
        const def_group_entry& sub = def.group_entry(group, s);
        for (int n = 0; n < sub.entries; ++n) {
            if (prefix >= entries_.size() || !matches(*entries_[prefix], sub)) {
                mismatch = true;
                break;
            }
            ++prefix;
        }
    }
    while (entries_.size() > prefix) {
        destroy_entry(entries_.back().get());
        entries_.pop_back();
    }
    std::size_t at_pos = 0;
    bool creating = false;
    for (int s = 0; s < subs; ++s) {
        const def_group_entry& sub = def.group_entry(group, s);
        for (int n = 0; n < sub.entries; ++n, ++at_pos) {
            if (!creating && at_pos < entries_.size() && matches(*entries_[at_pos], sub)) {
                continue;
            }
            creating = true;
            cue_sheet* e = create_entry(sub.bank, sub.resident_sheet, k_sheet_mode_bank);
            if (e == nullptr) {
                return false;
            }
            if (n == 0 && sub.resident_sheet != -1 &&
                def.find_sheet(static_cast<vmk::u32>(sub.resident_sheet) & 0xFFFFu) != nullptr) {
                e->acquire(sub.resident_sheet);
            }
        }
    }
    return true;
}

void audio_port_manager::update() {
    if (impl_ != nullptr) {
        impl_->update();
    }
    if (port_ != nullptr) {
        port_->update();
    }
    sheet_files_collect();
    const sound_def_view& def = sound_def();
    char path[300];
    for (auto& ep : entries_) {
        cue_sheet& e = *ep;
        const vmk::u32 flags = def.sheet_flags(static_cast<vmk::u32>(e.sheet) & 0xFFFFu);
        if (e.state == k_sheet_state_requested) {
            std::snprintf(path, sizeof(path), "data/sound/%s.acb", e.name);
            e.acb = opener_(path, k_heap_sound);
            if ((flags & k_sheet_companion) != 0) {
                std::snprintf(path, sizeof(path), "data/sound/%s.mfb", e.name);
                e.mfb = opener_(path, 2);
            }
            e.state = k_sheet_state_loading;
        } else if (e.state == k_sheet_state_loading) {
            if (e.acb == nullptr || !e.acb->succeeded() ||
                (e.mfb != nullptr && !e.mfb->succeeded())) {
                continue;
            }
            const vmk::u32 size = e.acb->size();
            if (e.acb->data() == nullptr || size == 0) {
                continue;  // an empty sheet stays loading, as a failed read does
            }
            if (e.buffer == nullptr) {
                const vmk::u32 want = e.bank == k_def_shared_bank
                                          ? flags >> k_sheet_shared_size_shift
                                          : def.row(e.bank).memory_size;
                e.allocate_buffer(want);
            }
            if (e.capacity < size) {
                if (!sheet_may_grow(e.sheet) || !e.allocate_buffer(size)) {
                    e.drop_data();
                    continue;
                }
            }
            std::memcpy(e.buffer.get(), e.acb->data(), size);
            sheet_file_drop(e.acb);
            char awb[300];
            std::snprintf(awb, sizeof(awb), "se:%s.awb", e.name);
            if (e.holder != nullptr) {
                e.holder->load(e.buffer.get(), size,
                               (flags & k_sheet_wave_bank) != 0 ? awb : nullptr);
            }
            e.state = k_sheet_state_loaded;
        }
    }
}

}  // namespace snd

using snd::g_audio_port_manager;

vmk::s32 cuesheet_load(int sheet, int bank) {
    return g_audio_port_manager != nullptr
               ? g_audio_port_manager->load_cue_sheet(sheet, snd::k_sheet_mode_bank, bank)
               : -1;
}

vmk::s32 cuesheet_load_default(int sheet) {
    return g_audio_port_manager != nullptr
               ? g_audio_port_manager->load_cue_sheet(sheet, snd::k_sheet_mode_default, -1)
               : -1;
}

void cuesheet_unload(int sheet, int bank) {
    if (g_audio_port_manager != nullptr) {
        g_audio_port_manager->release_sheet(sheet, bank);
    }
}

void cuesheet_unload_handle(vmk::s32 handle) {
    if (g_audio_port_manager != nullptr) {
        g_audio_port_manager->release_handle(handle);
    }
}

bool cuesheet_is_ready(int sheet, int bank) {
    snd::audio_port_manager* m = g_audio_port_manager;
    if (m == nullptr) {
        return false;
    }
    if (sheet == 0 || m->count() == 0) {
        return true;
    }
    bool loading = false;
    for (int i = 0; i < m->count(); ++i) {
        const snd::cue_sheet* e = m->at(i);
        if (e->sheet != sheet || (bank != -1 && e->bank != bank)) {
            continue;
        }
        if (e->state == snd::k_sheet_state_loaded) {
            return true;
        }
        loading = loading || e->state == snd::k_sheet_state_requested ||
                  e->state == snd::k_sheet_state_loading;
    }
    return !loading;
}

bool cuesheet_is_loaded_handle(vmk::s32 handle) {
    return g_audio_port_manager != nullptr && g_audio_port_manager->is_loaded(handle, true);
}

bool cuesheet_cue_is_loaded(vmk::s32 cue_id) {
    if (cue_id == 0) {
        return true;
    }
    if (cue_id == -1 || g_audio_port_manager == nullptr ||
        static_cast<vmk::u32>(cue_id) >= 0xFFFF0000u) {
        return false;
    }
    const snd::cue_sheet* e =
        g_audio_port_manager->find_sheet(static_cast<int>(static_cast<vmk::u32>(cue_id) >> 16));
    return e != nullptr && e->state == snd::k_sheet_state_loaded;
}

bool cuesheet_can_load(int sheet, int bank) {
    return g_audio_port_manager != nullptr && g_audio_port_manager->can_load(sheet, bank);
}

vmk::s32 cuesheet_load_group(int kind, int voice_sheet) {
    return snd::g_audio_port_manager != nullptr ? snd::g_audio_port_manager->load_voice_sheet(
                                                      kind, voice_sheet, snd::k_sheet_mode_bank)
                                                : -1;
}

vmk::s32 cuesheet_load_city_voice_sheet(int voice_sheet) {
    const vmk::s32 h = cuesheet_load_group(snd::voice_city_kind(), voice_sheet);
    return h != -1 ? h : cuesheet_load_group(snd::k_voice_kind_default, voice_sheet);
}

void cuesheet_unload_group(int kind, int voice_sheet) {
    snd::audio_port_manager* m = snd::g_audio_port_manager;
    for (int i = 0; m != nullptr && i < m->count(); ++i) {
        const snd::cue_sheet* e = m->at(i);
        if (e->voice_kind == kind && e->voice_sheet == voice_sheet) {
            m->release_handle(e->handle);
            return;
        }
    }
}

bool cuesheet_voice_bank_free(int voice_sheet) {
    snd::audio_port_manager* m = snd::g_audio_port_manager;
    const vmk::s32 bank = snd::voice_sheet_bank(voice_sheet);
    for (int i = 0; m != nullptr && bank != -1 && i < m->count(); ++i) {
        const snd::cue_sheet* e = m->at(i);
        if (e->bank == bank &&
            (e->state == snd::k_sheet_state_empty || e->state == snd::k_sheet_state_released)) {
            return true;
        }
    }
    return false;
}

bool cuesheet_voice_bank_used(int voice_sheet) {
    snd::audio_port_manager* m = snd::g_audio_port_manager;
    const vmk::s32 bank = snd::voice_sheet_bank(voice_sheet);
    for (int i = 0; m != nullptr && bank != -1 && i < m->count(); ++i) {
        if (m->at(i)->bank == bank) {
            return true;
        }
    }
    return false;
}

namespace {

// Voice kinds whose encounter line is preloaded.
bool preloads_encounter_voice(vmk::s32 kind) {
    static constexpr vmk::s32 k_kinds[] = {69,  70,  71,  74,  76,  78,  79,  80,  81,  82,  83,
                                           84,  85,  86,  87,  89,  96,  97,  99,  100, 101, 103,
                                           105, 106, 107, 109, 113, 115, 116, 117, 118, 119, 122,
                                           123, 125, 126, 129, 130, 147, 175, 206, 311, 312, 313};
    for (const vmk::s32 k : k_kinds) {
        if (k == kind) {
            return true;
        }
    }
    return false;
}

constexpr vmk::s32 k_attr_encounter = 24;
constexpr vmk::s32 k_attr_no_voice_a = 21;
constexpr vmk::s32 k_attr_no_voice_b = 26;
constexpr int k_encounter_voice_sheet = 19;

bool sequence_has(vmk::s32 attr) {
    seq::service& s = seq::seam();
    return s.sequence_type_attr(s.sequence_type(), attr) != 0;
}

}  // namespace

void seq_voice_preload(int mode) {
    snd::audio_port_manager* m = snd::g_audio_port_manager;
    if (m == nullptr) {
        return;
    }
    snd::stage_load_set& set = m->load_set();
    if (set.voice_preload_handle != -1) {
        m->release_handle(set.voice_preload_handle);
        set.voice_preload_handle = -1;
    }
    if (sequence_has(k_attr_encounter)) {
        if (mode != 2) {
            snd::situation().encounter_voice_preload(mode);
        }
        return;
    }
    if (sequence_has(k_attr_no_voice_a) || sequence_has(k_attr_no_voice_b)) {
        return;
    }
    const vmk::s32 kind = snd::situation().encounter_fighter_voice_kind();
    if (!preloads_encounter_voice(kind)) {
        return;
    }
    const vmk::s32 cue = se_resolve_kind(kind, k_encounter_voice_sheet << 16);
    set.voice_preload_cue = cue;
    if (cue != -1) {
        set.voice_preload_handle = m->load_cue_sheet(
            static_cast<int>(static_cast<vmk::u32>(cue) >> 16), snd::k_sheet_mode_bank, -1);
    }
}

bool seq_voice_is_ready() {
    if (sequence_has(k_attr_encounter)) {
        return snd::situation().encounter_voice_is_ready();
    }
    snd::audio_port_manager* m = snd::g_audio_port_manager;
    if (m == nullptr || m->load_set().voice_preload_handle == -1) {
        return true;
    }
    return cuesheet_is_loaded_handle(m->load_set().voice_preload_handle);
}

void seq_voice_release() {
    if (sequence_has(k_attr_encounter)) {
        snd::situation().encounter_voice_release();
        return;
    }
    snd::audio_port_manager* m = snd::g_audio_port_manager;
    if (m != nullptr && m->load_set().voice_preload_handle != -1) {
        m->release_handle(m->load_set().voice_preload_handle);
        m->load_set().voice_preload_handle = -1;
    }
}

void cuesheet_handle_assign(vmk::s32* destination, const vmk::s32* source) {
    if (destination != nullptr && source != nullptr) {
        *destination = *source;
    }
}
