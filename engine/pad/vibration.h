// Vibration patterns (parameters.bin) and the seven-channel player that turns
// them into motor requests in the pad records.
//
// parameters.bin, in either byte order (byte 5 non-zero: big-endian):
//   0x10  u32 pattern count N
//   0x30  N x u32 offset of pattern i from the file start (0: no pattern)
// A pattern: 0x14 loop count (0: until the time limit), 0x18 pause between
// loops in ticks, 0x1C number of event lists, then the lists back to back,
// each a count M and M events {time in ticks, value}. The first list drives
// the large motor (0 off, else on), the second the small motor's speed. The
// last event of a list only marks its end. A tick is 1/30 second.
//
// The data is read where it lies and never changed. The header and the
// offset table are checked whole (a file that fails is refused with one debug
// line naming the check and the file); a pattern whose lists run past the
// file, that has fewer than two lists, or a list with no events reads as
// absent (one line for the first such pattern).
//
// Channel n drives pad record n. Main thread only.
#pragma once

#include <vector>

#include "engine/core/types.h"

namespace vmk {

inline constexpr s32 k_vibration_channels = 7;
inline constexpr float k_vibration_fade_start = 480.0f;  // ticks: 16 seconds
inline constexpr float k_vibration_limit = 600.0f;       // ticks: 20 seconds

struct vibration_pattern {
    const u8* lists[2] = {};  // first event of each list
    u32 counts[2] = {};
    u32 loops = 1;
    u32 pause = 0;
};

class vibration_table {
public:
    // Checks `data` and indexes its patterns; false (one debug line naming
    // `name`) when the header or the offset table does not fit.
    bool parse(const u8* data, u64 size, const char* name);
    bool parsed() const { return parsed_; }
    u32 count() const { return static_cast<u32>(patterns_.size()); }
    // Null for an index past the table or an absent pattern.
    const vibration_pattern* pattern(u32 index) const;
    u32 time_of(const vibration_pattern& p, int list, u32 event) const;
    u32 value_of(const vibration_pattern& p, int list, u32 event) const;

private:
    std::vector<vibration_pattern> patterns_;
    std::vector<u8> present_;
    bool big_ = false;
    bool parsed_ = false;
};

struct vibration_channel {
    s32 pattern = -1;  // -1 idle, -2 ending, else the pattern playing
    s32 source = 0;    // the pattern started last (read while ending)
    float time = 0.0f;
    s32 priority = 0;
    s32 loops_left = 0;
    s32 loop_pause = 0;
    float pause_left = 0.0f;
    u32 index[2] = {};
    s32 last_value[2] = {};  // the value of the last executed event of each list
    float total = 0.0f;
};

inline constexpr s32 k_vibration_idle = -1;
inline constexpr s32 k_vibration_ending = -2;

// The player. `table` may be null (no pattern file).
class vibration_player {
public:
    // Starts a pattern; `live` says whether the vibration action runs.
    void play(const vibration_table* table, s32 pattern, s32 priority, s32 channel, bool live);
    void stop(s32 channel);
    // One frame: `d` ticks pass (half the frame step).
    void step(const vibration_table* table, float d);
    // Clears the motors of every active channel and makes it idle.
    void stop_all();
    const vibration_channel& channel(s32 n) const { return channels_[n]; }

private:
    vibration_channel channels_[k_vibration_channels];
};

}  // namespace vmk
