#include "platform/sound_engine/sound_formats.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/bytes/bytes.h"
#include "platform/debug_output/refusal.h"

namespace platform::sound_engine {
namespace {

using platform::bytes::byte_order;
using platform::debug_output::refusal;

constexpr std::size_t k_common_header = 12;
constexpr u32 k_max_entries = 1u << 20;

// Bounds-checked reads in the file's byte order. The first failed check is
// kept; later reads answer 0 so that a reader may finish its pass and test
// once.
class reader {
public:
    reader(const void* data, std::size_t size) : reader(data, size, size) {}
    // The first `size` bytes of a file of `file_size` bytes.
    reader(const void* data, std::size_t size, u64 file_size)
        : data_(static_cast<const u8*>(data)), size_(size), file_size_(file_size) {}

    std::size_t size() const { return size_; }
    const u8* data() const { return data_; }
    const refusal& why() const { return why_; }
    bool failed() const { return bool(why_); }
    void set_order(byte_order order) { order_ = order; }

    bool fail(const char* check, u64 offset) {
        if (!why_) {
            why_ = refusal{check, offset};
        }
        return false;
    }
    bool has(u64 offset, u64 bytes, const char* check) {
        return offset <= size_ && bytes <= size_ - offset ? true : fail(check, offset);
    }
    u8 u8_at(u64 at) { return has(at, 1, "field past the end") ? data_[at] : 0; }
    u16 u16_at(u64 at) {
        return has(at, 2, "field past the end") ? platform::bytes::load_u16(data_ + at, order_) : 0;
    }
    u32 u32_at(u64 at) {
        return has(at, 4, "field past the end") ? platform::bytes::load_u32(data_ + at, order_) : 0;
    }
    float f32_at(u64 at) {
        const u32 bits = u32_at(at);
        float v;
        std::memcpy(&v, &bits, sizeof v);
        return v;
    }
    // A name field: NUL-terminated inside its k_name_size bytes.
    std::string name_at(u64 at) {
        if (!has(at, k_name_size, "name past the end")) {
            return {};
        }
        const void* end = std::memchr(data_ + at, 0, k_name_size);
        if (end == nullptr) {
            fail("name without terminator", at);
            return {};
        }
        return std::string(reinterpret_cast<const char*>(data_ + at),
                           static_cast<const u8*>(end) - (data_ + at));
    }
    // A table of `count` entries of `entry` bytes at `offset`.
    bool table(u32 count, u32 offset, u32 entry, u64 field, const char* check) {
        if (count > k_max_entries) {
            return fail(check, field);
        }
        return has(offset, u64{count} * entry, check);
    }

