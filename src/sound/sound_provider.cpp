#include "src/sound/sound_provider.h"

#include <cstdio>

#include "platform/debug_output/debug_output.h"
#include "src/action/action_manager.h"
#include "src/action/action_service.h"
#include "src/sound/cpk_mount.h"
#include "src/sound/cue_sheets.h"
#include "src/sound/movie_player.h"
#include "src/sound/se_functions.h"
#include "src/sound/sound_actions.h"
#include "src/sound/sound_emitters.h"
#include "src/sound/sound_file_access.h"
#include "src/sound/sound_service.h"
#include "src/sound/sound_system.h"

namespace snd {
namespace {

class provider final : public service {
public:
    bool create_sound_system() override {
        if (g_sound_system == nullptr) {
            g_sound_system = new sound_system();
        }
        return true;
    }
    bool initialize_sound_system() override {
        return g_sound_system != nullptr && g_sound_system->init();
    }
    ::isl_file_access* create_file_access() override { return create_cri_file_access(); }
    void start_sound_system() override {
        if (g_sound_system == nullptr) {
            return;
        }
        g_sound_system->setup();
        // The sound manager lives from here to shutdown; the resident-data
        // load makes it when the loader is there.
        CActionManager* m = CActionManager::Get();
        if (m != nullptr && !m->IsLive(action::k_type_first_load) && sound_manager() == nullptr) {
            m->CreateActionById(k_type_sound_manager, nullptr);
        }
    }
    void stop_sound_system() override {
        if (g_sound_system != nullptr) {
            g_sound_system->teardown();
        }
    }
    void shutdown_sound_system() override {
        if (g_sound_system != nullptr) {
            g_sound_system->shutdown();
            delete g_sound_system;
            g_sound_system = nullptr;
        }
        reported_ = false;
        running_reported_ = false;
        sheets_reported_ = false;
    }
    // The movie system stands behind the stream-player calls.
    void create_stream_player() override {
        if (g_movie_system == nullptr) {
            g_movie_system = new movie_system();
        }
    }
    void initialize_stream_player() override {
        if (g_movie_system != nullptr) {
            g_movie_system->init();
        }
    }
    void update_stream_player() override {
        if (g_movie_system != nullptr) {
            g_movie_system->update();
        }
    }
    void shutdown_stream_player() override {
        if (g_movie_system != nullptr) {
            g_movie_system->shutdown();
            delete g_movie_system;
            g_movie_system = nullptr;
        }
    }
    void update_sound_system() override {
        if (g_sound_system != nullptr) {
            g_sound_system->execute_server();
        }
    }
    void update_pass() override {
        if (g_sound_system == nullptr) {
            return;
        }
        snd_services_update();
        report_once();
        report_sheets();
    }
    void se_play(vmk::u32 cue) override { ::se_play(nullptr, static_cast<vmk::s32>(cue), 0); }
    void se_stop(vmk::u32 handle) override { ::se_stop(&handle, 0); }
    vmk::s32 se_id_from_name(vmk::s32 value, const char* name) override {
        return ::se_id_from_name(value, name);
    }
    void pause_sound() override { se_pause_all(); }
    void resume_sound() override { se_resume_all(); }

private:
    // One line when the services first run (the archives as mounted so far),
    // one when the project settings are in.
    void report_once() {
        CActionSeManager* se = se_manager();
        CActionSpeechManager* speech = speech_manager();
        if (se == nullptr || speech == nullptr) {
            return;
        }
        char line[192];
        if (!running_reported_) {
            running_reported_ = true;
            std::snprintf(
                line, sizeof(line),
                "sound: services running; archive se %s (%d files), speech %s (%d files)\n",
                se->mount()->ready() ? "mounted" : "not found", se->mount()->content_files(),
                speech->mount()->ready() ? "mounted" : "not found",
                speech->mount()->content_files());
            platform::debug_output::write(line);
        }
        if (!reported_ && se->settings() != nullptr && se->settings()->is_acf_registered()) {
            reported_ = true;
            platform::debug_output::write("sound: project settings registered\n");
        }
    }

    // One line when cue sheets first stand loaded: how many, of how many entries.
    void report_sheets() {
        audio_port_manager* m = g_audio_port_manager;
        if (sheets_reported_ || m == nullptr) {
            return;
        }
        int loaded = 0;
        for (int i = 0; i < m->count(); ++i) {
            loaded += m->at(i)->state == k_sheet_state_loaded ? 1 : 0;
        }
        if (loaded == 0) {
            return;
        }
        sheets_reported_ = true;
        char line[96];
        std::snprintf(line, sizeof(line), "sound: cue sheets loaded: %d of %d entries\n", loaded,
                      m->count());
        platform::debug_output::write(line);
    }

    bool sheets_reported_ = false;
    bool running_reported_ = false;
    bool reported_ = false;
};

provider g_provider;

}  // namespace

service& sound_provider() { return g_provider; }

void pump() {
    if (g_sound_system != nullptr) {
        g_sound_system->server_and_yield();
    }
}

void install_sound_layer(bool on) {
    if (on) {
        install_sound_actions();
        install_sound_emitters();
        install_seam(&g_provider);
    } else if (g_seam.installed()) {
        install_seam(nullptr);
    }
}

}  // namespace snd
