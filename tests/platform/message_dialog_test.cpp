// The window layer's message dialog: request checks and the built-in backend's
// answer without a display (no dialog is ever shown).
#include "platform/window/message_dialog.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

namespace pw = platform::window;

int g_calls = 0;

std::int32_t g_press = 0;  // 0: the default button

pw::dialog_outcome counting(const pw::dialog_request& r, pw::dialog_reply* reply, char*,
                            std::size_t) {
    ++g_calls;
    reply->button = g_press != 0 ? g_press : r.buttons[r.default_button].id;
    return pw::dialog_outcome::pressed;
}

const pw::dialog_button k_buttons[8] = {{1, "a"}, {2, "b"}, {3, "c"}, {4, "d"},
                                        {5, "e"}, {6, "f"}, {7, "g"}, {8, "h"}};

TEST(MessageDialogLayer, MalformedRequestsAreRefusedBeforeTheBackend) {
    const pw::dialog_function previous = pw::set_dialog_backend(&counting);
    EXPECT_EQ(previous, nullptr);  // the built-in backend was in place
    g_calls = 0;
    struct row {
        const pw::dialog_button* buttons;
        std::size_t count, default_button;
        std::int32_t escape;
    };
    const row rows[] = {
        {nullptr, 1, 0, -1},   {k_buttons, 0, 0, -1}, {k_buttons, 8, 0, -1},
        {k_buttons, 2, 2, -1}, {k_buttons, 2, 0, 2},
    };
    for (const row& r : rows) {
        pw::dialog_request request;
        request.buttons = r.buttons;
        request.button_count = r.count;
        request.default_button = r.default_button;
        request.escape_button = r.escape;
        pw::dialog_reply reply;
        char why[64];
        EXPECT_EQ(pw::show_dialog(request, &reply, why, sizeof(why)),
                  pw::dialog_outcome::unavailable);
        EXPECT_STRNE(why, "");
    }
    EXPECT_EQ(g_calls, 0);

    pw::dialog_request good;
    good.buttons = k_buttons;
    good.button_count = 7;
    good.default_button = 6;
    good.escape_button = 0;
    EXPECT_EQ(pw::show_dialog(good, nullptr, nullptr, 0), pw::dialog_outcome::unavailable);
    pw::dialog_reply reply;
    EXPECT_EQ(pw::show_dialog(good, &reply, nullptr, 0), pw::dialog_outcome::pressed);
    EXPECT_EQ(reply.button, 7);
    EXPECT_EQ(g_calls, 1);
    g_press = 8;  // no such button in the request
    EXPECT_EQ(pw::show_dialog(good, &reply, nullptr, 0), pw::dialog_outcome::closed);
    g_press = 0;

    EXPECT_EQ(pw::set_dialog_backend(nullptr), &counting);
}

// The built-in backend never shows a box without a screen: neither before the
// system window is open nor on SDL's dummy driver.
TEST(MessageDialogLayer, BuiltInBackendWithoutADisplayIsUnavailable) {
    pw::dialog_request request;
    request.buttons = k_buttons;
    request.button_count = 2;
    pw::dialog_reply reply;
    char why[128] = "?";
    ASSERT_FALSE(pw::system_backend_open());
    EXPECT_EQ(pw::show_dialog(request, &reply, why, sizeof(why)), pw::dialog_outcome::unavailable);
    EXPECT_STREQ(why, "no display");

    const char* driver = std::getenv("SDL_VIDEODRIVER");
    const std::string saved = driver != nullptr ? driver : "";
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    char reason[128];
    const pw::backend* b = pw::open_system_backend(reason, sizeof(reason));
    if (driver != nullptr) {
        setenv("SDL_VIDEODRIVER", saved.c_str(), 1);
    } else {
        unsetenv("SDL_VIDEODRIVER");
    }
    if (b == nullptr) {
        GTEST_SKIP() << "SDL's dummy video driver did not start: " << reason;
    }
    EXPECT_EQ(pw::show_dialog(request, &reply, why, sizeof(why)), pw::dialog_outcome::unavailable);
    EXPECT_STREQ(why, "no display");
    pw::close_system_backend();
}

}  // namespace
