#include "src/msg/movie_slot.h"

#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "src/action/action_service.h"

namespace {

using vmk::s32;

// Movie objects are numbered blocks; every call is recorded.
class player_fake final : public movie_player {
public:
    void* create() override {
        objects.push_back(static_cast<s32>(objects.size()));
        return &objects_storage[objects.size() - 1];
    }
    void start(void* object, const void* movie, const s32 (&params)[6], float rate) override {
        started.push_back({object, movie, params[0], params[5], rate});
    }
    s32 value(void* object) override { return index(object) * 10; }
    bool finished(void* object) override { return index(object) == finished_index; }
    void stop(void* object) override { stopped.push_back(index(object)); }
    void destroy(void* object) override { destroyed.push_back(index(object)); }
    void stage_unlinked(s32 slot) override { unlinked.push_back(slot); }

    s32 index(void* object) const {
        return static_cast<s32>(static_cast<int*>(object) - objects_storage.data());
    }

    struct start_call {
        void* object;
        const void* movie;
        s32 first, last;
        float rate;
    };
    std::vector<s32> objects;
    std::array<int, 64> objects_storage{};
    std::vector<start_call> started;
    std::vector<s32> stopped, destroyed, unlinked;
    s32 finished_index = -1;
};

class manager_fake final : public action::service, public action::classes {
public:
    bool Exists() override { return exists; }
    CActionBase* GetLive(vmk::u32 type) override {
        return type == 70 && live ? movie_action : nullptr;
    }
    movie_slot_table* movie_slots(CActionBase* movie) override {
        return movie == movie_action ? table : nullptr;
    }

    bool exists = true;
    bool live = true;
    CActionBase* movie_action = reinterpret_cast<CActionBase*>(&movie_action);
    movie_slot_table* table = nullptr;
};

class MovieSlots : public ::testing::Test {
protected:
    void SetUp() override {
        manager.table = &table;
        previous_ = action::install_seam(&manager);
        previous_classes_ = action::install_classes_seam(&manager);
    }
    void TearDown() override {
        action::install_classes_seam(previous_classes_);
        action::install_seam(previous_);
    }
    player_fake player;
    movie_slot_table table{player};
    manager_fake manager;

private:
    action::service* previous_ = nullptr;
    action::classes* previous_classes_ = nullptr;
};

TEST_F(MovieSlots, EightSlotsThenRefused) {
    const int movie = 0;
    for (s32 i = 0; i < 8; ++i) {
        EXPECT_EQ(movie_slot::start(&movie, i, 0, 0, 0, 0, 100 + i), i);
    }
    EXPECT_EQ(movie_slot::start(&movie, 9, 0, 0, 0, 0, 0), -1) << "a ninth movie";
    EXPECT_EQ(player.objects.size(), 8u) << "and nothing made for it";
    ASSERT_EQ(player.started.size(), 8u);
    EXPECT_EQ(player.started[7].movie, &movie);
    EXPECT_EQ(player.started[7].first, 7);
    EXPECT_EQ(player.started[7].last, 107);
    EXPECT_EQ(player.started[7].rate, 1.0f);

    EXPECT_TRUE(movie_slot::is_playing(3));
    EXPECT_EQ(movie_slot::get_value(3), 30);
    player.finished_index = 2;
    EXPECT_TRUE(movie_slot::is_finished(2));
    EXPECT_FALSE(movie_slot::is_finished(3));
    movie_slot::stop(3);
    EXPECT_FALSE(movie_slot::is_playing(3));
    EXPECT_EQ(movie_slot::get_value(3), -1) << "not playing";
    movie_slot::set_flags(4, 0x11);
    EXPECT_EQ(table.at(4)->flags, 0x11u);

    table.link_stage(5);
    movie_slot::release(5);
    movie_slot::release(6);
    EXPECT_EQ(player.unlinked, (std::vector<s32>{5}));
    EXPECT_EQ(player.destroyed, (std::vector<s32>{5, 6}));
    EXPECT_TRUE(movie_slot::is_finished(5)) << "an empty slot";
    EXPECT_EQ(movie_slot::start(&movie, 0, 0, 0, 0, 0, 0), 5) << "the first free slot";
}

TEST_F(MovieSlots, DefaultsOutsideTheSlotsAndWithoutTheAction) {
    const int movie = 0;
    ASSERT_EQ(movie_slot::start(&movie, 0, 0, 0, 0, 0, 0), 0);
    // Ids outside 0-7 answer as -1 does, and touch no slot.
    for (const s32 id : {-1, 8, 9, -2, 0x7FFFFFFF}) {
        SCOPED_TRACE(id);
        EXPECT_EQ(movie_slot::get_value(id), -1);
        EXPECT_FALSE(movie_slot::is_playing(id));
        EXPECT_TRUE(movie_slot::is_finished(id));
        movie_slot::stop(id);
        movie_slot::set_flags(id, 1);
        movie_slot::release(id);
    }
    EXPECT_TRUE(player.stopped.empty());
    EXPECT_TRUE(player.destroyed.empty());

    for (int missing = 0; missing < 3; ++missing) {
        SCOPED_TRACE(missing);
        manager.exists = missing != 0;
        manager.live = missing != 1;
        manager.table = missing == 2 ? nullptr : &table;
        EXPECT_EQ(movie_slot::start(&movie, 0, 0, 0, 0, 0, 0), -1);
        EXPECT_EQ(movie_slot::get_value(0), -1);
        EXPECT_FALSE(movie_slot::is_playing(0));
        EXPECT_TRUE(movie_slot::is_finished(0));
        movie_slot::release(0);
    }
    EXPECT_TRUE(player.destroyed.empty());
    EXPECT_EQ(player.objects.size(), 1u);
}

}  // namespace
