// A started game memory manager, engine and file layer with the data-file
// request manager, over a temporary folder that is the data root, the
// start-up directory (the root of data-file paths) and, below "user/", the
// only user folder. The loose-file access is wrapped so tests can make reads
// fail and hold opens of chosen files.
#pragma once

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "engine/core/assert.h"
#include "engine/core/system.h"
#include "engine/file/archive_mount.h"
#include "engine/file/file_access.h"
#include "engine/file/file_object.h"
#include "engine/file/fs_helpers.h"
#include "engine/file/path.h"
#include "src/file/file_manager.h"
#include "src/file/file_services.h"
#include "src/memory/alloc.h"
#include "src/memory/startup.h"

namespace file_testing {

// Delegates to the engine's access; reads fail while `fail_reads` is set, and
// opens of paths containing "held" wait until release() (on the queue thread).
class test_access final : public vmk::isl_file_access {
public:
    explicit test_access(vmk::isl_file_access* inner) : inner_(inner) {}

    bool open_read(const char* path, vmk::handle h) override {
        if (std::string(path).find("held") != std::string::npos) {
            std::unique_lock<std::mutex> lock(mutex_);
            ++held_waiting_;
            cv_.notify_all();
            cv_.wait(lock, [this] { return released_; });
        }
        return inner_->open_read(path, h);
    }
    bool create_write(const char* path, vmk::handle h) override {
        return inner_->create_write(path, h);
    }
    bool remove(const char* path) override { return inner_->remove(path); }
    bool close(vmk::handle h) override { return inner_->close(h); }
    bool exists(const char* path) override { return inner_->exists(path); }
    vmk::s64 read(vmk::handle h, void* buffer, vmk::u32 count) override {
        return fail_reads.load() ? -1 : inner_->read(h, buffer, count);
    }
    vmk::s64 write(vmk::handle h, const void* buffer, vmk::u32 count) override {
        return inner_->write(h, buffer, count);
    }
    vmk::s64 size(vmk::handle h) override { return inner_->size(h); }
    vmk::s64 seek(vmk::handle h, vmk::s64 distance, bool relative) override {
        return inner_->seek(h, distance, relative);
    }
    vmk::s64 read_at(vmk::handle h, void* buffer, vmk::u32 count, vmk::s64 position) override {
        return fail_reads.load() ? -1 : inner_->read_at(h, buffer, count, position);
    }

    // Waits until an open of a held path has reached the access.
    void wait_held() {
        std::unique_lock<std::mutex> lock(mutex_);
        cv_.wait(lock, [this] { return held_waiting_ > 0; });
    }
    void release() {
        std::lock_guard<std::mutex> lock(mutex_);
        released_ = true;
        cv_.notify_all();
    }

    std::atomic<bool> fail_reads{false};

private:
    vmk::isl_file_access* inner_;
    std::mutex mutex_;
    std::condition_variable cv_;
    int held_waiting_ = 0;
    bool released_ = false;
};

// Services that count their calls and can hold gated allocations.
class test_services final : public CFileServices {
public:
    const char* GetLanguageSuffix() override { return file_language_suffix(language); }
    const char* GetUserDataPath() override { return user_path.c_str(); }
    void PumpSound() override { ++sound_pumps; }
    void UpdateStageWhileLoading() override { ++stage_updates; }
    void PumpMeshBuilder() override { ++mesh_pumps; }
    bool MeshBuilderHasPending() override {
        ++hold_queries;
        if (void (*hook)() = hold_query_hook.load()) {
            hook();
        }
        return hold.load();
    }

    vmk::u32 language = 3;
    std::string user_path;
    std::atomic<int> sound_pumps{0};
    std::atomic<int> stage_updates{0};
    std::atomic<int> mesh_pumps{0};
    std::atomic<int> hold_queries{0};
    std::atomic<bool> hold{false};
    std::atomic<void (*)()> hold_query_hook{nullptr};  // runs on each hold query
};

inline std::atomic<int> g_asserts{0};
inline void count_assert(const char*, int, const char*) { ++g_asserts; }

class FileManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(mem_startup(), vmk::k_ok);
        ASSERT_GE(vmk::system_init(nullptr), 0);
        ASSERT_EQ(vmk::file_initialize(32, nullptr), vmk::k_ok);
        // Lower-case only: data-file paths are lower-cased whole.
        static std::atomic<int> serial{0};
        root_ = "/tmp/vmk_fman_" + std::to_string(::getpid()) + "_" + std::to_string(serial++);
        std::filesystem::remove_all(root_);
        std::filesystem::create_directories(root_ + "/user");
        ASSERT_TRUE(vmk::fs_set_data_root(root_.c_str()));
        const std::string user = root_ + "/user";
        const char* folders[] = {user.c_str()};
        ASSERT_TRUE(vmk::fs_set_user_folders(folders, 1));
        vmk::path_set_startup_dir(root_.c_str());
        access_ = new test_access(vmk::file_get_access());
        saved_access_ = vmk::file_set_access(access_);
        file_set_services(&services_);
        previous_handler_ = vmk::set_assert_handler(count_assert);
        g_asserts = 0;
        manager_ = CFileManager::Create(8192);
        ASSERT_NE(manager_, nullptr);
    }

    void TearDown() override {
        access_->release();
        CFileManager::Destroy();
        for (vmk::handle a : mounted_) {
            vmk::archive_destroy(a);
        }
        vmk::file_terminate();
        vmk::file_set_access(saved_access_);
        delete access_;
        vmk::system_shutdown();
        vmk::fs_set_user_folders(nullptr, 0);
        vmk::fs_set_data_root(nullptr);
        std::filesystem::remove_all(root_);
        file_set_services(nullptr);
        vmk::set_assert_handler(previous_handler_);
        mem_teardown();
    }

    std::string at(const std::string& name) const { return root_ + "/" + name; }

    void put(const std::string& name, const std::string& bytes) const {
        std::filesystem::create_directories(std::filesystem::path(at(name)).parent_path());
        std::ofstream(at(name), std::ios::binary) << bytes;
    }
    void put(const std::string& name, const std::vector<std::uint8_t>& bytes) const {
        put(name, std::string(bytes.begin(), bytes.end()));
    }

    std::string contents(const std::string& name) const {
        std::ifstream in(at(name), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    // Mounts the archive file `name` at its path without the extension.
    void mount(const std::string& name) {
        vmk::handle a = 0;
        ASSERT_NE(vmk::archive_mount(&a, at(name).c_str(), 0, nullptr, nullptr), 0u);
        mounted_.push_back(a);
    }

    CFileManager* manager_ = nullptr;
    test_access* access_ = nullptr;
    vmk::isl_file_access* saved_access_ = nullptr;
    test_services services_;
    vmk::assert_handler previous_handler_ = nullptr;
    std::vector<vmk::handle> mounted_;
    std::string root_;
};

}  // namespace file_testing
