// Calls into the minigame module: one small stub per module entry of the host
// table (pc/module_bridge.h). A stub reads the module-table global, takes the
// entry at its fixed word and calls it. Every stub first checks that a module
// runs, that the table exists and that the module filled the entry; when not,
// nothing is called and the stub answers the default value of its result
// (0, null, false; an out vector is zeroed). A member stub with a null object
// calls nothing either.
//
// Stub forms by word:
//   forwarding          call<Word, R>(args...): arguments and result unchanged
//                       (112 entries)
//   1107                call_with_bool<1107, R>(a, b, c, d, flag): the fifth
//                       argument reduced to its low byte, passed as a bool
//   1108                module_state(): the module's state record, whose first
//                       32-bit field is a state code (the key-binding screen
//                       compares it with 13)
//   1135                call_three_vectors<R>(a, b, c): copies of the three
//                       16-byte values, passed by address
//   1136                call_object_two_vectors<R>(object, a, b, w, x, y, z)
//   1180-1183           get_vector<Word>(object, out): the entry gets the
//                       object and a scratch vector and returns the address of
//                       a vector, whose 16 bytes are copied to `out`
//   member entries      call_member<Word, R>(object, args...): the object moved
//                       by the entry's signed 32-bit this-adjustment; the
//                       virtual-base word of three-word entries is not used
//
// Module entries and the host features that call them:
//   1103            venue stage parts (dice, roulette, billiard quiz)
//   1104            no host caller
//   1105-1106       shogi
//   1107            shop search menu
//   1108            UI screen helpers; key-binding option screen; table-game actions
//                   367, 383, 384; venue stage parts
//   1109-1111       table-game actions
//   1112            shogi
//   1113            minigame module actions (types 366, 369-374)
//   1114            no host caller
//   1115-1116       shogi
//   1117            no host caller
//   1118-1119       shogi
//   1120            no host caller
//   1121-1124       shogi
//   1125            no host caller
//   1126-1128       minigame module actions
//   1129            table-game actions
//   1130            minigame module actions
//   1131-1132       baccarat card objects
//   1133            no host caller
//   1134            oicho-kabu
//   1135            road-fight sequence
//   1136            chase battle; road-fight sequence
//   1137            minigame module actions
//   1138            venue stage parts
//   1139-1141       minigame module actions
//   1142            no host caller
//   1143            venue stage parts
//   1144-1147       minigame module actions
//   1148            UI screen helpers
//   1149-1151       table-game actions
//   1152            venue stage parts
//   1153            no host caller
//   1154            table-game actions
//   1155-1157       shogi
//   1158-1162       minigame module actions
//   1163            no host caller
//   1164            venue stage parts
//   1165            no host caller
//   1166            venue stage parts
//   1167-1179       minigame module actions
//   1180            no host caller
//   1181-1183       venue stage parts
//   1184-1191       minigame module actions
//   1192-1196       no host caller
//   1197, 1199      (member) table-game actions
//   1201            (member) no host caller
//   1203, 1205, 1207 (member) table-game actions
//   1209            UI screen operations
//   1210-1213       oicho-kabu
//   1214-1220       minigame module actions
//   1221-1225       no host caller
//   1226            minigame module actions
//   1227, 1230      (member) minigame module actions
//   1233-1245       (member, every third) no host caller
//   1248-1251       minigame module actions
//   1252-1261       (member, every third) no host caller
//   1264-1266       minigame module actions
//   1267            (member) no host caller
//
// Entries of the module-run minigame actions (construction / destruction /
// other operations):
//   366  1141, 1137, 1140, 1215 / 1248 / 1216, 1217, 1218, 1219, 1226, 1227, 1230
//   369  1113 / 1159 / 1158
//   370  - / 1171 / 1167, 1168, 1127, 1169, 1170, 1172
//   371  1126 / 1160 / 1161, 1162
//   372  1139, 1144, 1146 / 1214, 1249, 1264 / 1147, 1215, 1216, 1250, 1251, 1145,
//        1217, 1266, 1265, 1219, 1220
//   373  1130, 1184 / 1185, 1191 / 1186, 1187, 1188, 1189, 1190
//   374  1128, 1173 / 1174, 1179 / 1175, 1176, 1177, 1178
#pragma once

