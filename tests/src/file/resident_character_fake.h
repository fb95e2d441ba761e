// A characters' provider for the resident character data: it keeps what the
// data files hand over (colour data, character-resource entries, human-info
// groups and entries, face-hit applies, face-animation fixes) so tests can
// look at it, and frees every image it took.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "engine/core/bytes.h"
#include "engine/core/hashed_name.h"
#include "src/human/human_service.h"
#include "src/memory/alloc.h"

namespace file_testing {

class resident_character_fake final : public human::service {
public:
    resident_character_fake() { previous_ = human::install_seam(this); }
    ~resident_character_fake() override {
        color_clear();
        chara_resource_clear();
        human::install_seam(previous_);
    }
    resident_character_fake(const resident_character_fake&) = delete;
    resident_character_fake& operator=(const resident_character_fake&) = delete;

    // ---- colours ----
    bool color_set_data(void* image, vmk::u32 size) override {
        ++color_offers;
        if (color_data != nullptr) {
            return false;
        }
        color_data = image;
        color_text.assign(static_cast<const char*>(image), size);
        return true;
    }
    void color_build(const void* names, vmk::u32 count) override {
        ++color_builds;
        built_names = names;
        built_name_count = count;
    }
    void color_clear() override {
        mem_free(color_data);
        color_data = nullptr;
        color_text.clear();
    }

    // ---- character resources ----
    bool chara_resource_add_ref(const vmk::HashedName& key) override {
        auto it = resources.find(text_of(key));
        if (it == resources.end()) {
            return false;
        }
        ++it->second.references;
        return true;
    }
    bool chara_resource_add(const vmk::HashedName& key, void* image, vmk::u32 size) override {
        resources[text_of(key)] = {image, std::string(static_cast<const char*>(image), size), 1};
        return true;
    }
    void chara_resource_clear() override {
        for (auto& [name, r] : resources) {
            mem_free(r.image);
        }
        resources.clear();
        ++resource_clears;
    }

    // ---- human info ----
    void info_register_groups(vmk::u32 count, const void* records, const vmk::u8* counts,
                              const vmk::u8* const* values) override {
        groups.clear();
        for (vmk::u32 g = 0; g < count; ++g) {
            group_view v;
            const auto* r = static_cast<const vmk::u8*>(records) + g * 32;
            v.word = vmk::load_u16(r);
            v.name.assign(reinterpret_cast<const char*>(r + 2));
            for (vmk::u32 i = 0; i < counts[g]; ++i) {
                v.values.push_back(vmk::load_u32(values[g] + i * 4));
            }
            v.has_list = values[g] != nullptr;
            groups.push_back(v);
        }
        ++group_registrations;
    }
    void* info_create_entry(const void* record) override {
        auto* words = new std::vector<vmk::u16>();
        for (int i = 0; i < 5; ++i) {
            words->push_back(vmk::load_u16(static_cast<const vmk::u8*>(record) + i * 2));
        }
        ++live_entries;
        return words;
    }
    void info_destroy_entry(void* entry) override {
        if (entry != nullptr) {
            --live_entries;
            delete static_cast<std::vector<vmk::u16>*>(entry);
        }
    }

    // ---- faces ----
    void face_anim_fix(void*, vmk::u32) override { ++face_fixes; }
    void face_hit_apply(const void* image, void* target) override {
        applied.push_back({image, target});
    }

    static std::string text_of(const vmk::HashedName& key) {
        return std::string(reinterpret_cast<const char*>(key.name), key.length());
    }

    struct resource {
        void* image = nullptr;
        std::string bytes;
        vmk::u32 references = 0;
    };
    struct group_view {
        vmk::u16 word = 0;
        std::string name;
        std::vector<vmk::u32> values;
        bool has_list = false;
        bool operator==(const group_view&) const = default;
    };
    struct apply {
        const void* image;
        void* target;
    };

    void* color_data = nullptr;
    std::string color_text;
    int color_offers = 0;
    int color_builds = 0;
    const void* built_names = nullptr;
    vmk::u32 built_name_count = 0;
    std::map<std::string, resource> resources;
    int resource_clears = 0;
    std::vector<group_view> groups;
    int group_registrations = 0;
    int live_entries = 0;
    int face_fixes = 0;
    std::vector<apply> applied;

private:
    human::service* previous_ = nullptr;
};

}  // namespace file_testing
