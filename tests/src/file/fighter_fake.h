// Fighter code and character data that record what the command files ask of
// them. The fighter command records of the fixtures are one word each: the
// fake swaps it through the relocation pass and records it.
#pragma once

#include <map>
#include <utility>
#include <vector>

#include "src/fighter/fighter_service.h"
#include "src/file/file_table.h"
#include "src/human/human_service.h"

namespace file_testing {

class fighter_fake final : public fighter::service {
public:
    fighter_fake() { previous_ = fighter::install_seam(this); }
    ~fighter_fake() override { fighter::install_seam(previous_); }
    fighter_fake(const fighter_fake&) = delete;
    fighter_fake& operator=(const fighter_fake&) = delete;

    bool relocate_command_record(vmk::table_reloc& reloc, vmk::u32 at,
                                 fighter::command_record kind) override {
        if (!reloc.words(at, 1)) {
            return false;
        }
        records.emplace_back(kind, reloc.word(at));
        return true;
    }
    void prepare_command_root(vmk::u8*) override { ++roots_prepared; }
    void fix_finishing_record(vmk::u8*, vmk::u32 level) override { ++fixed[level]; }
    void command_file_loaded(CFileFighterCommand*) override { ++after_loads; }
    vmk::u16 default_command_entry() override { return default_entry; }

    std::vector<std::pair<fighter::command_record, vmk::u32>> records;
    int roots_prepared = 0;
    std::map<vmk::u32, int> fixed;
    int after_loads = 0;
    vmk::u16 default_entry = 0xFFFF;

private:
    fighter::service* previous_ = nullptr;
};

class command_values_fake final : public human::service {
public:
    command_values_fake() { previous_ = human::install_seam(this); }
    ~command_values_fake() override { human::install_seam(previous_); }
    command_values_fake(const command_values_fake&) = delete;
    command_values_fake& operator=(const command_values_fake&) = delete;

    void walk_command_values(vmk::u16 entry, void (*add)(void*, vmk::u32), void* list) override {
        for (vmk::u32 v : values[entry]) {
            add(list, v);
        }
    }

    std::map<vmk::u16, std::vector<vmk::u32>> values;

private:
    human::service* previous_ = nullptr;
};

}  // namespace file_testing
