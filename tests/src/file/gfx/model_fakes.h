// Fakes of the seams the model files and model objects use: a mesh builder
// that follows a script of step results, a graphics system whose model
// resources count their references, and a scene renderer that records the
// model-object calls and lends its globals.
#pragma once

#include <deque>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/gs/gs_model.h"
#include "engine/gs/gs_service.h"
#include "src/file/file_services.h"
#include "src/render/render_service.h"

namespace model_testing {

class scripted_builder final : public CFileServices {
public:
    scripted_builder() { previous_ = file_set_services(this); }
    ~scripted_builder() override { file_set_services(previous_); }
    scripted_builder(const scripted_builder&) = delete;
    scripted_builder& operator=(const scripted_builder&) = delete;

    const void* MeshBuilderOwner() override { return owner; }
    bool MeshBuilderClaim(const void* o) override {
        if (owner != nullptr) {
            return false;
        }
        owner = o;
        return true;
    }
    bool MeshBuilderStart(void* data, vmk::u32 size, const char* folder, vmk::u32 flags,
                          vmk::u32 kind, const char* second) override {
        starts.push_back({std::string(static_cast<const char*>(data), size), folder, flags, kind,
                          second != nullptr ? second : "(null)"});
        return true;
    }
    vmk::s32 MeshBuilderStep() override {
        ++steps;
        if (script.empty()) {
            return k_mesh_build_running;
        }
        const vmk::s32 r = script.front();
        script.pop_front();
        return r;
    }
    vmk::s32 MeshBuilderPartialHandle() override { return partial_handle; }
    void MeshBuilderMarkPartialTaken() override { ++partials_taken; }
    void MeshBuilderAbort() override {
        owner = nullptr;
        ++aborts;
    }
    void MeshBuilderRelease() override {
        owner = nullptr;
        ++releases;
    }
    void MeshBuilderReloadTextures(vmk::cgs_model_instance* model, const char* folder,
                                   vmk::u32 flags, vmk::u32, const char*) override {
        reloads.push_back({model, folder, flags});
    }
    vmk::s32 MeshModelCreate(void* data, vmk::u32 size, const char* folder, vmk::u32 flags,
                             vmk::u32 kind) override {
        starts.push_back(
            {std::string(static_cast<const char*>(data), size), folder, flags, kind, "(create)"});
        return create_handle;
    }
    void MeshModelRelease(vmk::s32 handle) override { released_handles.push_back(handle); }

    // Gives back the records' storage: it may come from the engine heaps
    // (records are made under heap selections), which go before the fake.
    void forget() {
        std::vector<start>().swap(starts);
        std::vector<reload>().swap(reloads);
        std::vector<vmk::s32>().swap(released_handles);
        std::deque<vmk::s32>().swap(script);
    }

    struct start {
        std::string bytes;
        std::string folder;
        vmk::u32 flags;
        vmk::u32 kind;
        std::string second;
    };
    struct reload {
        vmk::cgs_model_instance* model;
        std::string folder;
        vmk::u32 flags;
    };
    const void* owner = nullptr;
    std::deque<vmk::s32> script;
    std::vector<start> starts;
    std::vector<reload> reloads;
    std::vector<vmk::s32> released_handles;
    vmk::s32 partial_handle = -1;
    vmk::s32 create_handle = 7;
    int steps = 0;
    int partials_taken = 0;
    int aborts = 0;
    int releases = 0;

private:
    CFileServices* previous_ = nullptr;
};

// Model resources made at once from their bytes through the installed
// graphics system; the release gives back the creation's reference.
class model_maker final : public CFileServices {
public:
    vmk::s32 MeshModelCreate(void* data, vmk::u32 size, const char* folder, vmk::u32 flags,
                             vmk::u32 kind) override {
        ++creates;
        return vmk::gs_seam().load_model_memory(data, size, folder, flags, kind);
    }
    // Gives back the creation's reference: the look-up adds one, the two
    // releases take it and the creation's.
    void MeshModelRelease(vmk::s32 handle) override {
        vmk::gs_service& gs = vmk::gs_seam();
        vmk::cgs_model_instance* m = gs.model_from_handle(handle);
        gs.model_release(m);
        gs.model_release(m);
    }
    int creates = 0;
};

// Model resources by handle: instances owned here, references counted.
class model_registry final : public vmk::gs_service {
public:
    model_registry() { previous_ = vmk::gs_seam_install(this); }
    ~model_registry() override { vmk::gs_seam_install(previous_); }
    model_registry(const model_registry&) = delete;
    model_registry& operator=(const model_registry&) = delete;

