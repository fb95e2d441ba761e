// The objects and constants that exist before main, and the exit routines.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/core/handle.h"
#include "engine/core/hashed_name.h"
#include "engine/core/job.h"
#include "engine/core/system.h"
#include "src/core/import_redirect.h"
#include "src/core/startup_constants.h"
#include "src/core/startup_globals.h"
#include "src/memory/alloc.h"
#include "src/memory/heap_allocator.h"
#include "src/system_utility/system_utility.h"

namespace {

using vmk::u32;

u32 bits(float f) { return std::bit_cast<u32>(f); }

// ---- What the program sees before main ------------------------------------------

// Taken by a dynamic initialiser of this unit, that is before main and in no
// particular order relative to the units that define the objects: only
// constant initialisation makes these hold.
struct before_main_state {
    bool context_ready = false;
    bool no_handle_table = false;
    bool job_context_idle = false;
    bool heap_allocator_ready = false;
    bool no_heaps = false;
    bool fspc_all_free = false;
    bool flags_clear = false;
    bool com_count_zero = false;
    bool constants_ready = false;
    bool unique_name_ready = false;
};

before_main_state take_before_main_state() {
    before_main_state s;
    const vmk::system_context& c = vmk::builtin_context();
    s.context_ready = c.magic == vmk::k_context_magic && c.version == 0x40601u &&
                      c.size_tag == 60544u && c.default_allocator == &c.builtin_allocator;
    s.no_handle_table = c.handles.slots == nullptr;
    const vmk::csl_job::context_t& job = vmk::csl_job_context();
    s.job_context_idle =
        job.started.load() == 0 && job.frame_counter.load() == 0 && job.server_thread == 0;
    s.heap_allocator_ready = g_heap_allocator.heap_id == 14 && g_heap_allocator.flags == 0;
    s.no_heaps = mem_thread_slots_in_use() == 0 && !mem_range_holds(&s);
    s.fspc_all_free = g_fspc_slots.free_bits[0] == ~vmk::u64{0} &&
                      g_fspc_slots.free_bits[1] == ~vmk::u64{0} && g_fspc_slots.lock.load() == 0;
    s.flags_clear = system_utility::current_system_flags() == 0 &&
                    system_utility::pending_system_flags() == 0 && !system_utility::quit_ready();
    s.com_count_zero = core::g_com_init_count.count() == 0;
    s.constants_ready = bits(kFrameRateVec.w) == 0x42700000u &&
                        bits(kFrameTimeVec.x) == 0x3c888889u && kIdentityMatrix.row[3].w == 1.0f &&
                        is_zero_pair(core::word_pair{});
    s.unique_name_ready =
        kUniqueResourceName == vmk::HashedName("<unique>") && kUniqueResourceName.sum == 785;
    return s;
}

const before_main_state g_before_main = take_before_main_state();

TEST(StartupObjects, ExistInTheirStartingStateBeforeMain) {
    EXPECT_TRUE(g_before_main.context_ready);
    EXPECT_TRUE(g_before_main.no_handle_table);
    EXPECT_TRUE(g_before_main.job_context_idle);
    EXPECT_TRUE(g_before_main.heap_allocator_ready);
    EXPECT_TRUE(g_before_main.no_heaps);
    EXPECT_TRUE(g_before_main.fspc_all_free);
    EXPECT_TRUE(g_before_main.flags_clear);
    EXPECT_TRUE(g_before_main.com_count_zero);
    EXPECT_TRUE(g_before_main.constants_ready);
    EXPECT_TRUE(g_before_main.unique_name_ready);
}

TEST(StartupObjects, StandardStreamsInOrder) {
    std::FILE* const* streams = core::std_streams();
    EXPECT_EQ(streams[0], stdin);
    EXPECT_EQ(streams[1], stdout);
    EXPECT_EQ(streams[2], stderr);
}

TEST(StartupObjects, LocksWork) {
    for (vmk::critical_section* cs : {&g_message_dialog_lock, &g_system_flags_lock}) {
        vmk::critical_section_enter(*cs);
        EXPECT_TRUE(vmk::critical_section_try_enter(*cs));  // recursive for its owner
        vmk::critical_section_leave(*cs);
        vmk::critical_section_leave(*cs);
    }
}

// ---- Shared constants -----------------------------------------------------------

static_assert(kZeroPair.first == 0 && kZeroPair.second == 0);
static_assert(sizeof(vmk::vec4) == 16 && alignof(vmk::vec4) == 16);
static_assert(std::bit_cast<u32>(kFrameTimeVec.y) == 0x3c888889u);

TEST(SharedConstants, FrameRatePairBits) {
    for (float f : {kFrameRateVec.x, kFrameRateVec.y, kFrameRateVec.z, kFrameRateVec.w}) {
        EXPECT_EQ(f, 60.0f);
        EXPECT_EQ(bits(f), 0x42700000u);
    }
    for (float f : {kFrameTimeVec.x, kFrameTimeVec.y, kFrameTimeVec.z, kFrameTimeVec.w}) {
        EXPECT_EQ(bits(f), 0x3c888889u);
        EXPECT_EQ(f, 1.0f / 60.0f);  // the nearest single-precision value
        EXPECT_EQ(f, 0.016666668f);
    }
}

TEST(SharedConstants, ZeroPairComparesWordByWord) {
    core::word_pair field{0x1234, 0};
    EXPECT_FALSE(is_zero_pair(field));
    field = {0, 1};
    EXPECT_FALSE(is_zero_pair(field));
    field = kZeroPair;
    EXPECT_TRUE(is_zero_pair(field));
    EXPECT_EQ(field, kZeroPair);
}

TEST(SharedConstants, BowlingLaneVectorsMatchTheirBitsAndDecimals) {
    struct row {
        const char* name;
        vmk::vec4 value;
        u32 x, y, z;
        float dx, dy, dz;
    };
    const row rows[] = {
        {"kLaneEdgePosZ", kLaneEdgePosZ, 0, 0, 0x3f08729f, 0, 0, 0.532999f},
        {"kGutterNearPosZ", kGutterNearPosZ, 0xbd40010c, 0xbde147ae, 0x3f171760, -0.046876f, -0.11f,
         0.5902004f},
        {"kGutterFarPosZ", kGutterFarPosZ, 0x418eb775, 0xbde147ae, 0x3f4b02c0, 17.839579f, -0.11f,
         0.7930107f},
        {"kLaneEdgeNegZ", kLaneEdgeNegZ, 0, 0, 0xbf08729f, 0, 0, -0.532999f},
        {"kGutterNearNegZ", kGutterNearNegZ, 0xbd40010c, 0xbde147ae, 0xbf171760, -0.046876f, -0.11f,
         -0.5902004f},
        {"kGutterFarNegZ", kGutterFarNegZ, 0x418eb775, 0xbde147ae, 0xbf4b02c0, 17.839579f, -0.11f,
         -0.7930107f},
        {"kPinDeckOffsetA", kPinDeckOffsetA, 0x4194950d, 0x3f000000, 0, 18.572779f, 0.5f, 0},
        {"kPinDeckOffsetB", kPinDeckOffsetB, 0x4190c840, 0x3f333333, 0, 18.097778f, 0.7f, 0},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(bits(r.value.x), r.x);
        EXPECT_EQ(bits(r.value.y), r.y);
        EXPECT_EQ(bits(r.value.z), r.z);
        EXPECT_EQ(r.value.w, 0.0f);
        EXPECT_EQ(r.value.x, r.dx);
        EXPECT_EQ(r.value.y, r.dy);
        EXPECT_EQ(r.value.z, r.dz);
    }
}

TEST(SharedConstants, BowlingLaneOriginsAndPinDeck) {
    struct row {
        u32 lane;
        float z;
    };
    const row rows[] = {{0, -26.163f}, {1, -24.237f}, {2, -22.563f},
                        {3, -20.637f}, {14, -0.963f}, {15, 0.963f}};
    for (const row& r : rows) {
        SCOPED_TRACE(r.lane);
        const vmk::vec4 o = core::bowling_lane_origin(r.lane);
        EXPECT_EQ(o.x, 0.07722f);
        EXPECT_EQ(o.y, 0.0f);
        EXPECT_EQ(o.z, r.z);
        EXPECT_EQ(o.w, 0.0f);
        const core::pin_deck_positions p = core::bowling_pin_deck(r.lane);
        EXPECT_EQ(p.a, o + kPinDeckOffsetA);
        EXPECT_EQ(p.b, o + kPinDeckOffsetB);
    }
    for (u32 lane : {16u, 17u, 0xFFFFFFFFu}) {
        EXPECT_EQ(core::bowling_lane_origin(lane), vmk::vec4{});
        EXPECT_EQ(core::bowling_pin_deck(lane).a, vmk::vec4{});
        EXPECT_EQ(core::bowling_pin_deck(lane).b, vmk::vec4{});
    }
}

// ---- Name keys ------------------------------------------------------------------

std::string kept_bytes(const vmk::HashedName& key) {
    return std::string(reinterpret_cast<const char*>(key.name), key.length());
}

TEST(HashedName, BuildsSumAndLowerCasedBytes) {
    const std::string long_name(40, 'Q');
    const std::string lead_at_29 = std::string(29, 'a') + "\x82\x41";
    struct row {
        const char* text;
        std::string bytes;
        u32 sum;
    };
    const row rows[] = {
        {"default", "default", 741},
        {"DeFaULT", "default", 741},
        {"<unique>", "<unique>", 785},
        {"", "", 0},
        {nullptr, "", 0},
        {long_name.c_str(), std::string(30, 'q'), 30u * 'q'},
        // A two-byte character is kept whole and unchanged, the rest lower-cased.
        {"\x82\x41Z", "\x82\x41z", 0x82u + 0x41u + 'z'},
        // A lead byte in the last place ends the name.
        {lead_at_29.c_str(), std::string(29, 'a'), 29u * 'a'},
        // A pair cut by the end of the text stops there.
        {"ab\x82", "ab\x82", 'a' + 'b' + 0x82u},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.bytes);
        const vmk::HashedName key(r.text);
        EXPECT_EQ(kept_bytes(key), r.bytes);
        EXPECT_EQ(key.sum, r.sum);
        for (u32 i = key.length(); i < vmk::HashedName::k_name_bytes; ++i) {
            EXPECT_EQ(key.name[i], 0) << i;
        }
    }
}

