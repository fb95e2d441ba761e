// The motion manager's resident data files and the look-ups that everything
// playing a motion asks of them: the motion property file
// ("data/motion/property.bin") and the action set file
// ("data/motion/ActionSet.cas"), both made once at start-up on heap 6.
//
// Load: Create requests the property file and waits for it, then requests
// the action set file, whose motion set names resolve against the property
// file. Until a file has loaded (or when it was refused) its look-ups answer
// "none": set id 0, motion index 0x7FFFFFFF, bank 0xFFFF, null records,
// entry code 0xFFFF, action motion set 0.
//
// Threads: Create, Wait and Destroy belong to the thread that serves the file
// requests (start-up's main thread); the look-ups to the game thread once
// IsLoaded answers true.
#pragma once

#include "engine/core/types.h"

class CFileActionSet;
class CFileMotionProperty;

inline constexpr const char* MOTION_PROPERTY_PATH = "data/motion/property.bin";
inline constexpr const char* MOTION_ACTION_SET_PATH = "data/motion/ActionSet.cas";

class CMotionFiles {
public:
    CMotionFiles() = default;
    ~CMotionFiles();
    CMotionFiles(const CMotionFiles&) = delete;
    CMotionFiles& operator=(const CMotionFiles&) = delete;

    // Requests both files (once; a second call does nothing).
    void Create(const char* property_path = MOTION_PROPERTY_PATH,
                const char* action_set_path = MOTION_ACTION_SET_PATH);
    // Waits for both requests.
    void Wait();
    bool IsLoaded() const;
    void Destroy();

    const CFileMotionProperty* Property() const { return property_; }
    CFileMotionProperty* Property() { return property_; }
    const CFileActionSet* ActionSets() const { return action_sets_; }

    // Motion sets.
    vmk::u32 SetId(const char* name) const;             // 0 when absent
    vmk::u32 SetIdOfLowerName(const char* name) const;  // 0x7FFFFFFF when absent
    const vmk::u8* SetRecord(vmk::u32 set) const;       // free sets included
    vmk::u32 FirstMotion(vmk::u32 set) const;           // 0xFFFF: none
    // Motions.
    vmk::u32 MotionIndex(const char* name) const;  // 0x7FFFFFFF when absent
    // Banks.
    vmk::u16 Bank(const char* name) const;  // 0xFFFF when absent
    vmk::u16 DefaultBank() const;           // 0xFFFF without the file's "Default"
    const char* BankName(vmk::u32 bank) const;
    // Action motions: a motion set for the action of an action set, picked
    // at random among several (engine/core/rand15.h).
    vmk::u32 ActionMotionSet(vmk::u32 action_set, vmk::u32 action) const;
    vmk::u32 ActionMotionSetByName(const char* action_set, const char* action) const;

private:
    CFileMotionProperty* property_ = nullptr;
    CFileActionSet* action_sets_ = nullptr;
};
