// Finding a texture by name in the registry (a name-ordered tree under the
// shared hold of its lock) against an unordered_map of the same names.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <random>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "engine/gs/gs_keys.h"
#include "engine/gs/gs_system.h"

namespace {

using namespace vmk;

constexpr u32 k_textures = 16384;

struct texture {
    avl_hook hook;
    HashedName name;
};
using texture_tree = gs_name_tree<texture, 0, &texture::name>;

struct name_hash {
    std::size_t operator()(const HashedName& n) const {
        return std::hash<std::string_view>{}(
            std::string_view(reinterpret_cast<const char*>(&n), sizeof n));
    }
};

struct registry_set {
    std::vector<texture> textures;
    std::vector<HashedName> queries;  // every name once, in a shuffled order

    registry_set() : textures(k_textures) {
        std::mt19937 rng(11);
        for (u32 i = 0; i < k_textures; ++i) {
            char text[32];
            std::snprintf(text, sizeof text, "chara/c%03u/tex_%05u_d",
                          static_cast<u32>(rng() % 1000), i);
            textures[i].name = HashedName(text);
            queries.push_back(textures[i].name);
        }
        std::shuffle(queries.begin(), queries.end(), rng);
    }
};

registry_set& names() {
    static registry_set set;
    return set;
}

void BM_RegistryFind(benchmark::State& state) {
    auto system = std::make_unique<cgs_system>();
    registry_set& set = names();
    avl_hook*& root = system->texture_trees[0];
    for (texture& t : set.textures) {
        texture_tree::insert(root, &t);
    }
    lock_word& lock = system->registry_lock(k_lock_textures);
    std::size_t i = 0;
    for (auto _ : state) {
        const HashedName& key = set.queries[i];
        i = i + 1 == set.queries.size() ? 0 : i + 1;
        rw_read_guard hold(lock);
        benchmark::DoNotOptimize(gs_name_find<texture, 0, &texture::name>(root, key));
    }
}
BENCHMARK(BM_RegistryFind);

void BM_RegistryFind_Baseline(benchmark::State& state) {
    registry_set& set = names();
    std::unordered_map<HashedName, texture*, name_hash> map;
    for (texture& t : set.textures) {
        map.emplace(t.name, &t);
    }
    std::size_t i = 0;
    for (auto _ : state) {
        const HashedName& key = set.queries[i];
        i = i + 1 == set.queries.size() ? 0 : i + 1;
        auto it = map.find(key);
        benchmark::DoNotOptimize(it == map.end() ? nullptr : it->second);
    }
}
BENCHMARK(BM_RegistryFind_Baseline);

}  // namespace
