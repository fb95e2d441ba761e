#include "src/sound/sound_data.h"

#include "src/memory/alloc.h"

constinit CFileSoundBgm* g_sound_bgm = nullptr;
constinit CFileSoundSePortSet* g_sound_se_port_set = nullptr;
constinit CFileSoundStep* g_sound_step = nullptr;
constinit CFileSoundDramaScanner* g_sound_drama_scanner = nullptr;

namespace snd {

namespace {

template <class T>
void make(T*& global) {
    if (global == nullptr) {
        global = new T();
    }
}

template <class T>
void drop(T*& global) {
    delete global;
    global = nullptr;
}

}  // namespace

void sound_data_create() {
    const mem_heap_scope scope(k_heap_instance);
    make(g_sound_def);
    g_sound_def->Wait();
    make(g_sound_volume_preset);
    make(g_sound_bgm);
    make(g_sound_se_port_set);
    make(g_sound_step);
    make(g_sound_drama_scanner);
}

void sound_data_release() {
    drop(g_sound_drama_scanner);
    drop(g_sound_step);
    drop(g_sound_se_port_set);
    drop(g_sound_bgm);
    drop(g_sound_volume_preset);
    drop(g_sound_def);
}

}  // namespace snd
