#include "src/file/file_ability.h"

#include <cmath>
#include <cstring>
#include <new>

#include "engine/core/parse.h"
#include "src/memory/alloc.h"
#include "src/sequence/sequence_service.h"
#include "src/string_tbl/ability_categories.h"
#include "src/string_tbl/text_copies.h"

using vmk::s32;
using vmk::u16;
using vmk::u32;
using vmk::u8;

namespace {

bool has_text(const char* text) { return text != nullptr && text[0] != '\0'; }

u32 unsigned_cell(const CFileCsv& t, u32 column, u32 row) {
    const char* const text = t.GetString(column, row);
    return has_text(text) ? vmk::str_to_uint(text) : 0;
}

u32 character_of(const char* name) {
    for (u32 c = 0; c < k_ability_characters; ++c) {
        const char* const known = string_tbl::chara_name(c);
        if (name != nullptr && known != nullptr && std::strcmp(name, known) == 0) {
            return c;
        }
    }
    return k_ability_characters;
}

// Named flags that let a character buy restricted entries.
u32 restricted_flag(u32 character) {
    static constexpr u32 k_flags[k_ability_characters] = {1662, 1665, 1663, 1666, 1664};
    return k_flags[character < k_ability_characters ? character : 0];
}

bool restricted_allowed(u32 character) {
    return seq::seam().IsNamedFlag(restricted_flag(character), 1) != 0;
}

u32 resolve(u32 character) {
    return character == k_ability_current ? CFileAbility::CurrentCharacter() : character;
}

bool is_track(s32 kind) { return kind >= 2 && kind <= 5; }

constexpr u32 k_text_columns[13] = {2, 4, 12, 14, 11, 15, 13, 16, 17, 15, 19, 18, 20};

}  // namespace

// ---- CFileAbility -----------------------------------------------------------

void CFileAbility::OnTableLoaded() {
    std::memset(track_counts, 0, sizeof track_counts);
    for (u32 c = 0; c < k_ability_characters; ++c) {
        abilities[c].clear();
        categories[c].clear();
    }
    for (u32 r = 0; r < table->row_count; ++r) {
        const u32 character = character_of(GetString(0, r));
        if (!has_text(GetString(2, r))) {
            continue;
        }
        const u32 owner = character < k_ability_characters ? character : 0;
        ability_entry e{};
        e.row = r;
        const char* const category = GetString(1, r);
        if (has_text(category)) {
            u32 value = string_tbl::ability_category_a(category);
            if (value == string_tbl::k_ability_categories_a) {
                value += character < k_ability_characters
                             ? static_cast<u32>(categories[character].count)
                             : 0u;
            }
            e.category = value;
            // A category row naming no character has no list to go to.
            if (character < k_ability_characters) {
                categories[character].push_back({value, category, 0});
            }
        }
        e.kind = static_cast<s32>(string_tbl::ability_category_b(GetString(3, r)));
        e.order = static_cast<s32>(unsigned_cell(*this, 7, r));
        const u32 cost = unsigned_cell(*this, 5, r);
        e.cost = cost == 0xFFFFFFFFu ? 0 : static_cast<s32>(cost);
        for (u32 i = 0; i < 13; ++i) {
            e.texts[i] = GetString(k_text_columns[i], r);
        }
        e.flag = has_text(GetString(22, r)) ? 1u : 0u;
        // The track counts follow the list the entry went to.
        if (abilities[owner].push_back(e) && is_track(e.kind)) {
            ++track_counts[static_cast<u32>(e.kind - 2) * 5 + owner];
        }
    }
}

void CFileAbility::GetOwnedFlag(u32 row, s32* group, s32* bit) const {
    GetFirstCondition(group, bit, 10, row);
    if (*group < 0) {
        *group = 0;
        *bit = 0;
    }
}

void CFileAbility::GetAvailFlag(u32 row, s32* group, s32* bit) const {
    GetFirstCondition(group, bit, 9, row);
    if (*group < 0) {
        *group = 0;
        *bit = 0;
    }
}

