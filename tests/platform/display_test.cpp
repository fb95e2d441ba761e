// The display layer: the null display, the scripted backend's answers and the
// system backend over SDL's dummy video driver (one display, whole-hertz
// rates made into numerator and denominator).
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/display/display.h"
#include "platform/window/window.h"

namespace {

namespace pd = platform::display;
namespace pw = platform::window;

TEST(Display, NullDisplayHasOneFullHdMonitor) {
    pd::backend* previous = pd::set_backend(nullptr);
    pd::backend& b = pd::current();
    EXPECT_EQ(&b, &pd::null_backend());
    pd::adapter_desc a;
    EXPECT_EQ(b.adapter(0, &a), pd::status::ok);
    EXPECT_EQ(b.adapter(1, &a), pd::status::not_found);
    pd::output_desc o;
    ASSERT_EQ(b.output(0, 0, &o), pd::status::ok);
    EXPECT_EQ(o.desktop, (pd::rect{0, 0, 1920, 1080}));
    EXPECT_TRUE(o.attached);
    EXPECT_EQ(o.monitor_token, 1u);
    EXPECT_EQ(b.output(0, 1, &o), pd::status::not_found);
    std::vector<pd::mode> modes;
    ASSERT_EQ(b.modes(0, 0, &modes), pd::status::ok);
    EXPECT_EQ(modes.back(), (pd::mode{1920, 1080, 60000, 1000}));
    pd::current_settings s;
    ASSERT_TRUE(b.settings_of(b.primary_monitor(), &s));
    EXPECT_EQ(s.frequency, 60u);
    pd::set_backend(previous);
}

TEST(Display, ScriptedBackendAnswersAsScripted) {
    pd::scripted_backend b;
    auto& first = b.add_output(0, "A-very-long-device-name-that-is-cut-short", {0, 0, 800, 600},
                               {{800, 600, 60, 1}});
    first.settings = pd::current_settings{800, 600, 75, false};
    auto& second = b.add_output(0, "B", {800, 0, 1600, 600}, {});
    second.fail_modes = true;
    second.desc.monitor_token = 42;
    b.window_monitor = 42;

    pd::output_desc o;
    ASSERT_EQ(b.output(0, 0, &o), pd::status::ok);
    EXPECT_EQ(std::u16string(o.device_name), u"A-very-long-device-name-that-is");
    EXPECT_EQ(o.monitor_token, 1u);
    std::vector<pd::mode> modes;
    EXPECT_EQ(b.modes(0, 1, &modes), pd::status::failed);
    EXPECT_EQ(b.modes(1, 0, &modes), pd::status::not_found);
    EXPECT_EQ(b.mode_queries, 2u);
    EXPECT_EQ(b.monitor_of_window(pw::k_no_window), pd::k_no_monitor);
    EXPECT_EQ(b.monitor_of_window(7), 42u);
    pd::current_settings s;
    EXPECT_TRUE(b.settings_of(1, &s));
    EXPECT_EQ(s.frequency, 75u);
    EXPECT_TRUE(b.settings_of(42, &s));
    EXPECT_FALSE(b.settings_of(2, &s));
    EXPECT_FALSE(b.settings_of(pd::k_no_monitor, &s));
}

TEST(Display, SystemBackendListsTheDummyDisplay) {
    const char* driver = std::getenv("SDL_VIDEODRIVER");
    const std::string saved = driver != nullptr ? driver : "";
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    pd::backend* system = pd::system_backend();
    ASSERT_NE(system, nullptr);
    EXPECT_EQ(system->adapter(0, nullptr), pd::status::not_found);  // video not up yet

    char why[256];
    const pw::backend* window = pw::open_system_backend(why, sizeof(why));
    ASSERT_NE(window, nullptr) << why;
    pd::adapter_desc a;
    ASSERT_EQ(system->adapter(0, &a), pd::status::ok);
    EXPECT_EQ(std::u16string(a.description), u"dummy");
    EXPECT_EQ(system->adapter(1, &a), pd::status::not_found);
    pd::output_desc o;
    ASSERT_EQ(system->output(0, 0, &o), pd::status::ok);
    EXPECT_TRUE(o.attached);
    EXPECT_EQ(o.monitor_token, 1u);
    EXPECT_EQ(o.rotation, pd::k_rotation_identity);
    EXPECT_GT(o.desktop.right, o.desktop.left);
    EXPECT_EQ(system->output(0, 1, &o), pd::status::not_found);
    std::vector<pd::mode> modes;
    ASSERT_EQ(system->modes(0, 0, &modes), pd::status::ok);
    ASSERT_FALSE(modes.empty());
    for (const pd::mode& m : modes) {
        // Whole hertz, as thousandths; an unknown rate is 60 Hz.
        EXPECT_EQ(m.refresh_denominator, 1000u);
        EXPECT_EQ(m.refresh_numerator % 1000, 0u);
        EXPECT_GT(m.refresh_numerator, 0u);
    }
    EXPECT_FALSE(system->remote_session());
    EXPECT_EQ(system->primary_monitor(), 1u);
    pd::current_settings s;
    EXPECT_TRUE(system->settings_of(1, &s));
    EXPECT_FALSE(system->settings_of(2, &s));
    pw::close_system_backend();
    if (driver != nullptr) {
        setenv("SDL_VIDEODRIVER", saved.c_str(), 1);
    } else {
        unsetenv("SDL_VIDEODRIVER");
    }
}

}  // namespace
