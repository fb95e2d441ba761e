// Path searches through a group's edge box tree against a scan of every edge,
// and the entity registry's grid (moves and cell ranges) against
// std::unordered_multimap doing the same work.
#include <benchmark/benchmark.h>

#include <memory>
#include <random>
#include <unordered_map>
#include <vector>

#include "src/entity/entity.h"
#include "src/entity/entity_registry.h"
#include "src/entity/path.h"
#include "src/entity/path_group.h"

namespace {

using vmk::u32;
using vmk::vec4;

// 1,024 edges of 6 units scattered over a 400 x 400 square.
struct path_scene {
    std::vector<std::unique_ptr<CPathNode>> nodes;
    std::vector<std::unique_ptr<CPathEdge>> edges;
    CPathGroup group{1};
    std::vector<vec4> queries;

    explicit path_scene(bool indexed) {
        std::mt19937 rng(11);
        std::uniform_real_distribution<float> u(0.0f, 400.0f), turn(-1.0f, 1.0f);
        for (int i = 0; i < 1024; ++i) {
            const vec4 a{u(rng), 0, u(rng), 0};
            const vec4 d{turn(rng), 0, turn(rng), 0};
            nodes.push_back(std::make_unique<CPathNode>(a, 1.5f));
            CPathNode* na = nodes.back().get();
            nodes.push_back(std::make_unique<CPathNode>(a + d * 4.0f, 1.5f));
            edges.push_back(std::make_unique<CPathEdge>(na, nodes.back().get()));
            group.AddEdge(edges.back().get());
        }
        if (indexed) {
            group.CreateIndex();
        }
        group.Rebuild();
        // Query points on the edges (where pedestrians stand).
        for (int i = 0; i < 256; ++i) {
            const CPathEdge* e = edges[rng() % edges.size()].get();
            const float f = (turn(rng) + 1.0f) * 0.5f;
            queries.push_back(e->EndPoint(0) + (e->EndPoint(1) - e->EndPoint(0)) * f);
        }
    }
    ~path_scene() {
        edges.clear();
        nodes.clear();
    }
};

void nearest(benchmark::State& state, bool indexed) {
    path_scene scene(indexed);
    size_t i = 0;
    for (auto _ : state) {
        vec4 at;
        benchmark::DoNotOptimize(scene.group.FindNearestEdges(&at, scene.queries[i++ & 255], 100.0f,
                                                              true, nullptr, nullptr, false));
    }
}

void BM_PathNearestEdge(benchmark::State& state) { nearest(state, true); }
void BM_PathNearestEdge_Baseline(benchmark::State& state) { nearest(state, false); }
BENCHMARK(BM_PathNearestEdge);
BENCHMARK(BM_PathNearestEdge_Baseline);

constexpr int k_entities = 5000;

// Per iteration: 64 entities move, 64 cell ranges are walked.
struct grid_moves {
    std::vector<vec4> spots;
    std::vector<u32> movers;
    std::vector<vec4> cells;
    grid_moves() {
        std::mt19937 rng(3);
        std::uniform_real_distribution<float> u(-200.0f, 200.0f);
        for (int i = 0; i < 4096; ++i) {
            spots.push_back({u(rng), 0, u(rng), 0});
            movers.push_back(static_cast<u32>(rng() % k_entities));
            cells.push_back({u(rng), 0, u(rng), 0});
        }
    }
};

void BM_EntityGridQuery(benchmark::State& state) {
    CEntityRegistry registry;
    grid_moves m;
    std::vector<CEntity> entities(k_entities);
    for (int i = 0; i < k_entities; ++i) {
        entities[i].SetPosition(m.spots[i % m.spots.size()]);
        entities[i].UpdateGridCell();
    }
    size_t at = 0;
    for (auto _ : state) {
        for (int k = 0; k < 64; ++k, ++at) {
            CEntity& e = entities[m.movers[at & 4095]];
            e.SetPosition(m.spots[(at * 7) & 4095]);
            e.UpdateGridCell();
        }
        size_t found = 0;
        for (int k = 0; k < 64; ++k) {
            const auto r = registry.GetCellRange(entity::grid_key_of(m.cells[(at + k) & 4095]));
            for (entity::rb_node* n = r.first; n != r.last; n = CEntityRegistry::NextInGrid(n)) {
                found += CEntityRegistry::EntityOfGridNode(n) != nullptr;
            }
        }
        benchmark::DoNotOptimize(found);
    }
    for (CEntity& e : entities) {
        registry.RemoveGrid(&e);
    }
}

void BM_EntityGridQuery_Baseline(benchmark::State& state) {
    grid_moves m;
    std::unordered_multimap<u32, CEntity*> grid;
    std::vector<CEntity> entities(k_entities);
    std::vector<u32> keys(k_entities);
    for (int i = 0; i < k_entities; ++i) {
        entities[i].SetPosition(m.spots[i % m.spots.size()]);
        keys[i] = entity::grid_key_of(m.spots[i % m.spots.size()]);
        grid.emplace(keys[i], &entities[i]);
    }
    size_t at = 0;
    for (auto _ : state) {
        for (int k = 0; k < 64; ++k, ++at) {
            const u32 who = m.movers[at & 4095];
            auto [lo, hi] = grid.equal_range(keys[who]);
            for (; lo != hi; ++lo) {
                if (lo->second == &entities[who]) {
                    grid.erase(lo);
                    break;
                }
            }
            const vec4 p = m.spots[(at * 7) & 4095];
            entities[who].SetPosition(p);
            keys[who] = entity::grid_key_of(p);
            grid.emplace(keys[who], &entities[who]);
        }
        size_t found = 0;
        for (int k = 0; k < 64; ++k) {
            auto [lo, hi] = grid.equal_range(entity::grid_key_of(m.cells[(at + k) & 4095]));
            for (; lo != hi; ++lo) {
                found += lo->second != nullptr;
            }
        }
        benchmark::DoNotOptimize(found);
    }
}
BENCHMARK(BM_EntityGridQuery);
BENCHMARK(BM_EntityGridQuery_Baseline);

}  // namespace
