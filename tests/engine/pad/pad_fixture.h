// A pad layer over the scripted pads and a fake clock (1000 ticks a second),
// with the window focused, the roaming folder (input.ini) in a temporary
// folder of its own and the input context "UI" (every pad button bound to
// itself); the debug output is captured.
#pragma once

#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <string>

#include "engine/core/services/keyboard_state.h"
#include "engine/pad/pad_layer.h"
#include "platform/clock/clock.h"
#include "platform/pads/pads.h"
#include "tests/engine/file/file_layer_fixture.h"
#include "tests/pc/saved_env.h"
#include "tests/platform/debug_capture.h"

namespace padtest {

inline std::uint64_t g_now = 0;
inline bool g_focused = true;

inline std::uint64_t fake_now() { return g_now; }
inline std::uint64_t fake_frequency() { return 1000; }
inline const platform::clock::backend k_fake_clock{fake_now, fake_frequency};
inline bool fake_focus(vmk::u64) { return g_focused; }

class PadLayer : public vmk::testing::FileLayer {
protected:
    void SetUp() override {
        FileLayer::SetUp();
        env_.save({"XDG_CONFIG_HOME"});
        folder_ = root_ + "/user";
        ::setenv("XDG_CONFIG_HOME", folder_.c_str(), 1);
        g_now = 5000;
        g_focused = true;
        previous_clock_ = platform::clock::set_backend(&k_fake_clock);
        platform::pads::scripted::reset();
        previous_pads_ = platform::pads::set_backend(&platform::pads::scripted::get());
        vmk::pad_layer_set_focus_query(fake_focus);
    }
    void TearDown() override {
        vmk::PadShutdown();
        vmk::pad_layer_set_focus_query(nullptr);
        platform::pads::set_backend(previous_pads_);
        platform::clock::set_backend(previous_clock_);
        env_.restore();
        FileLayer::TearDown();
    }
    void start() {
        ASSERT_EQ(vmk::PadInit(10, 0, 0, 0), vmk::k_ok);
        ASSERT_NE(g_input_keyboard, nullptr);
        g_input_keyboard->context = 47;
    }
    std::string ini_path() const { return folder_ + "/Orvi/Vornak5/input.ini"; }
    // One frame: 16 ms later, the poll.
    void frame() {
        g_now += 16;
        vmk::PadPoll(0);
    }
    static std::int32_t add(platform::pads::device_type type, std::uint16_t vendor = 0,
                            std::uint16_t product = 0) {
        platform::pads::device_info d;
        d.type = type;
        d.vendor = vendor;
        d.product = product;
        return platform::pads::scripted::add(d);
    }
    static platform::pads::pad_state buttons(std::uint32_t b) {
        platform::pads::pad_state s;
        s.buttons = b;
        return s;
    }
    int lines_with(const std::string& text) {
        int n = 0;
        for (const std::string& t : log_.texts()) {
            n += t.find(text) != std::string::npos ? 1 : 0;
        }
        return n;
    }

    testing_support::debug_capture log_;
    std::string folder_;

private:
    pc_test::saved_env env_;
    const platform::clock::backend* previous_clock_ = nullptr;
    const platform::pads::backend* previous_pads_ = nullptr;
};

}  // namespace padtest
