// Our sound file formats and their readers: the project settings
// ("global_setting.acf"), cue sheets ("<name>.acb") and wave banks
// ("se:<id>.awb"), plus the WAV files streams play.
//
// Every file of ours starts with the same 12 bytes:
//   0  magic (4 bytes: "VSPS" settings, "VCUE" cue sheet, "VWBK" wave bank)
//   4  version (u8, 1)
//   5  byte order (u8: 0 little-endian, 1 big-endian), for every field after it
//      and for the 16-bit samples
//   6  u16: reserved (settings, cue sheet) or the bank id (wave bank)
//   8  u32 file size; the file may not be shorter than it says
// followed by a format header of counts and offsets (see the writers in
// tools/fixtures/sound_writer.h for the full layouts). Offsets count from the
// start of the file.
//
// The readers check every count, offset and size against the bytes given and
// copy what they keep (samples turned into the machine's int16), so the input
// may go away afterwards. A refused file gets one line on the debug output
// naming the file and the check (engine/file/refusal.h) and the reader
// answers false, leaving `out` empty. Pure functions: any thread may call.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <vector>

#include "platform/sound_engine/sound_types.h"

namespace platform::sound_engine {

inline constexpr u8 k_format_version = 1;
inline constexpr std::size_t k_name_size = 32;  // fixed name fields, NUL-terminated
inline constexpr int k_max_buses = 8;
inline constexpr u16 k_no_id = 0xFFFF;
inline constexpr u8 k_no_category = 0xFF;

// ---- project settings ----

enum class bus_effect : u8 { none = 0, reverb = 1 };

struct bus_config {
    bus_effect effect = bus_effect::none;
    float volume = 1.0f;   // into the master
    float room = 0.5f;     // reverb: 0..1, the length of the tail
    float damping = 0.5f;  // reverb: 0..1, high frequencies lost per pass
    float wet = 0.3f;      // reverb: 0..1
};

struct bus_setting {
    std::string name;
    std::array<bus_config, k_max_buses> buses{};
};

struct aisac_name {
    std::string name;
    u16 id = 0;
};

struct category_setting {
    std::string name;
    float volume = 1.0f;
};

struct project_settings {
    std::vector<aisac_name> aisac_names;
    std::vector<category_setting> categories;
    std::vector<bus_setting> bus_settings;
};

bool read_project_settings(const void* data, std::size_t size, const char* source,
                           project_settings* out);

// ---- cue sheets and wave banks ----

enum class aisac_target : u8 { volume = 0, pitch = 1, filter_high = 2 };

struct curve_point {
    float x = 0;
    float y = 0;
};

// A control's curve over one parameter of a cue: piecewise linear over its
// points (x ascending in 0..1), flat beyond the first and last.
struct cue_aisac {
    u16 control_id = 0;
    aisac_target target = aisac_target::volume;
    std::vector<curve_point> points;
};

float evaluate_curve(const std::vector<curve_point>& points, float x);

struct wave_desc {
    u8 channels = 1;
    bool in_bank = false;  // the samples live in the sheet's wave bank (a streamed wave)
    u32 rate = 48000;
    u32 frames = 0;
    u32 offset = 0;  // sheet: first sample in `samples`; bank: the bank's wave index
};

struct cue_desc {
    u16 wave = 0;
    bool loops = false;
    u8 category = k_no_category;
    s32 length_ms = -1;
    float volume = 1.0f;
    std::string user_data;
    bool has_user_data = false;
    std::vector<cue_aisac> aisacs;
};

struct cue_sheet_data {
    std::vector<cue_desc> cues;
    std::vector<wave_desc> waves;
    std::vector<s16> samples;  // the sheet's own waves, interleaved
    u16 bank_id = k_no_id;     // the wave bank its bank waves name
};

bool read_cue_sheet(const void* data, std::size_t size, const char* source, cue_sheet_data* out);

struct wave_bank_data {
    u16 bank_id = 0;
    bool big_endian = false;        // the order of the file's samples
    std::vector<wave_desc> waves;   // offset: first sample in `samples`
    std::vector<u64> sample_bytes;  // per wave: its first sample's byte in the file
    std::vector<s16> samples;       // empty when only the index was read
};

// The whole bank, samples copied.
bool read_wave_bank(const void* data, std::size_t size, const char* source, wave_bank_data* out);
// The bank's index for streaming its waves from the file: `head` holds the
// file's first `size` bytes (at least wave_bank_index_bytes of them), the file
// has `file_size`; every wave's samples are checked to lie inside it.
bool read_wave_bank_index(const void* head, std::size_t size, u64 file_size, const char* source,
                          wave_bank_data* out);
// The bytes of a wave bank that hold its header and wave table, from its
// first bytes (28 or more; fewer answer 28), as the header claims them: the
// caller reads no more than the file holds.
u64 wave_bank_index_bytes(const void* head, std::size_t size);

// ---- WAV ----

enum class wav_sample : u8 { pcm16 = 0, float32 = 1 };

// Where a WAV file's samples are; they are read in pieces by the stream
// decoder. 1 to 8 channels of 16-bit PCM or 32-bit float, 1 to 192,000 Hz.
struct wav_layout {
    bool big_endian = false;  // 16-bit samples stored big-endian (a wave bank's)
    u16 channels = 0;
    u32 rate = 0;
    wav_sample format = wav_sample::pcm16;
    u32 frame_bytes = 0;
    u64 data_offset = 0;
    u64 frames = 0;
};

// Reads the layout from the first bytes of a file of `file_size` bytes (the
// header must lie inside `data`, at most `size` bytes of it).
bool read_wav_layout(const void* data, std::size_t size, u64 file_size, const char* source,
                     wav_layout* out);

}  // namespace platform::sound_engine