    // The instance of `handle`, made on first use with `references` 1.
    vmk::cgs_model_instance& at(vmk::s32 handle) {
        std::unique_ptr<vmk::cgs_model_instance>& m = models[handle];
        if (!m) {
            m = std::make_unique<vmk::cgs_model_instance>();
        }
        return *m;
    }
    int refs(vmk::s32 handle) { return static_cast<int>(at(handle).references.load()); }

    vmk::s32 load_model_memory(void* data, vmk::u32 size, const char* folder, vmk::u32 flags,
                               vmk::u32 kind) override {
        loads.push_back({std::string(static_cast<const char*>(data), size), folder, flags, kind});
        if (load_handle >= 0) {
            at(load_handle);  // the creation's reference
        }
        return load_handle;
    }
    // Handle `handle` names `m`, owned by the caller.
    void lend(vmk::s32 handle, vmk::cgs_model_instance* m) { lent[handle] = m; }

    vmk::cgs_model_instance* model_from_handle(vmk::s32 handle) override {
        if (handle < 0) {
            return nullptr;
        }
        if (auto it = lent.find(handle); it != lent.end()) {
            it->second->references.fetch_add(1);
            return it->second;
        }
        vmk::cgs_model_instance& m = at(handle);
        m.references.fetch_add(1);
        return &m;
    }
    void model_release(vmk::cgs_model_instance* m) override {
        if (m != nullptr) {
            m->references.fetch_sub(1);
        }
    }
    void model_drop_textures(vmk::cgs_model_instance* m) override { drops.push_back(m); }

    // As scripted_builder::forget.
    void forget() {
        std::map<vmk::s32, std::unique_ptr<vmk::cgs_model_instance>>().swap(models);
        std::vector<load>().swap(loads);
        std::vector<vmk::cgs_model_instance*>().swap(drops);
    }

    struct load {
        std::string bytes;
        std::string folder;
        vmk::u32 flags;
        vmk::u32 kind;
    };
    std::map<vmk::s32, std::unique_ptr<vmk::cgs_model_instance>> models;
    std::map<vmk::s32, vmk::cgs_model_instance*> lent;
    std::vector<load> loads;
    std::vector<vmk::cgs_model_instance*> drops;
    vmk::s32 load_handle = 3;

private:
    vmk::gs_service* previous_ = nullptr;
};

class scene_fake final : public render::service {
public:
    scene_fake() { previous_ = render::install_seam(this); }
    ~scene_fake() override { render::install_seam(previous_); }
    scene_fake(const scene_fake&) = delete;
    scene_fake& operator=(const scene_fake&) = delete;

    void mesh_model_finish(CMeshModel* m) override { finished.push_back(m); }
    void stage_mesh_setup_parts(CStageMeshModel*) override {
        if (refuse_stage_parts) {
            throw std::runtime_error("stage parts refused");
        }
    }
    vmk::u32 blend_override() override { return blend; }
    bool alpha_override() override { return alpha_overridden; }
    void material_steps(const CMeshModel* m, vmk::u32 material, vmk::u32 steps) override {
        material_calls.push_back({m, material, steps});
    }
    vmk::u64 visibility_mask() override { return visible; }
    bool light_manager_exists() override { return lights_exist; }
    vmk::s32 add_light(const void* description) override {
        const auto* b = static_cast<const unsigned char*>(description);
        light_description.assign(b, b + 272);
        return 21;
    }
    void remove_light(vmk::s32 id) override { removed_lights.push_back(id); }
    bool target_size(vmk::s32, float* w, float* h) override {
        *w = 512.0f;
        *h = 256.0f;
        return true;
    }
    vmk::s32 target_texture(vmk::s32) override { return 40; }
    void bind_target(vmk::s32 n) override { calls.push_back("bind " + std::to_string(n)); }
    void rebind_previous_target() override { calls.push_back("rebind"); }
    void clear_bound_target(vmk::u32 mask, vmk::u32 argb) override {
        calls.push_back("clear " + std::to_string(mask) + " " + std::to_string(argb));
    }

    void forget() {
        std::vector<CMeshModel*>().swap(finished);
        std::vector<unsigned char>().swap(light_description);
        std::vector<vmk::s32>().swap(removed_lights);
        std::vector<std::string>().swap(calls);
        std::vector<material_call>().swap(material_calls);
    }

    struct material_call {
        const CMeshModel* model;
        vmk::u32 material;
        vmk::u32 steps;
        bool operator==(const material_call&) const = default;
    };
    std::vector<material_call> material_calls;
    bool alpha_overridden = false;

    std::vector<CMeshModel*> finished;
    bool refuse_stage_parts = false;
    vmk::u32 blend = 15;
    vmk::u64 visible = 0;
    bool lights_exist = true;
    std::vector<unsigned char> light_description;
    std::vector<vmk::s32> removed_lights;
    std::vector<std::string> calls;

private:
    render::service* previous_ = nullptr;
};

}  // namespace model_testing
