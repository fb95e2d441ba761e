#include "engine/core/services/key_binding_table.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

#include "engine/core/services/folders.h"
#include "engine/core/services/ini.h"
#include "engine/core/services/key_binding_defaults.h"
#include "engine/file/fs_helpers.h"
#include "platform/debug_output/debug_output.h"

namespace {

using vmk::s32;
namespace data = vmk::input_data;

constexpr s32 k_context_current = 49;
constexpr s32 k_action_none = 153;
constexpr s32 k_action_button_cross = 155;
constexpr s32 k_pad_none = 255;

const char* g_language = "";

// Appends `text` to `out` as far as 260 bytes allow.
void append(char* out, const char* text) {
    const std::size_t n = std::strlen(out);
    std::snprintf(out + n, 260 - n, "%s", text);
}

}  // namespace

bool parse_binding_value(std::string_view text, s32* pad_button, s32* key) {
    s32 numbers[2] = {0, 0};
    int index = 0;
    for (char c : text) {
        if (c == ',') {
            if (++index == 2) {
                break;
            }
            continue;
        }
        if (c < '0' || c > '9') {
            return false;
        }
        // Past 999 the value is refused anyway: stop growing it.
        if (numbers[index] < 1000) {
            numbers[index] = numbers[index] * 10 + (c - '0');
        }
    }
    if (index == 0) {
        return false;  // one number alone
    }
    if (numbers[0] > 32 || (numbers[1] != 300 && numbers[1] > 264)) {
        return false;
    }
    *pad_button = numbers[0];
    *key = numbers[1];
    return true;
}

bool is_rebindable_context(s32 context_id) {
    return (context_id >= 0 && context_id <= 46) || context_id == 53;
}

CKeyBindingTable* CKeyBindingTable::s_instance = nullptr;

void CKeyBindingTable::Create() {
    if (s_instance == nullptr) {
        s_instance = new (std::nothrow) CKeyBindingTable();
    }
}

void CKeyBindingTable::Destroy() {
    delete s_instance;
    s_instance = nullptr;
}

CKeyBindingTable::~CKeyBindingTable() {
    if (file_ != nullptr) {
        file_->set_int("Version", "VersionNumber", k_input_file_version, false);
        vmk::ini_file::close(file_);
        file_ = nullptr;
    }
}

void CKeyBindingTable::SetLanguage(const char* language) {
    g_language = language != nullptr ? language : "";
}

void CKeyBindingTable::Setup(const char* const* folders, s32 phase) {
    if (phase != 2) {
        return;
    }
    file_ = nullptr;
    BuildDefaults();
    LoadFile(folders);
    ReadUserBindings(folders);
    BuildScreenRows();
}

// ---- names ----

s32 CKeyBindingTable::FindContextByName(std::string_view name) const {
    for (s32 i = 0; i < data::k_context_count; ++i) {
        if (data::k_context_names[i] == name) {
            return i;
        }
    }
    return k_context_current;
}

const char* CKeyBindingTable::GetContextName(s32 id) const {
    return id >= 0 && id < data::k_context_count ? data::k_context_names[id].data() : "None";
}

s32 CKeyBindingTable::FindActionByName(std::string_view name) const {
    for (s32 i = 0; i < data::k_action_count; ++i) {
        if (data::k_action_names[i] == name) {
            return i;
        }
    }
    return k_action_none;
}

const char* CKeyBindingTable::GetActionName(s32 action) const {
    return action >= 0 && action < data::k_action_count ? data::k_action_names[action].data()
                                                        : nullptr;
}

s32 CKeyBindingTable::FindPadButtonByName(std::string_view name) const {
    for (const data::pad_button_name& p : data::k_pad_button_names) {
        if (p.name == name) {
            return p.code;
        }
    }
    return k_pad_none;
}

std::vector<CInputBindingList> CKeyBindingTable::ListsOf(
    const std::vector<ContextBindings>& bindings) {
    std::vector<CInputBindingList> lists;
    lists.reserve(bindings.size());
    for (const ContextBindings& c : bindings) {
        lists.push_back(c.list);
    }
    return lists;
}

// ---- defaults and screen rows ----

