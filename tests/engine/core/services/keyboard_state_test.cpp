#include "engine/core/services/keyboard_state.h"

#include <gtest/gtest.h>

#include <vector>

#include "engine/core/services/input_config.h"

namespace {

TEST(KeyboardState, CreateOnceDestroyOnce) {
    ASSERT_EQ(g_input_keyboard, nullptr);
    CInputKeyboard::Create();
    CInputKeyboard* first = g_input_keyboard;
    ASSERT_NE(first, nullptr);
    first->captured_key = 7;
    CInputKeyboard::Create();
    EXPECT_EQ(g_input_keyboard, first);
    EXPECT_EQ(g_input_keyboard->captured_key, 7);

    CInputKeyboard::Destroy();
    EXPECT_EQ(g_input_keyboard, nullptr);
    CInputKeyboard::Destroy();
    EXPECT_EQ(g_input_keyboard, nullptr);
}

TEST(KeyboardState, ConstructionDefaults) {
    CInputKeyboard::Create();
    ASSERT_NE(g_input_keyboard, nullptr);
    const CInputKeyboard& k = *g_input_keyboard;
    EXPECT_EQ(k.context_override, 47);
    EXPECT_EQ(k.pad_input_mask, 0u);
    EXPECT_EQ(k.keyboard_layout_kind, 0);
    EXPECT_EQ(k.configured_player_slot, -1);
    EXPECT_EQ(k.key_capture_active, 0);
    EXPECT_EQ(k.player_slot_configuration_active, 0);
    EXPECT_EQ(k.context_tracking_enabled, 1);
    EXPECT_EQ(k.automatic_pad_kind, 1);
    EXPECT_EQ(k.setup_argument, 0);
    EXPECT_EQ(k.captured_key, 300);
    EXPECT_EQ(k.captured_pad_button, 255);
    EXPECT_EQ(k.prompt_device_kind, 1);
    EXPECT_EQ(k.last_pad_kind, 3);
    EXPECT_EQ(k.pad_kind_setting, 3);
    EXPECT_EQ(k.current_context[0], 0u);
    EXPECT_EQ(k.current_context[1], 0u);
    EXPECT_EQ(k.previous_context[0], 0u);
    EXPECT_EQ(k.previous_context[1], 0u);
    EXPECT_EQ(k.capture_argument, 0);
    for (vmk::u8 f : k.flags_a) {
        EXPECT_EQ(f, 0);
    }
    EXPECT_EQ(k.flag_b, 0);
    EXPECT_EQ(k.flags_c[0] | k.flags_c[1], 0);
    EXPECT_TRUE(k.unbindable_keys.empty());
    EXPECT_TRUE(k.unpolled_keys.empty());
    EXPECT_TRUE(k.third_key_list.empty());
    EXPECT_TRUE(k.german_remap.empty());
    EXPECT_TRUE(k.french_remap.empty());
    EXPECT_TRUE(k.english_uk_remap.empty());
    EXPECT_TRUE(k.default_bindings.empty());
    EXPECT_TRUE(k.current_bindings.empty());
    EXPECT_TRUE(k.binding_lists[0].empty());
    EXPECT_TRUE(k.binding_lists[1].empty());
    EXPECT_TRUE(k.pad_input_keys.empty());

    g_input_keyboard->pad_kind_refresh_pending = 0;
    EXPECT_FALSE(k.IsPadKindRefreshPending());
    g_input_keyboard->pad_kind_refresh_pending = 1;
    EXPECT_TRUE(k.IsPadKindRefreshPending());
    CInputKeyboard::Destroy();
}

// Filled lists are freed by Destroy (the leak checker of the asan preset
// watches this).
TEST(KeyboardState, DestroyFreesFilledLists) {
    CInputKeyboard::Create();
    ASSERT_NE(g_input_keyboard, nullptr);
    CInputKeyboard& k = *g_input_keyboard;
    k.unbindable_keys = {0x5B, 0x5C};  // the Windows keys, by virtual-key code
    k.unpolled_keys = {0x90};
    k.third_key_list = {255};
    k.german_remap = {{0x59, 0x5A}, {0x5A, 0x59}};
    k.french_remap = {{0x41, 0x51}};
    k.english_uk_remap = {{0xC0, 0xDE}};
    k.default_bindings.resize(48);
    k.default_bindings[47].push_back({0x57, 12, 1});
    k.current_bindings = k.default_bindings;
    k.binding_lists[1].push_back({0x20, 0, 3});
    k.pad_input_keys = {{0, 0x0D}, {1, 0x1B}};
    CInputKeyboard::Destroy();
    EXPECT_EQ(g_input_keyboard, nullptr);
}

class recording_config final : public CInputConfig {
public:
    void SaveMouseSensitivity(vmk::s32 sensitivity, const char* const* folders) override {
        saved.push_back(sensitivity);
        last_folders = folders;
        // The field is stored before the file is written.
        stored_at_save.push_back(g_input_settings != nullptr ? g_input_settings->mouse_sensitivity
                                                             : -1);
    }
    std::vector<vmk::s32> saved;
    std::vector<vmk::s32> stored_at_save;
    const char* const* last_folders = nullptr;
};

TEST(MouseSensitivity, ClampsStoresAndSaves) {
    CInputSettings settings;
    EXPECT_EQ(settings.mouse_sensitivity, 0);
    CInputSettings* previous_settings = g_input_settings;
    g_input_settings = &settings;
    recording_config config;
    CInputConfig* previous_config = set_input_config(&config);
    const char* folders[2] = {"Orvi", "Vornak5"};

    const struct {
        vmk::s32 given;
        vmk::s32 stored;
    } cases[] = {{0, 1},     {-1, 1},    {INT32_MIN, 1}, {1, 1},          {50, 50},
                 {100, 100}, {101, 100}, {255, 100},     {INT32_MAX, 100}};
    for (const auto& c : cases) {
        config.saved.clear();
        config.stored_at_save.clear();
        settings.SetMouseSensitivity(c.given, folders);
        EXPECT_EQ(settings.mouse_sensitivity, c.stored) << c.given;
        ASSERT_EQ(config.saved.size(), 1u) << c.given;
        EXPECT_EQ(config.saved[0], c.stored) << c.given;
        EXPECT_EQ(config.stored_at_save[0], c.stored) << c.given;
        EXPECT_EQ(config.last_folders, folders);
    }

    // Without a configuration object the value is still stored.
    set_input_config(nullptr);
    settings.SetMouseSensitivity(7, folders);
    EXPECT_EQ(settings.mouse_sensitivity, 7);

    set_input_config(previous_config);
    g_input_settings = previous_settings;
}

}  // namespace
