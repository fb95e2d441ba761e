// Parameters of the SE port's records: defaults from the cue-sheet row, the
// cue's user-data text, the per-row boost, and the listener-relative
// placement. `se_instance::apply` (se_params.cpp) turns them into engine
// settings every frame: distance attenuation, interior distance and angle,
// Doppler pitch, the volume chain (clamped to 3.0 before the boost), the row
// 70 filter and the reverb sends. It allocates nothing.
#pragma once

#include <cstddef>

#include "engine/core/types.h"
#include "engine/core/vec.h"

namespace snd {

// Speed of sound in world units per frame (340 m/s at 60 frames).
inline constexpr float k_se_sound_speed = 5.6666665f;
inline constexpr float k_se_volume_max = 3.0f;
// The user-data buffer; longer texts are cut at a character boundary.
inline constexpr std::size_t k_se_user_data_bytes = 256;

// Boost of a row (1.0 for rows not in the boost table).
float se_row_boost(int row);

// Copies `text` into `out` (k_se_user_data_bytes): at most 255 bytes, cut
// before a UTF-8 continuation so no character is split. Returns the bytes
// copied (the text's length when it fits).
std::size_t se_user_data_copy(const char* text, char* out);

// Distance attenuation t in [0, 1] of `dist` between near and far (0 when
// the range is empty or not finite).
inline float se_attenuation(float dist, float near_dist, float far_dist) {
    const float range = far_dist - near_dist;
    if (!(range > 0.0f) || !(range <= 3.4028235e38f)) {
        return 0.0f;  // an empty or infinite range would divide badly
    }
    const float g = dist < near_dist ? near_dist : (far_dist < dist ? far_dist : dist);
    return (g - near_dist) / range;
}

// The Doppler ratio (speed of sound - listener speed) / (speed of sound -
// source speed) along `to_listener_unit`, and the pitch in cents plus 1.0 it
// gives (false, pitch untouched, when the ratio is not positive).
float se_doppler_ratio(const vmk::vec4& to_listener_unit, const vmk::vec4& source_velocity,
                       const vmk::vec4& listener_velocity);
bool se_doppler_pitch_from_ratio(float ratio, float* pitch);
// Both steps at once.
bool se_doppler_pitch(const vmk::vec4& to_listener_unit, const vmk::vec4& source_velocity,
                      const vmk::vec4& listener_velocity, float* pitch);

// Angle in degrees (0-360) of `d` against `forward`, both in the xz plane.
float se_angle(const vmk::vec4& d, const vmk::vec4& forward);

}  // namespace snd