TEST(HashedName, EqualityAndTreeOrder) {
    EXPECT_EQ(vmk::HashedName("Model"), vmk::HashedName("mODEL"));
    EXPECT_NE(vmk::HashedName("ab"), vmk::HashedName("ba"));
    // The sum decides first: "b" (98) orders before "aa" (194).
    EXPECT_LT(vmk::HashedName("b"), vmk::HashedName("aa"));
    // Equal sums: the bytes decide.
    EXPECT_LT(vmk::HashedName("ab"), vmk::HashedName("ba"));
    // The 30-byte forms of longer names are equal.
    EXPECT_EQ(vmk::HashedName(std::string(31, 'x').c_str()),
              vmk::HashedName(std::string(35, 'X').c_str()));
}

TEST(NameConstants, UnknownHandleTypeName) {
    const char expected[16] = {'U', 'k', 'n', 'o', 'w', 'n'};
    EXPECT_EQ(std::memcmp(kUnknownHandleTypeName.text, expected, 16), 0);
    // The handle table names unnamed types the same way.
    EXPECT_STREQ(vmk::handle_type_name(200), kUnknownHandleTypeName.text);
    // The name copy keeps at most 15 characters.
    const core::handle_type_name cut = core::make_handle_type_name("0123456789abcdefXYZ");
    EXPECT_EQ(std::string(cut.text), "0123456789abcde");
}