bool CFileAbility::IsOwned(const ability_entry& e) const {
    if (e.cost == 0) {
        return true;
    }
    s32 group = 0;
    s32 bit = 0;
    GetOwnedFlag(e.row, &group, &bit);
    return seq::seam().IsFlag(static_cast<u32>(group), static_cast<u32>(bit), 1) != 0;
}

bool CFileAbility::IsAvailable(const ability_entry& e) const {
    s32 group = 0;
    s32 bit = 0;
    GetAvailFlag(e.row, &group, &bit);
    return (group == 0 && bit == 0) || EvalCondition(9, e.row, 0) != 0;
}

bool CFileAbility::IsRestricted(const ability_entry& e) const {
    return has_text(GetString(8, e.row));
}

void CFileAbility::MarkOwned(const ability_entry& e) const {
    s32 group = 0;
    s32 bit = 0;
    GetOwnedFlag(e.row, &group, &bit);
    seq::seam().SetFlag(static_cast<u32>(group), static_cast<u32>(bit), 1);
}

void CFileAbility::MarkOwnedRow(u32 row) const {
    s32 group = 0;
    s32 bit = 0;
    GetOwnedFlag(row, &group, &bit);
    if (group != 0 && bit != 0) {
        seq::seam().SetFlag(static_cast<u32>(group), static_cast<u32>(bit), 1);
    }
}

void CFileAbility::GrantAvailable() const {
    for (u32 r = 0; table != nullptr && r < table->row_count; ++r) {
        if (EvalCondition(9, r, 0) != 0) {
            MarkOwnedRow(r);
        }
    }
}

const ability_entry* CFileAbility::FindByOwnedFlag(u32 character, s32 group, s32 bit) const {
    character = resolve(character);
    if (character >= k_ability_characters) {
        return nullptr;
    }
    for (u32 i = 0; i < abilities[character].count; ++i) {
        const ability_entry& e = abilities[character].items[i];
        s32 g = -1;
        s32 b = -1;
        if (e.row != 0xFFFFFFFFu) {
            GetOwnedFlag(e.row, &g, &b);
        }
        if (g == group && b == bit) {
            return &e;
        }
    }
    return nullptr;
}

u32 CFileAbility::CountOwnedAvailable(u32 character) const {
    character = resolve(character);
    u32 n = 0;
    for (u32 i = 0; character < k_ability_characters && i < abilities[character].count; ++i) {
        const ability_entry& e = abilities[character].items[i];
        n += IsAvailable(e) && IsOwned(e) ? 1u : 0u;
    }
    return n;
}

bool CFileAbility::IsAllOwned(u32 character) const {
    character = resolve(character);
    for (u32 i = 0; character < k_ability_characters && i < abilities[character].count; ++i) {
        if (!IsOwned(abilities[character].items[i])) {
            return false;
        }
    }
    return true;
}

bool CFileAbility::IsAllOwnedAll() const {
    for (u32 c = 0; c < k_ability_characters; ++c) {
        if (!IsAllOwned(c)) {
            return false;
        }
    }
    return true;
}

bool CFileAbility::IsAllOwnedKind(s32 kind) const {
    const u32 character = CurrentCharacter();
    for (u32 i = 0; character < k_ability_characters && i < abilities[character].count; ++i) {
        const ability_entry& e = abilities[character].items[i];
        if (e.kind == kind && !IsOwned(e)) {
            return false;
        }
    }
    return true;
}

u32 CFileAbility::TrackBase(u32 character) const {
    const ability_entries& list = abilities[character];
    for (u32 i = 0; i < list.count; ++i) {
        if (list.items[i].kind == 2) {
            return i;
        }
    }
    return static_cast<u32>(list.count);
}

