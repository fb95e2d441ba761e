// The relationship chart of the pause menu.
//
// data/pause/correlation_person.bin (CFileCorrelationPerson): one row per
// person line; column 1 starts a group, column 2 names a sub-group (empty:
// the one above), column 3 a person, 4 their text, 7 their picture, 8 a note;
// a row is in the chart while its column-5 list holds and its column-6 list
// does not. At load (and on Rebuild) the shown rows become entries, and the
// entries a chart of at most 5 groups x 16 sub-groups x 24 people; entries
// past 128, and groups, sub-groups and people past their room, are left out
// (the first ones kept). Rows before the first group row go nowhere.
//
// data/pause/correlation_group.bin (CFileCorrelationGroup): 0 text,
// 1 condition list, 2 text.
#pragma once

#include "engine/core/types.h"
#include "src/file/file_csv.h"

inline constexpr vmk::u32 k_chart_entries = 128;
inline constexpr vmk::u32 k_chart_groups = 5;
inline constexpr vmk::u32 k_chart_sub_groups = 16;
inline constexpr vmk::u32 k_chart_people = 24;

struct correlation_entry {
    vmk::u8 zero;
    vmk::u8 group;
    const char* person;
    const char* sub_group;
    const char* text;     // column 4
    const char* picture;  // column 7
    const char* note;     // column 8
};

class CFileCorrelationPerson : public CFileCsv {
public:
    CFileCorrelationPerson(const char* path, int heap, int mode) : CFileCsv(path, heap, mode, 0) {}
    ~CFileCorrelationPerson() override { entry_count = 0; }

    // Slot 6: CollectPeople, then BuildChart.
    void OnTableLoaded() override { Rebuild(); }
    void Rebuild();
    void CollectPeople();
    void BuildChart();

    // Indices past the chart answer null or 0.
    const char* GetGroupName(vmk::u32 g) const;
    vmk::u32 GetSubGroupCount(vmk::u32 g) const;
    // "" for s equal to the count, null above it.
    const char* GetSubGroupName(vmk::u32 g, vmk::u32 s) const;
    vmk::u32 GetPersonCount(vmk::u32 g, vmk::u32 s) const;
    const char* GetPersonName(vmk::u32 g, vmk::u32 s, vmk::u32 p) const;
    const char* FindPersonText(vmk::u32 g, vmk::u32 s, vmk::u32 p) const;
    const char* FindPersonNote(vmk::u32 g, vmk::u32 s, vmk::u32 p) const;
    const char* FindPersonPicture(vmk::u32 g, vmk::u32 s, vmk::u32 p) const;

    const char* GetText(vmk::u32 column, vmk::u32 row) const { return GetString(column, row); }
    // Rows whose column 3 has text.
    vmk::u32 CountPersonRows() const;
    vmk::u32 IsShown(vmk::u32 row) const { return EvalCondition(5, row, 0); }
    vmk::u32 IsHidden(vmk::u32 row) const { return EvalCondition(6, row, 0); }

    // Fields, in order.
    vmk::u32 entry_count = 0;
    correlation_entry entries[k_chart_entries] = {};
    vmk::u32 sub_group_count[k_chart_groups] = {};
    const char* sub_group_name[k_chart_groups][k_chart_sub_groups] = {};
    vmk::u32 person_count[k_chart_groups][k_chart_sub_groups] = {};
    const char* person_name[k_chart_groups][k_chart_sub_groups][k_chart_people] = {};
    const char* group_name[k_chart_groups] = {};

private:
    const correlation_entry* FindEntry(vmk::u32 g, vmk::u32 s, vmk::u32 p) const;
};

class CFileCorrelationGroup : public CFileCsv {
public:
    CFileCorrelationGroup(const char* path, int heap, int mode) : CFileCsv(path, heap, mode, 0) {}
    void OnTableLoaded() override {}

    const char* GetText0(vmk::u32 row) const { return GetString(0, row); }
    const char* GetText2(vmk::u32 row) const { return GetString(2, row); }
    const char* GetText(vmk::u32 column, vmk::u32 row) const { return GetString(column, row); }
    vmk::u32 IsOpen(vmk::u32 row) const { return EvalCondition(1, row, 0); }
    vmk::u32 CountNamed() const;
};
