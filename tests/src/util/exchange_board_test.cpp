// The exchange board: its five mailbox slots and the write-back of the system
// data only when it changed.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/core/assert.h"
#include "src/util/exchange_board.h"

namespace {

std::vector<std::string> g_asserts;
void record_assert(const char*, int, const char* message) { g_asserts.emplace_back(message); }

class fake_system_data : public save_data::service {
public:
    const vmk::u8* system_data_image() override { return has_image ? bytes : nullptr; }
    vmk::s32 save_system_data() override {
        ++saves;
        return save_result;
    }
    vmk::u8 bytes[save_data::k_system_data_bytes] = {};
    bool has_image = true;
    int saves = 0;
    vmk::s32 save_result = 0;
};

class ExchangeBoardTest : public ::testing::Test {
protected:
    void SetUp() override {
        previous_handler_ = vmk::set_assert_handler(record_assert);
        g_asserts.clear();
        save_data::install_seam(&data_);
        std::memset(data_.bytes, 0x5A, sizeof(data_.bytes));
    }
    void TearDown() override {
        util::destroy_exchange_board();
        save_data::install_seam(nullptr);
        vmk::set_assert_handler(previous_handler_);
    }

    static util::ExchangeRecord record(vmk::u32 base) {
        util::ExchangeRecord r{};
        r.flag = 0xDEAD;  // the caller's word 0 is never stored
        for (vmk::u32 i = 0; i < util::k_exchange_payload_words; ++i) {
            r.words[i] = base + i;
        }
        return r;
    }

