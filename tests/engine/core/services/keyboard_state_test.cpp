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
    EXPECT_EQ(k.pad_pressed, 0u);
    EXPECT_EQ(k.layout, 0);
    EXPECT_EQ(k.assigned_player, -1);
    EXPECT_EQ(k.player_record[0], -1);
    EXPECT_EQ(k.player_record[1], -1);
    EXPECT_EQ(k.capture_mode, 0);
    EXPECT_EQ(k.assignment_mode, 0);
    EXPECT_EQ(k.glyph_style_automatic, 1);
    EXPECT_EQ(k.captured_key, 300);
    EXPECT_EQ(k.last_pad_button, 255);
    EXPECT_EQ(k.detected_kind, 1);
    EXPECT_EQ(k.last_pad_kind, 3);
    EXPECT_EQ(k.forced_kind, 3);
    EXPECT_EQ(k.context, 0);
    EXPECT_EQ(k.context_detail, 0);
    EXPECT_TRUE(k.default_bindings.empty());
    EXPECT_TRUE(k.current_bindings.empty());
    CInputKeyboard::Destroy();
}

// Filled lists are freed by Destroy (the leak checker of the asan preset
// watches this).
TEST(KeyboardState, DestroyFreesFilledLists) {
    CInputKeyboard::Create();
    ASSERT_NE(g_input_keyboard, nullptr);
    CInputKeyboard& k = *g_input_keyboard;
    k.non_assignable_keys = {0x5B, 0x5C};  // the Windows keys, by virtual-key code
    k.excluded_keys = {0x90};
    k.reserved_keys = {255};
    k.german_swap = {{0x5A, 0x59}};
    k.french_swap = {{0x41, 0x51}};
    k.british_swap = {{0xC0, 0xDF}};
    k.default_bindings.resize(48);
    k.default_bindings[47].push_back({0x57, 12, 1});
    k.current_bindings = k.default_bindings;
    k.pad_default_keys = {{0, 0x4D}, {1, 0x4B}};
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