void CKeyBindingTable::BuildDefaults() {
    default_bindings_.assign(k_input_context_count, ContextBindings{});
    for (s32 i = 0; i < k_input_context_count; ++i) {
        const auto rows = data::k_default_lists[i];
        // The contexts that share context 0's list keep its id, 0, as do the empty ones.
        const bool own = !rows.empty() && (rows.data() != data::k_list_0 || i == 0);
        default_bindings_[i].id = own ? i : 0;
        for (const data::binding_row& r : rows) {
            default_bindings_[i].list.push_back({r.key, r.pad_button, r.action});
        }
    }
}

namespace {

s32 action(std::string_view name) {
    for (s32 i = 0; i < data::k_action_count; ++i) {
        if (data::k_action_names[i] == name) {
            return i;
        }
    }
    return k_action_none;
}

struct row_plan {
    vmk::u8 rebindable;
    s32 caption;
    const char* action;
};

std::vector<BindingScreenRow> rows_of(std::initializer_list<row_plan> plans) {
    std::vector<BindingScreenRow> out;
    for (const row_plan& s : plans) {
        out.push_back({s.rebindable, s.caption, action(s.action)});
    }
    return out;
}

bool listed(const std::vector<BindingScreenRow>& rows, s32 a) {
    return std::any_of(rows.begin(), rows.end(),
                       [a](const BindingScreenRow& r) { return r.action == a; });
}

}  // namespace