const ability_entry* CFileAbility::Candidate(u32 character, s32 kind, u32 base) const {
    if (character >= k_ability_characters || !is_track(kind)) {
        return nullptr;
    }
    const u32 track = static_cast<u32>(kind - 2);
    const u32 level = seq::seam().chara_level(character, track);
    if (level < 1 || level > track_counts[track * 5 + character]) {
        return nullptr;
    }
    vmk::u64 index = vmk::u64{base} + level - 1;
    for (u32 t = 0; t < track; ++t) {
        index += track_counts[t * 5 + character];
    }
    return index < abilities[character].count ? &abilities[character].items[index] : nullptr;
}

bool CFileAbility::IsUsable(u32 character, s32 kind, const ability_entry* e) const {
    return e != nullptr && e->kind == kind && IsAvailable(*e) &&
           (!IsRestricted(*e) || restricted_allowed(character));
}

u32 CFileAbility::GetNextCost(u32 character) const {
    character = resolve(character);
    if (character >= k_ability_characters) {
        return 0xFFFFFFFFu;
    }
    const u32 base = TrackBase(character);
    u32 best = 0xFFFFFFFFu;
    for (s32 kind = 2; kind <= 5; ++kind) {
        const ability_entry* const e = Candidate(character, kind, base);
        if (IsUsable(character, kind, e) && static_cast<u32>(e->cost) < best) {
            best = static_cast<u32>(e->cost);
        }
    }
    return best;
}

bool CFileAbility::Acquire(u32 character, s32 kind, u32 cost, u32 base,
                           bool allow_restricted) const {
    seq::service& s = seq::seam();
    if (character >= k_ability_characters ||
        static_cast<vmk::s64>(s.chara_points(character)) < static_cast<vmk::s64>(cost)) {
        return false;
    }
    const s32 delta = -static_cast<s32>(cost);
    if (!is_track(kind)) {
        s.add_chara_points(character, delta);
        return true;
    }
    const ability_entry* const e = Candidate(character, kind, base);
    if (e == nullptr) {
        return false;
    }
    if (!IsAvailable(*e)) {
        s.add_chara_points(character, delta);
        return true;
    }
    if (IsRestricted(*e) && !allow_restricted) {
        return false;
    }
    s.raise_chara_level(character, static_cast<u32>(kind - 2));
    MarkOwned(*e);
    s.add_chara_points(character, delta);
    return true;
}

void CFileAbility::AutoAcquire(u32 character) const {
    character = resolve(character);
    if (character >= k_ability_characters) {
        return;
    }
    const bool allow = restricted_allowed(character);
    const u32 base = TrackBase(character);
    const auto usable = [&](s32 kind) {
        const ability_entry* const e = Candidate(character, kind, base);
        return IsUsable(character, kind, e) ? e : nullptr;
    };
    s32 chosen = 0;
    for (s32 kind = 2; kind <= 5; ++kind) {
        const ability_entry* const e = usable(kind);
        if (e != nullptr && (chosen == 0 || e->order < usable(chosen)->order)) {
            chosen = kind;
        }
    }
    // Every purchase raises a level, so the tracks run out; the bound only
    // guards against a story state that does not keep its levels.
    for (u32 guard = 0; chosen != 0 && guard < 4 * k_ability_entries; ++guard) {
        const ability_entry* const bought = usable(chosen);
        if (!Acquire(character, chosen, static_cast<u32>(bought->cost), base, allow)) {
            return;
        }
        const s32 bought_order = bought->order;
        const s32 bought_kind = chosen;
        chosen = 0;
        for (s32 kind = 2; kind <= 5; ++kind) {
            const ability_entry* const e = kind == bought_kind ? nullptr : usable(kind);
            if (e != nullptr && e->order != bought_order &&
                (chosen == 0 || e->order < usable(chosen)->order)) {
                chosen = kind;
            }
        }
        const ability_entry* const next = usable(bought_kind);
        if (next != nullptr && (chosen == 0 || next->order < usable(chosen)->order)) {
            chosen = bought_kind;
        }
    }
}

u32 CFileAbility::GetNumber(u32 column, u32 row) const {
    const char* const text = GetString(column, row);
    return has_text(text) ? vmk::str_to_uint(text) : 0xFFFFFFFFu;
}

