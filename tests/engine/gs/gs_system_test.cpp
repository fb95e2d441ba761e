#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "engine/core/services/crc32c.h"
#include "engine/gs/gs_keys.h"
#include "engine/gs/gs_system.h"
#include "tests/engine/gs/gs_context_fixture.h"

namespace {

using namespace vmk;
using gs_test::context_fixture;

// ---------------------------------------------------------------- slot tables

struct slot_block {
    explicit slot_block(u32 capacity) : bytes(gs_slot_table_bytes(capacity) / 8 + 8) {
        EXPECT_TRUE(gs_slot_table_place(table, capacity, bytes.data(), 0));
    }
    std::vector<u64> bytes;
    cgs_slot_table table;
};

TEST(slot_table, hands_out_the_lowest_free_slot) {
    slot_block b(200);
    int objects[200];
    for (u32 i = 0; i < 200; ++i) {
        ASSERT_EQ(gs_slot_alloc(b.table, &objects[i]), i + 1);
    }
    EXPECT_EQ(gs_slot_alloc(b.table, &objects[0]), 0u) << "full";
    EXPECT_EQ(b.table.first_free_word, b.table.word_count);

    // Releasing 65 and 1 (in that order) gives 1 first, then 65, though
    // later slots are free too.
    gs_slot_release(b.table, 130);
    gs_slot_release(b.table, 65);
    gs_slot_release(b.table, 1);
    EXPECT_EQ(gs_slot_lookup(b.table, 65), nullptr);
    EXPECT_EQ(gs_slot_alloc(b.table, &objects[0]), 1u);
    EXPECT_EQ(gs_slot_alloc(b.table, &objects[64]), 65u);
    EXPECT_EQ(gs_slot_alloc(b.table, &objects[129]), 130u);
    EXPECT_EQ(gs_slot_lookup(b.table, 65), &objects[64]);

    // A handle released twice stays one free slot.
    gs_slot_release(b.table, 7);
    gs_slot_release(b.table, 7);
    EXPECT_EQ(gs_slot_alloc(b.table, &objects[6]), 7u);
    EXPECT_EQ(gs_slot_alloc(b.table, &objects[6]), 0u);
}

TEST(slot_table, capacity_not_a_multiple_of_64_stops_at_the_capacity) {
    for (u32 capacity : {1u, 63u, 65u, 100u, 128u}) {
        slot_block b(capacity);
        EXPECT_EQ(b.table.word_count, (capacity + 63) / 64);
        u32 free_bits = 0;
        for (u32 w = 0; w < b.table.word_count; ++w) {
            free_bits += static_cast<u32>(__builtin_popcountll(b.table.free_bits[w]));
        }
        EXPECT_EQ(free_bits, capacity) << capacity;
        int object = 0;
        u32 last = 0;
        for (u32 h; (h = gs_slot_alloc(b.table, &object)) != 0;) {
            last = h;
        }
        EXPECT_EQ(last, capacity);
    }
    cgs_slot_table t;
    EXPECT_FALSE(gs_slot_table_place(t, k_gs_max_slot_capacity + 1, &t, 0));
    EXPECT_EQ(t.capacity, 0u);
}

TEST(slot_table, lookups_outside_the_table_are_null) {
    slot_block b(10);
    int object = 0;
    ASSERT_EQ(gs_slot_alloc(b.table, &object), 1u);
    struct lookup_case {
        u32 handle;
        bool found;
    };
    const lookup_case cases[] = {
        {0, false},       {1, true},       {10, false},
        {11, false},      {0xFFFF, false}, {0x10001, true},  // upper bits ignored
        {0x10000, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(gs_slot_lookup(b.table, c.handle) != nullptr, c.found) << c.handle;
        gs_slot_release(b.table, c.handle == 1 || c.handle == 0x10001 ? 0 : c.handle);
    }
    EXPECT_EQ(gs_slot_lookup(b.table, 1), &object) << "out-of-range releases touch nothing";
}

TEST_F(context_fixture, ten_tables_share_one_aligned_block) {
    const u32 capacities[k_gs_slot_table_count] = {4096, 16384, 8192, 8192, 8192,
                                                   8192, 8192,  1024, 8192, 100};
    ASSERT_TRUE(gs_slot_tables_create(*system, capacities));
    for (u32 t = 0; t < k_gs_slot_table_count; ++t) {
        const cgs_slot_table& table = system->slot_tables[t];
        EXPECT_EQ(table.capacity, capacities[t]);
        EXPECT_EQ(reinterpret_cast<u64>(table.items) % 64, 0u);
        EXPECT_EQ(reinterpret_cast<u64>(table.free_bits) % 64, 0u);
        EXPECT_EQ(table.flags & k_slot_table_shared, k_slot_table_shared);
    }
    int object = 0;
    EXPECT_EQ(gs_slot_alloc(system->slot_tables[k_slots_effect_programs], &object), 1u);
    gs_slot_tables_release(*system);
    EXPECT_EQ(system->slot_block, nullptr);

    u32 too_big[k_gs_slot_table_count] = {};
    too_big[3] = 70000;
    EXPECT_FALSE(gs_slot_tables_create(*system, too_big));
    EXPECT_EQ(system->slot_tables[0].capacity, 0u);
}

// ---------------------------------------------------------------- construction

TEST_F(context_fixture, a_new_context_is_empty_with_its_defaults) {
    EXPECT_EQ(system->tag, 0x7367424Cu);
    EXPECT_EQ(std::memcmp(&system->tag, "LBgs", 4), 0);
    EXPECT_EQ(system->version, 0x40601u);
    EXPECT_EQ(system->byte_size, sizeof(cgs_system));
    EXPECT_EQ(system->frame_number, 1u);
    EXPECT_EQ(system->present_interval, 1u);
    EXPECT_EQ(system->gamma, 1.0f);
    EXPECT_EQ(system->gs_allocator, &system->default_allocator);
    EXPECT_EQ(system->resource_allocator, nullptr);
    EXPECT_EQ(system->release_ranges.entries, system->release_ranges.storage);
    EXPECT_EQ(system->release_ranges.capacity, 16u);
    EXPECT_EQ(system->no_name, HashedName("-no name-"));
    EXPECT_EQ(system->simple_skin_name, HashedName("<simple_skin>"));
    for (const auto& line : system->registry_locks) {
        EXPECT_EQ(reinterpret_cast<u64>(&line) % 64, 0u);
    }
}

TEST_F(context_fixture, default_sampler_lists) {
    const cgs_sampler_list& empty = system->extra_sampler_lists[0];
    EXPECT_EQ(empty.id, 0x48674BC7u);
    EXPECT_EQ(empty.count, 0u);
    EXPECT_EQ(empty.mask, 0u);
    const u32 bases[4] = {0x16D80, 0x12480, 0x16DF0, 0x124F0};
    for (u32 n = 1; n < 5; ++n) {
        const cgs_sampler_list& list = system->extra_sampler_lists[n];
        EXPECT_EQ(list.count, 16u);
        EXPECT_EQ(list.mask, 0xFFFFu);
        u8 bytes[68];
        const u32 head = 16u | 0xFFFFu << 16;
        std::memcpy(bytes, &head, 4);
        for (u32 i = 0; i < 16; ++i) {
            const u32 record = i | bases[n - 1];
            EXPECT_EQ(list.records[i], record);
            std::memcpy(bytes + 4 + 4 * i, &record, 4);
        }
        EXPECT_EQ(list.id, crc32c(bytes, sizeof bytes)) << n;
    }
    // A list's mask follows its records, not their count.
    cgs_sampler_list two;
    const u32 records[2] = {0x13, 0x23};
    gs_sampler_list_build(two, records, 2);
    EXPECT_EQ(two.mask, 0x0008u);
    EXPECT_NE(two.id, empty.id);
}

// ---------------------------------------------------------------- sharing

TEST_F(context_fixture, attach_and_detach) {
    cgs_system_share* record = gs_export_context();
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->size, 88u);
    EXPECT_EQ(record->context, reinterpret_cast<u64>(system.get()));

    cgs_system_share bad = *record;
    bad.size = 87;
    EXPECT_EQ(gs_attach_context(&bad), k_fail);
    EXPECT_EQ(gs_context(), system.get()) << "a refused attach changes nothing";

    // A context of another build's size is refused.
    auto other = std::make_unique<cgs_system>();
    other->byte_size -= 8;
    bad = *record;
    bad.context = reinterpret_cast<u64>(other.get());
    EXPECT_EQ(gs_attach_context(&bad), k_fail);
    EXPECT_EQ(gs_context(), system.get());

    other->byte_size += 8;
    EXPECT_EQ(gs_attach_context(&bad), k_ok);
    EXPECT_EQ(gs_context(), other.get());

    EXPECT_EQ(gs_attach_context(nullptr), 1);
    EXPECT_EQ(gs_context(), &gs_builtin_context());

    EXPECT_EQ(gs_detach_context(), k_ok);
    EXPECT_EQ(gs_context(), nullptr);
    EXPECT_EQ(gs_detach_context(), k_fail);
    EXPECT_EQ(gs_export_context(), nullptr);
}

TEST_F(context_fixture, export_and_attach_carry_the_device_state) {
    static tvmx_device_state imported;
    gs_device_calls calls;
    calls.export_state = [](tvmx_device_state* s) {
        *s = tvmx_device_state{};
        s->feature_flags = 1;
        s->association_holds = reinterpret_cast<std::uint32_t*>(0x1234);
    };
    calls.import_state = [](const tvmx_device_state* s) { imported = *s; };
    gs_install_device_calls(calls);
    cgs_system_share copy = *gs_export_context();
    EXPECT_EQ(gs_attach_context(&copy), k_ok);
    EXPECT_EQ(imported.feature_flags, 1u);
    EXPECT_EQ(imported.association_holds, reinterpret_cast<std::uint32_t*>(0x1234));
}

TEST_F(context_fixture, gamma_applies_only_a_change) {
    static std::vector<float> applied;
    applied.clear();
    gs_device_calls calls;
    calls.set_output_gamma = [](tvmx::cdevice*, float v) -> tvmx_hresult {
        applied.push_back(v);
        return 0;
    };
    gs_install_device_calls(calls);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    gs_set_gamma(1.0f);
    EXPECT_TRUE(applied.empty());
    gs_set_gamma(2.2f);
    gs_set_gamma(2.2f);
    gs_set_gamma(nan);
    gs_set_gamma(nan);
    ASSERT_EQ(applied.size(), 3u);
    EXPECT_EQ(applied[0], 2.2f);
    EXPECT_TRUE(std::isnan(applied[2]));
}

TEST_F(context_fixture, resource_hooks) {
    gs_resource_hook hook = [](void*) {};
    gs_set_resource_hook(3, hook);
    gs_set_resource_hook(4, hook);
    EXPECT_EQ(system->resource_hooks[3], hook);
    gs_set_resource_hook(3, nullptr);
    EXPECT_EQ(system->resource_hooks[3], nullptr);
}

// ---------------------------------------------------------------- free lists

TEST(free_list, pops_in_reverse_and_counts_every_change) {
    struct ring_like {
        u64 words[8];
    };
    ring_like members[3] = {};
    cgs_tagged_head head;
    EXPECT_EQ(gs_free_list_pop(head, k_geometry_ring_link), nullptr);
    for (auto& m : members) {
        gs_free_list_push(head, &m, k_geometry_ring_link);
    }
    EXPECT_EQ(head.word.load() >> 48, 3u);
    EXPECT_EQ(members[1].words[6], reinterpret_cast<u64>(&members[0]));
    for (int i = 2; i >= 0; --i) {
        EXPECT_EQ(gs_free_list_pop(head, k_geometry_ring_link), &members[i]);
    }
    EXPECT_EQ(gs_free_list_pop(head, k_geometry_ring_link), nullptr);
    EXPECT_EQ(head.word.load() >> 48, 6u);

    // The counter wraps in its 16 bits.
    head.word.store(u64{0xFFFF} << 48);
    gs_free_list_push(head, &members[0], 0);
    EXPECT_EQ(head.word.load() >> 48, 0u);
    EXPECT_EQ(gs_free_list_pop(head, 0), &members[0]);
}

// ---------------------------------------------------------------- key orders

struct keyed {
    avl_hook hook;
    HashedName name;
    gs_digest digest;
    gs_words32 words32;
    gs_words17 words17;
    gs_key_pair pair;
    u64 table_word;
    HashedName table_records[3];
};

gs_name_table_key table_key_of(const keyed& k) { return {k.table_word, k.table_records}; }

// The reference orders: plain byte and word sequences.
std::vector<u8> name_bytes(const HashedName& n) {
    std::vector<u8> v{static_cast<u8>(n.sum >> 8), static_cast<u8>(n.sum)};
    v.insert(v.end(), n.name, n.name + 30);
    return v;
}

template <class Tree, class Less, class Key>
void expect_tree_order(std::vector<keyed>& objects, Less less, Key key) {
    avl_hook* root = nullptr;
    for (auto& o : objects) {
        Tree::insert(root, &o);
    }
    std::vector<const keyed*> expected;
    for (const auto& o : objects) {
        expected.push_back(&o);
    }
    std::sort(expected.begin(), expected.end(), less);
    expected.erase(
        std::unique(expected.begin(), expected.end(),
                    [&](const keyed* a, const keyed* b) { return !less(a, b) && !less(b, a); }),
        expected.end());
    std::vector<const keyed*> walked;
    for (auto it = Tree::first(root); it; Tree::next(it)) {
        walked.push_back(it.current);
    }
    ASSERT_EQ(walked.size(), expected.size());
    for (std::size_t i = 0; i < walked.size(); ++i) {
        EXPECT_FALSE(less(walked[i], expected[i]) || less(expected[i], walked[i])) << i;
        EXPECT_EQ(Tree::find(root, key(*walked[i])), walked[i]);
    }
}

TEST(key_orders, trees_walk_in_the_reference_order) {
    std::mt19937_64 rng(7);
    std::vector<keyed> objects(600);
    const char* stems[] = {"tex", "Tex", "\x82\xa0name", "a", "zz", "model"};
    for (std::size_t i = 0; i < objects.size(); ++i) {
        keyed& k = objects[i];
        char text[32];
        std::snprintf(text, sizeof text, "%s%u", stems[rng() % 6], static_cast<u32>(rng() % 97));
        k.name = HashedName(text);
        for (auto& b : k.digest.bytes) {
            b = static_cast<u8>(rng() % 3 == 0 ? 0x80 + rng() % 128 : rng() % 4);
        }
        for (auto& w : k.words32.words) {
            w = static_cast<u32>(rng() % 3) << 31 | static_cast<u32>(rng() % 2);
        }
        for (auto& w : k.words17.words) {
            w = (rng() % 2) << 63 | rng() % 3;
        }
        k.pair = {rng() % 4 | (rng() % 2) << 63, rng() % 8};
        const u32 count = static_cast<u32>(rng() % 3 + 1);
        k.table_word = u64{static_cast<u32>(rng() % 2)} << 32 | count;
        for (u32 r = 0; r < count; ++r) {
            k.table_records[r] = HashedName(stems[rng() % 6]);
        }
    }
    auto name_less = [](const keyed* a, const keyed* b) {
        return name_bytes(a->name) < name_bytes(b->name);
    };
    auto digest_less = [](const keyed* a, const keyed* b) {
        return std::memcmp(a->digest.bytes, b->digest.bytes, 16) < 0;
    };
    auto words32_less = [](const keyed* a, const keyed* b) {
        return std::lexicographical_compare(a->words32.words, a->words32.words + 32,
                                            b->words32.words, b->words32.words + 32);
    };
    auto words17_less = [](const keyed* a, const keyed* b) {
        return std::lexicographical_compare(a->words17.words, a->words17.words + 17,
                                            b->words17.words, b->words17.words + 17);
    };
    auto pair_less = [](const keyed* a, const keyed* b) {
        return std::pair(a->pair.first, a->pair.second) < std::pair(b->pair.first, b->pair.second);
    };
    auto table_less = [](const keyed* a, const keyed* b) {
        if (a->table_word != b->table_word) {
            return a->table_word < b->table_word;
        }
        std::vector<u8> x, y;
        for (u32 r = 0; r < static_cast<u32>(a->table_word); ++r) {
            const auto xa = name_bytes(a->table_records[r]);
            const auto yb = name_bytes(b->table_records[r]);
            x.insert(x.end(), xa.begin(), xa.end());
            y.insert(y.end(), yb.begin(), yb.end());
        }
        return x < y;
    };
    constexpr std::ptrdiff_t hook = offsetof(keyed, hook);
    expect_tree_order<gs_name_tree<keyed, hook, &keyed::name>>(
        objects, name_less, [](const keyed& k) { return k.name; });
    // The registries' own look-up finds what the tree's find finds.
    {
        using tree = gs_name_tree<keyed, hook, &keyed::name>;
        avl_hook* root = nullptr;
        for (auto& o : objects) {
            tree::insert(root, &o);
        }
        for (const auto& o : objects) {
            EXPECT_EQ((gs_name_find<keyed, hook, &keyed::name>(root, o.name)),
                      tree::find(root, o.name));
        }
        EXPECT_EQ((gs_name_find<keyed, hook, &keyed::name>(root, HashedName("absent"))), nullptr);
        EXPECT_EQ((gs_name_find<keyed, hook, &keyed::name>(nullptr, HashedName("a1"))), nullptr);
    }
    expect_tree_order<gs_digest_tree<keyed, hook, &keyed::digest>>(
        objects, digest_less, [](const keyed& k) { return k.digest; });
    expect_tree_order<gs_words32_tree<keyed, hook, &keyed::words32>>(
        objects, words32_less, [](const keyed& k) { return k.words32; });
    expect_tree_order<gs_words17_tree<keyed, hook, &keyed::words17>>(
        objects, words17_less, [](const keyed& k) { return k.words17; });
    expect_tree_order<gs_pair_tree<keyed, hook, &keyed::pair>>(
        objects, pair_less, [](const keyed& k) { return k.pair; });
    expect_tree_order<gs_name_table_tree<keyed, hook, &table_key_of>>(objects, table_less,
                                                                      table_key_of);
}

}  // namespace