void CKeyBindingTable::BuildScreenRows() {
    const ContextScreenRows blank{0, {{1, 0, k_action_button_cross}}};
    screen_rows_[0].assign(k_input_context_count, blank);
    const bool japanese = std::strcmp(g_language, "japanese") == 0;
    const bool tchinese = std::strcmp(g_language, "tchinese") == 0;
    const s32 touchpad = action("Button_Touchpad");
    const s32 options = action("Button_Options");
    const s32 circle = action("Button_Circle");

    for (s32 id = 0; id <= 46; ++id) {
        std::vector<BindingScreenRow> rows;
        if (id == 0) {
            rows = rows_of({{0, 125, "Button_LS_Up"},
                            {0, 124, "Button_LS_Down"},
                            {0, 126, "Button_LS_Left"},
                            {0, 127, "Button_LS_Right"},
                            {1, 203, "Turn_Camera_Up"},
                            {1, 204, "Turn_Camera_Down"},
                            {1, 85, "Turn_Camera_Left"},
                            {1, 86, "Turn_Camera_Right"},
                            {0, 399, "R1_And_Cross"},
                            {1, 60, "Button_R3"},
                            {1, 23, "Button_L2"},
                            {1, 190, "Button_R1"},
                            {1, 51, "Button_Cross"},
                            {0, 134, "Button_Options"},
                            {1, 143, "Button_Touchpad"}});
        } else if (id == 1) {
            rows = rows_of({{1, 125, "Move_Forward"},
                            {1, 124, "Move_Back"},
                            {1, 126, "Move_Left"},
                            {1, 127, "Move_Right"},
                            {1, 203, "Turn_Camera_Up"},
                            {1, 204, "Turn_Camera_Down"},
                            {1, 85, "Turn_Camera_Left"},
                            {1, 86, "Turn_Camera_Right"},
                            {1, 179, "Battle_Pull_Weapon_Up"},
                            {1, 180, "Battle_Pull_Weapon_Left"},
                            {1, 181, "Battle_Pull_Weapon_Right"},
                            {1, 67, "Battle_Hide_Weapon"},
                            {1, 141, "Battle_Center_Camera"},
                            {1, 64, "Battle_Guard"},
                            {1, 53, "Battle_Fight_Stance"},
                            {1, 137, "Battle_Dodge"},
                            {1, 175, "Battle_Heavy_Attack"},
                            {1, 365, "Battle_Drop_Weapon"},
                            {1, 191, "Battle_Normal_Attack"},
                            {1, 318, "Display_Main_Menu"},
                            {1, 143, "View_Map"},
                            {1, 366, "Battle_Extreme_Heat"}});
        } else if (id == 17 || id == 18) {
            rows = rows_of({{0, 133, "Button_Touchpad"},
                            {0, 186, "Button_Options"},
                            {1, 293, "Button_L1"},
                            {1, 293, "Button_L2"},
                            {1, 294, "Button_R2"},
                            {1, 294, "Button_R1"},
                            {1, 295, "Button_DPad_Up"},
                            {1, 295, "Button_DPad_Down"},
                            {1, 295, "Button_DPad_Left"},
                            {1, 295, "Button_DPad_Right"},
                            {1, 296, "Button_Circle"},
                            {1, 296, "Button_Cross"},
                            {1, 296, "Button_Triangle"},
                            {1, 296, "Button_Square"}});
        } else {
            // The fixed rows first ("Chase" ends with them), then one
            // rebindable row per record of the default list.
            const bool chase = id == 2;
            const bool batting = id == 15;
            if (batting) {
                rows = rows_of({{1, japanese ? 119 : 82, "Button_LS_Up"},
                                {1, japanese ? 116 : 79, "Button_LS_Down"},
                                {1, japanese ? 117 : 80, "Button_LS_Left"},
                                {1, japanese ? 118 : 81, "Button_LS_Right"}});
            }
            if (!chase) {
                rows.push_back({0, 133, touchpad});
                if (id == 8 || id == 9 || id == 10 || id == 24 || id == 25) {
                    rows.push_back({1, 0, circle});
                }
                const bool own_options = id == 19 || id == 20 || id == 36;
                rows.push_back({static_cast<vmk::u8>(own_options ? 1 : 0),
                                own_options ? (id == 36 ? 362 : 385) : 186, options});
            }
            if (id == 9) {
                static constexpr s32 k_blackjack[8] = {150, 149, 334, 335, 340, 341, 342, 343};
                const char* names[8] = {"Button_LS_Up",     "Button_LS_Down",   "Button_LS_Left",
                                        "Button_LS_Right",  "Button_DPad_Up",   "Button_DPad_Down",
                                        "Button_DPad_Left", "Button_DPad_Right"};
                for (int i = 0; i < 8; ++i) {
                    rows.push_back({1, japanese ? 412 : k_blackjack[i], action(names[i])});
                }
            } else if (id == 25) {
                const s32 captions[4] = {japanese   ? 413
                                         : tchinese ? 159
                                                    : 150,
                                         japanese   ? 413
                                         : tchinese ? 156
                                                    : 149,
                                         japanese   ? 413
                                         : tchinese ? 162
                                                    : 340,
                                         japanese   ? 413
                                         : tchinese ? 163
                                                    : 341};
                const char* names[4] = {"Button_LS_Up", "Button_LS_Down", "Button_DPad_Up",
                                        "Button_DPad_Down"};
                for (int i = 0; i < 4; ++i) {
                    rows.push_back({1, captions[i], action(names[i])});
                }
            } else if (id == 19 || id == 20) {
                const char* names[4] = {"Button_DPad_Up", "Button_DPad_Down", "Button_DPad_Left",
                                        "Button_DPad_Right"};
                for (int i = 0; i < 4; ++i) {
                    rows.push_back({1, 297 + i, action(names[i])});
                }
            } else if (id == 30) {
                rows.push_back({1, 119, action("Button_LS_Up")});
                rows.push_back({1, 116, action("Button_LS_Down")});
                rows.push_back({1, 119, action("Button_DPad_Up")});
                rows.push_back({1, 116, action("Button_DPad_Down")});
            }
            for (const CInputBinding& b : default_bindings_[id].list) {
                if (!listed(rows, b.action) && b.action != touchpad && b.action != options) {
                    rows.push_back({1, 0, b.action});
                }
            }
            if (chase) {
                rows.push_back({0, 133, touchpad});
                rows.push_back({0, 186, options});
            }
        }
        screen_rows_[0][id] = {id, rows};
    }
    // The keyboard-and-mouse variant differs in five places.
    screen_rows_[1] = screen_rows_[0];
    auto drop = [this](s32 id, std::initializer_list<const char*> names) {
        auto& rows = screen_rows_[1][id].rows;
        for (const char* n : names) {
            const s32 a = action(n);
            rows.erase(std::remove_if(rows.begin(), rows.end(),
                                      [a](const BindingScreenRow& r) { return r.action == a; }),
                       rows.end());
        }
    };
    for (int i = 0; i < 4; ++i) {
        screen_rows_[1][0].rows[i].rebindable = 1;
    }
    drop(17, {"Button_L2", "Button_R2", "Button_DPad_Down", "Button_DPad_Left", "Button_DPad_Right",
              "Button_Cross", "Button_Triangle", "Button_Square"});
    drop(18, {"Button_L2", "Button_R2", "Button_DPad_Down", "Button_DPad_Left", "Button_DPad_Right",
              "Button_Cross", "Button_Triangle", "Button_Square"});
    drop(19, {"Button_DPad_Up", "Button_DPad_Down", "Button_DPad_Left", "Button_DPad_Right"});
    drop(20, {"Button_DPad_Up", "Button_DPad_Down", "Button_DPad_Left", "Button_DPad_Right"});
    drop(30, {"Button_LS_Up", "Button_LS_Down"});
}

