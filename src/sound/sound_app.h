// What the application initialisation and its teardown ask of the sound
// layer: the sound system (`snd::sound_system`) and the stream player
// (`snd::stream_player`), each kept in its global and made in the caller's
// heap selection (heap 8), and the default file-access object that is made
// and installed once the sound system initialised.
//
// The sound layer installs its own service when it comes up; until then the
// null service stands in: no sound system, no stream player, no file access.
#pragma once

#include "src/core/service_slot.h"

class isl_file_access;

namespace snd {

class app_service {
public:
    virtual ~app_service() = default;

    // Creation: true when the sound system exists afterwards.
    virtual bool create_sound_system() { return false; }
    // `snd::sound_system::initialize`: success.
    virtual bool initialize_sound_system() { return false; }
    // The default file-access object, made with the engine's system allocator
    // (null when none could be made); the caller installs it.
    virtual ::isl_file_access* create_file_access() { return nullptr; }
    virtual void create_stream_player() {}
    virtual void initialize_stream_player() {}
    // `snd::sound_system::start` / `stop`, when it exists.
    virtual void start_sound_system() {}
    virtual void stop_sound_system() {}
    // `snd::stream_player::shutdown`, then deletion; nothing when absent.
    virtual void shutdown_stream_player() {}
    // `snd::sound_system::shutdown`, then deletion; nothing when absent.
    virtual void shutdown_sound_system() {}
};

inline constinit core::service_slot<app_service> g_app_slot;

inline app_service& app() { return g_app_slot.get(); }
inline app_service* install_app_service(app_service* s) { return g_app_slot.install(s); }

}  // namespace snd