#include <cstring>
#include <type_traits>

#include "engine/core/types.h"
#include "engine/core/vec.h"
#include "pc/module_bridge.h"

namespace mgcall {

enum class stub_form : vmk::u8 {
    none,  // not the first word of a module entry
    forwarding,
    forwarding_bool,
    state_record,
    three_vectors,
    object_two_vectors,
    out_vector,
    member,
};

constexpr stub_form form_of(vmk::u32 word) {
    switch (mgdll::module_word_form(word)) {
        case mgdll::word_form::member2:
        case mgdll::word_form::member3:
            return stub_form::member;
        case mgdll::word_form::plain:
            break;
        default:
            return stub_form::none;
    }
    switch (word) {
        case 1107:
            return stub_form::forwarding_bool;
        case 1108:
            return stub_form::state_record;
        case 1135:
            return stub_form::three_vectors;
        case 1136:
            return stub_form::object_two_vectors;
        case 1180:
        case 1181:
        case 1182:
        case 1183:
            return stub_form::out_vector;
        default:
            return stub_form::forwarding;
    }
}

// The record entry 1108 answers with.
struct module_state_record {
    vmk::s32 state;
};

namespace detail {

// Word `word` of the live table; 0 when no module runs or there is no table.
vmk::u64 entry_word(vmk::u32 word);

template <class R>
R nothing() {
    if constexpr (!std::is_void_v<R>) {
        return R{};
    }
}

}  // namespace detail

template <vmk::u32 Word, class R = void, class... A>
R call(A... args) {
    static_assert(form_of(Word) == stub_form::forwarding, "not a forwarding entry");
    const vmk::u64 address = detail::entry_word(Word);
    if (address == 0) {
        return detail::nothing<R>();
    }
    return reinterpret_cast<R (*)(A...)>(address)(args...);
}

template <vmk::u32 Word, class R = void, class A1, class A2, class A3, class A4>
R call_with_bool(A1 a1, A2 a2, A3 a3, A4 a4, vmk::s32 fifth) {
    static_assert(form_of(Word) == stub_form::forwarding_bool, "not the bool-forwarding entry");
    const vmk::u64 address = detail::entry_word(Word);
    if (address == 0) {
        return detail::nothing<R>();
    }
    const bool flag = (fifth & 0xFF) != 0;
    return reinterpret_cast<R (*)(A1, A2, A3, A4, bool)>(address)(a1, a2, a3, a4, flag);
}

template <vmk::u32 Word, class R = void, class... A>
R call_member(void* object, A... args) {
    static_assert(form_of(Word) == stub_form::member, "not a member entry");
    const vmk::u64 address = detail::entry_word(Word);
    if (address == 0 || object == nullptr) {
        return detail::nothing<R>();
    }
    const auto adjustment = static_cast<vmk::s32>(detail::entry_word(Word + 1) & 0xFFFFFFFFu);
    void* self = static_cast<char*>(object) + adjustment;
    return reinterpret_cast<R (*)(void*, A...)>(address)(self, args...);
}

// Entry 1108. Without a module: a record of state 0.
const module_state_record* module_state();

// Entry 1135.
template <class R = void>
R call_three_vectors(const vmk::vec4& a, const vmk::vec4& b, const vmk::vec4& c) {
    const vmk::u64 address = detail::entry_word(1135);
    if (address == 0) {
        return detail::nothing<R>();
    }
    vmk::vec4 copies[3] = {a, b, c};
    return reinterpret_cast<R (*)(const vmk::vec4*, const vmk::vec4*, const vmk::vec4*)>(address)(
        &copies[0], &copies[1], &copies[2]);
}

// Entry 1136.
template <class R = void>
R call_object_two_vectors(void* object, const vmk::vec4& a, const vmk::vec4& b, vmk::u32 w,
                          vmk::u32 x, vmk::u32 y, vmk::u32 z) {
    const vmk::u64 address = detail::entry_word(1136);
    if (address == 0) {
        return detail::nothing<R>();
    }
    vmk::vec4 copies[2] = {a, b};
    using fn =
        R (*)(void*, const vmk::vec4*, const vmk::vec4*, vmk::u32, vmk::u32, vmk::u32, vmk::u32);
    return reinterpret_cast<fn>(address)(object, &copies[0], &copies[1], w, x, y, z);
}

// Entries 1180-1183; returns `out`. A null answer of the entry, or no module,
// leaves `out` zeroed.
template <vmk::u32 Word>
vmk::vec4* get_vector(void* object, vmk::vec4* out) {
    static_assert(form_of(Word) == stub_form::out_vector, "not an out-vector entry");
    if (out == nullptr) {
        return nullptr;
    }
    *out = vmk::vec4{};
    if (const vmk::u64 address = detail::entry_word(Word); address != 0) {
        vmk::vec4 scratch{};
        const vmk::vec4* answer =
            reinterpret_cast<const vmk::vec4* (*)(void*, vmk::vec4*)>(address)(object, &scratch);
        if (answer != nullptr) {
            std::memcpy(out, answer, sizeof(vmk::vec4));
        }
    }
    return out;
}

// ---- the module-run minigame (action type 366) ----------------------------

// Entry words of the protocol and the signatures the module fills them with.
inline constexpr vmk::u32 k_word_game_kind = 1141;         // s32 ()
inline constexpr vmk::u32 k_word_create_game = 1137;       // void* (s32 kind)
inline constexpr vmk::u32 k_word_create_companion = 1140;  // void* (void* game)
inline constexpr vmk::u32 k_word_bind = 1215;              // void (void* main, void* companion)
inline constexpr vmk::u32 k_word_after_camera = 1216;      // void (void* main)
inline constexpr vmk::u32 k_word_after_collision = 1217;  // void (void* main, u64 arg, u32 context)
inline constexpr vmk::u32 k_word_after_visible = 1218;    // void (void* main, u64 arg, u32 context)
inline constexpr vmk::u32 k_word_draw = 1219;             // void (void* main, void* render_context)
inline constexpr vmk::u32 k_word_input_query = 1226;      // bool (void* main)
inline constexpr vmk::u32 k_word_companion_command = 1227;  // member: void (s32 0, s64, s64)
inline constexpr vmk::u32 k_word_companion_step = 1230;     // member: void ()
inline constexpr vmk::u32 k_word_release_game = 1248;       // void (void* game)

inline constexpr vmk::s32 k_input_context_module = 47;  // the module asks for the input
inline constexpr vmk::s32 k_input_context_other = 28;
inline constexpr int k_session_heap = 13;  // construction heap selection

// The module calls of a module-run minigame action over its life. The action
// itself adds what belongs to other subsystems (the render-target manager's
// minigame flag, the scenario counters). Without a game object every call
// does nothing.
class minigame_session {
public:
    // Construction, inside heap selection 13: asks the module for a game kind,
    // the game object of that kind and its companion, and binds them. False
    // when the module gave no game object.
    bool construct();
    // Per frame: after-camera, after-collision and after-visible updates (the
    // phase arguments handed on), draw with the thread's render context.
    void after_camera();
    void after_collision(vmk::u64 argument, vmk::u32 context);
    void after_visible(vmk::u64 argument, vmk::u32 context);
    void draw(void* render_context);
    // 47 when the module asks for the input, else 28.
    vmk::s32 input_context();
    // The companion's two member entries, while there is a companion.
    void companion_command(vmk::s64 a, vmk::s64 b);
    void companion_step();
    // Destruction: releases the game object.
    void destroy();

    void* game() const { return game_; }
    void* companion() const { return companion_; }

private:
    void* game_ = nullptr;
    void* companion_ = nullptr;
};

}  // namespace mgcall
