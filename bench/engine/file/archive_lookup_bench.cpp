// Path lookup through the mount tree: three archives of 10,000 members each,
// looked up by 5-part paths ("data/pack1/f3/g7/file42.bin"), against a hash
// map of the full paths. The counter "allocs" reports the engine's system
// allocations per lookup (the only heap the lookup could use: its component
// list grows there for paths deeper than 32 components).
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "engine/core/system.h"
#include "engine/file/archive.h"
#include "engine/file/mount_tree.h"
#include "tools/fixtures/parc_writer.h"

namespace {

std::atomic<long> g_allocations{0};
void* (*g_engine_alloc)(std::size_t, std::size_t) = nullptr;
void* (*g_engine_realloc)(void*, std::size_t, std::size_t) = nullptr;

}  // namespace

namespace {

using vmk::csl_archive;
using vmk::handle;
using vmk::u32;

constexpr int k_archives = 3;
constexpr int k_folders = 10;     // f0..f9
constexpr int k_subfolders = 10;  // g0..g9 in each
constexpr int k_files = 100;      // file0..file99 in each: 10,000 members

// The archives, mounted once for the whole binary, and the paths looked up.
struct world {
    std::vector<fixtures::bytes> images;
    std::vector<csl_archive*> archives;
    std::vector<std::string> paths;  // a shuffled sample of existing members
    std::unordered_map<std::string, std::pair<handle, u32>> map;

    world() {
        vmk::system_init(nullptr);
        // Count the engine's system allocations too.
        g_engine_alloc = vmk::context().callbacks.alloc;
        g_engine_realloc = vmk::context().callbacks.realloc;
        vmk::context().callbacks.alloc = [](std::size_t size, std::size_t alignment) {
            g_allocations.fetch_add(1, std::memory_order_relaxed);
            return g_engine_alloc(size, alignment);
        };
        vmk::context().callbacks.realloc = [](void* p, std::size_t size, std::size_t alignment) {
            g_allocations.fetch_add(1, std::memory_order_relaxed);
            return g_engine_realloc(p, size, alignment);
        };
        std::vector<std::string> inner;
        for (int f = 0; f < k_folders; ++f) {
            for (int g = 0; g < k_subfolders; ++g) {
                for (int i = 0; i < k_files; ++i) {
                    inner.push_back("f" + std::to_string(f) + "/g" + std::to_string(g) + "/file" +
                                    std::to_string(i) + ".bin");
                }
            }
        }
        fixtures::parc_options options;
        options.data_alignment = 1;
        for (int a = 0; a < k_archives; ++a) {
            std::vector<fixtures::parc_member> members;
            members.reserve(inner.size());
            for (const std::string& p : inner) {
                members.push_back({p, {static_cast<std::uint8_t>(a)}});
            }
            images.push_back(fixtures::parc_write(members, options));
        }
        for (int a = 0; a < k_archives; ++a) {
            const std::string key = "pack" + std::to_string(a);
            csl_archive* arc = vmk::archive_create_on_memory(key.c_str(), ("data/" + key).c_str());
            arc->attach_data(images[a].data(), images[a].size(), images[a].size());
            vmk::mount_components folder;
            folder.split("data");
            arc->mount(folder);
            archives.push_back(arc);
        }
        // Every 7th member of each archive, interleaved across the archives.
        for (std::size_t i = 0; i < inner.size(); i += 7) {
            for (int a = 0; a < k_archives; ++a) {
                const std::string path = "data/pack" + std::to_string(a) + "/" + inner[i];
                handle h = 0;
                u32 index = 0;
                if (vmk::mount_find_file(path.c_str(), &h, &index) != 0) {
                    std::abort();
                }
                paths.push_back(path);
                map.emplace(path, std::make_pair(h, index));
            }
        }
        // And the full map for the baseline: every member of every archive.
        for (int a = 0; a < k_archives; ++a) {
            for (std::size_t i = 0; i < inner.size(); ++i) {
                map.emplace("data/pack" + std::to_string(a) + "/" + inner[i],
                            std::make_pair(archives[a]->archive_handle(), static_cast<u32>(i)));
            }
        }
    }
};

world& the_world() {
    static world w;
    return w;
}

// Transparent hashing, so the baseline looks up by string_view without
// building a string (its best case).
struct sv_hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};
struct sv_equal {
    using is_transparent = void;
    bool operator()(std::string_view a, std::string_view b) const { return a == b; }
};

void BM_ArchiveLookup(benchmark::State& state) {
    world& w = the_world();
    std::vector<const char*> paths;
    for (const std::string& p : w.paths) {
        paths.push_back(p.c_str());
    }
    std::size_t i = 0;
    const long before = g_allocations.load();
    for (auto _ : state) {
        handle h = 0;
        u32 index = 0;
        const vmk::s32 r = vmk::mount_find_file(paths[i], &h, &index);
        benchmark::DoNotOptimize(r);
        benchmark::DoNotOptimize(index);
        if (++i == paths.size()) {
            i = 0;
        }
    }
    state.counters["allocs"] = benchmark::Counter(
        static_cast<double>(g_allocations.load() - before), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_ArchiveLookup);

void BM_ArchiveLookup_Baseline(benchmark::State& state) {
    world& w = the_world();
    std::unordered_map<std::string, std::pair<handle, u32>, sv_hash, sv_equal> map(w.map.begin(),
                                                                                   w.map.end());
    std::vector<std::string_view> paths(w.paths.begin(), w.paths.end());
    std::size_t i = 0;
    const long before = g_allocations.load();
    for (auto _ : state) {
        auto it = map.find(paths[i]);
        benchmark::DoNotOptimize(it);
        if (++i == paths.size()) {
            i = 0;
        }
    }
    state.counters["allocs"] = benchmark::Counter(
        static_cast<double>(g_allocations.load() - before), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_ArchiveLookup_Baseline);

}  // namespace