// ---- Constant tables ----------------------------------------------------------------

TEST(ConstantTables, QuatUnpackTableLayout) {
    const u32 masks[3] = {0x3ff00000u, 0x000ffc00u, 0x000003ffu};
    const u32 scales[3] = {0x30800000u, 0x35800000u, 0x3a800000u};
    EXPECT_EQ(std::bit_cast<float>(scales[0]), std::ldexp(1.0f, -30));
    EXPECT_EQ(std::bit_cast<float>(scales[1]), std::ldexp(1.0f, -20));
    EXPECT_EQ(std::bit_cast<float>(scales[2]), std::ldexp(1.0f, -10));
    for (u32 k = 0; k < 4; ++k) {
        SCOPED_TRACE(k);
        const core::lanes4u& mask = kQuatUnpackTable.vector[k * 3];
        const core::lanes4u& scale = kQuatUnpackTable.vector[k * 3 + 1];
        const core::lanes4u& select = kQuatUnpackTable.vector[k * 3 + 2];
        u32 field = 0;
        for (u32 lane = 0; lane < 4; ++lane) {
            if (lane == k) {
                EXPECT_EQ(mask.lane[lane], 0u);
                EXPECT_EQ(scale.lane[lane], 0u);
                EXPECT_EQ(select.lane[lane], 0xFFFFFFFFu);
            } else {
                EXPECT_EQ(mask.lane[lane], masks[field]);
                EXPECT_EQ(scale.lane[lane], scales[field]);
                EXPECT_EQ(select.lane[lane], 0u);
                ++field;
            }
        }
    }
}

