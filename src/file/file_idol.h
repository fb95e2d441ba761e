// The idol story's tables: jobs, growth levels, experience, the handshake
// event's voice lists and the dance battle's experience flags.
#pragma once

#include "engine/core/types.h"
#include "src/file/file_csv.h"

inline constexpr vmk::u32 k_idol_job_kinds = 5;
inline constexpr vmk::s32 k_idol_level_end = 999999;

// data/boot/idol_work.bin: 1 job kind (1-5), 9 availability, 11 cleared
// (condition lists), 13 a text. lists[0] holds the available jobs' rows,
// lists[k] those of kind k; a job whose kind is outside 1-5 is in list 0
// only.
class CFileIdolWork : public CFileCsv {
public:
    CFileIdolWork(const char* path = "data/boot/idol_work.bin", int heap = 2,
                  int mode = FILE_MODE_READ_HIGH)
        : CFileCsv(path, heap, mode, 0) {}
    ~CFileIdolWork() override;

    void OnTableLoaded() override { Rebuild(); }

    // Builds the lists again from the availability conditions.
    void Rebuild();
    void Release();

    vmk::u32 GetListCount(vmk::u32 list) const;
    // Row of entry `i` of the list, or -1.
    vmk::s32 GetListEntry(vmk::u32 list, vmk::u32 i) const;
    vmk::u32 CountClearedOfKind(vmk::u32 list) const;
    // Over the rows whose kind is not 1.
    vmk::u32 CountCleared() const;
    vmk::u32 CountCountable() const;
    vmk::u32 EvalCondition(vmk::u32 column, vmk::u32 row) const {
        return CFileCsv::EvalCondition(column, row, 0);
    }
    vmk::u32 HasText13(vmk::u32 row) const { return GetString(13, row) != nullptr ? 1 : 0; }
    const char* GetText(vmk::u32 column, vmk::u32 row) const { return GetString(column, row); }

    vmk::s32* buffer = nullptr;
    vmk::s32* lists[k_idol_job_kinds + 1] = {};
    vmk::u32 counts[k_idol_job_kinds + 1] = {};
};

// data/boot/idol_level.bin: columns 1-5 step amounts (column 2 absolute
// thresholds); 999999 ends a column. Column 6 names the departments of
// column 5's steps.
class CFileIdolLevel : public CFileCsv {
public:
    CFileIdolLevel(const char* path = "data/boot/idol_level.bin", int heap = 2,
                   int mode = FILE_MODE_READ_HIGH)
        : CFileCsv(path, heap, mode, 0) {}
    void OnTableLoaded() override {}

    vmk::u32 GetLevel(vmk::u32 column, vmk::u32 v) const;
    vmk::u32 GetNextThreshold(vmk::u32 column, vmk::u32 v) const;
    float GetLevelFraction(vmk::u32 column, vmk::u32 v) const;
    // Level / steps of the column; 0 for a column without steps.
    float GetProgress(vmk::u32 column, vmk::u32 v) const;
    // 0, 1, 2 or 4 (none).
    vmk::s32 GetDepartment(vmk::u32 v) const;

private:
    struct walk {
        vmk::u32 level;      // rows passed
        vmk::u32 steps;      // rows before the end mark
        bool reached_all;    // no row's threshold exceeds v
        vmk::s64 threshold;  // of the first row above v, else of the last row
        vmk::s64 cell;       // that row's own cell
    };
    walk Walk(vmk::u32 column, vmk::u32 v) const;
};

// data/boot/idol_exp.bin: 1 key, 2-7 values.
class CFileIdolExp : public CFileCsv {
public:
    CFileIdolExp(const char* path = "data/boot/idol_exp.bin", int heap = 2,
                 int mode = FILE_MODE_READ_HIGH)
        : CFileCsv(path, heap, mode, 0) {}
    void OnTableLoaded() override {}

    vmk::s32 GetValue(vmk::s32 key, vmk::u32 column) const;
    vmk::s32 GetValue2(vmk::s32 key) const { return GetValue(key, 2); }
    vmk::s32 GetValue4(vmk::s32 key) const { return GetValue(key, 4); }
    vmk::s32 GetValue5(vmk::s32 key) const { return GetValue(key, 5); }
    vmk::s32 GetValue6(vmk::s32 key) const { return GetValue(key, 6); }
    vmk::s32 GetValue7(vmk::s32 key) const { return GetValue(key, 7); }
};

// data/minigame<language>/idol_work/idol_handshake_voice.bin: the numbers of
// columns 3, 7 and 11 in three lists.
class CFileIdolHandshakeVoice : public CFileCsv {
public:
    explicit CFileIdolHandshakeVoice(
        const char* path = "data/minigame/idol_work/idol_handshake_voice.bin", int heap = 2,
        int mode = FILE_MODE_READ)
        : CFileCsv(path, heap, mode, 0) {}
    ~CFileIdolHandshakeVoice() override;
    void OnTableLoaded() override;

    // Entry `i` of list 0-2, or -1 past its count.
    vmk::s32 GetVoice(vmk::u32 list, vmk::u32 i) const;
    vmk::u32 GetVoiceCount(vmk::u32 list) const { return list < 3 ? counts[list] : 0; }

    vmk::s32* buffer = nullptr;
    vmk::s32* lists[3] = {};
    vmk::u32 counts[3] = {};

private:
    void Free();
};

// data/minigame<language>/live_btl/dance_exp.bin: 0 name, 1 the unlock flag's
// bit (group "EXP_MLS"), 2-5 a flag per playable character.
class CFileDanceExp : public CFileCsv {
public:
    explicit CFileDanceExp(const char* path = "data/minigame/live_btl/dance_exp.bin", int heap = 2,
                           int mode = FILE_MODE_READ)
        : CFileCsv(path, heap, mode, 0) {}
    void OnTableLoaded() override {}

    vmk::u32 IsUnlocked(vmk::u32 row) const;
    vmk::u32 SetForCurrentCharacter(vmk::u32 row, vmk::u32 value) const;
};
