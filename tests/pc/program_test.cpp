// The program itself: a second copy is refused while the lock is held, a run
// without headless takes the desktop's window when it can, bad environment
// values stop it with a message, odd settings files and a read-only home are
// met with one line each, and game data comes from beside the program.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "pc/app_main.h"
#include "platform/instance_lock/instance_lock.h"

namespace {

struct run_result {
    int exit_code = -1;
    std::string out;
    std::string err;          // without the GPU, pad and sound layers' lines
    bool gpu_logged = false;  // the run began with "gpu: null" or "gpu: opengl"
    std::string pads;         // the pad layer's "pads: N" lines
    std::string sound;        // the sound layer's "sound: ..." lines
};

// Moves the lines that start with "pads: " from `err` to `pads`, and those
// that start with "sound: " to `sound`.
void take_layer_lines(run_result& r) {
    std::string rest;
    std::size_t at = 0;
    while (at < r.err.size()) {
        std::size_t end = r.err.find('\n', at);
        end = end == std::string::npos ? r.err.size() : end + 1;
        const std::string line = r.err.substr(at, end - at);
        (line.rfind("pads: ", 0) == 0    ? r.pads
         : line.rfind("sound: ", 0) == 0 ? r.sound
                                         : rest) += line;
        at = end;
    }
    r.err = rest;
}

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
        const std::string f = folder_.string();
        return run_in("",
                      env + " XDG_RUNTIME_DIR='" + f + "' HOME='" + f + "' XDG_CONFIG_HOME='" + f +
                          "/config' XDG_DATA_HOME='" + f + "/data'",
                      args);
    }

    // The same with only the given environment changes (env's options first,
    // then assignments), from the working folder `cwd` ("" for the test's), of
    // the program at `exe`. A run that hangs is stopped after two minutes
    // (exit code 137) rather than holding up the suite.
    run_result run_in(const std::string& cwd, const std::string& env, const std::string& args,
                      const std::string& exe = program()) {
        const std::filesystem::path out = folder_ / "out.txt";
        const std::filesystem::path err = folder_ / "err.txt";
        std::string command = cwd.empty() ? "" : "cd '" + cwd + "' && ";
        command += "timeout -s KILL 120 env " + env + " '" + exe + "' " + args + " >'" +
                   out.string() + "' 2>'" + err.string() + "'";
        const int status = std::system(command.c_str());
        run_result r;
        r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        r.out = read_file(out);
        r.err = read_file(err);
        take_layer_lines(r);
        // Every run that gets past the environment logs its GPU backend first
        // (null when headless, OpenGL otherwise).
        for (const std::string gpu_line : {"gpu: null\n", "gpu: opengl\n"}) {
            if (r.err.rfind(gpu_line, 0) == 0) {
                r.err.erase(0, gpu_line.size());
                r.gpu_logged = true;
            }
        }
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
    EXPECT_TRUE(r.gpu_logged);
    EXPECT_EQ(r.pads, "pads: 0\n");
    // The backend chosen at start, the sound engine's own when the sound
    // system starts, then the sound services' first pass.
    EXPECT_EQ(r.sound.rfind("sound: manual\nsound: manual\nsound: services running; ", 0), 0u)
        << r.sound;
}

TEST_F(Program, WithoutHeadlessItOpensTheDesktopWindowOrSaysOnceThatItCannot) {
    // No display can be opened: one line, then the run with the null window.
    // The sound output is SDL's dummy device: a host without a sound card
    // would write its audio library's own complaints to the error output.
    const std::string no_display =
        "-u VORNAK5_HEADLESS -u DISPLAY -u WAYLAND_DISPLAY SDL_AUDIODRIVER=dummy ";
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
                            "VORNAK5_MAX_FRAMES=12abc", "VORNAK5_MAX_FRAMES=-1",
                            "VORNAK5_HEADLESS=1 VORNAK5_MAX_FRAMES=3 VORNAK5_STATS=verbose"}) {
        const run_result r = run(env, "");
        EXPECT_EQ(r.exit_code, 2) << env;
        EXPECT_EQ(r.err.rfind("vornak5: VORNAK5_", 0), 0u) << env << ": " << r.err;
        EXPECT_EQ(r.out, "") << env;
    }
}

