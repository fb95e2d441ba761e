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

// The input layer's settings object. The input layer creates the one instance
// and owns the fields other than the mouse sensitivity.
class CInputSettings {
public:
    // Clamps `sensitivity` to 1..100, stores it, then hands the clamped value
    // and `folders` (unchanged) to CInputConfig::SaveMouseSensitivity. The
    // stored value stays whether or not the file can be written.
    void SetMouseSensitivity(vmk::s32 sensitivity, const char* const* folders);

    vmk::s32 first_value = 0;        // the input layer's
    vmk::s32 mouse_sensitivity = 0;  // 0 until set, then 1..100; 50 scales motion by 1
};

// The one settings object (null while the input layer has none).
extern CInputSettings* g_input_settings;
