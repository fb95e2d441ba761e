// Reading archive members through the file layer against reading the same
// bytes with pread: small stored members (the block cache serves neighbours
// from one read) and a large packed member (decoded while the next 64 KiB
// piece is read, against pread of the whole member and a one-shot decode).
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "engine/core/system.h"
#include "engine/file/archive_mount.h"
#include "engine/file/file_object.h"
#include "engine/file/file_request.h"
#include "engine/file/sllz.h"
#include "tools/fixtures/parc_writer.h"

namespace {

constexpr int k_small_members = 256;
constexpr std::size_t k_small_bytes = 700;
constexpr std::size_t k_packed_bytes = std::size_t{4} << 20;

// The archive, written once per process in a temporary folder.
class test_archive {
public:
    static const test_archive& get() {
        static test_archive archive;
        return archive;
    }
    bool ok() const { return ok_; }
    const std::string& path() const { return path_; }
    std::string member(const std::string& name) const {
        return path_.substr(0, path_.rfind('.')) + "/" + name;
    }
    const fixtures::parc_layout& layout() const { return layout_; }
    static std::string small_name(int i) {
        char name[16];
        std::snprintf(name, sizeof name, "s%03d.bin", i);
        return name;
    }

    ~test_archive() {
        if (!folder_.empty()) {
            std::filesystem::remove_all(folder_);
        }
    }

private:
    test_archive() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "vmk_bench_XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) {
            return;
        }
        folder_ = pattern;
        path_ = folder_ + "/members.par";
        std::vector<fixtures::parc_member> members;
        for (int i = 0; i < k_small_members; ++i) {
            members.push_back({small_name(i), fixtures::parc_pattern(k_small_bytes, i)});
        }
        members.push_back({"packed.bin", fixtures::parc_pattern(k_packed_bytes, 7),
                           fixtures::parc_packing::sllz_v2});
        const fixtures::bytes archive = fixtures::parc_write(members, {}, &layout_);
        std::ofstream(path_, std::ios::binary)
            .write(reinterpret_cast<const char*>(archive.data()),
                   static_cast<std::streamsize>(archive.size()));
        ok_ = std::filesystem::file_size(path_) == archive.size();
    }

    std::string folder_;
    std::string path_;
    fixtures::parc_layout layout_;
    bool ok_ = false;
};

// The engine with its file layer and the archive mounted, for one benchmark.
class mounted {
public:
    mounted() {
        if (!test_archive::get().ok() || vmk::system_init(nullptr) < 0) {
            return;
        }
        started_ = true;
        if (vmk::file_initialize(128, nullptr) != vmk::k_ok) {
            return;
        }
        layer_ = true;
        vmk::archive_mount(&archive_, test_archive::get().path().c_str(), 0, nullptr, nullptr);
    }
    ~mounted() {
        if (archive_ != 0) {
            vmk::archive_destroy(archive_);
        }
        if (layer_) {
            vmk::file_terminate();
        }
        if (started_) {
            vmk::system_shutdown();
        }
    }
    bool ok() const { return archive_ != 0; }

private:
    bool started_ = false;
    bool layer_ = false;
    vmk::handle archive_ = 0;
};

// Reads a member whole through the file layer; the bytes read or -1.
vmk::s64 read_member(const std::string& path, std::vector<unsigned char>& buffer) {
    vmk::handle h = 0;
    vmk::file_open_sync(&h, path.c_str());
    if (h == 0) {
        return -1;
    }
    const vmk::s64 size = vmk::file_size(h);
    buffer.resize(size > 0 ? static_cast<std::size_t>(size) : 0);
    const vmk::s64 got =
        vmk::file_read_sync(h, buffer.data(), static_cast<vmk::u32>(buffer.size()));
    vmk::file_close_sync(h);
    return got == size ? got : -1;
}

