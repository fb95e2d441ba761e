// Stage profile lists: the text files that name the files of a stage block
// and the kind of each (the section it stands in), with masks that pick the
// variants a stage loads.
//
// Text form, one item a line (CR LF or LF; the last line may lack its end):
//   "#..."          a comment;
//   "*NAME"         a section line: the following entries get the kind of
//                   NAME in k_stage_profile_sections (the whole rest of the
//                   line, case-sensitive; an unknown name gives kind 45);
//   anything else   an entry: prefix tokens, then the entry's name.
// Blank lines are skipped. Prefix tokens, read while the line's next
// character is one of "{([<":
//   "{H" / "{L"     detail 2 / 1 (3 characters with the closing one);
//   "(A" "(B" "(U"  group 1 / 2 / 4 (3 characters);
//   "[A" "[D" "[E" "[N" "[S"  time of day 15 / 2 / 4 / 1 / 8 (3 characters;
//                   a "-" as the third sets the file's no-variant flag);
//   "<SOnnn" "<SXnnn" "<SSnnn" (7 characters), "<Snnn" (6): the number nnn
//                   (kept in 8 bits: 300 becomes 44), number form 1 after
//                   "SO" and "S", 0 after "SX" and "SS"; another "<" token
//                   takes 6 characters and sets nothing.
// A token never steps past its line's end; other letters set nothing.
//
// The file is parsed in a NUL-terminated copy the object keeps, so entry
// names (the rest of the line after the prefixes, without the line end) stay
// valid for the object's life; nothing reads past the loaded bytes. A line of
// 260 or more characters is skipped with one log line. A file of more than
// 65,535 lines, or one whose copy cannot be had, is refused (no entries, one
// log line). An empty file has no entries and sets the no-variant flag.
//
// Threads: the parse hook runs where CFileBase runs it; reads after the load
// from the thread that owns the object (readers may overwrite an entry's group
// and number with those of a parent entry).
#pragma once

#include <memory>

#include "engine/core/types.h"
#include "src/file/file_base.h"

// Section names; the position is the entry kind.
inline constexpr vmk::u32 k_stage_profile_section_count = 45;
inline constexpr const char* k_stage_profile_sections[k_stage_profile_section_count] = {
    "PFNAME", "CONFIG", "MDLNRM", "MDLLOD", "MDLSKY", "MDLGND", "MDLGNR", "MDLFAR", "MDLSDV",
    "MDLSDM", "MDLWAT", "MDLRF1", "MDLRF2", "MDLPRG", "MDLPRM", "PRGLAY", "MDLANM", "MDLAND",
    "STCOLI", "EFCOLI", "STRAIN", "STRMAP", "LGTDLB", "LGTPLB", "LGTCLB", "LGTSHL", "LGTLSC",
    "STGSHL", "CCRFIN", "CCRNML", "CCRZMB", "LAYOUT", "LAYARI", "PTCIOE", "PTCPIB", "PTCDDS",
    "ALWDDS", "SWTREE", "ARINFO", "ISRDAT", "CAMDAT", "STREET", "OCCDAT", "TEXARC", "MEMARC",
};
// The kind of an entry under an unknown section name; no block loader case
// handles it.
inline constexpr vmk::u8 k_stage_profile_unknown_kind = 45;
// Lines this long or longer are skipped.
inline constexpr vmk::u32 k_stage_profile_line_limit = 260;

struct StageProfileEntry {
    const char* name = "";  // inside the object's copy of the text
    vmk::u8 kind = 0;
    vmk::u8 time_of_day = 15;
    vmk::u8 group = 15;
    vmk::u8 number = 255;
    vmk::u8 detail = 3;
    vmk::u8 number_form = 1;
};

class CFileStageProfile : public CFileBase {
public:
    // `blocking` 1 serves the request with blocking calls (the stage code
    // does, and waits at once).
    CFileStageProfile(const char* path, int heap, int mode, int blocking);
    ~CFileStageProfile() override;

    void OnLoaded(vmk::u32 size, vmk::u8 status, vmk::u32 handle) override;

    // The start of the line after the one `cursor` stands in, within the kept
    // text (line ends are NULs there, and a run of them is skipped); the
    // text's end when there is no further line, null without a text.
    const char* NextLine(const char* cursor) const;

    // Fields, in order (after those of CFileBase).
    vmk::u16 entry_count = 0;
    vmk::u8 no_variant = 0;
    StageProfileEntry* entries = nullptr;  // entry_count used; null when none

private:
    void Release();

    std::unique_ptr<char[]> text_;  // the parsed copy, NUL-terminated
    vmk::u32 text_size_ = 0;        // bytes of the copy before its last NUL
    std::unique_ptr<StageProfileEntry[]> storage_;
};
