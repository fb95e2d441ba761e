#include "src/file/file_correlation.h"

#include <cstring>

using vmk::s32;
using vmk::u32;

namespace {

bool has_text(const char* text) { return text != nullptr && text[0] != '\0'; }

// Text equality; two missing texts are equal.
bool same(const char* a, const char* b) {
    if (a == nullptr || b == nullptr) {
        return a == b;
    }
    return std::strcmp(a, b) == 0;
}

u32 count_texts(const CFileCsv& t, u32 column) {
    u32 n = 0;
    for (u32 r = 0; t.table != nullptr && r < t.table->row_count; ++r) {
        n += has_text(t.GetString(column, r)) ? 1u : 0u;
    }
    return n;
}

// The nearest row at or above `row` whose column has text; -1 when none.
s32 row_above(const CFileCsv& t, u32 column, u32 row) {
    for (s32 r = static_cast<s32>(row); r >= 0; --r) {
        if (has_text(t.GetString(column, static_cast<u32>(r)))) {
            return r;
        }
    }
    return -1;
}

}  // namespace

void CFileCorrelationPerson::Rebuild() {
    CollectPeople();
    BuildChart();
}

void CFileCorrelationPerson::CollectPeople() {
    for (u32 g = 0; g < k_chart_groups; ++g) {
        sub_group_count[g] = 0;
        for (u32 s = 0; s < k_chart_sub_groups; ++s) {
            person_count[g][s] = 0;
            sub_group_name[g][s] = "";
        }
    }
    entry_count = 0;
    if (table == nullptr) {
        return;
    }
    correlation_entry work{};
    u32 groups_seen = 0;
    for (u32 r = 0; r < table->row_count; ++r) {
        const char* const group = GetString(1, r);
        if (has_text(group)) {
            if (groups_seen < k_chart_groups) {
                group_name[groups_seen] = group;
            }
            ++groups_seen;
        }
        if (EvalCondition(5, r, 0) == 0 || EvalCondition(6, r, 0) != 0) {
            continue;
        }
        const bool person = has_text(GetString(3, r));
        const bool sub = has_text(GetString(2, r));
        bool updated = false;
        if (person && sub) {
            work.sub_group = GetString(2, r);
            updated = true;
        } else if (person) {
            const s32 sub_row = row_above(*this, 2, r);
            if (sub_row >= 0) {
                work.sub_group = GetString(2, static_cast<u32>(sub_row));
                updated = true;
            }
        }
        if (updated) {
            work.person = GetString(3, r);
            work.text = GetString(4, r);
            work.picture = GetString(7, r);
            work.note = GetString(8, r);
        } else if (!person && !sub) {
            const s32 sub_row = row_above(*this, 2, r);
            const s32 person_row = row_above(*this, 3, r);
            if (sub_row >= 0 && person_row >= 0) {
                const u32 pr = static_cast<u32>(person_row);
                work.person = GetString(3, pr);
                work.picture = GetString(7, pr);
                work.text = has_text(GetString(4, r)) ? GetString(4, r) : GetString(4, pr);
                work.note = GetString(8, r);
                work.sub_group = GetString(2, static_cast<u32>(sub_row));
                updated = true;
            }
        }
        if (updated) {
            work.group = static_cast<vmk::u8>(groups_seen - 1);
        }
        // Before the first group row an entry has no group to go to.
        if (groups_seen == 0 || entry_count == k_chart_entries) {
            continue;
        }
        entries[entry_count++] = work;
    }
}

void CFileCorrelationPerson::BuildChart() {
    u32 g = 0;
    u32 s = 0;
    u32 p = 0;
    for (u32 i = 0; i < entry_count; ++i) {
        correlation_entry& e = entries[i];
        if (i == 0) {
            sub_group_name[0][0] = e.sub_group;
            sub_group_count[0] = 1;
            person_name[0][0][0] = e.person;
            person_count[0][0] = 1;
            continue;
        }
        const correlation_entry& prev = entries[i - 1];
        if (!has_text(e.picture) && same(e.person, prev.person)) {
            e.picture = prev.picture;
        }
        if (e.group == prev.group) {
            if (!same(e.sub_group, prev.sub_group)) {
                if (s + 1 == k_chart_sub_groups) {
                    continue;  // no room for another sub-group
                }
                ++s;
                p = 0;
                sub_group_name[g][s] = e.sub_group;
                ++sub_group_count[g];
                person_name[g][s][0] = e.person;
                ++person_count[g][s];
            } else {
                e.sub_group = prev.sub_group;
                if (p + 1 == k_chart_people) {
                    continue;  // no room for another person
                }
                ++p;
                person_name[g][s][p] = e.person;
                ++person_count[g][s];
            }
        } else {
            if (g + 1 == k_chart_groups) {
                break;  // no room for another group
            }
            ++g;
            s = 0;
            p = 0;
            sub_group_name[g][0] = e.sub_group;
            ++sub_group_count[g];
            person_name[g][0][0] = e.person;
            ++person_count[g][0];
        }
    }
}

const char* CFileCorrelationPerson::GetGroupName(u32 g) const {
    return g < k_chart_groups ? group_name[g] : nullptr;
}

u32 CFileCorrelationPerson::GetSubGroupCount(u32 g) const {
    return g < k_chart_groups ? sub_group_count[g] : 0;
}

const char* CFileCorrelationPerson::GetSubGroupName(u32 g, u32 s) const {
    if (g >= k_chart_groups || s >= k_chart_sub_groups || s > sub_group_count[g]) {
        return nullptr;
    }
    return sub_group_name[g][s];
}

u32 CFileCorrelationPerson::GetPersonCount(u32 g, u32 s) const {
    return g < k_chart_groups && s < k_chart_sub_groups ? person_count[g][s] : 0;
}

const char* CFileCorrelationPerson::GetPersonName(u32 g, u32 s, u32 p) const {
    return g < k_chart_groups && s < k_chart_sub_groups && p < k_chart_people ? person_name[g][s][p]
                                                                              : nullptr;
}

const correlation_entry* CFileCorrelationPerson::FindEntry(u32 g, u32 s, u32 p) const {
    if (g >= k_chart_groups || s >= k_chart_sub_groups || p >= k_chart_people) {
        return nullptr;
    }
    for (u32 i = 0; i < entry_count; ++i) {
        const correlation_entry& e = entries[i];
        if (e.group == g && same(e.sub_group, sub_group_name[g][s]) &&
            same(e.person, person_name[g][s][p])) {
            return &e;
        }
    }
    return nullptr;
}

const char* CFileCorrelationPerson::FindPersonText(u32 g, u32 s, u32 p) const {
    const correlation_entry* const e = FindEntry(g, s, p);
    return e != nullptr ? e->text : nullptr;
}

const char* CFileCorrelationPerson::FindPersonNote(u32 g, u32 s, u32 p) const {
    const correlation_entry* const e = FindEntry(g, s, p);
    return e != nullptr ? e->note : nullptr;
}

const char* CFileCorrelationPerson::FindPersonPicture(u32 g, u32 s, u32 p) const {
    const correlation_entry* const e = FindEntry(g, s, p);
    return e != nullptr ? e->picture : nullptr;
}

u32 CFileCorrelationPerson::CountPersonRows() const { return count_texts(*this, 3); }

u32 CFileCorrelationGroup::CountNamed() const { return count_texts(*this, 0); }
