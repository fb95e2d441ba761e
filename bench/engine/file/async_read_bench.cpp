// Reading a 256 MiB file that sits in the page cache in 64 KiB pieces:
// through the loose-file queue (one whole-file read, which the queue serves in
// 64 KiB steps) against a plain pread loop of the same pieces.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/system.h"
#include "engine/file/file_object.h"
#include "engine/file/file_request.h"

namespace {

constexpr std::size_t k_file_bytes = std::size_t{256} << 20;
constexpr std::size_t k_piece = 65536;

// The file, made once per process in a temporary folder and read once so that
// it is in the page cache; removed at exit.
class test_file {
public:
    static const test_file& get() {
        static test_file file;
        return file;
    }
    const std::string& path() const { return path_; }
    bool ok() const { return ok_; }

    ~test_file() {
        if (!folder_.empty()) {
            std::filesystem::remove_all(folder_);
        }
    }

private:
    test_file() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "vmk_bench_XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) {
            return;
        }
        folder_ = pattern;
        path_ = folder_ + "/big.bin";
        const int fd = ::open(path_.c_str(), O_CREAT | O_TRUNC | O_WRONLY | O_CLOEXEC, 0644);
        if (fd < 0) {
            return;
        }
        std::vector<unsigned char> piece(k_piece);
        bool written = true;
        for (std::size_t at = 0; at < k_file_bytes && written; at += k_piece) {
            for (std::size_t i = 0; i < k_piece; i += 64) {
                piece[i] = static_cast<unsigned char>((at + i) >> 6);
            }
            written = ::pwrite(fd, piece.data(), k_piece, static_cast<off_t>(at)) ==
                      static_cast<ssize_t>(k_piece);
        }
        ::close(fd);
        ok_ = written && warm();
    }

    bool warm() const {
        const int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            return false;
        }
        std::vector<unsigned char> piece(k_piece);
        std::size_t total = 0;
        ssize_t n;
        while ((n = ::pread(fd, piece.data(), k_piece, static_cast<off_t>(total))) > 0) {
            total += static_cast<std::size_t>(n);
        }
        ::close(fd);
        return total == k_file_bytes;
    }

    std::string folder_;
    std::string path_;
    bool ok_ = false;
};

std::unique_ptr<unsigned char[]> make_buffer() {
    auto buffer = std::make_unique<unsigned char[]>(k_file_bytes);
    std::memset(buffer.get(), 0, k_file_bytes);  // touched once, outside the timing
    return buffer;
}

void BM_AsyncRead(benchmark::State& state) {
    const test_file& file = test_file::get();
    if (!file.ok() || vmk::system_init(nullptr) < 0) {
        state.SkipWithError("set-up failed");
        return;
    }
    if (vmk::file_initialize(128, nullptr) != vmk::k_ok) {
        vmk::system_shutdown();
        state.SkipWithError("file layer failed");
        return;
    }
    auto buffer = make_buffer();
    vmk::handle h = 0;
    vmk::file_open_sync(&h, file.path().c_str());
    bool ok = h != 0;
    for (auto _ : state) {
        if (!ok) {
            break;
        }
        vmk::file_seek(h, 0, false);
        ok = vmk::file_read(h, buffer.get(), static_cast<vmk::u32>(k_file_bytes), nullptr, nullptr,
                            0) == vmk::k_ok &&
             vmk::file_wait(h) == vmk::k_ok &&
             vmk::file_status_result(vmk::file_status(h)) == vmk::k_file_ok;
        benchmark::DoNotOptimize(buffer.get());
    }
    if (!ok) {
        state.SkipWithError("read through the queue failed");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(k_file_bytes));
    if (h != 0) {
        vmk::file_close_sync(h);
    }
    vmk::file_terminate();
    vmk::system_shutdown();
}

void BM_AsyncRead_Baseline(benchmark::State& state) {
    const test_file& file = test_file::get();
    if (!file.ok()) {
        state.SkipWithError("set-up failed");
        return;
    }
    auto buffer = make_buffer();
    const int fd = ::open(file.path().c_str(), O_RDONLY | O_CLOEXEC);
    bool ok = fd >= 0;
    for (auto _ : state) {
        if (!ok) {
            break;
        }
        for (std::size_t at = 0; at < k_file_bytes; at += k_piece) {
            ok = ok && ::pread(fd, buffer.get() + at, k_piece, static_cast<off_t>(at)) ==
                           static_cast<ssize_t>(k_piece);
        }
        benchmark::DoNotOptimize(buffer.get());
    }
    if (!ok) {
        state.SkipWithError("pread failed");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(k_file_bytes));
    if (fd >= 0) {
        ::close(fd);
    }
}

}  // namespace

BENCHMARK(BM_AsyncRead)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_AsyncRead_Baseline)->Unit(benchmark::kMillisecond)->UseRealTime();
