// Finding names in a shared name table of 200 bone names (the size of a
// character's skeleton) against std::lower_bound over the same names sorted
// as {name, position} pairs. Both look up the same shuffled list of present
// names.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "engine/gs/gs_keys.h"
#include "engine/gs/gs_name_table.h"

namespace {

using namespace vmk;

struct bone_names {
    std::vector<HashedName> list;
    std::vector<HashedName> queries;
};

const bone_names& names() {
    static const bone_names n = [] {
        bone_names out;
        for (int i = 0; i < 200; ++i) {
            out.list.emplace_back(("bip01_bone_" + std::to_string(i * 7919 % 1000)).c_str());
        }
        out.queries = out.list;
        std::shuffle(out.queries.begin(), out.queries.end(), std::mt19937(7));
        return out;
    }();
    return n;
}

void BM_NameTableFind(benchmark::State& state) {
    const bone_names& n = names();
    gs_name_table* table = gs_name_table_acquire(n.list.data(), static_cast<u32>(n.list.size()));
    std::size_t q = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(gs_name_table_find(table, n.queries[q]));
        q = q + 1 == n.queries.size() ? 0 : q + 1;
    }
    gs_name_table_release(table);
}
BENCHMARK(BM_NameTableFind);

void BM_NameTableFind_Baseline(benchmark::State& state) {
    const bone_names& n = names();
    struct entry {
        HashedName name;
        s32 at;
    };
    std::vector<entry> sorted;
    for (std::size_t i = 0; i < n.list.size(); ++i) {
        sorted.push_back({n.list[i], static_cast<s32>(i)});
    }
    const auto less = [](const entry& a, const entry& b) {
        return gs_compare_name(a.name, b.name) < 0;
    };
    std::sort(sorted.begin(), sorted.end(), less);
    std::size_t q = 0;
    for (auto _ : state) {
        const HashedName& key = n.queries[q];
        const auto it = std::lower_bound(
            sorted.begin(), sorted.end(), key,
            [](const entry& e, const HashedName& k) { return gs_compare_name(e.name, k) < 0; });
        benchmark::DoNotOptimize(it != sorted.end() && it->name == key ? it->at : -1);
        q = q + 1 == n.queries.size() ? 0 : q + 1;
    }
}
BENCHMARK(BM_NameTableFind_Baseline);

}  // namespace
