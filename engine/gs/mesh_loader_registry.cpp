// The mesh loader over the model registry.
#include "engine/gs/gs_model.h"
#include "engine/gs/mesh_loader.h"

namespace vmk {

namespace {

cgs_model_instance* registry_find(const HashedName& key, u32 category) {
    return gs_model_find(key, category << k_model_category_shift);
}

cgs_model_instance* registry_create(void* image, const char* folder, u32 flags) {
    return gs_model_create(image, 0, folder, flags);
}

void registry_release(cgs_model_instance* instance) { gs_model_release(instance); }

}  // namespace

const mesh_loader_models& mesh_loader_registry_models() {
    static const mesh_loader_models models{registry_find, registry_create, gs_model_add_reference,
                                           registry_release};
    return models;
}

mesh_loader* mesh_loader::create(u32 setting) { return create_with_allocator(nullptr, setting); }

mesh_loader* mesh_loader::create_with_allocator(isl_allocator* allocator, u32 setting) {
    return create_with_models(allocator, setting, mesh_loader_registry_models());
}

}  // namespace vmk