TEST(ConstantTables, QuatUnpackPlacesFieldsAroundTheRebuiltLane) {
    // Fields 0.5, 0.25 and 0.125.
    const u32 packed = (512u << 20) | (256u << 10) | 128u;
    const float rebuilt = std::sqrt(1.0f - 0.25f - 0.0625f - 0.015625f);
    struct row {
        u32 index;
        vmk::vec4 expected;
    };
    const row rows[] = {
        {0, {rebuilt, 0.5f, 0.25f, 0.125f}},
        {1, {0.5f, rebuilt, 0.25f, 0.125f}},
        {2, {0.5f, 0.25f, rebuilt, 0.125f}},
        {3, {0.5f, 0.25f, 0.125f, rebuilt}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.index);
        EXPECT_EQ(core::quat_unpack_lanes(packed, r.index), r.expected);
    }
    // Lane k never goes below zero under the square root.
    const u32 large = (1023u << 20) | (1023u << 10) | 1023u;
    EXPECT_EQ(core::quat_unpack_lanes(large, 2).z, 0.0f);
}

TEST(ConstantTables, DummyTextureColours) {
    const float expected[12][4] = {
        {0, 0, 0, 0}, {0, 0, 0, 1}, {1, 1, 1, 1},          {1, 1, 1, 0},
        {1, 0, 0, 0}, {1, 0, 0, 1}, {0, 1, 0, 0},          {0, 1, 0, 1},
        {0, 0, 1, 0}, {0, 0, 1, 1}, {0.5f, 0.5f, 0.5f, 0}, {0.5f, 0.5f, 0.5f, 1},
    };
    for (u32 i = 0; i < 12; ++i) {
        SCOPED_TRACE(i);
        const vmk::vec4& c = kDummyTextureColours[i];
        EXPECT_EQ(c, (vmk::vec4{expected[i][0], expected[i][1], expected[i][2], expected[i][3]}));
    }
    EXPECT_EQ(kDummyTextureColours[3], (vmk::vec4{1, 1, 1, 0}));            // white, alpha 0
    EXPECT_EQ(kDummyTextureColours[11], (vmk::vec4{0.5f, 0.5f, 0.5f, 1}));  // mid grey
}

vmk::mat4 multiply(const vmk::mat4& a, const vmk::mat4& b) {
    vmk::mat4 out{};
    for (u32 r = 0; r < 4; ++r) {
        for (u32 c = 0; c < 4; ++c) {
            for (u32 k = 0; k < 4; ++k) {
                out[r][c] += a[r][k] * b[k][c];
            }
        }
    }
    return out;
}

TEST(ConstantTables, IdentityMatrixLeavesMatricesUnchanged) {
    const vmk::mat4 m{{{1.5f, -2, 3, 0}, {0.25f, 5, -6, 0}, {7, 8, 9.75f, 0}, {10, -11, 12, 1}}};
    for (const vmk::mat4& product : {multiply(kIdentityMatrix, m), multiply(m, kIdentityMatrix)}) {
        EXPECT_EQ(product, m);
    }
}

// ---- Packet slots -------------------------------------------------------------------

TEST(FspcSlots, LowestFreeSlotFirst) {
    core::fspc_slot_map map;
    EXPECT_EQ(core::fspc_slot_take(map), 0);
    EXPECT_EQ(core::fspc_slot_take(map), 1);
    EXPECT_EQ(core::fspc_slot_take(map), 2);
    core::fspc_slot_release(map, 1);
    EXPECT_EQ(core::fspc_slot_take(map), 1);
    for (vmk::s32 expected = 3; expected < 128; ++expected) {
        ASSERT_EQ(core::fspc_slot_take(map), expected);
    }
    EXPECT_EQ(core::fspc_slot_take(map), -1);  // all taken
    // Numbers outside 0-127 are ignored.
    core::fspc_slot_release(map, -1);
    core::fspc_slot_release(map, 128);
    EXPECT_EQ(core::fspc_slot_take(map), -1);
    core::fspc_slot_release(map, 100);
    EXPECT_EQ(core::fspc_slot_take(map), 100);
}

