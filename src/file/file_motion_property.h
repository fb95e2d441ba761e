// The motion property file ("data/motion/property.bin"): the index of the
// game's motions, a relocatable table file (src/file/file_table.h) with a
// root of 10 words (offsets from the file start):
//   0 set count N, 1 offset of N set-name offsets, 2 offset of N set-record
//   offsets, 3 motion count M, 4 offset of M motion-name offsets, 5 count and
//   6 offset of a third name list, 7 bank count, 8 offset of the bank-name
//   offsets, 9 offset of one bank-detail offset per bank.
// Set record (16 bytes; offsets from the record's start): 0 motion block,
// 1 bank index (0xFFFFFFFF: none), 2 second block, 3 event list.
// Motion block: 16-bit value, 16-bit value, byte 4, byte 6 = motion count,
// then from byte 16 one 16-byte item per motion (4 words; word 0 is the
// motion index). Second block: a 16-bit field at byte 8.
// Event list (offsets from the list's start): word 0 the slot count; 16-byte
// slots whose bytes 4-15 are an event header (16-bit values at 4, 6, 8,
// 16-bit kind at 10, word at 12); a slot whose value at 4 is 0xFFFF is
// skipped; for kinds 1, 2 and 5 the word at 16 from the slot is the offset of
// its payload (kinds 1 and 2: 5 words; kind 5: a word at 0, a 16-bit value
// at 4 and, when byte 9 is 0xFF, a word at 12).
// Bank detail: count c, offset of c pair offsets; a pair is 2 words whose
// word 0 is an offset.
//
// Set ids: 0 to N - 1 the stored sets (set 0 stands for "no set"), N to
// N + 7 eight free sets filled at run time, none from N + 8 on.
//
// Outside data: every count, offset and text is checked in the relocation
// pass; a refused file leaves every list empty (look-ups answer their
// "absent" values, the default bank stays 0).
//
// Threads: as file_table.h; look-ups and the free sets belong to the thread
// that owns the object.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "engine/core/types.h"
#include "src/file/file_table.h"

inline constexpr vmk::u32 MOTION_PROPERTY_NOT_FOUND = 0x7FFFFFFF;
inline constexpr vmk::u32 MOTION_PROPERTY_FREE_SETS = 8;
inline constexpr vmk::u32 MOTION_PROPERTY_FREE_SET_BYTES = 112;
inline constexpr vmk::u32 MOTION_PROPERTY_SET_BYTES = 16;
inline constexpr vmk::u32 MOTION_PROPERTY_ITEM_BYTES = 16;
inline constexpr vmk::u16 MOTION_PROPERTY_NO_BANK = 0xFFFF;

// Checks, swaps and resolves a property file's tables below the root at
// `root` in place; false with reloc.why() set on a refusal.
bool motion_property_walk(vmk::table_reloc& reloc, vmk::u32 root);
// The same with the container prologue first: the whole load pass.
bool motion_property_relocate(vmk::table_reloc& reloc);

class CFileMotionProperty : public CFileTableProperty {
public:
    CFileMotionProperty(const char* path, int heap);
    void OnHeader(vmk::u8*) override {}

    // The set id of a set name as stored; 0 when absent.
    vmk::u32 FindIdByName(const char* name) const;
    // The set id of a lower-cased set name; 0x7FFFFFFF when absent.
    vmk::u32 FindIdByLowerName(const char* name) const;
    // The motion index of a motion name; 0x7FFFFFFF when absent.
    vmk::u32 FindMotionByName(const char* name) const;
    // The set's stored name looked up as a motion; 0x7FFFFFFF when either
    // look-up fails.
    vmk::u32 FindMotionOfSetName(const char* lower_name) const;
    // The first bank of that name; 0xFFFF when absent.
    vmk::u16 FindBankByName(const char* name) const;
    // The bank's name; "INVALID" past the banks.
    const char* GetBankName(vmk::u32 bank) const;
    // The set record of an id (free sets included); null from N + 8 on.
    const vmk::u8* GetRecord(vmk::u32 id) const;
    // The set's first motion index; 0xFFFF for set 0, ids from N + 8 on and a
    // set without motions.
    vmk::u32 GetEntryCode(vmk::u32 id) const;
    // The motion block of a stored set; null for set 0 and ids from N on.
    const vmk::u8* GetMotionBlock(vmk::u32 id) const;
    // The motion block of free set id (N to N + 7); null for other ids.
    vmk::u8* GetFreeSetBlock(vmk::u32 id);
    // Fills free set id with one motion; answers the final flags byte (0 for
    // an id that names no free set).
    vmk::u8 InitFreeSet(vmk::u32 id, vmk::u32 motion, bool flag_a, bool flag_b, vmk::u16 value);

    vmk::u32 SetCount() const { return set_count_; }
    vmk::u32 MotionCount() const { return motion_count_; }
    vmk::u32 BankCount() const { return bank_count_; }
    // A motion's name (null past the motions).
    const char* GetMotionName(vmk::u32 index) const;

    // Fields, in order.
    std::vector<const char*> set_names;  // lower-cased copies, into `name_store`
    std::vector<char> name_store;
    vmk::u8 free_sets[MOTION_PROPERTY_FREE_SETS][MOTION_PROPERTY_FREE_SET_BYTES]{};
    std::map<std::string, vmk::u32, std::less<>> set_map;
    std::map<std::string, vmk::u32, std::less<>> motion_map;
    std::map<std::string, vmk::u32, std::less<>> lower_set_map;
    vmk::u16 default_bank = 0;

protected:
    bool Walk(vmk::table_reloc& reloc, vmk::u32 root_at) override;
    void OnTablesReady() override;
    const char* What() const override { return "motion property: file"; }

private:
    const char* ListText(vmk::u32 list_word, vmk::u32 index) const;
    const vmk::u8* StoredRecord(vmk::u32 id) const;
    void ResetFreeSets();

    vmk::u32 set_count_ = 0;
    vmk::u32 motion_count_ = 0;
    vmk::u32 bank_count_ = 0;
};
