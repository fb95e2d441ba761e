#include "src/sound/cue_player.h"

#include <cstdio>
#include <cstring>
#include <mutex>

#include "src/memory/alloc.h"
#include "src/sound/cpk_mount.h"
#include "src/sound/sound_driver.h"
#include "src/sound/sound_system.h"

namespace snd {
namespace {

std::mutex& cue_player_lock() {
    static std::mutex lock;
    return lock;
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

}  // namespace

int awb_id_from_path(const char* path) {
    if (path == nullptr || std::strncmp(path, "se:", 3) != 0) {
        return -1;
    }
    // At most four characters after "se:", an optional "0x" among them.
    const char* p = path + 3;
    const char* end = p;
    while (end < p + 4 && *end != '\0') {
        ++end;
    }
    if (end - p >= 2 && p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
        p += 2;
    }
    int id = 0;
    int digits = 0;
    for (; p < end; ++p) {
        const int d = hex_digit(*p);
        if (d < 0) {
            break;
        }
        id = id * 16 + d;
        ++digits;
    }
    return digits > 0 ? id : -1;
}

// ---- the cue-sheet holder ----

void acb_holder_impl_adx2::release() {
    sheet_.reset();
    bank_id_ = -1;
}

void acb_holder_impl_adx2::load(const void* data, vmk::u32 size, const char* awb_path) {
    mem_heap_scope heap(k_heap_sound);
    release();
    if (data == nullptr || size == 0) {
        return;
    }
    const int id = awb_id_from_path(awb_path);
    const cpk_mount* se_archive = find_mount("se");
    if (id >= 0 && se_archive != nullptr) {
        sheet_ = se::cue_sheet::load(data, size, awb_path, &se_archive->binder(), id);
        if (sheet_ != nullptr) {
            bank_id_ = id;
        }
        return;
    }
    sheet_ = se::cue_sheet::load(data, size, awb_path != nullptr ? awb_path : "cue sheet");
}

bool acb_holder_impl_adx2::has_cue(int index) {
    return sheet_ != nullptr && sheet_->cue_exists(index);
}

bool acb_holder_impl_adx2::has_free_player() { return cue_player_pool().has_free(); }

cue_player* acb_holder_impl_adx2::create_player(int row, int cue_id) {
    mem_heap_scope heap(k_heap_sound);
    return new cue_player_impl_adx2(this, row, cue_id);
}

bool acb_holder_impl_adx2::cue_loops(int index) {
    se::cue_info info;
    return sheet_ != nullptr && sheet_->info(index, &info) && info.length_ms < 0;
}

int acb_holder_impl_adx2::cue_length(int index) {
    se::cue_info info;
    if (sheet_ == nullptr || !sheet_->info(index, &info)) {
        return -1;
    }
    return info.length_ms;
}

// ---- the cue player ----

cue_player_impl_adx2::cue_player_impl_adx2(acb_holder_impl_adx2* holder, int row, int cue_id)
    : holder_(holder), row_(row), cue_id_(cue_id), player_(cue_player_pool().take(this)) {}

cue_player_impl_adx2::~cue_player_impl_adx2() { release_player(); }

void cue_player_impl_adx2::release_player() {
    cue_player_pool().give_back(player_);
    player_ = nullptr;
}

void cue_player_impl_adx2::update() {
    if (player_ != nullptr) {
        player_->update();
    }
}

void cue_player_impl_adx2::set_start_offset(vmk::u32 ms) {
    if (player_ != nullptr) {
        player_->set_start_time(ms);
    }
}

bool cue_player_impl_adx2::start() {
    if (player_ == nullptr) {
        return false;
    }
    player_->stop_immediate();
    player_->set_cue(sheet(), cue_index());
    player_->pause(false);
    playback_id_ = player_->start();
    return true;
}

void cue_player_impl_adx2::stop(int immediate) {
    if (player_ == nullptr) {
        return;
    }
    if (immediate != 0) {
        player_->stop_immediate();
    } else {
        player_->stop();
    }
}

void cue_player_impl_adx2::pause() {
    if (player_ != nullptr) {
        player_->pause(true);
    }
}

void cue_player_impl_adx2::resume() {
    if (player_ != nullptr) {
        player_->pause(false);
    }
}

bool cue_player_impl_adx2::is_paused() { return player_ != nullptr && player_->is_paused(); }

void cue_player_impl_adx2::clear_paths() {
    std::lock_guard<std::mutex> hold(cue_player_lock());
    state_ = 0;
    path_count_ = 0;
}

void cue_player_impl_adx2::add_path(const char* text) {
    std::lock_guard<std::mutex> hold(cue_player_lock());
    if (text == nullptr || path_count_ >= k_cue_player_paths) {
        return;
    }
    std::snprintf(paths_[path_count_], k_cue_player_path_bytes, "%s", text);
    ++path_count_;
}

bool cue_player_impl_adx2::get_state(int* state, int* path_count) {
    std::lock_guard<std::mutex> hold(cue_player_lock());
    if (state != nullptr) {
        *state = state_;
    }
    if (path_count != nullptr) {
        *path_count = path_count_;
    }
    return true;
}

void cue_player_impl_adx2::set_volume(float gain) {
    if (player_ != nullptr) {
        player_->set_volume(gain);
    }
}

void cue_player_impl_adx2::set_pitch(float cents) {
    if (player_ != nullptr) {
        player_->set_pitch(cents);
    }
}

void cue_player_impl_adx2::set_pan(int channel, float value) {
    if (player_ != nullptr && (channel == 0 || channel == 1)) {
        player_->set_pan(channel, value);
    }
}

void cue_player_impl_adx2::set_pan3d_volume(float gain) {
    if (player_ != nullptr) {
        player_->set_pan3d_volume(gain);
    }
}

void cue_player_impl_adx2::set_pan3d_angle(float degrees) {
    if (player_ != nullptr) {
        player_->set_pan3d_angle(degrees);
    }
}

void cue_player_impl_adx2::set_interior_distance(float distance) {
    if (player_ != nullptr) {
        player_->set_pan3d_interior_distance(distance);
    }
}

bool cue_player_impl_adx2::has_aisac(int control) {
    const vmk::u16 id = aisac_control_id(control);
    se::cue_info info;
    if (id == k_no_aisac || sheet() == nullptr || !sheet()->info(cue_index(), &info)) {
        return false;
    }
    for (vmk::u16 c : info.aisac_controls) {
        if (c == id) {
            return true;
        }
    }
    return false;
}

void cue_player_impl_adx2::set_aisac(int control, float value) {
    const vmk::u16 id = aisac_control_id(control);
    if (player_ != nullptr && id != k_no_aisac) {
        player_->set_aisac(id, value);
    }
}

float cue_player_impl_adx2::get_aisac(int control) {
    if (player_ == nullptr || !has_aisac(control)) {
        return -1.0f;
    }
    return player_->get_aisac(aisac_control_id(control));
}

void cue_player_impl_adx2::set_send_a(int bus, float level) {
    if (player_ != nullptr) {
        player_->set_bus_send(bus, level);
        player_->set_bus_send_offset(bus, 0.0f);
    }
}

void cue_player_impl_adx2::set_send_b(int bus, float level) {
    if (player_ != nullptr) {
        player_->set_bus_send(bus, 0.0f);
        player_->set_bus_send_offset(bus, level);
    }
}

void cue_player_impl_adx2::set_filter(float low, float high) {
    if (player_ != nullptr) {
        player_->set_bandpass(low, high);
    }
}

bool cue_player_impl_adx2::is_preparing() {
    return player_ != nullptr && player_->status() == se::playback_status::preparing;
}

bool cue_player_impl_adx2::is_playing() {
    return player_ != nullptr && player_->status() == se::playback_status::playing;
}

int cue_player_impl_adx2::played_samples() {
    vmk::s64 samples = 0;
    vmk::s32 rate = 0;
    if (player_ == nullptr || !player_->played_samples(&samples, &rate)) {
        return -1;
    }
    return int(samples);
}

int cue_player_impl_adx2::playback_time() {
    const vmk::s64 ms = player_ != nullptr ? player_->playback_time_ms() : -1;
    return ms < 0 ? -1 : int(ms);
}

int cue_player_impl_adx2::sample_count() {
    se::format_info f;
    if (player_ == nullptr || !player_->format(&f) || f.frames < 0) {
        return -1;
    }
    return int(vmk::u32(vmk::u64(f.frames)));
}

int cue_player_impl_adx2::sampling_rate() {
    se::format_info f;
    if (player_ == nullptr || !player_->format(&f)) {
        return -1;
    }
    return f.rate;
}

bool cue_player_impl_adx2::is_streamed() {
    se::cue_info info;
    return sheet() != nullptr && sheet()->info(cue_index(), &info) && info.streamed;
}

const char* cue_player_impl_adx2::user_data() {
    se::cue_info info;
    user_data_.clear();
    if (sheet() != nullptr && sheet()->info(cue_index(), &info) && info.has_user_data) {
        user_data_ = std::move(info.user_data);
    }
    return user_data_.c_str();
}

}  // namespace snd
