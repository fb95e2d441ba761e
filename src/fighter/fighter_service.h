// The fighters' seam: what the cameras ask of the player fighter, and what
// the relocatable command files ask of the fighter code: the walker of the
// fighter command records, the command manager's root preparation, its
// after-load step and default entry, and the finishing-move record fix-up.
//
// Until the fighters install their provider the default stands in: there is
// no player fighter. Install as engine/core/service_slot.h says.
#pragma once

#include "engine/core/service_slot.h"
#include "engine/core/types.h"

class CEntity;
class CFileFighterCommand;

namespace vmk {
class table_reloc;
}  // namespace vmk

namespace fighter {

// The fighter command records the command files reach: a record of a command
// entry's record list, a record of a sub-entry's block, a command of the
// finishing-move tree.
enum class command_record : vmk::u32 { entry, sub_entry, tree_command };

// Present bits of a pad's right stick.
inline constexpr vmk::u32 k_right_stick_x = 4;
inline constexpr vmk::u32 k_right_stick_y = 8;

class service {
public:
    virtual ~service() = default;
    // `FighterGetPlayer`: the player fighter, null when none.
    virtual CEntity* player() { return nullptr; }
    // The fighter's control mode (2 and 3: the player steers it).
    virtual vmk::s32 control_mode(CEntity* /*fighter*/) { return 0; }
    // The fighter's pad right stick (-1 to 1 each); answers the present bits.
    virtual vmk::u32 right_stick(CEntity* /*fighter*/, float* /*x*/, float* /*y*/) { return 0; }
    // The fighter's head bone matrix (16 floats, row by row: side, up and
    // forward axes, then the position); false when it has none.
    virtual bool head_bone(CEntity* /*fighter*/, float* /*matrix*/) { return false; }
    // Whether the fighter's mode is one of the states that look along its
    // heading rather than along its head.
    virtual bool looks_along_heading(CEntity* /*fighter*/) { return false; }

    // ---- relocatable command files (the thread that serves data files) ----
    // Swaps and resolves the fighter command record at byte `at` of the
    // block, through `reloc` (src/file/file_table.h), which checks every
    // field; false (after reloc.fail) refuses the file. The default leaves
    // the record as it is.
    virtual bool relocate_command_record(vmk::table_reloc& /*reloc*/, vmk::u32 /*at*/,
                                         command_record /*kind*/) {
        return true;
    }
    // `fighter_cmd::prepare_root`: prepares the command file's root table
    // (count, offset of the entry offsets, in place) before its value lists
    // are built.
    virtual void prepare_command_root(vmk::u8* /*root*/) {}
    // `fighter_cmd::fix_qorm_record`: the fix-up of one record of the
    // finishing-move tables (level 0 a group, 1 a step, 2 a command).
    virtual void fix_finishing_record(vmk::u8* /*record*/, vmk::u32 /*level*/) {}
    // `FighterCommandManager::AfterLoad`: runs once the command file has
    // loaded and passed its checks.
    virtual void command_file_loaded(CFileFighterCommand* /*file*/) {}
    // The command manager's default command entry (0xFFFF: none).
    virtual vmk::u16 default_command_entry() { return 0xFFFF; }
};

inline constinit vmk::service_slot<service> g_seam{"src/fighter: fighters"};

inline service& seam() { return g_seam.get(); }
// Installs `s` (null restores the default); returns the previous one, null
// when that was the default.
inline service* install_seam(service* s) { return g_seam.install(s); }

}  // namespace fighter
