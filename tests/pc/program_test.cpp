// The program itself: a second copy is refused while the lock is held, a run
// without headless takes the desktop's window when it can, and bad environment
// values stop it with a message.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "pc/app_main.h"
#include "platform/instance_lock/instance_lock.h"

namespace {

struct run_result {
    int exit_code = -1;
    std::string out;
    std::string err;
};

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class Program : public ::testing::Test {
protected:
    void SetUp() override {
        folder_ =
            std::filesystem::path(testing::TempDir()) / ("program_" + std::to_string(::getpid()));
        std::filesystem::remove_all(folder_);
        std::filesystem::create_directories(folder_);
    }
    void TearDown() override { std::filesystem::remove_all(folder_); }

    // The program, found from this test executable's own folder.
    static std::string program() {
        return (std::filesystem::canonical("/proc/self/exe").parent_path() / VORNAK5_EXE_FROM_TESTS)
            .string();
    }

    // Starts the program with the given environment assignments and arguments.
    // Its user folders (settings, data) are the test's own, never the user's.
    run_result run(const std::string& env, const std::string& args) {
        const std::filesystem::path out = folder_ / "out.txt";
        const std::filesystem::path err = folder_ / "err.txt";
        const std::string f = folder_.string();
        const std::string command = "env " + env + " XDG_RUNTIME_DIR='" + f + "' HOME='" + f +
                                    "' XDG_CONFIG_HOME='" + f + "/config' XDG_DATA_HOME='" + f +
                                    "/data' '" + program() + "' " + args + " >'" + out.string() +
                                    "' 2>'" + err.string() + "'";
        const int status = std::system(command.c_str());
        run_result r;
        r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        r.out = read_file(out);
        r.err = read_file(err);
        return r;
    }

    std::filesystem::path folder_;
};

TEST_F(Program, SecondInstanceIsRefusedWhileTheLockIsHeld) {
    platform::instance_lock::lock* held = nullptr;
    ASSERT_EQ(platform::instance_lock::acquire(pc::k_instance_lock_name, folder_.c_str(), &held),
              platform::instance_lock::status::acquired);

    run_result r = run("VORNAK5_HEADLESS=1 VORNAK5_MAX_FRAMES=5", "");
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.err, "Another instance of Vornak 5 is already running\n");
    EXPECT_EQ(r.out, "");

    r = run("VORNAK5_HEADLESS=1 VORNAK5_MAX_FRAMES=5", "-Dupli");
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_NE(r.out.find("vornak5: 5 frames run"), std::string::npos) << r.out;

    platform::instance_lock::release(held);
    r = run("VORNAK5_HEADLESS=1 VORNAK5_MAX_FRAMES=5", "");
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_NE(r.out.find("vornak5: 5 frames run"), std::string::npos) << r.out;
    EXPECT_EQ(r.err, "");
}

TEST_F(Program, WithoutHeadlessItOpensTheDesktopWindowOrSaysOnceThatItCannot) {
    // No display can be opened: one line, then the run with the null window.
    const std::string no_display = "-u VORNAK5_HEADLESS -u DISPLAY -u WAYLAND_DISPLAY ";
    run_result r = run(no_display + "SDL_VIDEODRIVER=no_such_driver VORNAK5_MAX_FRAMES=3", "");
    EXPECT_EQ(r.exit_code, 0);
    const std::string head = "vornak5: no display could be opened (";
    const std::string tail = "): running with the null window\n";
    EXPECT_EQ(r.err.rfind(head, 0), 0u) << r.err;
    ASSERT_GE(r.err.size(), head.size() + tail.size()) << r.err;
    EXPECT_EQ(r.err.substr(r.err.size() - tail.size()), tail) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_NE(r.out.find("vornak5: 3 frames run"), std::string::npos) << r.out;

    // The desktop's window layer over the video driver that needs no display.
    r = run(no_display + "SDL_VIDEODRIVER=dummy VORNAK5_MAX_FRAMES=3", "");
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_NE(r.out.find("vornak5: 3 frames run"), std::string::npos) << r.out;
}

TEST_F(Program, BadEnvironmentValuesStopItWithAMessage) {
    for (const char* env : {"VORNAK5_HEADLESS=yes", "VORNAK5_MAX_FRAMES=0",
                            "VORNAK5_MAX_FRAMES=12abc", "VORNAK5_MAX_FRAMES=-1"}) {
        const run_result r = run(env, "");
        EXPECT_EQ(r.exit_code, 2) << env;
        EXPECT_EQ(r.err.rfind("vornak5: VORNAK5_", 0), 0u) << env << ": " << r.err;
        EXPECT_EQ(r.out, "") << env;
    }
}

}  // namespace