void CFileAbility::CopyAll(ability_entries& list, u32 character) const {
    if (character == k_ability_current) {
        list.clear();
        for (u32 c = 0; c < k_ability_characters; ++c) {
            CopyAll(list, c);
        }
        return;
    }
    for (u32 i = 0; character < k_ability_characters && i < abilities[character].count; ++i) {
        list.push_back(abilities[character].items[i]);
    }
}

void CFileAbility::CopyByCategory(ability_entries& list, u32 character, u32 category) const {
    list.clear();
    for (u32 c = 0; c < k_ability_characters; ++c) {
        if (character != k_ability_current && c != character) {
            continue;
        }
        for (u32 i = 0; i < abilities[c].count; ++i) {
            if (abilities[c].items[i].category == category) {
                list.push_back(abilities[c].items[i]);
            }
        }
    }
}

void CFileAbility::CopyByKind(ability_entries& list, u32 character, s32 kind) const {
    list.clear();
    character = resolve(character);
    for (u32 i = 0; character < k_ability_characters && i < abilities[character].count; ++i) {
        const ability_entry& e = abilities[character].items[i];
        const bool wanted = kind == 0 ? !IsOwned(e) && IsAvailable(e) : e.kind == kind;
        if (wanted) {
            list.push_back(e);
        }
    }
}

void CFileAbility::CopyCategories(ability_categories& list, u32 character) const {
    character = resolve(character);
    for (u32 i = 0; character < k_ability_characters && i < categories[character].count; ++i) {
        list.push_back(categories[character].items[i]);
    }
}

u32 CFileAbility::CurrentCharacter() {
    const s32 chara = seq::seam().get_chara();
    return chara < 0 ? 0u : static_cast<u32>(chara);
}

// ---- CFileAbilityStatusTable ------------------------------------------------

ability_status_values CFileAbilityStatusTable::values;

CFileAbilityStatusTable::~CFileAbilityStatusTable() { FreeValues(); }

void CFileAbilityStatusTable::FreeValues() {
    for (u32 c = 0; c < k_ability_characters; ++c) {
        delete[] values.floats[c];
        delete[] values.shorts_a[c];
        delete[] values.shorts_b[c];
        delete[] values.bytes[c];
    }
    values = {};
}

void CFileAbilityStatusTable::OnTableLoaded() {
    FreeValues();
    const u32 rows = table->row_count;
    bool complete = true;
    {
        const mem_heap_scope scope(k_heap_instance);
        for (u32 c = 0; c < k_ability_characters && complete; ++c) {
            values.floats[c] = new (std::nothrow) float[rows == 0 ? 1 : rows]();
            values.shorts_a[c] = new (std::nothrow) u16[rows == 0 ? 1 : rows]();
            values.shorts_b[c] = new (std::nothrow) u16[rows == 0 ? 1 : rows]();
            values.bytes[c] = new (std::nothrow) u8[rows == 0 ? 1 : rows]();
            complete = values.floats[c] != nullptr && values.shorts_a[c] != nullptr &&
                       values.shorts_b[c] != nullptr && values.bytes[c] != nullptr;
        }
    }
    if (!complete) {
        FreeValues();  // nothing built: the getters answer 0
    } else {
        values.rows = rows;
        for (u32 c = 0; c < k_ability_characters; ++c) {
            for (u32 r = 0; r < rows; ++r) {
                values.floats[c][r] = static_cast<float>(unsigned_cell(*this, 1 + c, r));
                values.shorts_a[c][r] = static_cast<u16>(unsigned_cell(*this, 6 + c, r));
                values.shorts_b[c][r] = static_cast<u16>(unsigned_cell(*this, 11 + c, r));
                values.bytes[c][r] = static_cast<u8>(unsigned_cell(*this, 16 + c, r));
            }
        }
    }
    ReleaseCellCache();
    if (!HasFlag(FILE_FOREIGN_BUFFER)) {
        mem_free(data);
    }
    data = nullptr;
    table = nullptr;
}

