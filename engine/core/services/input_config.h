// What the keyboard state and the mouse-sensitivity setter use of the input
// layer: its settings object and its configuration object, which keeps
// input.ini. The input layer proper provides the configuration object and
// installs it here; until then nothing is saved.
#pragma once

#include "engine/core/types.h"

// The input layer's configuration object: writes input.ini under the user's
// roaming application-data folder.
class CInputConfig {
public:
    virtual ~CInputConfig() = default;

    // Writes `sensitivity` into input.ini under section "Sensitivity", key
    // "Mouse_Sensitivity", sets "Version"/"VersionNumber" to 4 and saves the
    // file. `folders` points at the two folder names (UTF-8) under which the
    // file lies. Nothing is reported; when the file cannot be opened nothing
    // is written.
    virtual void SaveMouseSensitivity(vmk::s32 sensitivity, const char* const* folders) = 0;
};

// The single configuration object (null while the input layer has none).
CInputConfig* input_config();
// Installs it (null removes it); returns the previous one.
CInputConfig* set_input_config(CInputConfig* config);

// The input layer's settings and status object (`InputStatus`). The pad layer
// creates the one instance at start-up and owns the fields other than the
// mouse sensitivity.
class CInputSettings {
public:
    // Clamps `sensitivity` to 1..100, stores it, then hands the clamped value
    // and `folders` (unchanged) to CInputConfig::SaveMouseSensitivity. The
    // stored value stays whether or not the file can be written.
    void SetMouseSensitivity(vmk::s32 sensitivity, const char* const* folders);

    vmk::s32 mouse_decision = -1;    // -1 none, 1 confirm, 2 cancel (a mouse click)
    vmk::s32 mouse_sensitivity = 0;  // 0 until set, then 1..100; 50 scales motion by 1
    vmk::u64 vibration_time = 0;     // counter ticks of the last motor change
    vmk::s32 active_record = -1;     // the pad record that last produced input
    vmk::s32 pad_count = 0;
    vmk::s32 controller_sensitivity = 0;  // 1..100
    vmk::s32 lost_record = -1;
    vmk::u8 two_player = 0;
    vmk::u8 has_focus = 0;
    vmk::u8 keyboard_used = 0;
    vmk::u8 rescan_allowed = 0;
    vmk::u8 vibration_enabled = 1;
    vmk::u8 several_devices = 0;
    vmk::u8 active_pad_lost = 0;
    vmk::u8 keyboard_mouse_removed = 0;
    vmk::u8 player1_pad_lost = 0;
    vmk::u8 player2_pad_lost = 0;
};
// The input status record the pad layer keeps.
using InputStatus = CInputSettings;

// The one settings object (null while the input layer has none).
extern CInputSettings* g_input_settings;
