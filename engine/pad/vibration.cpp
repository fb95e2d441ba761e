#include "engine/pad/vibration.h"

#include <algorithm>
#include <cmath>

#include "engine/core/bytes.h"
#include "engine/file/refusal.h"
#include "engine/pad/pad_layer.h"

namespace vmk {
namespace {

constexpr u64 k_table_offset = 0x30;
constexpr u64 k_count_offset = 0x10;
constexpr u64 k_pattern_header = 0x20;

void set_motor(s32 channel, int list, s32 value) {
    SixaxisPadRecord* r = pad_record(static_cast<u32>(channel));
    if (r == nullptr) {
        return;
    }
    if (list == 0) {
        r->large_motor_on = value != 0 ? 1 : 0;
    } else {
        r->small_motor_speed = static_cast<u8>(std::clamp(value, 0, 255));
    }
}

void clear_motors(s32 channel) {
    set_motor(channel, 0, 0);
    set_motor(channel, 1, 0);
}

}  // namespace

bool vibration_table::parse(const u8* data, u64 size, const char* name) {
    patterns_.clear();
    present_.clear();
    parsed_ = false;
    if (data == nullptr || size < k_table_offset) {
        report_refusal("vibration: parameters.bin", {"header past the end", 0}, size, name, data);
        return false;
    }
    big_ = data[5] != 0;
    const byte_order order = big_ ? byte_order::big : byte_order::little;
    auto load = [&](u64 at) { return load_u32(data + at, order); };
    const u32 n = load(k_count_offset);
    if (n > (size - k_table_offset) / 4) {
        report_refusal("vibration: parameters.bin", {"pattern table past the end", k_count_offset},
                       size, name, data);
        return false;
    }
    patterns_.resize(n);
    present_.assign(n, 0);
    refusal first;
    for (u32 i = 0; i < n; ++i) {
        const u64 off = load(k_table_offset + 4u * i);
        if (off == 0) {
            continue;
        }
        auto absent = [&](const char* check, u64 at) {
            if (!first) {
                first = {check, at};
            }
        };
        if (off > size || size - off < k_pattern_header) {
            absent("pattern past the end", off);
            continue;
        }
        vibration_pattern p;
        p.loops = load(off + 0x14);
        p.pause = load(off + 0x18);
        if (load(off + 0x1C) < 2) {
            absent("fewer than two event lists", off + 0x1C);
            continue;
        }
        u64 pos = off + k_pattern_header;
        bool ok = true;
        for (int list = 0; list < 2 && ok; ++list) {
            if (size - pos < 4) {
                absent("event list past the end", pos);
                ok = false;
                break;
            }
            const u32 m = load(pos);
            pos += 4;
            if (m == 0) {
                absent("empty event list", pos - 4);
                ok = false;
            } else if (m > (size - pos) / 8) {
                absent("events past the end", pos - 4);
                ok = false;
            } else {
                p.lists[list] = data + pos;
                p.counts[list] = m;
                pos += u64{8} * m;
            }
        }
        if (ok) {
            patterns_[i] = p;
            present_[i] = 1;
        }
    }
    if (first) {
        report_refusal("vibration: pattern", first, size, name, data);
    }
    parsed_ = true;
    return true;
}

const vibration_pattern* vibration_table::pattern(u32 index) const {
    return index < patterns_.size() && present_[index] != 0 ? &patterns_[index] : nullptr;
}

u32 vibration_table::time_of(const vibration_pattern& p, int list, u32 event) const {
    return load_u32(p.lists[list] + u64{8} * event, big_ ? byte_order::big : byte_order::little);
}

u32 vibration_table::value_of(const vibration_pattern& p, int list, u32 event) const {
    return load_u32(p.lists[list] + u64{8} * event + 4,
                    big_ ? byte_order::big : byte_order::little);
}

void vibration_player::play(const vibration_table* table, s32 pattern, s32 priority, s32 channel,
                            bool live) {
    if (table == nullptr || channel < 0 || channel >= k_vibration_channels) {
        return;
    }
    vibration_channel& c = channels_[channel];
    if (c.pattern >= 0 && c.priority >= priority) {
        return;
    }
    stop(channel);
    const vibration_pattern* p =
        pattern >= 0 && table->parsed() ? table->pattern(static_cast<u32>(pattern)) : nullptr;
    if (!live || p == nullptr) {
        return;
    }
    c = vibration_channel{};
    c.pattern = pattern;
    c.source = pattern;
    c.priority = priority;
    c.loops_left = static_cast<s32>(p->loops);
    c.loop_pause = static_cast<s32>(p->pause);
}

void vibration_player::stop(s32 channel) {
    if (channel < 0 || channel >= k_vibration_channels) {
        return;
    }
    vibration_channel& c = channels_[channel];
    if (c.pattern == k_vibration_idle) {
        return;
    }
    clear_motors(channel);
    c.pattern = k_vibration_idle;
}

void vibration_player::stop_all() {
    for (s32 n = 0; n < k_vibration_channels; ++n) {
        stop(n);
    }
}

void vibration_player::step(const vibration_table* table, float d) {
    if (table == nullptr || !table->parsed()) {
        stop_all();
        return;
    }
    for (s32 n = 0; n < k_vibration_channels; ++n) {
        vibration_channel& c = channels_[n];
        if (c.pattern == k_vibration_idle) {
            continue;
        }
        const vibration_pattern* p = table->pattern(static_cast<u32>(c.source));
        if (c.pattern == k_vibration_ending) {
            if (p == nullptr) {
                c.pattern = k_vibration_idle;
                continue;
            }
            const u32 t = static_cast<u32>(c.time);
            u32 current[2];
            bool both_below = true;
            for (int l = 0; l < 2; ++l) {
                current[l] = table->time_of(*p, l, std::min(c.index[l], p->counts[l] - 1));
                both_below = both_below && current[l] < t;
            }
            if (both_below) {
                c.pattern = k_vibration_idle;
                continue;
            }
            for (int l = 0; l < 2; ++l) {
                if (current[l] == t) {
                    set_motor(n, l, 0);
                }
            }
            c.time += d;
            continue;
        }
        if (p == nullptr) {
            stop(n);
            continue;
        }
        c.total += d;
        if (c.total >= k_vibration_limit) {
            clear_motors(n);
            c.pattern = k_vibration_ending;
            continue;
        }
        if (c.pause_left > 0.0f) {
            c.pause_left -= d;
            continue;
        }
        const float h = c.total > k_vibration_fade_start
                            ? 1.0f - (c.total - k_vibration_fade_start) / 120.0f
                            : 1.0f;
        const u32 t = static_cast<u32>(c.time);
        bool exhausted = true;
        for (int l = 0; l < 2; ++l) {
            const u32 m = p->counts[l];
            if (c.index[l] + 1 >= m) {
                continue;
            }
            if (t == table->time_of(*p, l, c.index[l])) {
                const u32 v = table->value_of(*p, l, c.index[l]);
                c.last_value[l] = static_cast<s32>(std::min<u32>(v, 255));
                if (l == 0) {
                    c.last_value[l] = v != 0 ? 1 : 0;
                }
                set_motor(n, l, c.last_value[l]);
                ++c.index[l];
            }
            if (c.total >= k_vibration_fade_start) {
                const s32 faded =
                    static_cast<s32>(std::lround(static_cast<float>(c.last_value[l]) * h));
                set_motor(n, l, l == 0 ? (faded != 0 ? 1 : 0) : std::min(faded, 255));
            }
            exhausted = exhausted && c.index[l] + 1 >= m;
        }
        c.time += d;
        if (exhausted) {
            if (c.loops_left != 1) {
                --c.loops_left;
                c.pause_left = static_cast<float>(c.loop_pause);
                c.index[0] = c.index[1] = 0;
                c.time = 0.0f;
            } else {
                c.pattern = k_vibration_ending;
            }
        }
    }
}

}  // namespace vmk