float CFileAbilityStatusTable::GetFloat(u32 character, u32 level) {
    return character < k_ability_characters && level < values.rows ? values.floats[character][level]
                                                                   : 0.0f;
}

u16 CFileAbilityStatusTable::GetShortA(u32 character, u32 level) {
    return character < k_ability_characters && level < values.rows
               ? values.shorts_a[character][level]
               : u16{0};
}

u16 CFileAbilityStatusTable::GetShortB(u32 character, u32 level) {
    return character < k_ability_characters && level < values.rows
               ? values.shorts_b[character][level]
               : u16{0};
}

u8 CFileAbilityStatusTable::GetByte(u32 character, u32 level) {
    return character < k_ability_characters && level < values.rows ? values.bytes[character][level]
                                                                   : u8{0};
}

u8 CFileAbilityStatusTable::SumBytes(u32 character, u32 count) {
    if (character >= k_ability_characters) {
        return 0;
    }
    const u32 n = count < values.rows ? count : values.rows;
    u8 sum = 0;
    for (u32 r = 0; r < n; ++r) {
        sum = static_cast<u8>(sum + values.bytes[character][r]);
    }
    return sum;
}

// ---- CFileActionSetSound ----------------------------------------------------

const char* CFileActionSetSound::Find(const char* name) const {
    for (u32 r = 0; name != nullptr && table != nullptr && r < table->row_count; ++r) {
        const char* const key = GetString(0, r);
        if (key != nullptr && std::strcmp(key, name) == 0) {
            return GetString(1, r);
        }
    }
    return nullptr;
}

// ---- CFileAgito -------------------------------------------------------------

s32 agito_angle(s32 degrees) {
    const float product = static_cast<float>(degrees) * 182.04445f;
    // Truncation is defined only for products that fit.
    if (!(std::fabs(product) < 2147483648.0f)) {
        return 0;
    }
    return static_cast<s32>(product);
}

CFileAgito::~CFileAgito() { delete[] places; }

void CFileAgito::OnTableLoaded() {
    delete[] places;
    places = nullptr;
    place_count = 0;
    const u32 rows = table->row_count;
    if (rows == 0) {
        return;
    }
    {
        const mem_heap_scope scope(k_heap_instance);
        places = new (std::nothrow) agito_place[rows]();
    }
    if (places == nullptr) {
        return;
    }
    place_count = rows;
    const auto real = [&](u32 column, u32 r) {
        const char* const text = GetString(column, r);
        return text != nullptr ? vmk::str_to_float(text) : 0.0f;
    };
    for (u32 r = 0; r < rows; ++r) {
        agito_place& p = places[r];
        p.a[0] = real(2, r);
        p.a[1] = real(3, r);
        p.a[2] = real(4, r);
        p.b[0] = real(5, r);
        p.b[1] = real(6, r);
        p.b[2] = real(7, r);
        const char* const angle = GetString(1, r);
        p.facing = agito_angle(angle != nullptr ? vmk::str_to_int(angle) : 0);
        p.stage = GetStageId(0, r);
        GetPair(8, r, &p.pair_high, &p.pair_low);
        if (has_text(GetString(9, r)) && has_text(GetString(10, r)) && has_text(GetString(11, r)) &&
            has_text(GetString(12, r))) {
            p.c[0] = real(9, r);
            p.c[1] = real(10, r);
            p.c[2] = real(11, r);
            p.extra = static_cast<s32>(unsigned_cell(*this, 12, r));
        }
    }
}

const agito_place* CFileAgito::FindNearest(s32 stage, const float* position) const {
    const agito_place* best = nullptr;
    float best_distance = 10000000.0f;
    for (u32 i = 0; i < place_count; ++i) {
        const agito_place& p = places[i];
        if (p.stage != stage) {
            continue;
        }
        const float dx = p.a[0] - position[0];
        const float dy = p.a[1] - position[1];
        const float dz = p.a[2] - position[2];
        const float distance = std::sqrt(dx * dx + dy * dy + dz * dz);
        if (distance <= best_distance) {
            best_distance = distance;
            best = &p;
        }
    }
    return best;
}
