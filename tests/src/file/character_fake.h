// A character-resource provider that records what the data files ask of it.
#pragma once

#include <string>
#include <vector>

#include "src/human/human_service.h"

namespace file_testing {

class character_fake final : public human::service {
public:
    character_fake() { previous_ = human::install_seam(this); }
    ~character_fake() override { human::install_seam(previous_); }
    character_fake(const character_fake&) = delete;
    character_fake& operator=(const character_fake&) = delete;

    void* request_set_create(vmk::u32 capacity) override {
        ++sets_made;
        last_capacity = capacity;
        return &sets_made;
    }
    void request_set_destroy(void* set) override {
        if (set != nullptr) {
            ++sets_destroyed;
        }
    }
    void request(void*, const vmk::HashedName& name) override {
        requested.emplace_back(reinterpret_cast<const char*>(name.name), name.length());
    }
    bool requests_loaded(void*) override { return loaded; }
    void battle_archives_request() override { ++battle_requests; }
    void battle_archives_release() override { ++battle_releases; }
    bool battle_archives_ready() override { return battle_ready; }

    int sets_made = 0;
    int sets_destroyed = 0;
    vmk::u32 last_capacity = 0;
    std::vector<std::string> requested;
    bool loaded = false;
    int battle_requests = 0;
    int battle_releases = 0;
    bool battle_ready = false;

private:
    human::service* previous_ = nullptr;
};

}  // namespace file_testing
