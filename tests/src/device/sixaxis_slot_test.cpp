// Pad slots, listeners and the pad state read through them, driven by the
// scripted pads through the device manager.

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "engine/core/services/keyboard_state.h"
#include "src/action/action_time.h"
#include "src/device/input_device_manager.h"
#include "tests/engine/pad/pad_fixture.h"

namespace {

namespace pads = platform::pads;

// Records the order in which listeners receive, and may take bits away.
struct recording_listener final : CSixaxisListener {
    recording_listener(std::vector<int>& log, int id, vmk::u32 take = 0)
        : log_(log), id_(id), take_(take) {}
    void Receive(SixaxisInputMask& shared) override {
        log_.push_back(id_);
        seen = mask.buttons;
        shared.buttons &= ~take_;
    }
    vmk::u32 seen = 0;
    std::vector<int>& log_;
    int id_;
    vmk::u32 take_;
};

class Slots : public padtest::PadLayer {
protected:
    void SetUp() override {
        PadLayer::SetUp();
        start();
        pad_ = add(pads::device_type::controller);
        // The device was added after start-up: let the rescan find it.
        frame();
        padtest::g_now += 1000;
        frame();
        manager_ = std::make_unique<CActInputDeviceManager>();
        action::SetFrameRatio(1.0f);
    }
    void TearDown() override {
        manager_.reset();
        if (g_input_keyboard != nullptr) {
            g_input_keyboard->context = 0;
        }
        action::SetFrameRatio(1.0f);
        PadLayer::TearDown();
    }
    // One frame with the pad's buttons, then the slots' pass.
    void step(std::uint32_t b) {
        pads::scripted::set_state(pad_, buttons(b));
        frame();
        manager_->Update();
    }
    CSixaxisSlot& slot0() { return *manager_->Slot(0); }