// ---- input.ini ----

void CKeyBindingTable::Refused(const char* check, const char* section, const char* key) const {
    char line[512];
    std::snprintf(line, sizeof line, "input: input.ini refused: %s [%s] %s (%s)\n", check,
                  section != nullptr ? section : "", key != nullptr ? key : "", path_);
    platform::debug_output::write(line);
}

void CKeyBindingTable::MakeFilePath(const char* const* folders) {
    path_[0] = '\0';
    char base[260];
    if (!vmk::roaming_folder(base)) {
        path_built_ = true;
        return;
    }
    append(path_, base);
    for (int i = 0; i < 2 && folders != nullptr && folders[i] != nullptr; ++i) {
        append(path_, "/");
        append(path_, folders[i]);
        vmk::fs_create_directories(path_);
    }
    append(path_, "/input.ini");
    for (char* c = path_; *c != '\0'; ++c) {
        if (*c == '\\') {
            *c = '/';
        }
    }
    path_built_ = true;
}

void CKeyBindingTable::OpenFile() {
    if (file_ != nullptr) {
        file_->set_int("Version", "VersionNumber", k_input_file_version, false);
        vmk::ini_file::close(file_);
        file_ = nullptr;
    }
    if (path_[0] == '\0') {
        return;
    }
    file_ = vmk::ini_file::open(path_, vmk::k_ini_create, nullptr);
}

void CKeyBindingTable::LoadFile(const char* const* folders) {
    if (!path_built_) {
        MakeFilePath(folders);
    }
    const bool existed = path_[0] != '\0' && vmk::fs_exists(path_);
    OpenFile();
    if (existed && file_ != nullptr &&
        file_->get_int("Version", "VersionNumber", -1) == k_input_file_version) {
        return;
    }
    if (existed) {
        Refused("version is not 4", "Version", "VersionNumber");
        if (file_ != nullptr) {
            // Just opened: nothing is pending, so closing writes nothing.
            vmk::ini_file::close(file_);
            file_ = nullptr;
        }
        vmk::fs_delete_file(path_);
        OpenFile();
    }
    WriteDefaults();
}

void CKeyBindingTable::WriteDefaults() {
    SaveBindings(default_bindings_);
    if (file_ != nullptr) {
        file_->set_int("Version", "VersionNumber", k_input_file_version, true);
        file_->set_int("Sensitivity", "Controller_Sensitivity", 50, false);
        file_->set_int("Sensitivity", "Mouse_Sensitivity", 50, false);
    }
}

void CKeyBindingTable::ReadUserBindings(const char* const* folders) {
    current_bindings_.clear();
    bool damaged = false;
    for (s32 i = 0; i < k_input_context_count && !damaged; ++i) {
        const ContextBindings& defaults = default_bindings_[i];
        if (!is_rebindable_context(i) || file_ == nullptr) {
            current_bindings_.push_back({i, defaults.list});
            continue;
        }
        const char* section = GetContextName(i);
        ContextBindings read{i, {}};
        for (s32 k = 0; k < data::k_action_count; ++k) {
            const bool in_defaults =
                std::any_of(defaults.list.begin(), defaults.list.end(),
                            [k](const CInputBinding& b) { return b.action == k; });
            if (!in_defaults) {
                continue;
            }
            const char* key = GetActionName(k);
            char value[512];
            const std::size_t n = file_->get_string(section, key, "", value, sizeof value);
            if (n == 0) {
                continue;
            }
            s32 pad = 0, code = 0;
            if (n >= sizeof value - 1 || !parse_binding_value({value, n}, &pad, &code)) {
                Refused("damaged binding value", section, key);
                damaged = true;
                break;
            }
            read.list.push_back({code, pad, k});
        }
        if (!damaged && read.list.size() < defaults.list.size()) {
            Refused("missing binding", section, "");
            damaged = true;
        }
        if (!damaged) {
            current_bindings_.push_back(std::move(read));
        }
    }
    if (damaged) {
        vmk::fs_delete_file(path_);
        LoadFile(folders);
        current_bindings_ = default_bindings_;
    }
}

