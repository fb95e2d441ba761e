// Mounted archives read through the file layer: a loose-file access that
// counts (and can hold) the reads of the files under it, and helpers that
// write archives, mount them in every way and read members back.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/file/archive_access.h"
#include "engine/file/archive_mount.h"
#include "engine/file/file_access.h"
#include "engine/file/file_request.h"
#include "engine/file/mount_tree.h"
#include "tests/engine/file/file_layer_fixture.h"
#include "tests/engine/file/forwarding_access.h"
#include "tools/fixtures/parc_writer.h"

namespace vmk::testing {

using fixtures::bytes;

// Forwards to another access; counts the loose-file reads, logs their sizes
// and holds every read from a chosen one on until released.
class counting_access final : public forwarding_access {
public:
    explicit counting_access(isl_file_access* inner) : forwarding_access(inner) {}

    void reset() {
        std::lock_guard<std::mutex> g(m_);
        sizes_.clear();
    }
    u32 reads() const {
        std::lock_guard<std::mutex> g(m_);
        return static_cast<u32>(sizes_.size());
    }
    std::vector<u32> sizes() const {
        std::lock_guard<std::mutex> g(m_);
        return sizes_;
    }
    // Reads number `n` (1-based since the last reset) and later wait.
    void hold_from(u32 n) {
        std::lock_guard<std::mutex> g(m_);
        hold_from_ = n;
    }
    void release() {
        {
            std::lock_guard<std::mutex> g(m_);
            hold_from_ = 0;
        }
        cv_.notify_all();
    }
    // Waits until a read is being held.
    bool wait_held() {
        std::unique_lock<std::mutex> g(m_);
        return cv_.wait_for(g, std::chrono::seconds(10), [&] { return held_ > 0; });
    }

    s64 read(handle h, void* buffer, u32 count) override {
        note(count);
        return inner_->read(h, buffer, count);
    }
    s64 read_at(handle h, void* buffer, u32 count, s64 position) override {
        note(count);
        return inner_->read_at(h, buffer, count, position);
    }

private:
    void note(u32 count) {
        std::unique_lock<std::mutex> g(m_);
        sizes_.push_back(count);
        const auto n = static_cast<u32>(sizes_.size());
        if (hold_from_ != 0 && n >= hold_from_) {
            ++held_;
            cv_.notify_all();
            cv_.wait(g, [&] { return hold_from_ == 0; });
            --held_;
        }
    }

    mutable std::mutex m_;
    std::condition_variable cv_;
    std::vector<u32> sizes_;
    u32 hold_from_ = 0;
    u32 held_ = 0;
};

// How an archive gets mounted.
enum class mount_mode {
    standard,        // archive_mount
    compact,         // archive_mount, compact
    memory,          // archive_mount, whole archive in memory
    memory_block,    // archive_mount_memory over a block of the test
    async_standard,  // archive_mount_async
    async_compact,
    async_memory,
    stream,  // archive_mount_stream over the test's directory block and open file
};

inline const char* mode_name(mount_mode m) {
    switch (m) {
        case mount_mode::standard:
            return "standard";
        case mount_mode::compact:
            return "compact";
        case mount_mode::memory:
            return "memory";
        case mount_mode::memory_block:
            return "memory block";
        case mount_mode::async_standard:
            return "async standard";
        case mount_mode::async_compact:
            return "async compact";
        case mount_mode::async_memory:
            return "async memory";
        case mount_mode::stream:
            return "stream";
    }
    return "?";
}

inline bool held_in_memory(mount_mode m) {
    return m == mount_mode::memory || m == mount_mode::memory_block ||
           m == mount_mode::async_memory;
}

class ArchiveFiles : public FileLayer {
protected:
    void SetUp() override {
        FileLayer::SetUp();
        inner_ = file_get_access();
        access_ = std::make_unique<counting_access>(inner_);
        file_set_access(access_.get());
    }
    void TearDown() override {
        for (handle h : mounted_) {
            archive_destroy(h);
        }
        EXPECT_EQ(mount_tree().root, nullptr) << "a test left archives mounted";
        file_set_access(inner_);
        FileLayer::TearDown();
    }

    void write(const std::string& name, const bytes& b) {
        put(name, std::string(b.begin(), b.end()));
    }

    // The mount point of an archive file: its path without the extension.
    std::string point(const std::string& name) const {
        const std::string full = at(name);
        return full.substr(0, full.rfind('.'));
    }

    static u32 kind_flags(mount_mode m) {
        switch (m) {
            case mount_mode::compact:
            case mount_mode::async_compact:
                return k_archive_mount_compact;
            case mount_mode::memory:
            case mount_mode::async_memory:
                return k_archive_mount_memory;
            default:
                return 0;
        }
    }

    // Mounts the archive file `name` (under the root) at its default mount
    // point; the handle (0 on failure). The test's teardown destroys it.
    handle mount(const std::string& name, mount_mode m, u32 flags = 0) {
        return mount_path(at(name), m, flags);
    }

