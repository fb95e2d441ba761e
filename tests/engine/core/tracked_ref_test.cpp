#include "engine/core/tracked_ref.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

struct target : vmk::TrackedTarget {};

TEST(TrackedRef, ReadsNullAfterItsTargetDies) {
    auto* t = new target;
    vmk::TrackedRef a(t);
    vmk::TrackedRef b(t);
    EXPECT_EQ(t->ReferenceCount(), 2u);
    b.Set(nullptr);
    EXPECT_EQ(t->ReferenceCount(), 1u);
    b.Set(t);
    delete t;
    EXPECT_EQ(a.Get(), nullptr);
    EXPECT_EQ(b.Get(), nullptr);
    a.Set(nullptr);  // leaving a dead target is harmless
}

TEST(TrackedRef, MovesBetweenTargetsAndLeavesWhenDestroyed) {
    target t1;
    target t2;
    {
        vmk::TrackedRef r(&t1);
        vmk::TrackedRef middle(&t1);
        vmk::TrackedRef last(&t1);
        middle.Set(&t2);  // out of the middle of t1's list
        EXPECT_EQ(t1.ReferenceCount(), 2u);
        EXPECT_EQ(t2.ReferenceCount(), 1u);
        EXPECT_EQ(middle.Get(), &t2);
    }
    EXPECT_EQ(t1.ReferenceCount(), 0u);
    EXPECT_EQ(t2.ReferenceCount(), 0u);
}

// Set moving away from a target while another thread destroys that target:
// both take the two locks, in different roles; neither may deadlock or leave
// the reference on the dead target.
TEST(TrackedRef, SetRacingTheTargetsDeathNeitherDeadlocksNorDangles) {
    target stay;
    for (int round = 0; round < 500; ++round) {
        auto* dying = new target;
        vmk::TrackedRef r(dying);
        vmk::TrackedRef watcher(dying);
        std::atomic<int> go{0};
        std::thread killer([&] {
            go.fetch_add(1);
            while (go.load() < 2) {
            }
            delete dying;
        });
        go.fetch_add(1);
        while (go.load() < 2) {
        }
        r.Set(&stay);
        killer.join();
        EXPECT_EQ(r.Get(), &stay);
        EXPECT_EQ(watcher.Get(), nullptr);
        r.Set(nullptr);
    }
    EXPECT_EQ(stay.ReferenceCount(), 0u);
}

}  // namespace