std::string settings_line(const std::string& path, const std::string& reason) {
    return "vornak5: " + path + ": " + reason +
           "; the defaults apply and the file is left as it is\n";
}

TEST_F(Program, OddSettingsFilesAreIgnoredWithOneLineAndTheDefaults) {
    const std::string path = (folder_ / "config/Orvi/Vornak5/graphics.ini").string();
    std::filesystem::create_directories(folder_ / "config/Orvi/Vornak5");
    // A valid file just over the cap, whose value must not be taken.
    std::string big = "[System]\r\nversion_number=1\r\n[GraphicSettings]\r\nfps_mode=0\r\n#";
    big.resize((std::size_t{1} << 20) + 1, 'x');
    struct odd {
        const char* name;
        std::function<void()> make;
        const char* reason;
    };
    const odd cases[] = {
        {"FIFO", [&] { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); }, "not a regular file"},
        {"oversized", [&] { std::ofstream(path, std::ios::binary) << big; }, "larger than 1 MiB"},
    };
    for (const odd& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(path);
        c.make();
        const run_result r = run("VORNAK5_HEADLESS=1 VORNAK5_MAX_FRAMES=3", "");
        EXPECT_EQ(r.exit_code, 0);  // not hung, not stopped
        EXPECT_EQ(r.err, settings_line(path, c.reason));
        EXPECT_NE(r.out.find("vornak5: 3 frames run"), std::string::npos) << r.out;
        // Left as it was: never rewritten.
        if (std::string(c.name) == "FIFO") {
            EXPECT_TRUE(std::filesystem::is_fifo(path));
        } else {
            EXPECT_EQ(read_file(path), big);
        }
    }
}

// The full summary's named jobs: the visibility manager's later steps run
// as local jobs of the main thread in their phases, and the camera manager's
// step on the main thread in the camera phase.
TEST_F(Program, HeadlessRunRecordsTheVisibilityAndCameraStepsInTheirPhases) {
    const run_result r = run("VORNAK5_HEADLESS=1 VORNAK5_MAX_FRAMES=3 VORNAK5_STATS=full", "");
    EXPECT_EQ(r.exit_code, 0);
    const auto has = [&](const char* phase, const char* job) {
        const std::size_t at = r.out.find(std::string("\n    ") + phase);
        for (std::size_t from = at; from != std::string::npos;
             from = r.out.find(std::string("\n    ") + phase, from + 1)) {
            const std::string line = r.out.substr(from + 1, r.out.find('\n', from + 1) - from - 1);
            if (line.find(" main ") != std::string::npos && line.find(job) != std::string::npos) {
                return true;
            }
        }
        return false;
    };
    EXPECT_TRUE(has("29 after_visible_above_normal", "VisibleUpdatePhase2")) << r.out;
    EXPECT_TRUE(has("30 after_visible_normal", "VisibleUpdatePhase3")) << r.out;
    EXPECT_TRUE(has("4  camera ", "JobExec (CActionCameraManager::CActionCameraManager)")) << r.out;
}

TEST_F(Program, JunkValuesUnderAValidVersionAreClampedHeadlessToo) {
    const std::filesystem::path ini = folder_ / "config/Orvi/Vornak5/graphics.ini";
    std::filesystem::create_directories(ini.parent_path());
    std::ofstream(ini) << "[System]\r\nversion_number=1\r\n[GraphicSettings]\r\n"
                          "window_mode=1\r\nresolution_x=-5\r\nwindow_width=-3\r\nv_sync=7\r\n";
    const run_result r = run("VORNAK5_HEADLESS=1 VORNAK5_MAX_FRAMES=2", "");
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.err, "");
    const std::string kept = read_file(ini);
    for (const char* line : {"resolution_x=800", "window_width=800", "v_sync=1"}) {
        EXPECT_NE(kept.find(std::string("\r\n") + line + "\r\n"), std::string::npos) << line << "\n"
                                                                                     << kept;
    }
    EXPECT_EQ(kept.find("=-"), std::string::npos) << kept;
}