    handle mount_path(const std::string& path, mount_mode m, u32 flags = 0) {
        handle h = 0;
        flags |= kind_flags(m);
        switch (m) {
            case mount_mode::standard:
            case mount_mode::compact:
            case mount_mode::memory:
                archive_mount(&h, path.c_str(), flags, nullptr, nullptr);
                break;
            case mount_mode::memory_block: {
                bytes whole;
                if (!read_sync(path, &whole)) {
                    return 0;
                }
                blocks_.emplace_back(new u8[whole.size()]);
                std::memcpy(blocks_.back().get(), whole.data(), whole.size());
                const std::string mp = path.substr(0, path.rfind('.'));
                archive_mount_memory(&h, mp.c_str(), blocks_.back().get(), whole.size(),
                                     flags | k_archive_mount_memory);
                break;
            }
            case mount_mode::stream: {
                handle file = 0;
                file_open_sync(&file, path.c_str());
                u8 header[k_parc_header_bytes] = {};
                if (file == 0 || file_read_sync(file, header, sizeof header) != sizeof header) {
                    if (file != 0) {
                        file_close_sync(file);
                    }
                    return 0;
                }
                const u64 size = parc_directory_size(header, sizeof header);
                blocks_.emplace_back(new u8[size > 0 ? size : 1]);
                if (size == 0 || file_seek(file, 0, false) != 0 ||
                    file_read_sync(file, blocks_.back().get(), static_cast<u32>(size)) !=
                        static_cast<s64>(size)) {
                    file_close_sync(file);
                    return 0;
                }
                const std::string mp = path.substr(0, path.rfind('.'));
                archive_mount_stream(&h, mp.c_str(), blocks_.back().get(), size, file, flags);
                if (h == 0) {
                    file_close_sync(file);
                }
                break;
            }
            default: {
                struct done {
                    std::atomic<int> calls{0};
                    std::atomic<u32> status{0};
                } d;
                archive_mount_async(
                    &h, path.c_str(), flags,
                    [](handle, u32 status, void* user) {
                        auto* dd = static_cast<done*>(user);
                        dd->status.store(status);
                        dd->calls.fetch_add(1);
                    },
                    &d, 1, nullptr, nullptr);
                if (!wait_for([&] { return d.calls.load() != 0; })) {
                    ADD_FAILURE() << "the mount did not complete";
                }
                if (h != 0 && d.status.load() != k_archive_status_loaded) {
                    archive_destroy(h);
                    h = 0;
                }
                break;
            }
        }
        if (h != 0) {
            mounted_.push_back(h);
        }
        return h;
    }

    void unmount_all() {
        for (handle h : mounted_) {
            archive_destroy(h);
        }
        mounted_.clear();
    }

    template <typename Pred>
    static bool wait_for(Pred pred) {
        for (int i = 0; i < 10000; ++i) {
            if (pred()) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return pred();
    }

    // Reads a whole file synchronously; false when it cannot be opened or read.
    static bool read_sync(const std::string& path, bytes* out) {
        handle h = 0;
        file_open_sync(&h, path.c_str());
        if (h == 0) {
            return false;
        }
        const s64 size = file_size(h);
        bool ok = size >= 0;
        if (ok) {
            out->assign(static_cast<std::size_t>(size), 0);
            ok = file_read_sync(h, out->data(), static_cast<u32>(size)) == size;
        }
        EXPECT_EQ(file_close_sync(h), k_ok);
        return ok;
    }

    // Reads a whole file with the asynchronous calls; false on failure.
    static bool read_async(const std::string& path, bytes* out) {
        struct state {
            std::atomic<int> opened{0};
            std::atomic<int> read{0};
            std::atomic<u32> open_status{0};
            std::atomic<u32> read_status{0};
        } s;
        handle h = 0;
        file_open(
            &h, path.c_str(),
            [](handle, u32 status, void* user) {
                auto* st = static_cast<state*>(user);
                st->open_status.store(status);
                st->opened.fetch_add(1);
            },
            &s, 1);
        if (h == 0 || !wait_for([&] { return s.opened.load() != 0; }) ||
            s.open_status.load() != file_status_make(k_file_kind_open, 1, 0)) {
            if (h != 0) {
                file_close_sync(h);
            }
            return false;
        }
        const s64 size = file_size(h);
        out->assign(size > 0 ? static_cast<std::size_t>(size) : 0, 0);
        const result r = file_read(
            h, out->data(), static_cast<u32>(out->size()),
            [](handle, u32 status, void* user) {
                auto* st = static_cast<state*>(user);
                st->read_status.store(status);
                st->read.fetch_add(1);
            },
            &s, 2);
        const bool ok = succeeded(r) && wait_for([&] { return s.read.load() != 0; }) &&
                        s.read_status.load() == file_status_make(k_file_kind_read, 1, 0);
        EXPECT_EQ(file_close_sync(h), k_ok);
        return ok;
    }

    isl_file_access* inner_ = nullptr;
    std::unique_ptr<counting_access> access_;
    std::vector<handle> mounted_;
    std::vector<std::unique_ptr<u8[]>>
        blocks_;  // blocks of memory mounts (freed after the archives)
};

// Bytes of a repeatable random sequence (every byte value: barely compressible).
inline bytes random_bytes(std::size_t size, u32 seed) {
    bytes out(size);
    u64 x = seed * 0x9E3779B97F4A7C15ull + 1;
    for (auto& b : out) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        b = static_cast<u8>(x >> 32);
    }
    return out;
}

}  // namespace vmk::testing