    fake_system_data data_;
    vmk::assert_handler previous_handler_ = nullptr;
};

TEST_F(ExchangeBoardTest, CreationSnapshotsTheImageAndLeavesEverySlotEmpty) {
    util::create_exchange_board();
    ASSERT_NE(util::g_exchange_board, nullptr);
    EXPECT_EQ(std::memcmp(util::g_exchange_board->snapshot, data_.bytes, sizeof(data_.bytes)), 0);
    for (vmk::u32 n = 0; n < util::k_exchange_slots; ++n) {
        EXPECT_EQ(util::is_exchange_slot_set(n), 0u);
        EXPECT_EQ(util::peek_exchange_slot(n), nullptr);
    }
    EXPECT_EQ(util::system_data_changed(), 0u);
}

TEST_F(ExchangeBoardTest, SetTakeAndTakeAgain) {
    util::create_exchange_board();
    const util::ExchangeRecord in = record(100);
    EXPECT_EQ(util::set_exchange_slot(2, &in), 1u);
    EXPECT_EQ(util::is_exchange_slot_set(2), 1u);
    EXPECT_EQ(util::is_exchange_slot_set(1), 0u);

    util::ExchangeRecord out{};
    EXPECT_EQ(util::take_exchange_slot(2, &out), 1u);
    EXPECT_EQ(out.flag, 1u);
    for (vmk::u32 i = 0; i < util::k_exchange_payload_words; ++i) {
        EXPECT_EQ(out.words[i], 100 + i);
    }
    EXPECT_EQ(util::is_exchange_slot_set(2), 0u);

    // Taken again: 0, the flag copied is 0 and the payload is what the slot held.
    util::ExchangeRecord again = record(900);
    EXPECT_EQ(util::take_exchange_slot(2, &again), 0u);
    EXPECT_EQ(again.flag, 0u);
    for (vmk::u32 i = 0; i < util::k_exchange_payload_words; ++i) {
        EXPECT_EQ(again.words[i], 100 + i);
    }
}

TEST_F(ExchangeBoardTest, SlotsAreIndependentAndASecondSetOverwrites) {
    util::create_exchange_board();
    for (vmk::u32 n = 0; n < util::k_exchange_slots; ++n) {
        const util::ExchangeRecord in = record(n * 10);
        ASSERT_EQ(util::set_exchange_slot(n, &in), 1u);
    }
    const util::ExchangeRecord newer = record(500);
    util::set_exchange_slot(4, &newer);

    for (vmk::u32 n = 0; n < util::k_exchange_slots; ++n) {
        util::ExchangeRecord* in_place = util::peek_exchange_slot(n);
        ASSERT_NE(in_place, nullptr) << n;
        EXPECT_EQ(in_place->flag, 1u);
        EXPECT_EQ(in_place->words[0], n == 4 ? 500u : n * 10);
        EXPECT_EQ(in_place->words[7], (n == 4 ? 500u : n * 10) + 7);
    }
    // Written through the pointer, read by the taker.
    util::peek_exchange_slot(3)->words[5] = 4242;
    util::ExchangeRecord out{};
    util::take_exchange_slot(3, &out);
    EXPECT_EQ(out.words[5], 4242u);
    EXPECT_EQ(util::peek_exchange_slot(3), nullptr);

    // A reset empties every slot.
    util::reset_exchange_board();
    for (vmk::u32 n = 0; n < util::k_exchange_slots; ++n) {
        EXPECT_EQ(util::is_exchange_slot_set(n), 0u);
    }
}

TEST_F(ExchangeBoardTest, SlotNumbersOutsideTheBoardAreRefused) {
    util::create_exchange_board();
    const util::ExchangeRecord in = record(1);
    util::ExchangeRecord out = record(7);
    for (const vmk::u32 n : {5u, 6u, 0xFFFFFFFFu}) {
        EXPECT_EQ(util::set_exchange_slot(n, &in), 0u);
        EXPECT_EQ(util::take_exchange_slot(n, &out), 0u);
        EXPECT_EQ(util::is_exchange_slot_set(n), 0u);
        EXPECT_EQ(util::peek_exchange_slot(n), nullptr);
    }
    EXPECT_EQ(out.words[0], 7u);
    EXPECT_FALSE(g_asserts.empty());
}

TEST_F(ExchangeBoardTest, SystemDataIsSavedOnlyWhenItChanged) {
    util::create_exchange_board();
    util::save_system_data_if_changed();
    EXPECT_EQ(data_.saves, 0);

    data_.bytes[2047] ^= 1;  // the last byte counts too
    EXPECT_EQ(util::system_data_changed(), 1u);
    util::save_system_data_if_changed();
    EXPECT_EQ(data_.saves, 1);
    EXPECT_EQ(util::system_data_changed(), 0u);
    util::save_system_data_if_changed();
    EXPECT_EQ(data_.saves, 1);

    data_.bytes[0] ^= 0x80;
    util::snapshot_system_data();  // taken by hand: nothing left to save
    util::save_system_data_if_changed();
    EXPECT_EQ(data_.saves, 1);
}

TEST_F(ExchangeBoardTest, AFailedSaveIsTriedAgain) {
    util::create_exchange_board();
    data_.bytes[100] = 1;
    data_.save_result = -1;
    util::save_system_data_if_changed();
    EXPECT_EQ(data_.saves, 1);
    EXPECT_EQ(util::system_data_changed(), 1u);  // the change is not forgotten

    data_.save_result = 0;
    util::save_system_data_if_changed();
    EXPECT_EQ(data_.saves, 2);
    EXPECT_EQ(util::system_data_changed(), 0u);
}

TEST_F(ExchangeBoardTest, WithoutABoardEverythingIsANoOp) {
    const util::ExchangeRecord in = record(3);
    util::ExchangeRecord out = record(9);
    const auto check_absent = [&] {
        EXPECT_EQ(util::g_exchange_board, nullptr);
        EXPECT_EQ(util::set_exchange_slot(0, &in), 0u);
        EXPECT_EQ(util::take_exchange_slot(0, &out), 0u);
        EXPECT_EQ(out.flag, 0xDEADu);  // untouched
        EXPECT_EQ(util::is_exchange_slot_set(0), 0u);
        EXPECT_EQ(util::peek_exchange_slot(0), nullptr);
        data_.bytes[1] ^= 0xFF;
        EXPECT_EQ(util::system_data_changed(), 0u);
        util::save_system_data_if_changed();
        util::reset_exchange_board();
        util::snapshot_system_data();
        EXPECT_EQ(data_.saves, 0);
    };
    check_absent();  // before creation
    util::create_exchange_board();
    util::set_exchange_slot(0, &in);
    util::destroy_exchange_board();
    check_absent();                  // after destruction
    util::destroy_exchange_board();  // a second destruction does nothing
    EXPECT_TRUE(g_asserts.empty());
}

TEST_F(ExchangeBoardTest, WithoutASystemDataImageNothingCountsAsChanged) {
    data_.has_image = false;
    util::create_exchange_board();
    EXPECT_EQ(util::system_data_changed(), 0u);
    util::save_system_data_if_changed();
    EXPECT_EQ(data_.saves, 0);
}

}  // namespace