void CKeyBindingTable::WriteLists(const std::vector<ContextBindings>& bindings, s32 only_context) {
    if (file_ == nullptr) {
        return;
    }
    const CInputBindingList* fallback = nullptr;
    for (s32 i = 0; i <= 53; ++i) {
        if (!is_rebindable_context(i) || (only_context >= 0 && i != only_context)) {
            continue;
        }
        const CInputBindingList* list = nullptr;
        for (const ContextBindings& c : bindings) {
            if (c.id == i) {
                list = &c.list;
                break;
            }
        }
        if (i == 0) {
            fallback = list;
        }
        if (list == nullptr) {
            list = fallback;
        }
        if (list == nullptr) {
            continue;
        }
        const char* section = GetContextName(i);
        for (s32 j = 0; j < 24; ++j) {
            for (const CInputBinding& b : *list) {
                if (b.pad_button != j) {
                    continue;
                }
                if (b.action != k_action_none && GetActionName(b.action) != nullptr) {
                    char value[32];
                    std::snprintf(value, sizeof value, "%d,%d", j, b.key);
                    file_->set_string(section, GetActionName(b.action), value, false);
                }
                break;
            }
        }
    }
}

void CKeyBindingTable::SaveBindings(const std::vector<ContextBindings>& bindings) {
    WriteLists(bindings, -1);
    if (file_ != nullptr) {
        file_->set_int("Version", "VersionNumber", k_input_file_version, true);
    }
    if (&bindings != &current_bindings_) {
        current_bindings_ = bindings;
    }
    if (g_input_keyboard != nullptr) {
        g_input_keyboard->ReloadUserBindings(ListsOf(current_bindings_));
    }
}

void CKeyBindingTable::ResetContextInFile(s32 context_id) {
    if (context_id >= 0 && context_id < k_input_context_count) {
        std::vector<ContextBindings> one{{context_id, default_bindings_[context_id].list}};
        WriteLists(one, context_id);
    }
    if (file_ != nullptr) {
        file_->set_int("Version", "VersionNumber", k_input_file_version, true);
    }
}

void CKeyBindingTable::ResetAllInFile() {
    SaveBindings(default_bindings_);
    if (file_ != nullptr) {
        file_->set_int("Version", "VersionNumber", k_input_file_version, true);
    }
}

void CKeyBindingTable::ReloadAndSave(const std::vector<ContextBindings>& bindings,
                                     const char* const* folders) {
    const std::vector<ContextBindings> copy = bindings;
    LoadFile(folders);
    SaveBindings(copy);
}

namespace {

s32 sensitivity(const vmk::ini_file* file, const char* key) {
    if (file == nullptr) {
        return 50;
    }
    return std::clamp(file->get_int("Sensitivity", key, 50), 0, 100);
}

}  // namespace

s32 CKeyBindingTable::GetControllerSensitivity() const {
    return sensitivity(file_, "Controller_Sensitivity");
}

s32 CKeyBindingTable::GetMouseSensitivity() const {
    return sensitivity(file_, "Mouse_Sensitivity");
}

void CKeyBindingTable::SetControllerSensitivity(s32 value, const char* const* folders) {
    LoadFile(folders);
    if (file_ != nullptr) {
        file_->set_int("Sensitivity", "Controller_Sensitivity", value, false);
        file_->set_int("Version", "VersionNumber", k_input_file_version, true);
    }
}

void CKeyBindingTable::SetMouseSensitivity(s32 value, const char* const* folders) {
    LoadFile(folders);
    if (file_ != nullptr) {
        file_->set_int("Sensitivity", "Mouse_Sensitivity", value, false);
        file_->set_int("Version", "VersionNumber", k_input_file_version, true);
    }
}