void BM_ArchiveSmallMembers(benchmark::State& state) {
    mounted m;
    if (!m.ok()) {
        state.SkipWithError("set-up failed");
        return;
    }
    const test_archive& a = test_archive::get();
    std::vector<std::string> paths;
    for (int i = 0; i < k_small_members; ++i) {
        paths.push_back(a.member(test_archive::small_name(i)));
    }
    std::vector<unsigned char> buffer;
    bool ok = true;
    for (auto _ : state) {
        for (const std::string& p : paths) {
            ok = ok && read_member(p, buffer) == static_cast<vmk::s64>(k_small_bytes);
        }
        benchmark::DoNotOptimize(buffer.data());
    }
    if (!ok) {
        state.SkipWithError("a member read failed");
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * k_small_members);
}

void BM_ArchiveSmallMembers_Baseline(benchmark::State& state) {
    const test_archive& a = test_archive::get();
    const int fd = a.ok() ? ::open(a.path().c_str(), O_RDONLY | O_CLOEXEC) : -1;
    if (fd < 0) {
        state.SkipWithError("set-up failed");
        return;
    }
    std::vector<off_t> offsets;
    const auto& files = a.layout().files;
    for (int i = 0; i < k_small_members; ++i) {
        const auto index = static_cast<std::size_t>(
            std::find(files.begin(), files.end(), test_archive::small_name(i)) - files.begin());
        offsets.push_back(static_cast<off_t>(a.layout().data_offsets[index]));
    }
    std::vector<unsigned char> buffer(k_small_bytes);
    bool ok = true;
    for (auto _ : state) {
        for (const off_t at : offsets) {
            ok = ok && ::pread(fd, buffer.data(), k_small_bytes, at) ==
                           static_cast<ssize_t>(k_small_bytes);
        }
        benchmark::DoNotOptimize(buffer.data());
    }
    if (!ok) {
        state.SkipWithError("pread failed");
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * k_small_members);
    ::close(fd);
}

void BM_ArchivePackedMember(benchmark::State& state) {
    mounted m;
    if (!m.ok()) {
        state.SkipWithError("set-up failed");
        return;
    }
    const std::string path = test_archive::get().member("packed.bin");
    std::vector<unsigned char> buffer;
    bool ok = true;
    for (auto _ : state) {
        ok = ok && read_member(path, buffer) == static_cast<vmk::s64>(k_packed_bytes);
        benchmark::DoNotOptimize(buffer.data());
    }
    if (!ok) {
        state.SkipWithError("the member read failed");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(k_packed_bytes));
}

void BM_ArchivePackedMember_Baseline(benchmark::State& state) {
    const test_archive& a = test_archive::get();
    const int fd = a.ok() ? ::open(a.path().c_str(), O_RDONLY | O_CLOEXEC) : -1;
    if (fd < 0) {
        state.SkipWithError("set-up failed");
        return;
    }
    const auto& files = a.layout().files;
    const auto index = static_cast<std::size_t>(
        std::find(files.begin(), files.end(), "packed.bin") - files.begin());
    const std::size_t stored = a.layout().stored_sizes[index];
    std::vector<unsigned char> packed(stored);
    std::vector<unsigned char> out(k_packed_bytes);
    bool ok = true;
    for (auto _ : state) {
        ok = ok &&
             ::pread(fd, packed.data(), stored,
                     static_cast<off_t>(a.layout().data_offsets[index])) ==
                 static_cast<ssize_t>(stored) &&
             vmk::succeeded(vmk::sllz_decompress(out.data(), out.size(), packed.data(), stored));
        benchmark::DoNotOptimize(out.data());
    }
    if (!ok) {
        state.SkipWithError("pread or decode failed");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(k_packed_bytes));
    ::close(fd);
}

}  // namespace

BENCHMARK(BM_ArchiveSmallMembers)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_ArchiveSmallMembers_Baseline)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_ArchivePackedMember)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ArchivePackedMember_Baseline)->Unit(benchmark::kMillisecond)->UseRealTime();