TEST(FspcSlots, PacketMark) {
    core::fspc_slot_map map;
    core::fspc_mark a, b;
    ASSERT_TRUE(core::fspc_mark_acquire(map, a));
    EXPECT_EQ(a.magic, core::k_fspc_magic);
    EXPECT_EQ(std::memcmp(&a.magic, "FSPC", 4), 0);
    EXPECT_EQ(a.slot, 0u);
    ASSERT_TRUE(core::fspc_mark_acquire(map, a));  // already marked: keeps its slot
    EXPECT_EQ(a.slot, 0u);
    ASSERT_TRUE(core::fspc_mark_acquire(map, b));
    EXPECT_EQ(b.slot, 1u);
    core::fspc_mark_release(map, a);
    EXPECT_EQ(a.magic, 0u);
    core::fspc_mark_release(map, a);  // unmarked: nothing
    EXPECT_EQ(core::fspc_slot_take(map), 0);
    EXPECT_EQ(core::fspc_slot_take(map), 2);
}

// ---- Exit routines --------------------------------------------------------------------

std::vector<int> g_ran;
core::exit_routine_list* g_list_under_test = nullptr;

void record(void* argument) {
    g_ran.push_back(static_cast<int>(reinterpret_cast<std::intptr_t>(argument)));
}

void record_and_add(void* argument) {
    record(argument);
    g_list_under_test->add(record, reinterpret_cast<void*>(std::intptr_t{99}));
}

void* arg(int n) { return reinterpret_cast<void*>(static_cast<std::intptr_t>(n)); }

TEST(ExitRoutines, RunNewestFirstEachOnce) {
    static core::exit_routine_list list;
    g_list_under_test = &list;
    g_ran.clear();
    EXPECT_TRUE(list.add(record, arg(1)));
    EXPECT_TRUE(list.add(record_and_add, arg(2)));
    EXPECT_TRUE(list.add(record, arg(3)));
    EXPECT_FALSE(list.add(nullptr, arg(4)));
    EXPECT_EQ(list.count(), 3u);
    list.run_all();
    // A routine added while running is the next to run.
    EXPECT_EQ(g_ran, (std::vector<int>{3, 2, 99, 1}));
    EXPECT_EQ(list.count(), 0u);
    list.run_all();
    EXPECT_EQ(g_ran.size(), 4u);
    EXPECT_FALSE(list.run_newest());
}

TEST(ExitRoutines, FullListRefusesMore) {
    static core::exit_routine_list list;
    g_ran.clear();
    for (u32 i = 0; i < core::exit_routine_list::k_capacity; ++i) {
        ASSERT_TRUE(list.add(record, arg(static_cast<int>(i))));
    }
    EXPECT_FALSE(list.add(record, arg(-1)));
    EXPECT_TRUE(list.drop_newest());
    EXPECT_TRUE(list.add(record, arg(-1)));
    list.run_all();
    ASSERT_EQ(g_ran.size(), core::exit_routine_list::k_capacity);
    EXPECT_EQ(g_ran.front(), -1);
    EXPECT_EQ(g_ran.back(), 0);
}

void say(void* text) { std::fputs(static_cast<const char*>(text), stderr); }

struct first_use_singleton {
    ~first_use_singleton() { std::fputs("S", stderr); }
};

first_use_singleton& singleton() {
    static first_use_singleton instance;
    return instance;
}

void exit_after_registrations() {
    core::register_exit_routine(say, const_cast<char*>("A"));
    singleton();  // constructed now: destroyed between B and A
    core::register_exit_routine(say, const_cast<char*>("B"));
    core::register_exit_routine(say, const_cast<char*>("C"));
    std::fputs("<main returns>", stderr);
    std::exit(0);
}

TEST(ExitRoutinesDeathTest, RunAfterTheEntryPointInReverseOrder) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(exit_after_registrations(), ::testing::ExitedWithCode(0), "<main returns>CBSA");
    EXPECT_FALSE(core::register_exit_routine(nullptr, nullptr));
}

}  // namespace
