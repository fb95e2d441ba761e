// SDL2 audio output: float32, 48 kHz, six channels in SDL's 5.1 order,
// 1,024 frames per callback. The device is opened allowing no changes, so SDL
// converts our format to the device's (down to stereo where that is all
// there is). The callback mixes one block on SDL's audio thread.
#include <SDL2/SDL.h>

#include <cstdio>

#include "platform/debug_output/debug_output.h"
#include "platform/sound_engine/engine_internal.h"

namespace platform::sound_engine {
namespace {

class sdl_backend final : public backend {
public:
    explicit sdl_backend(SDL_AudioDeviceID device) : device_(device) {}
    ~sdl_backend() override {
        // Closing waits for a callback in progress.
        SDL_CloseAudioDevice(device_);
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
    }
    const char* name() const override { return "sdl"; }
    bool manual() const override { return false; }

private:
    SDL_AudioDeviceID device_;
};

void callback(void* user, Uint8* out, int bytes) {
    auto* e = static_cast<engine::impl*>(user);
    e->render(reinterpret_cast<float*>(out), u32(bytes) / (sizeof(float) * k_out_channels));
}

}  // namespace

bool sdl_audio_starts() {
    // Only the subsystem: opening a device makes some drivers talk on
    // standard error.
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
        return false;
    }
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    return true;
}

std::unique_ptr<backend> open_sdl_backend(engine::impl& e) {
    char line[300];
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
        std::snprintf(line, sizeof line, "sound: no audio device (%s); playing silence\n",
                      SDL_GetError());
        platform::debug_output::write(line);
        return nullptr;
    }
    SDL_AudioSpec want{};
    want.freq = int(e.config.sample_rate);
    want.format = AUDIO_F32SYS;
    want.channels = Uint8(k_out_channels);
    want.samples = Uint16(e.config.device_frames);
    want.callback = &callback;
    want.userdata = &e;
    SDL_AudioSpec have{};
    const SDL_AudioDeviceID device = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
    if (device == 0) {
        std::snprintf(line, sizeof line, "sound: no audio device (%s); playing silence\n",
                      SDL_GetError());
        platform::debug_output::write(line);
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        return nullptr;
    }
    SDL_PauseAudioDevice(device, 0);
    return std::make_unique<sdl_backend>(device);
}

}  // namespace platform::sound_engine
