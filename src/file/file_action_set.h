// The action set file ("data/motion/ActionSet.cas"): which motion set a kind
// of character plays for an action.
//
// Layout (bytes): 5 big-endian flag (nonzero: the 16-bit numbers are
// big-endian); from 16 the action set names, NUL-terminated texts one after
// the other ended by a byte 0xFF; then the action names in the same form;
// from the next even position one 16-bit range end per action set (set s
// owns the entries [end of s - 1, end of s), set 0 starts at 0); then the
// entries' motion set names as a text list; from the first even position
// after its 0xFF byte one 16-bit action index per entry.
//
// The motion set names become set ids of the motion property file
// (`CFileMotionProperty::FindIdByName`; 0 for an unknown name): the one given
// to the constructor, else the motion manager's through the motion seam. That
// file must have loaded before this one is parsed. The file bytes are freed
// after the parse.
//
// Outside data: every name list must end in 0xFF inside the file, both
// 16-bit arrays must fit it and no range end may pass the entry count. A
// file failing a check is refused with one line (engine/file/refusal.h) and
// keeps no sets; every query then answers 0. An action set index past the
// sets answers 0 too.
//
// Select draws from the game's shared 15-bit random state (engine/core/
// rand15.h) when an action has several motion sets. Threads: the parse hook
// runs where CFileBase runs it; queries belong to the game thread.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "engine/core/types.h"
#include "engine/file/refusal.h"
#include "src/file/file_base.h"

class CFileMotionProperty;

inline constexpr vmk::u32 ACTION_SET_NAMES_AT = 16;
inline constexpr vmk::u32 ACTION_SET_MAX_CANDIDATES = 16;
inline constexpr vmk::u32 ACTION_SET_NOT_FOUND = 0xFFFFFFFF;

class CFileActionSet : public CFileBase {
public:
    // A list of names with a name-to-position map (the first of equal names
    // keeps its position); it keeps its own copy of the text.
    class NameSet {
    public:
        // Parses the list at `at`: on success the position after its 0xFF
        // byte goes to *next.
        vmk::refusal Parse(const vmk::u8* bytes, vmk::u32 size, vmk::u32 at, vmk::u32* next);
        void Clear();
        vmk::u32 Count() const { return static_cast<vmk::u32>(names_.size()); }
        const char* Name(vmk::u32 index) const;
        // The position of `name`, ACTION_SET_NOT_FOUND when absent.
        vmk::u32 Find(const char* name) const;

    private:
        std::vector<char> text_;
        std::vector<const char*> names_;
        std::map<std::string, vmk::u32, std::less<>> map_;
    };

    // `property` (may be null: the motion seam answers) must outlive the load.
    CFileActionSet(const char* path, int heap, const CFileMotionProperty* property = nullptr);
    ~CFileActionSet() override;

    void OnLoaded(vmk::u32 size, vmk::u8 status, vmk::u32 handle) override;

    // A motion set id for the action of the action set: one of the motion
    // sets of the first run of entries of that action in the set's range,
    // picked at random when there are several (at most the first 16
    // count). 0 when there is none.
    vmk::u32 Select(vmk::u32 set, vmk::u32 action) const;
    // Both names looked up; 0 when either is absent.
    vmk::u32 SelectByName(const char* set_name, const char* action_name) const;
    // The motion set ids of that run (at most the first 16), at most
    // `capacity`; answers the count.
    vmk::u32 GetMotionSets(vmk::u32* out, vmk::u32 capacity, vmk::u32 set, vmk::u32 action) const;

    vmk::u32 SetCount() const { return static_cast<vmk::u32>(range_ends.size()); }
    vmk::u32 EntryCount() const { return static_cast<vmk::u32>(entry_actions.size()); }

    // Fields, in order.
    NameSet actions;
    NameSet sets;
    std::vector<vmk::u16> range_ends;
    std::vector<vmk::u16> entry_actions;
    std::vector<vmk::u32> entry_motion_sets;

private:
    // The first run of entries of `action` in the range of `set`: [*first,
    // *first + count), at most `limit` long.
    vmk::u32 Run(vmk::u32 set, vmk::u32 action, vmk::u32 limit, vmk::u32* first) const;
    void Clear();

    const CFileMotionProperty* property_;
};
