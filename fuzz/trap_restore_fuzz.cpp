// libFuzzer target for hunting-trap save records: every 32-byte record is
// either refused whole (the trap unchanged) or taken, after which the trap
// steps, polls its counter and saves without leaving the ranges it checks.
//
// Input: one byte of timing row (any value; out-of-range rows are refused),
// one byte of counter value, then 32-byte records.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "fuzz/fuzz_check.h"
#include "src/entity/hunting_trap.h"
#include "src/fighter/fighter_service.h"
#include "src/sequence/sequence_service.h"

using fuzz::check;

namespace {

// The scenario's hunting counter and a player 50 units away.
struct world : seq::service, fighter::service {
    vmk::s32 counter = 0;
    CEntity player_entity;
    world() { player_entity.SetPosition(vmk::vec4{50, 0, 0, 0}); }
    vmk::s32* hunting_counter() override { return &counter; }
    CEntity* player() override { return &player_entity; }
};

bool in_range(const CHuntingTrap::SaveRecord& r) {
    return r.state >= -1 && r.state <= 4 && r.requested >= -1 && r.requested <= 4 &&
           r.result >= -1 && r.result <= 3 && r.bait >= -1 && r.bait <= 2 && r.catch_kind >= -1 &&
           r.catch_kind <= 2 && r.countdown >= 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) {
        return 0;
    }
    world h;
    seq::install_seam(&h);
    fighter::install_seam(&h);
    {
        CHuntingTrap trap;
        trap.SetTimingRow(static_cast<vmk::s8>(data[0]));
        check(trap.timing_row() >= 0 && trap.timing_row() < CHuntingTrap::k_timing_rows);
        for (std::size_t at = 2; at + sizeof(CHuntingTrap::SaveRecord) <= size;
             at += sizeof(CHuntingTrap::SaveRecord)) {
            CHuntingTrap::SaveRecord record;
            std::memcpy(&record, data + at, sizeof record);
            CHuntingTrap::SaveRecord before;
            trap.Save(&before);
            const bool taken = trap.Restore(record);
            check(taken == in_range(record));
            CHuntingTrap::SaveRecord now;
            trap.Save(&now);
            if (!taken) {
                check(std::memcmp(&before, &now, sizeof now) == 0);
            }
            h.counter = data[1] % 45;
            for (int step = 0; step < 4; ++step) {
                trap.PollRequest();
                trap.Step(record.countdown, true);
                trap.Save(&now);
                check(in_range(now));
                check(CHuntingTrap::GetResultCode(now.result) != 0);
            }
        }
    }
    seq::install_seam(nullptr);
    fighter::install_seam(nullptr);
    return 0;
}