// The names in a folder, sorted.
std::vector<std::string> entries(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(folder)) {
        names.push_back(e.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

TEST_F(Program, GameDataComesFromBesideTheProgramWhateverTheWorkingFolder) {
    // A copy of the program in a folder of its own, with its game data beside
    // it, started from a foreign working folder that has data of its own.
    const std::filesystem::path game = folder_ / "game";
    const std::filesystem::path work = folder_ / "work";
    std::filesystem::create_directories(game / "data");
    std::filesystem::create_directories(work / "data");
    std::filesystem::create_directories(folder_ / "home");
    std::filesystem::copy_file(program(), game / "vornak5");
    for (const char* level : {"low", "medium", "high", "ultra"}) {
        const std::string name = std::string("profile_") + level + ".cfg";
        std::ofstream(game / "data" / name) << "[GraphicSettings]\r\ncas_sharpening_level=77\r\n";
        std::ofstream(work / "data" / name) << "[GraphicSettings]\r\ncas_sharpening_level=11\r\n";
    }
    const std::string f = folder_.string();
    const run_result r =
        run_in(work.string(),
               "-u XDG_CONFIG_HOME -u XDG_DATA_HOME XDG_RUNTIME_DIR='" + f + "' HOME='" + f +
                   "/home' VORNAK5_HEADLESS=1 "
                   "VORNAK5_MAX_FRAMES=3",
               "", (game / "vornak5").string());
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.err, "");
    const std::string ini = read_file(folder_ / "home/.config/Orvi/Vornak5/graphics.ini");
    EXPECT_NE(ini.find("\r\ncas_sharpening_level=77\r\n"), std::string::npos) << ini;
    EXPECT_EQ(ini.find("=11\r\n"), std::string::npos) << ini;

    // Nothing was made beside the program, in the working folder, or yet in
    // the user data folder (its work folders come when first needed).
    EXPECT_EQ(entries(game), (std::vector<std::string>{"data", "vornak5"}));
    EXPECT_EQ(entries(work), (std::vector<std::string>{"data"}));
    EXPECT_FALSE(std::filesystem::exists(folder_ / "CaptureScreen"));
    EXPECT_FALSE(std::filesystem::exists(folder_ / "main"));
    EXPECT_FALSE(std::filesystem::exists(folder_ / "home/.local/share/Orvi/Vornak5/CaptureScreen"));
    EXPECT_FALSE(std::filesystem::exists(folder_ / "home/.local/share/Orvi/Vornak5/main"));
}

TEST_F(Program, AReadOnlyHomeStopsTheRunOrKeepsTheSettingsInMemory) {
    // A home the program cannot write: read-only, or, for a user whom no
    // permission stops, a home below a plain file.
    std::filesystem::path home = folder_ / "home";
    std::filesystem::create_directories(home);
    if (::geteuid() == 0) {
        std::ofstream(folder_ / "plain") << "x";
        home = folder_ / "plain/home";
    } else {
        std::filesystem::permissions(
            home, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
    }
    const std::string env = "HOME='" + home.string() + "' VORNAK5_HEADLESS=1 VORNAK5_MAX_FRAMES=3";
    const std::string unset = "-u XDG_CONFIG_HOME -u XDG_DATA_HOME ";

    // No runtime folder: the lock has nowhere to go, and the run stops.
    run_result r = run_in("", unset + "-u XDG_RUNTIME_DIR " + env, "");
    EXPECT_EQ(r.exit_code, pc::k_exit_no_instance_lock);
    EXPECT_EQ(r.err,
              "Vornak 5 cannot make sure that it runs only once (no runtime or user data "
              "folder).\n");
    EXPECT_EQ(r.out, "");

    // With one, the run goes on; graphics.ini cannot be made and says so once.
    r = run_in("", unset + "XDG_RUNTIME_DIR='" + folder_.string() + "' " + env, "");
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.err, "vornak5: " + home.string() +
                         "/.config/Orvi/Vornak5/graphics.ini: it cannot be created; the "
                         "defaults apply and nothing is saved\n");
    EXPECT_NE(r.out.find("vornak5: 3 frames run"), std::string::npos) << r.out;
    std::filesystem::permissions(folder_ / "home", std::filesystem::perms::owner_all);
}

}  // namespace
