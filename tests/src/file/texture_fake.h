// A graphics system that keeps textures as counted entries, and a particle
// manager and 2D renderer that record what they are handed.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "engine/gs/gs_service.h"
#include "src/effect/effect_service.h"
#include "src/ui/ui_service.h"

namespace file_testing {

class texture_fake final : public vmk::gs_service {
public:
    struct texture {
        std::string name;
        vmk::s32 group;
        std::string bytes;
        int refs;
    };

    texture_fake() { previous_ = vmk::gs_seam_install(this); }
    ~texture_fake() override { vmk::gs_seam_install(previous_); }
    texture_fake(const texture_fake&) = delete;
    texture_fake& operator=(const texture_fake&) = delete;

    vmk::u32 texture_find_by_key(const vmk::HashedName& key, vmk::u32 selector) override {
        ++finds;
        for (std::size_t i = 0; i < made.size(); ++i) {
            texture& t = made[i];
            if (t.refs > 0 && vmk::HashedName(t.name.c_str()) == key &&
                static_cast<vmk::u32>(t.group) << 28 == selector) {
                ++t.refs;
                return static_cast<vmk::u32>(i) + 1;
            }
        }
        return 0;
    }
    vmk::s32 load_texture_memory(const void* data, vmk::u32 size, const char* name, vmk::s32,
                                 vmk::s32 group) override {
        std::string bytes(static_cast<const char*>(data), size);
        if (on_load) {
            on_load();
        }
        if (bytes.rfind("bad", 0) == 0) {
            return -1;
        }
        made.push_back({name, group, bytes, 1});
        return static_cast<vmk::s32>(made.size()) - 1;
    }
    void release_texture(vmk::s32 id) override {
        if (id >= 0 && static_cast<std::size_t>(id) < made.size()) {
            --made[static_cast<std::size_t>(id)].refs;
        } else {
            ++bad_releases;
        }
    }

    // Gives back the records' storage: it may come from the engine heaps (the
    // textures are made under heap selections), which go before the fake.
    void forget() { std::vector<texture>().swap(made); }

    // References still held, over all textures.
    int live() const {
        int n = 0;
        for (const texture& t : made) {
            n += t.refs;
        }
        return n;
    }

    std::vector<texture> made;
    int finds = 0;
    int bad_releases = 0;
    std::function<void()> on_load;

private:
    vmk::gs_service* previous_ = nullptr;
};

class particle_fake final : public effect::service {
public:
    particle_fake() { previous_ = effect::install_seam(this); }
    ~particle_fake() override { effect::install_seam(previous_); }
    particle_fake(const particle_fake&) = delete;
    particle_fake& operator=(const particle_fake&) = delete;

    bool ptc_manager_live() override { return live; }
    void ptc_set_bank_folder(const char* prefix) override { folders.push_back(prefix); }
    void ptc_add_bank(const void* data, vmk::u32 size, vmk::s32 id) override {
        banks.emplace_back(std::string(static_cast<const char*>(data), size), id);
    }
    void ptc_load_common_data(const void* data, vmk::u32 size) override {
        common.emplace_back(static_cast<const char*>(data), size);
    }

    bool live = true;
    std::vector<std::string> folders;
    std::vector<std::pair<std::string, vmk::s32>> banks;
    std::vector<std::string> common;

private:
    effect::service* previous_ = nullptr;
};

class renderer_2d_fake final : public ui::service {
public:
    renderer_2d_fake() { previous_ = ui::install_seam(this); }
    ~renderer_2d_fake() override { ui::install_seam(previous_); }
    renderer_2d_fake(const renderer_2d_fake&) = delete;
    renderer_2d_fake& operator=(const renderer_2d_fake&) = delete;

    vmk::u32 find_texture_id_by_name(const char* name) override {
        asked.push_back(name);
        return 42;
    }
    void register_texture(const ui::texture_2d_record& r) override { registered.push_back(r); }
    void unregister_texture(const ui::texture_2d_record& r) override { unregistered.push_back(r); }

    std::vector<std::string> asked;
    std::vector<ui::texture_2d_record> registered;
    std::vector<ui::texture_2d_record> unregistered;

private:
    ui::service* previous_ = nullptr;
};

}  // namespace file_testing
