// The single-instance lock and the null window's queue.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/instance_lock/instance_lock.h"
#include "platform/window/window.h"

namespace {

namespace lock = platform::instance_lock;

class InstanceLock : public ::testing::Test {
protected:
    void SetUp() override {
        folder_ = std::filesystem::path(testing::TempDir()) /
                  ("instance_lock_" + std::to_string(::getpid()));
        std::filesystem::remove_all(folder_);
        std::filesystem::create_directories(folder_);
    }
    void TearDown() override { std::filesystem::remove_all(folder_); }
    std::filesystem::path folder_;
};

TEST_F(InstanceLock, SecondHolderIsRefusedUntilTheFirstReleases) {
    lock::lock* first = nullptr;
    ASSERT_EQ(lock::acquire("kelvo_pesk64.exe", folder_.c_str(), &first), lock::status::acquired);
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(std::filesystem::exists(folder_ / "kelvo_pesk64.exe.lock"));

    // Another open of the same file is another holder, as another process is.
    lock::lock* second = nullptr;
    EXPECT_EQ(lock::acquire("kelvo_pesk64.exe", folder_.c_str(), &second),
              lock::status::held_elsewhere);
    EXPECT_EQ(second, nullptr);
    // Other names are other locks.
    lock::lock* other = nullptr;
    EXPECT_EQ(lock::acquire("other", folder_.c_str(), &other), lock::status::acquired);
    lock::release(other);

    lock::release(first);
    EXPECT_EQ(lock::acquire("kelvo_pesk64.exe", folder_.c_str(), &second), lock::status::acquired);
    lock::release(second);
    lock::release(nullptr);
}

TEST_F(InstanceLock, BadNamesAndFoldersFailWithAReason) {
    const char* bad_names[] = {
        "",           "a/b",
        "../x",       ".hidden",
        "with space", "0123456789012345678901234567890123456789012345678901234567890123x"};
    for (const char* name : bad_names) {
        lock::lock* l = nullptr;
        char why[128] = {};
        EXPECT_EQ(lock::acquire(name, folder_.c_str(), &l, why, sizeof(why)), lock::status::failed)
            << name;
        EXPECT_EQ(l, nullptr);
        EXPECT_STRNE(why, "");
    }
    lock::lock* l = nullptr;
    char why[256] = {};
    const std::string missing = (folder_ / "missing").string();
    EXPECT_EQ(lock::acquire("game", missing.c_str(), &l, why, sizeof(why)), lock::status::failed);
    EXPECT_NE(std::string(why).find("missing"), std::string::npos) << why;
    EXPECT_EQ(lock::acquire("game", folder_.c_str(), nullptr), lock::status::failed);

    // Something other than a file where the lock file goes fails at once.
    ASSERT_EQ(::mkfifo((folder_ / "fifo.lock").c_str(), 0600), 0);
    std::filesystem::create_directory(folder_ / "folder.lock");
    for (const char* name : {"fifo", "folder"}) {
        EXPECT_EQ(lock::acquire(name, folder_.c_str(), &l, why, sizeof(why)), lock::status::failed)
            << name;
        EXPECT_EQ(l, nullptr);
        EXPECT_NE(std::string(why).find(std::string(name) + ".lock"), std::string::npos) << why;
    }
}

// Restores an environment variable when it goes.
class scoped_env {
public:
    scoped_env(const char* name, const char* value) : name_(name) {
        const char* old = std::getenv(name);
        had_ = old != nullptr;
        if (had_) {
            old_ = old;
        }
        if (value != nullptr) {
            ::setenv(name, value, 1);
        } else {
            ::unsetenv(name);
        }
    }
    ~scoped_env() {
        if (had_) {
            ::setenv(name_, old_.c_str(), 1);
        } else {
            ::unsetenv(name_);
        }
    }

private:
    const char* name_;
    bool had_ = false;
    std::string old_;
};

TEST_F(InstanceLock, DefaultFolderIsTheRuntimeFolderElseTheUserDataFolder) {
    char out[4096];
    {
        const std::string runtime = folder_.string() + "/";
        scoped_env env("XDG_RUNTIME_DIR", runtime.c_str());
        ASSERT_TRUE(lock::default_folder(out, sizeof(out)));
        EXPECT_EQ(std::string(out), folder_.string());  // no trailing '/'
    }
    {
        // A relative runtime folder is not used; the data folder is made.
        scoped_env runtime("XDG_RUNTIME_DIR", "relative/dir");
        const std::string data = (folder_ / "data").string();
        scoped_env env("XDG_DATA_HOME", data.c_str());
        ASSERT_TRUE(lock::default_folder(out, sizeof(out)));
        EXPECT_EQ(std::string(out), data + "/Orvi/Vornak5");
        EXPECT_TRUE(std::filesystem::is_directory(out));

        lock::lock* l = nullptr;
        EXPECT_EQ(lock::acquire("game", nullptr, &l), lock::status::acquired);
        EXPECT_TRUE(std::filesystem::exists(data + "/Orvi/Vornak5/game.lock"));
        lock::release(l);
    }
    {
        scoped_env runtime("XDG_RUNTIME_DIR", nullptr);
        scoped_env data("XDG_DATA_HOME", nullptr);
        const std::string home = (folder_ / "home").string();
        scoped_env env("HOME", home.c_str());
        ASSERT_TRUE(lock::default_folder(out, sizeof(out)));
        EXPECT_EQ(std::string(out), home + "/.local/share/Orvi/Vornak5");
    }
    EXPECT_FALSE(lock::default_folder(out, 4));
}

TEST(NullWindow, QueueHandsOutMessagesOneByOneAndQuitLast) {
    namespace w = platform::window;
    w::null_reset();
    const w::handle main = w::create_main({"Vornak 5", 1920, 1080, true});
    EXPECT_NE(main, w::k_no_window);
    EXPECT_TRUE(w::has_focus(main));
    w::post_quit(3);
    ASSERT_TRUE(w::post({main, w::k_msg_close, 1, 2}));
    w::message m;
    ASSERT_TRUE(w::peek(&m));
    EXPECT_EQ(m.id, w::k_msg_close);
    EXPECT_EQ(m.wparam, 1u);
    ASSERT_TRUE(w::peek(&m));
    EXPECT_EQ(m.id, w::k_msg_quit);
    EXPECT_EQ(m.wparam, 3u);
    EXPECT_FALSE(w::peek(&m));

    // A full queue refuses further messages.
    int posted = 0;
    while (w::post({main, 0x400, 0, 0}) && posted < 1000) {
        ++posted;
    }
    EXPECT_EQ(posted, 256);
    w::null_reset();
    EXPECT_FALSE(w::peek(&m));
}

// The first interrupt asks for an orderly end (one quit message); a second
// one, of either kind, ends the process at once, so a run stuck before its
// queue can still be stopped.
TEST(NullWindowDeathTest, FirstInterruptQuitsInOrderASecondEndsTheProcess) {
    namespace w = platform::window;
    EXPECT_EXIT(
        {
            w::set_backend(nullptr);
            w::null_reset();
            w::window_desc desc;
            desc.width = 64;
            desc.height = 64;
            w::create_main(desc);
            std::raise(SIGTERM);
            w::message m;
            if (!w::peek(&m) || m.id != w::k_msg_quit || w::peek(&m)) {
                std::_Exit(3);
            }
            std::raise(SIGINT);
            std::_Exit(4);
        },
        testing::KilledBySignal(SIGINT), "");
}

}  // namespace
