// Camera data text files: a stage camera's kind, up to 16 sub-camera
// placements and optional tuning values, written as keyword and value tokens
// ("ID 7 NAME PAN CAM 1 PERS 45 PX 1 PY 2 PZ 3"), case-insensitive. The file
// must name its kind (after an optional ID and NAME) before any other key.
// When the text has arrived the parse hook reads it into the object; later the
// camera manager calls CreateCamera, which creates the camera class of that
// kind through the camera services and hands it the settings.
//
// The text is outside input: it is read within the loaded size (up to its
// first NUL), and per-camera keys never address past the 16 entries.
#pragma once

#include "engine/core/types.h"
#include "src/file/camera_services.h"
#include "src/file/file_base.h"

inline constexpr vmk::u32 CAMERA_DATA_MAX_SUB = 16;
inline constexpr float CAMERA_DATA_NO_PERS = -1000.0f;  // sub-camera without "PERS"
inline constexpr float CAMERA_DATA_NO_POINT = -100.0f;  // position / interest not given
inline constexpr float CAMERA_DATA_NO_DEG = -1000.0f;   // "INITDEG" not given

// Bits of `given`: which optional keys the file set.
inline constexpr vmk::u32 CAMERA_GIVEN_PERS = 0x80000000;
inline constexpr vmk::u32 CAMERA_GIVEN_MINH = 0x40000000;
inline constexpr vmk::u32 CAMERA_GIVEN_MAXH = 0x20000000;
inline constexpr vmk::u32 CAMERA_GIVEN_INIH = 0x04000000;
inline constexpr vmk::u32 CAMERA_GIVEN_INID = 0x02000000;
inline constexpr vmk::u32 CAMERA_GIVEN_MINT = 0x01000000;
inline constexpr vmk::u32 CAMERA_GIVEN_MAXT = 0x00800000;
inline constexpr vmk::u32 CAMERA_GIVEN_OFSY = 0x00400000;
inline constexpr vmk::u32 CAMERA_GIVEN_FOLLOW = 0x00200000;
inline constexpr vmk::u32 CAMERA_GIVEN_INITDEG = 0x00100000;
inline constexpr vmk::u32 CAMERA_GIVEN_RANGEIN = 0x00080000;
inline constexpr vmk::u32 CAMERA_GIVEN_NOCHAIN = 0x00040000;

// Interpolation modes.
inline constexpr vmk::s32 CAMERA_INTERP_LINEAR = 0;
inline constexpr vmk::s32 CAMERA_INTERP_CURVE = 1;
inline constexpr vmk::s32 CAMERA_INTERP_LINEARSPEED = 2;
inline constexpr vmk::s32 CAMERA_INTERP_CURVESPEED = 3;
inline constexpr vmk::s32 CAMERA_INTERP_NONE = 4;

// The settings of one camera data file, with their defaults.
struct CameraFileData {
    vmk::u32 camera_id = 0;
    vmk::u32 kind = CAMERA_KIND_NONE;
    vmk::u32 camera_count = 0;
    vmk::u32 camera_index = 0;
    float pers[CAMERA_DATA_MAX_SUB];
    float position[CAMERA_DATA_MAX_SUB][4];
    float interest[CAMERA_DATA_MAX_SUB][4];
    vmk::u32 given = 0;
    float min_h = 0.0f;
    float max_h = 0.0f;
    float init_h = 0.0f;
    float init_d = 0.0f;
    float min_t = 0.0f;
    float max_t = 0.0f;
    float offset[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    float follow = 0.0f;
    float init_deg = CAMERA_DATA_NO_DEG;
    vmk::u32 range_in = 0;
    vmk::s32 chain = 1;
    vmk::s32 interp_mode = CAMERA_INTERP_NONE;
    float interp_value = 0.0f;
    float interp_speed = 0.0f;

    CameraFileData();

    // Reads the settings from `size` bytes of text (up to the first NUL).
    // Later keys overwrite earlier ones. Nothing is read when the text cannot
    // be copied.
    void ReadText(const void* text, vmk::u32 size);

    // Creates the camera of `kind` through the installed camera services,
    // hands it the settings and returns its id (0 when none was made).
    vmk::u32 CreateCamera();
};

// The class name of a camera kind ("CCameraPan"), or null outside 24-35.
const char* camera_kind_class_name(vmk::u32 kind);

class CFileCameraData : public CFileBase, public CameraFileData {
public:
    CFileCameraData(const char* path, int heap, int mode, int blocking);

    // Reads the text when the load ended normally with data; otherwise keeps
    // the defaults.
    void OnLoaded(vmk::u32 size, vmk::u8 status, vmk::u32 handle) override;
};