    // The common header; answers the format header's first offset.
    bool common(const char magic[4], u16* word6) {
        if (size_ < k_common_header) {
            return fail("file shorter than its header", 0);
        }
        if (std::memcmp(data_, magic, 4) != 0) {
            return fail("wrong magic", 0);
        }
        if (data_[4] != k_format_version) {
            return fail("unknown version", 4);
        }
        if (data_[5] > 1) {
            return fail("unknown byte order", 5);
        }
        order_ = static_cast<byte_order>(data_[5]);
        *word6 = u16_at(6);
        if (u32_at(8) > file_size_) {
            return fail("file shorter than its size field", 8);
        }
        return true;
    }

private:
    const u8* data_;
    std::size_t size_;
    u64 file_size_;
    byte_order order_ = byte_order::little;
    refusal why_;
};

bool finite_in(float v, float lo, float hi) { return std::isfinite(v) && v >= lo && v <= hi; }

bool refuse(const char* what, const reader& r, const char* source, const void* block) {
    platform::debug_output::report_refusal(what, r.why(), r.size(), source, block);
    return false;
}

// Copies `count` samples at `at` into `out`, in the machine's order.
void copy_samples(reader& r, u64 at, u64 count, byte_order order, std::vector<s16>* out) {
    const std::size_t first = out->size();
    out->resize(first + count);
    const u8* p = r.data() + at;
    if (order == byte_order::little && std::endian::native == std::endian::little) {
        std::memcpy(out->data() + first, p, count * 2);
        return;
    }
    for (u64 i = 0; i < count; ++i) {
        (*out)[first + i] = static_cast<s16>(platform::bytes::load_u16(p + 2 * i, order));
    }
}

// A wave entry (16 bytes): channels u8, where u8, reserved u16, rate, frames,
// offset.
bool read_wave(reader& r, u64 at, wave_desc* w) {
    w->channels = r.u8_at(at);
    const u8 where = r.u8_at(at + 1);
    w->rate = r.u32_at(at + 4);
    w->frames = r.u32_at(at + 8);
    w->offset = r.u32_at(at + 12);
    if (w->channels < 1 || w->channels > 8) {
        return r.fail("wave channel count out of range", at);
    }
    if (where > 1) {
        return r.fail("unknown wave location", at + 1);
    }
    if (w->rate < 1 || w->rate > 192000) {
        return r.fail("wave sampling rate out of range", at + 4);
    }
    w->in_bank = where == 1;
    return !r.failed();
}

}  // namespace

float evaluate_curve(const std::vector<curve_point>& points, float x) {
    if (points.empty()) {
        return 1.0f;
    }
    if (x <= points.front().x) {
        return points.front().y;
    }
    for (std::size_t i = 1; i < points.size(); ++i) {
        const curve_point& b = points[i];
        if (x <= b.x) {
            const curve_point& a = points[i - 1];
            const float span = b.x - a.x;
            return span > 0 ? a.y + (b.y - a.y) * (x - a.x) / span : b.y;
        }
    }
    return points.back().y;
}

// Settings: header 36 bytes; aisac names (36: name, u16 id, u16 reserved);
// categories (36: name, f32 volume); bus settings (32 + 8 x 20: name, then per
// bus effect u8, 3 reserved, volume, room, damping, wet).
bool read_project_settings(const void* data, std::size_t size, const char* source,
                           project_settings* out) {
    *out = {};
    reader r(data, size);
    u16 word6 = 0;
    project_settings s;
    if (r.common("VSPS", &word6) && r.has(0, 36, "file shorter than its header")) {
        const u32 aisac_count = r.u32_at(12), aisac_offset = r.u32_at(16);
        const u32 category_count = r.u32_at(20), category_offset = r.u32_at(24);
        const u32 bus_count = r.u32_at(28), bus_offset = r.u32_at(32);
        if (r.table(aisac_count, aisac_offset, 36, 12, "AISAC table past the end")) {
            for (u32 i = 0; i < aisac_count && !r.failed(); ++i) {
                const u64 at = aisac_offset + u64{i} * 36;
                s.aisac_names.push_back({r.name_at(at), r.u16_at(at + 32)});
                if (s.aisac_names.back().id == k_no_id) {
                    r.fail("AISAC id 0xffff", at + 32);
                }
            }
        }
        if (!r.failed() && category_count > 255) {
            r.fail("category count over 255", 20);
        }
        if (!r.failed() &&
            r.table(category_count, category_offset, 36, 20, "category table past the end")) {
            for (u32 i = 0; i < category_count && !r.failed(); ++i) {
                const u64 at = category_offset + u64{i} * 36;
                s.categories.push_back({r.name_at(at), r.f32_at(at + 32)});
                if (!finite_in(s.categories.back().volume, 0.0f, 16.0f)) {
                    r.fail("category volume out of range", at + 32);
                }
            }
        }
        constexpr u32 k_bus_entry = 32 + k_max_buses * 20;
        if (!r.failed() &&
            r.table(bus_count, bus_offset, k_bus_entry, 28, "bus setting table past the end")) {
            for (u32 i = 0; i < bus_count && !r.failed(); ++i) {
                const u64 at = bus_offset + u64{i} * k_bus_entry;
                bus_setting b;
                b.name = r.name_at(at);
                for (int k = 0; k < k_max_buses && !r.failed(); ++k) {
                    const u64 e = at + 32 + u64(k) * 20;
                    const u8 effect = r.u8_at(e);
                    bus_config& c = b.buses[k];
                    c.volume = r.f32_at(e + 4);
                    c.room = r.f32_at(e + 8);
                    c.damping = r.f32_at(e + 12);
                    c.wet = r.f32_at(e + 16);
                    if (effect > 1) {
                        r.fail("unknown bus effect", e);
                    } else if (!finite_in(c.volume, 0, 16) || !finite_in(c.room, 0, 1) ||
                               !finite_in(c.damping, 0, 1) || !finite_in(c.wet, 0, 1)) {
                        r.fail("bus parameter out of range", e + 4);
                    }
                    c.effect = static_cast<bus_effect>(effect);
                }
                s.bus_settings.push_back(std::move(b));
            }
        }
    }
    if (r.failed()) {
        return refuse("sound: project settings", r, source, data);
    }
    *out = std::move(s);
    return true;
}

// Cue sheet: header 64 bytes (counts and offsets of cues, waves, AISACs,
// points, the string pool and the sample data; u16 bank id at 60); cues (24:
// u16 wave, u8 flags, u8 category, s32 length ms, u32 user data, u16 first
// AISAC, u16 AISAC count, f32 volume, u32 reserved); waves (16); AISACs (12:
// u16 control id, u8 target, u8 reserved, u32 first point, u32 point count);
// points (8: f32 x, f32 y).
bool read_cue_sheet(const void* data, std::size_t size, const char* source, cue_sheet_data* out) {
    *out = {};
    reader r(data, size);
    u16 word6 = 0;
    cue_sheet_data s;
    const u8* bytes = static_cast<const u8*>(data);
    if (r.common("VCUE", &word6) && r.has(0, 64, "file shorter than its header")) {
        const u32 cue_count = r.u32_at(12), cue_offset = r.u32_at(16);
        const u32 wave_count = r.u32_at(20), wave_offset = r.u32_at(24);
        const u32 aisac_count = r.u32_at(28), aisac_offset = r.u32_at(32);
        const u32 point_count = r.u32_at(36), point_offset = r.u32_at(40);
        const u32 string_offset = r.u32_at(44), string_size = r.u32_at(48);
        const u32 data_offset = r.u32_at(52), data_size = r.u32_at(56);
        s.bank_id = r.u16_at(60);
        const byte_order order = static_cast<byte_order>(bytes[5]);
        if (cue_count > 0xFFFF) {
            r.fail("cue count over 65535", 12);
        }
        r.table(cue_count, cue_offset, 24, 12, "cue table past the end");
        r.table(wave_count, wave_offset, 16, 20, "wave table past the end");
        r.table(aisac_count, aisac_offset, 12, 28, "AISAC table past the end");
        r.table(point_count, point_offset, 8, 36, "point table past the end");
        r.has(string_offset, string_size, "string pool past the end");
        r.has(data_offset, data_size, "sample data past the end");
        if (data_size % 2 != 0) {
            r.fail("odd sample data size", 56);
        }
        for (u32 i = 0; i < wave_count && !r.failed(); ++i) {
            const u64 at = wave_offset + u64{i} * 16;
            wave_desc w;
            if (!read_wave(r, at, &w)) {
                break;
            }
            if (w.in_bank) {
                if (s.bank_id == k_no_id) {
                    r.fail("bank wave in a sheet without a bank", at + 1);
                }
            } else {
                const u64 first = w.offset, count = u64{w.frames} * w.channels;
                if (first > data_size / 2 || count > data_size / 2 - first) {
                    r.fail("wave samples past the sample data", at + 12);
                    break;
                }
                w.offset = static_cast<u32>(s.samples.size());
                copy_samples(r, data_offset + first * 2, count, order, &s.samples);
            }
            s.waves.push_back(w);
        }
        std::vector<cue_aisac> aisacs;
        for (u32 i = 0; i < aisac_count && !r.failed(); ++i) {
            const u64 at = aisac_offset + u64{i} * 12;
            cue_aisac a;
            a.control_id = r.u16_at(at);
            const u8 target = r.u8_at(at + 2);
            const u32 first = r.u32_at(at + 4), count = r.u32_at(at + 8);
            if (target > 2) {
                r.fail("unknown AISAC target", at + 2);
            } else if (count == 0 || first > point_count || count > point_count - first) {
                r.fail("AISAC points past the point table", at + 4);
            }
            a.target = static_cast<aisac_target>(target);
            for (u32 k = 0; k < count && !r.failed(); ++k) {
                const u64 p = point_offset + (u64{first} + k) * 8;
                const curve_point c{r.f32_at(p), r.f32_at(p + 4)};
                const float y_max = a.target == aisac_target::pitch ? 4800.0f : 16.0f;
                const float y_min = a.target == aisac_target::pitch ? -4800.0f : 0.0f;
                if (!finite_in(c.x, 0, 1) || !finite_in(c.y, y_min, y_max)) {
                    r.fail("AISAC point out of range", p);
                } else if (!a.points.empty() && c.x < a.points.back().x) {
                    r.fail("AISAC points not ascending", p);
                }
                a.points.push_back(c);
            }
            aisacs.push_back(std::move(a));
        }
        for (u32 i = 0; i < cue_count && !r.failed(); ++i) {
            const u64 at = cue_offset + u64{i} * 24;
            cue_desc c;
            c.wave = r.u16_at(at);
            const u8 flags = r.u8_at(at + 2);
            c.category = r.u8_at(at + 3);
            c.length_ms = static_cast<s32>(r.u32_at(at + 4));
            const u32 user = r.u32_at(at + 8);
            const u32 first = r.u16_at(at + 12), count = r.u16_at(at + 14);
            c.volume = r.f32_at(at + 16);
            c.loops = (flags & 1) != 0;
            if (c.wave >= s.waves.size()) {
                r.fail("cue wave index past the wave table", at);
            } else if (flags > 1) {
                r.fail("unknown cue flags", at + 2);
            } else if (c.length_ms < -1) {
                r.fail("cue length below -1", at + 4);
            } else if (first > aisacs.size() || count > aisacs.size() - first) {
                r.fail("cue AISACs past the AISAC table", at + 12);
            } else if (!finite_in(c.volume, 0, 16)) {
                r.fail("cue volume out of range", at + 16);
            } else if (user != 0xFFFFFFFFu) {
                const void* end = user < string_size ? std::memchr(bytes + string_offset + user, 0,
                                                                   string_size - user)
                                                     : nullptr;
                if (end == nullptr) {
                    r.fail("cue user data outside the string pool", at + 8);
                } else {
                    c.has_user_data = true;
                    c.user_data.assign(reinterpret_cast<const char*>(bytes) + string_offset + user,
                                       static_cast<const char*>(end));
                }
            }
            if (r.failed()) {
                break;
            }
            c.aisacs.assign(aisacs.begin() + first, aisacs.begin() + first + count);
            s.cues.push_back(std::move(c));
        }
    }
    if (r.failed()) {
        return refuse("sound: cue sheet", r, source, data);
    }
    *out = std::move(s);
    return true;
}

namespace {

// Wave bank: header 28 bytes (bank id in the word at 6; wave count, wave
// offset, data offset, data size); waves (16, offsets in samples from the
// start of the data). `data` holds at least the header and the wave table;
// the sample data is checked against `file_size` and copied when `samples`.
bool read_bank(const void* data, std::size_t size, u64 file_size, bool samples, const char* source,
               wave_bank_data* out) {
    *out = {};
    reader r(data, size, file_size);
    wave_bank_data b;
    if (r.common("VWBK", &b.bank_id) && r.has(0, 28, "file shorter than its header")) {
        const u32 wave_count = r.u32_at(12), wave_offset = r.u32_at(16);
        const u32 data_offset = r.u32_at(20), data_size = r.u32_at(24);
        const byte_order order = static_cast<byte_order>(static_cast<const u8*>(data)[5]);
        b.big_endian = order == byte_order::big;
        r.table(wave_count, wave_offset, 16, 12, "wave table past the end");
        if (data_offset > file_size || data_size > file_size - data_offset) {
            r.fail("sample data past the end", data_offset);
        }
        if (data_size % 2 != 0) {
            r.fail("odd sample data size", 24);
        }
        for (u32 i = 0; i < wave_count && !r.failed(); ++i) {
            const u64 at = wave_offset + u64{i} * 16;
            wave_desc w;
            if (!read_wave(r, at, &w)) {
                break;
            }
            const u64 first = w.offset, count = u64{w.frames} * w.channels;
            if (w.in_bank) {
                r.fail("bank wave in a wave bank", at + 1);
            } else if (first > data_size / 2 || count > data_size / 2 - first) {
                r.fail("wave samples past the sample data", at + 12);
            } else {
                b.sample_bytes.push_back(data_offset + first * 2);
                if (samples) {
                    w.offset = static_cast<u32>(b.samples.size());
                    copy_samples(r, data_offset + first * 2, count, order, &b.samples);
                }
                b.waves.push_back(w);
            }
        }
    }
    if (r.failed()) {
        return refuse("sound: wave bank", r, source, data);
    }
    *out = std::move(b);
    return true;
}

}  // namespace

bool read_wave_bank(const void* data, std::size_t size, const char* source, wave_bank_data* out) {
    return read_bank(data, size, size, true, source, out);
}

bool read_wave_bank_index(const void* head, std::size_t size, u64 file_size, const char* source,
                          wave_bank_data* out) {
    return read_bank(head, std::min<u64>(size, file_size), file_size, false, source, out);
}

u64 wave_bank_index_bytes(const void* head, std::size_t size) {
    if (size < 28) {
        return 28;
    }
    const auto* p = static_cast<const u8*>(head);
    const byte_order order = p[5] == 1 ? byte_order::big : byte_order::little;
    const u64 count = platform::bytes::load_u32(p + 12, order);
    const u64 offset = platform::bytes::load_u32(p + 16, order);
    return std::max<u64>(28, offset + std::min<u64>(count, k_max_entries) * 16);
}

// RIFF/WAVE: chunks after the 12-byte RIFF header, "fmt " before "data".
bool read_wav_layout(const void* data, std::size_t size, u64 file_size, const char* source,
                     wav_layout* out) {
    *out = {};
    reader r(data, size);
    const u8* p = static_cast<const u8*>(data);
    wav_layout w;
    bool have_format = false;
    if (size < 12 || std::memcmp(p, "RIFF", 4) != 0 || std::memcmp(p + 8, "WAVE", 4) != 0) {
        r.fail("not a RIFF WAVE file", 0);
    }
    u64 at = 12;
    while (!r.failed()) {
        if (!r.has(at, 8, "no data chunk in the header")) {
            break;
        }
        const u32 chunk = platform::bytes::load_le32(p + at + 4);
        if (std::memcmp(p + at, "fmt ", 4) == 0) {
            if (chunk < 16 || !r.has(at + 8, 16, "format chunk past the end")) {
                r.fail("format chunk too short", at + 4);
                break;
            }
            const u16 tag = platform::bytes::load_le16(p + at + 8);
            w.channels = platform::bytes::load_le16(p + at + 10);
            w.rate = platform::bytes::load_le32(p + at + 12);
            const u16 block = platform::bytes::load_le16(p + at + 20);
            const u16 bits = platform::bytes::load_le16(p + at + 22);
            if (tag == 1 && bits == 16) {
                w.format = wav_sample::pcm16;
            } else if (tag == 3 && bits == 32) {
                w.format = wav_sample::float32;
            } else {
                r.fail("sample format neither 16-bit PCM nor 32-bit float", at + 8);
                break;
            }
            if (w.channels < 1 || w.channels > 8) {
                r.fail("channel count out of range", at + 10);
            } else if (w.rate < 1 || w.rate > 192000) {
                r.fail("sampling rate out of range", at + 12);
            } else if (block != w.channels * bits / 8) {
                r.fail("block size disagrees with the format", at + 20);
            }
            w.frame_bytes = block;
            have_format = true;
        } else if (std::memcmp(p + at, "data", 4) == 0) {
            if (!have_format) {
                r.fail("data chunk before the format chunk", at);
                break;
            }
            w.data_offset = at + 8;
            if (w.data_offset > file_size) {
                r.fail("data chunk past the end of the file", at + 4);
                break;
            }
            // A data size past the end of the file (a stream cut short, or
            // 0xffffffff from a writer that never finished) plays what is there.
            w.frames = std::min<u64>(chunk, file_size - w.data_offset) / w.frame_bytes;
            break;
        }
        at += 8 + u64{chunk} + (chunk & 1);
    }
    if (r.failed()) {
        platform::debug_output::report_refusal("sound: WAV file", r.why(), file_size, source, data);
        return false;
    }
    *out = w;
    return true;
}

}  // namespace platform::sound_engine
