// The system-event word, the quit request, the platform answers and the system
// requests.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "src/action/action_service.h"
#include "src/save_data/save_data_service.h"
#include "src/system_utility/system_utility.h"

namespace su = system_utility;

namespace {

using vmk::s32;
using vmk::u32;

// Records every call the layer makes into the rest of the game.
struct recorder {
    std::vector<std::string> calls;
    u32 current_at_enter = 0;
    u32 current_at_leave = 0;
    char* buffer = nullptr;
    u32 buffer_size = 0;
    bool push_fails = false;
};
recorder* g_rec = nullptr;

CActionCommonPopupBase* fake_popup() {
    static int popup;
    return reinterpret_cast<CActionCommonPopupBase*>(&popup);
}

// The action manager's and the save data's side of the calls.
class fake_actions final : public action::service {
public:
    void EnterSystemPause() override {
        g_rec->current_at_enter = su::current_system_flags();
        g_rec->calls.push_back("enter");
    }
    void LeaveSystemPause() override {
        g_rec->current_at_leave = su::current_system_flags();
        g_rec->calls.push_back("leave");
    }
    CActionCommonPopupBase* PopupPush(u32 type, s32 value, u32 flags) override {
        g_rec->calls.push_back("push " + std::to_string(type) + " " + std::to_string(value) + " " +
                               std::to_string(flags));
        return g_rec->push_fails ? nullptr : fake_popup();
    }
    void PopupOpen(CActionCommonPopupBase* popup, s32 kind, s32 value, u32 flags) override {
        EXPECT_EQ(popup, fake_popup());
        g_rec->calls.push_back("open " + std::to_string(kind) + " " + std::to_string(value) + " " +
                               std::to_string(flags));
    }
    void PopupSetMessage(CActionCommonPopupBase*, const char* text) override {
        g_rec->calls.push_back(std::string("message ") + text);
    }
    void PopupSetInitialText(CActionCommonPopupBase*, const char* text) override {
        g_rec->calls.push_back(std::string("initial ") + text);
    }
    void PopupSetResultBuffer(CActionCommonPopupBase*, char* buffer, u32 size) override {
        g_rec->buffer = buffer;
        g_rec->buffer_size = size;
        g_rec->calls.push_back("buffer " + std::to_string(size));
    }
    void PopupSetLengthValue(CActionCommonPopupBase*, s32 value) override {
        g_rec->calls.push_back("length " + std::to_string(value));
    }
};

class fake_saves final : public save_data::service {
public:
    void save_game(s32 slot, s32 cleared) override {
        g_rec->calls.push_back("save " + std::to_string(slot) + " " + std::to_string(cleared));
    }
};

fake_actions g_actions;
fake_saves g_saves;

void install_fakes(bool on) {
    action::install_seam(on ? &g_actions : nullptr);
    save_data::install_seam(on ? &g_saves : nullptr);
}

class SystemUtility : public ::testing::Test {
protected:
    void SetUp() override {
        su::reset_all_for_tests();
        g_rec = &rec_;
        install_fakes(true);
    }
    void TearDown() override {
        su::reset_all_for_tests();
        install_fakes(false);
        g_rec = nullptr;
    }
    recorder rec_;
};

TEST_F(SystemUtility, PauseRaisedBetweenFramesIsSeenByTheWholeFrame) {
    EXPECT_EQ(su::reset_system_flags(), 0u);
    EXPECT_EQ(su::latch_system_flags(), 0u);
    EXPECT_EQ(su::test_system_flags(su::k_any_system_event), 0u);

    su::enter_system_pause();  // a focus loss during the frame
    EXPECT_EQ(su::current_system_flags(), 0x480u);
    EXPECT_EQ(su::pending_system_flags(), 0x480u);
    EXPECT_NE(su::test_system_flags(0x1fe), 0u);  // the rest of this frame sees it
    EXPECT_EQ(su::latch_system_flags(), 0x480u);  // and the next one
    EXPECT_NE(su::test_system_flags(0x1fe), 0u);

    su::leave_system_pause();
    EXPECT_EQ(su::current_system_flags(), 0u);
    EXPECT_EQ(su::pending_system_flags(), 0u);
    EXPECT_EQ(su::latch_system_flags(), 0u);

    // The action manager hears of it after the bits are raised and before they are cleared.
    EXPECT_EQ(rec_.calls, (std::vector<std::string>{"enter", "leave"}));
    EXPECT_EQ(rec_.current_at_enter, 0x480u);
    EXPECT_EQ(rec_.current_at_leave, 0x480u);
}

TEST_F(SystemUtility, TestMasksDuringThePause) {
    su::enter_system_pause();
    struct row {
        u32 overlay;
        u32 mask;
        u32 expected;
    };
    const row rows[] = {
        {0, 0x10, 0},
        {0, 0x100, 0},
        {0, 0x200, 0},
        {0, 0x1fe, 0x80},
        {0, 0x3e, 0},
        {0, 0x480, 0x480},
        {0, ~0u, 0x480},
        // Overlay mode: bit 7 leaves the mask first.
        {1, 0x1fe, 0},
        {1, 0x480, 0x400},
        {7, 0x80, 0},
        {1, 0x10, 0},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(testing::Message() << "overlay " << r.overlay << " mask " << r.mask);
        su::set_overlay_mode(r.overlay);
        EXPECT_EQ(su::get_overlay_mode(), r.overlay);
        EXPECT_EQ(su::test_system_flags(r.mask), r.expected);
    }
}

TEST_F(SystemUtility, OnePauseLeaveClearsNestedEnters) {
    su::enter_system_pause();
    su::enter_system_pause();
    su::leave_system_pause();
    EXPECT_EQ(su::current_system_flags(), 0u);
    EXPECT_EQ(rec_.calls.size(), 3u);  // the action manager keeps its own nesting count
}

TEST_F(SystemUtility, QuitReady) {
    EXPECT_FALSE(su::quit_ready());
    su::enter_system_pause();
    EXPECT_FALSE(su::quit_ready());
    su::request_quit();
    EXPECT_TRUE(su::quit_ready());  // bits 7 and 10 are not in 0x3E
    su::leave_system_pause();
    EXPECT_TRUE(su::quit_ready());
    su::latch_system_flags();
    EXPECT_TRUE(su::quit_ready());
}

TEST_F(SystemUtility, DrawSystemOverlaySleepsOnlyDuringThePause) {
    EXPECT_FALSE(su::draw_system_overlay());
    su::enter_system_pause();
    EXPECT_TRUE(su::draw_system_overlay());
    // In overlay mode the mask is 0x17E, which holds neither pause bit.
    su::set_overlay_mode(1);
    EXPECT_FALSE(su::draw_system_overlay());
    su::set_overlay_mode(0);
    su::leave_system_pause();
    EXPECT_FALSE(su::draw_system_overlay());
}

TEST_F(SystemUtility, PlatformAnswers) {
    EXPECT_EQ(su::init_platform(), 1);
    EXPECT_EQ(su::is_storage_ready(), 1);
    EXPECT_FALSE(su::is_platform_state4());
    su::finalize();
    EXPECT_EQ(su::touch_sound_flag(), 1u);
    EXPECT_EQ(su::touch_sound_flag(), 1u);
}

TEST_F(SystemUtility, SystemDialogRequests) {
    struct row {
        s32 index;
        std::vector<std::string> calls;
    };
    const row rows[] = {
        {6, {"save 0 0"}},
        {7, {"save 0 1"}},
        {13, {"push 398 0 1", "open 8 0 3"}},
        {14, {"push 398 0 1", "open 9 0 3"}},
        {15, {"push 398 0 1", "open 10 0 3"}},
        {16, {"push 398 0 1", "open 11 0 3"}},
        {17, {"push 398 0 1", "open 12 0 3"}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.index);
        rec_.calls.clear();
        EXPECT_EQ(su::request_system_dialog(r.index), 0);
        EXPECT_EQ(rec_.calls, r.calls);
    }
    for (s32 index : {0, 1, 5, 8, 12, 18, 19, 20, -1, 21, 1000, static_cast<s32>(0x80000000u)}) {
        SCOPED_TRACE(index);
        rec_.calls.clear();
        EXPECT_EQ(su::request_system_dialog(index), 0);
        EXPECT_TRUE(rec_.calls.empty());
    }
    // A popup that cannot be made is not opened.
    rec_.calls.clear();
    rec_.push_fails = true;
    su::request_system_dialog(13);
    EXPECT_EQ(rec_.calls, (std::vector<std::string>{"push 398 0 1"}));
}

TEST_F(SystemUtility, RequestsWithoutProvidersDoNothing) {
    install_fakes(false);
    char buffer[32];
    EXPECT_EQ(su::request_system_dialog(6), 0);
    su::open_text_entry("m", "i", buffer, sizeof buffer, 16, 0, 0, 12);
    su::enter_system_pause();
    EXPECT_EQ(su::current_system_flags(), 0x480u);
    su::leave_system_pause();
    EXPECT_TRUE(rec_.calls.empty());
}

TEST_F(SystemUtility, TextEntryPopup) {
    char buffer[128] = {};
    su::open_text_entry("Name?", "Taro", buffer, sizeof buffer, 16, 0, 0, 13);
    EXPECT_EQ(rec_.calls, (std::vector<std::string>{"push 398 0 1", "open 25 2 7", "message Name?",
                                                    "initial Taro", "buffer 128", "length 13"}));
    EXPECT_EQ(rec_.buffer, buffer);
    EXPECT_EQ(rec_.buffer_size, 128u);

    // Null texts reach the popup as empty texts; without a buffer nothing opens.
    rec_.calls.clear();
    su::open_text_entry(nullptr, nullptr, buffer, 32, 6, 0, 0, 12);
    EXPECT_EQ(rec_.calls[2], "message ");
    EXPECT_EQ(rec_.calls[3], "initial ");
    EXPECT_EQ(rec_.calls[4], "buffer 32");
    rec_.calls.clear();
    su::open_text_entry("m", "i", nullptr, 32, 6, 0, 0, 12);
    su::open_text_entry("m", "i", buffer, 0, 6, 0, 0, 12);
    EXPECT_TRUE(rec_.calls.empty());
}

}  // namespace
