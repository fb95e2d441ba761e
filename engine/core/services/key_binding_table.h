// The key-binding tables: the names of the input contexts, actions and pad
// buttons, the default and current bindings of the 65 contexts, the rows the
// key-binding screen shows, and input.ini, which keeps the player's bindings
// and the controller and mouse sensitivities.
//
// input.ini lies in "<roaming folder>/Orvi/Vornak5/input.ini". It holds
// [Version] VersionNumber=4, [Sensitivity] Controller_Sensitivity and
// Mouse_Sensitivity, and one section per rebindable context (0-46 and 53)
// with one key per bound action, "pad,key" in double quotes. A missing file,
// a version other than 4 or a damaged binding value makes the file anew from
// the defaults (one debug line names the check and the file); the player's
// bindings of every context are then the defaults.
//
// One object exists (Create / Destroy); lookups of unknown names answer fixed
// fallbacks and never fail. Main thread only.
#pragma once

#include <string_view>
#include <vector>

#include "engine/core/services/input_config.h"
#include "engine/core/services/keyboard_state.h"
#include "engine/core/types.h"

namespace vmk {
class ini_file;
}

struct ContextBindings {
    vmk::s32 id = 0;
    CInputBindingList list;
};

struct BindingScreenRow {
    vmk::u8 rebindable = 1;
    vmk::s32 caption = 0;
    vmk::s32 action = 0;
};

struct ContextScreenRows {
    vmk::s32 id = 0;
    std::vector<BindingScreenRow> rows;
};

inline constexpr vmk::s32 k_input_context_count = 65;
inline constexpr vmk::s32 k_input_file_version = 4;

// Parses a binding value: "pad,key" (text after a second comma ignored, an
// empty number reads 0). False for a damaged value: a character other than a
// digit in the two numbers, no second number, a pad button above 32, or a key
// that is neither 300 nor at most 264.
bool parse_binding_value(std::string_view text, vmk::s32* pad_button, vmk::s32* key);

// True for the contexts input.ini keeps (0-46 and 53).
bool is_rebindable_context(vmk::s32 context_id);

class CKeyBindingTable final : public CInputConfig {
public:
    static void Create();
    static void Destroy();
    static CKeyBindingTable* Get() { return s_instance; }

    // Builds the tables and loads input.ini when `phase` is 2. `folders` are
    // the two folder names under the roaming folder.
    void Setup(const char* const* folders, vmk::s32 phase);

    vmk::s32 FindContextByName(std::string_view name) const;    // 49 unknown
    const char* GetContextName(vmk::s32 id) const;              // "None" unknown
    vmk::s32 FindActionByName(std::string_view name) const;     // 153 unknown
    vmk::s32 FindPadButtonByName(std::string_view name) const;  // 255 unknown
    const char* GetActionName(vmk::s32 action) const;           // null unknown
    const char* GetFileName() const { return "input.ini"; }

    const std::vector<ContextBindings>& DefaultBindings() const { return default_bindings_; }
    const std::vector<ContextBindings>& CurrentBindings() const { return current_bindings_; }
    // Variant 0 for a pad, 1 for keyboard and mouse; 65 contexts each.
    const std::vector<ContextScreenRows>& ScreenRows(int variant) const {
        return screen_rows_[variant & 1];
    }
    // The lists by context id, as the keyboard object keeps them.
    static std::vector<CInputBindingList> ListsOf(const std::vector<ContextBindings>& bindings);

    // ---- input.ini ----
    void LoadFile(const char* const* folders);
    void ReadUserBindings(const char* const* folders);
    // Writes the rebindable contexts of `bindings`, saves, and makes them the
    // current bindings (the keyboard object takes them too).
    void SaveBindings(const std::vector<ContextBindings>& bindings);
    void WriteDefaults();
    void ResetContextInFile(vmk::s32 context_id);
    void ResetAllInFile();
    void ReloadAndSave(const std::vector<ContextBindings>& bindings, const char* const* folders);
    vmk::s32 GetControllerSensitivity() const;
    vmk::s32 GetMouseSensitivity() const;
    void SetControllerSensitivity(vmk::s32 value, const char* const* folders);
    void SetMouseSensitivity(vmk::s32 value, const char* const* folders);
    void SaveMouseSensitivity(vmk::s32 sensitivity, const char* const* folders) override {
        SetMouseSensitivity(sensitivity, folders);
    }
    const char* Path() const { return path_; }

    // The game language the screen rows' captions follow ("japanese",
    // "tchinese", anything else); set before Setup.
    static void SetLanguage(const char* language);

    ~CKeyBindingTable() override;

private:
    CKeyBindingTable() = default;
    void BuildDefaults();
    void BuildScreenRows();
    void MakeFilePath(const char* const* folders);
    void OpenFile();
    void WriteLists(const std::vector<ContextBindings>& bindings, vmk::s32 only_context);
    void Refused(const char* check, const char* section, const char* key) const;

    static CKeyBindingTable* s_instance;

    bool path_built_ = false;
    char path_[260] = {};
    vmk::ini_file* file_ = nullptr;
    std::vector<ContextBindings> default_bindings_;
    std::vector<ContextBindings> current_bindings_;
    std::vector<ContextScreenRows> screen_rows_[2];
};
