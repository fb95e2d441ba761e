// The sound system: the one object through which the program brings sound up
// and down, runs the sound engine's server and locks the engine around groups
// of calls; and the holder of the project settings (the ACF) with the game's
// table of AISAC controls.
//
// Life: constructed (driver made) -> `init` (engine up) -> `setup` (voice and
// player pools) -> `teardown` -> `shutdown` -> deleted. The global instance
// is `g_sound_system`, set by whoever creates it.
//
// The project settings come from "data/sound/global_setting.acf". The holder's
// `update` registers them with the engine once the file has loaded, then
// attaches the bus setting "DspBusSetting_0" and resolves the 24 AISAC
// controls by name; a file still loading is looked at again next frame, one
// the engine refused is not tried again. `suspend` takes the settings out of
// the engine (keeping the bytes) and `resume` puts them back without reading
// the file again.
//
// Threads: the main thread, except `server_and_yield` (any thread that waits
// for a file) and the AISAC table, which cue players read from any thread.
#pragma once

#include <atomic>
#include <memory>
#include <vector>

#include "engine/core/types.h"
#include "src/sound/sound_driver.h"

namespace snd {

class acb_holder;

inline constexpr int k_aisac_controls = 24;
inline constexpr vmk::u16 k_no_aisac = 0xFFFF;
extern const char* const k_aisac_names[k_aisac_controls];
inline constexpr const char* k_acf_path = "data/sound/global_setting.acf";
inline constexpr const char* k_dsp_bus_setting = "DspBusSetting_0";

// The engine's id of game AISAC control `index`; k_no_aisac when the index is
// outside 0-23, the table is not filled yet, or the name is unknown.
vmk::u16 aisac_control_id(int index);
bool aisac_table_valid();

// Where the project settings come from: polled each frame until loaded.
class acf_source {
public:
    virtual ~acf_source() = default;
    // True once the read has ended (successfully or not).
    virtual bool finished() = 0;
    // The bytes, when the read succeeded; null otherwise.
    virtual const void* data() = 0;
    virtual std::size_t size() = 0;
};

// The data file "data/sound/global_setting.acf" through the file manager.
std::unique_ptr<acf_source> make_acf_file_source();
// Bytes already in memory (copied).
std::unique_ptr<acf_source> make_acf_memory_source(const void* data, std::size_t size);

class audio_port_manager_impl {
public:
    virtual ~audio_port_manager_impl() = default;
    virtual void update() = 0;
    virtual bool is_acf_registered() = 0;
    virtual acb_holder* create_acb_holder() = 0;
    virtual vmk::u16 get_aisac_control_id(int index) = 0;
    virtual void suspend() = 0;
    virtual void resume() = 0;
};

class audio_port_manager_impl_adx2 final : public audio_port_manager_impl {
public:
    explicit audio_port_manager_impl_adx2(std::unique_ptr<acf_source> source);
    ~audio_port_manager_impl_adx2() override;

    void update() override;
    bool is_acf_registered() override;
    acb_holder* create_acb_holder() override;
    vmk::u16 get_aisac_control_id(int index) override { return aisac_control_id(index); }
    void suspend() override;
    void resume() override;

    bool dsp_bus_attached() const { return dsp_bus_attached_; }
    bool suspended() const;

private:
    void detach();

    std::unique_ptr<acf_source> source_;
    std::vector<vmk::u8> acf_;  // the registered bytes, kept for `resume`
    bool acf_refused_ = false;
    bool dsp_bus_kept_ = false;  // the bus setting was attached once
    bool dsp_bus_attached_ = false;
};

class sound_system {
public:
    // Makes the PC driver; `backend` chooses the engine's output.
    explicit sound_system(se::backend_kind backend = se::backend_kind::automatic);
    // With a driver of the caller's.
    explicit sound_system(std::unique_ptr<sound_driver> driver);
    virtual ~sound_system();
    sound_system(const sound_system&) = delete;
    sound_system& operator=(const sound_system&) = delete;

    // Brings the engine up with the file-system set-up; true when ready.
    bool init();
    bool initialized() const { return initialized_ != 0; }
    audio_port_manager_impl* create_audio_port_manager_impl();
    void setup();
    void teardown();
    void execute_server();
    void server_and_yield();
    void shutdown();
    // Nestable: only the outermost pair reaches the engine.
    void lock();
    void unlock();
    int lock_depth() const { return lock_depth_; }

    sound_driver& driver() { return *driver_; }

private:
    std::unique_ptr<sound_driver> driver_;
    int initialized_ = 0;
    int lock_depth_ = 0;
};

extern sound_system* g_sound_system;

}  // namespace snd