    std::int32_t pad_ = -1;
    std::unique_ptr<CActInputDeviceManager> manager_;
    std::vector<int> order_;
};

TEST_F(Slots, RowsDispatchInOrderLastAttachedFirstAndSharedMaskHidesBitsForOneFrame) {
    recording_listener a(order_, 1), b(order_, 2, 0x1), c(order_, 3);
    ASSERT_TRUE(manager_->AttachListener(0, &a, 7));
    ASSERT_TRUE(manager_->AttachListener(0, &b, 7));
    ASSERT_TRUE(manager_->AttachListener(0, &c, 3));
    step(pads::k_button_a);
    // Row 3 first; row 7 from its last listener to its first.
    EXPECT_EQ(order_, (std::vector<int>{3, 2, 1}));
    EXPECT_EQ(b.seen & 1u, 1u);
    EXPECT_EQ(a.seen & 1u, 0u) << "b cleared cross in the shared mask before a received";
    EXPECT_EQ(GetPadState(&a)->Pressed() & 1u, 0u);
    EXPECT_EQ(GetPadState(&c)->Pressed() & 1u, 1u);
    // The next frame restores every bit: without b taking it, a sees cross.
    b.take_ = 0;
    step(pads::k_button_a);
    EXPECT_EQ(a.seen & 1u, 1u);
}

TEST_F(Slots, RowRequests) {
    recording_listener a(order_, 1);
    ASSERT_TRUE(manager_->AttachListener(0, &a, 7));
    // Parking hides everything at once and ends dispatch from the next pass.
    a.RequestRow(8);
    EXPECT_EQ(a.mask.buttons, 0u);
    EXPECT_EQ(a.mask.axes & 0xFFu, 0u);
    step(pads::k_button_a);
    EXPECT_TRUE(order_.empty());
    EXPECT_EQ(a.row, 8);
    EXPECT_EQ(GetPadState(&a)->Pressed(), 0u);

    // Asking for the present row keeps an earlier request; two requests leave the last.
    a.RequestRow(5);
    a.RequestRow(8);
    EXPECT_EQ(slot0().PendingCount(), 1);
    a.RequestRow(4);
    a.RequestRow(6);
    EXPECT_EQ(slot0().PendingCount(), 1);
    step(0);
    EXPECT_EQ(a.row, 6);
    EXPECT_EQ(slot0().RowCount(6), 1);
    EXPECT_EQ(slot0().RowCount(8), 0);
    EXPECT_EQ(order_, (std::vector<int>{1}));
}

TEST_F(Slots, AttachingTwiceLeavesNoStaleEntry) {
    auto a = std::make_unique<recording_listener>(order_, 1);
    ASSERT_TRUE(manager_->AttachListener(0, a.get(), 7));
    ASSERT_TRUE(manager_->AttachListener(3, a.get(), 2));
    EXPECT_EQ(slot0().RowCount(7), 0);
    EXPECT_EQ(manager_->Slot(3)->RowCount(2), 1);
    a->RequestRow(5);
    a.reset();  // detaches and cancels the pending change
    EXPECT_EQ(manager_->Slot(3)->RowCount(2), 0);
    EXPECT_EQ(manager_->Slot(3)->PendingCount(), 0);
    step(pads::k_button_a);  // nothing left to touch the freed listener
}

TEST_F(Slots, RowAndRingLimitsRefuseWithALine) {
    std::vector<std::unique_ptr<recording_listener>> many;
    for (int i = 0; i < k_sixaxis_row_capacity; ++i) {
        many.push_back(std::make_unique<recording_listener>(order_, i));
        ASSERT_TRUE(manager_->AttachListener(1, many.back().get(), 7));
    }
    recording_listener extra(order_, 99);
    EXPECT_FALSE(manager_->AttachListener(1, &extra, 7));
    EXPECT_EQ(extra.slot, nullptr);
    EXPECT_EQ(lines_with("row full"), 1);
    EXPECT_FALSE(manager_->AttachListener(9, &extra, 7));
    EXPECT_FALSE(manager_->AttachListener(1, &extra, 9));

    // 64 pending changes, then the manager's own listener's: 65 fit, a 66th not.
    for (auto& l : many) {
        l->RequestRow(5);
    }
    recording_listener other(order_, 100);
    ASSERT_TRUE(manager_->AttachListener(1, &other, 2));
    other.RequestRow(3);
    EXPECT_EQ(manager_->Slot(1)->PendingCount(), 65);
    ASSERT_TRUE(manager_->AttachListener(1, &extra, 2));
    EXPECT_FALSE(manager_->Slot(1)->QueueRowChange(&extra, 4));
    EXPECT_EQ(lines_with("pending row changes full"), 1);
    step(0);
    EXPECT_EQ(manager_->Slot(1)->RowCount(5), 64);
    EXPECT_EQ(manager_->Slot(1)->RowCount(3), 1);
}

TEST_F(Slots, HoldCountersAndRepeat) {
    recording_listener a(order_, 1);
    ASSERT_TRUE(manager_->AttachListener(0, &a, 7));
    const struct {
        float ratio;
        std::vector<int> fires;
    } cases[] = {{1.0f, {1, 20, 25, 30}}, {0.5f, {1, 10, 12, 14}}};
    for (const auto& c : cases) {
        action::SetFrameRatio(c.ratio);
        step(0);
        std::vector<int> fired;
        for (int f = 1; f <= 30; ++f) {
            step(pads::k_button_a);
            if (GetPadState(&a)->GetRepeat(1u, 20, 5) != 0) {
                fired.push_back(f);
            }
        }
        const std::vector<int> expected(c.fires.begin(), c.fires.end());
        std::vector<int> head(fired.begin(),
                              fired.begin() + std::min(fired.size(), expected.size()));
        EXPECT_EQ(head, expected) << c.ratio;
        EXPECT_EQ(GetPadState(&a)->hold[0], 30u);
    }
    // The counter stops at 6000.
    for (int f = 0; f < 6000; ++f) {
        step(pads::k_button_a);
    }
    EXPECT_EQ(GetPadState(&a)->hold[0], 6000u);
}

TEST_F(Slots, UiContextTriggersLowButtonsOnRelease) {
    recording_listener a(order_, 1);
    ASSERT_TRUE(manager_->AttachListener(0, &a, 7));
    g_input_keyboard->context = 47;
    step(pads::k_button_a | pads::k_button_dpad_up);
    EXPECT_EQ(GetPadState(&a)->GetTrigger(1u), 0u);
    EXPECT_NE(GetPadState(&a)->GetTrigger(1u << 12), 0u) << "bit 12 and above: pressed edge";
    step(0);
    EXPECT_EQ(GetPadState(&a)->GetTrigger(1u), 1u);
    g_input_keyboard->context = 0;
    step(pads::k_button_a);
    EXPECT_EQ(GetPadState(&a)->GetTrigger(1u), 1u);
}

TEST_F(Slots, ReaderMaskFiltersButtonsAndAxes) {
    recording_listener a(order_, 1), b(order_, 2);
    ASSERT_TRUE(manager_->AttachListener(0, &a, 7));
    ASSERT_TRUE(manager_->AttachListener(0, &b, 7));
    pads::pad_state s = buttons(pads::k_button_a | pads::k_button_b);
    s.left_x = 32767;
    pads::scripted::set_state(pad_, s);
    frame();
    manager_->Update();
    a.mask = {0x2u, 0x0u};
    EXPECT_EQ(GetPadState(&a)->Pressed() & 3u, 2u);
    EXPECT_EQ(GetPadState(&a)->Stick(0), 0.0f);
    EXPECT_EQ(GetPadState(&b)->Pressed() & 3u, 3u);
    EXPECT_FLOAT_EQ(GetPadState(&b)->Stick(0), 1.0f);
    recording_listener loose(order_, 3);
    EXPECT_EQ(GetPadState(&loose), nullptr);
}

}  // namespace
