#include "src/file/file_db.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <unordered_set>
#include <utility>
#include <vector>

#include "engine/core/bytes.h"
#include "engine/core/format.h"
#include "engine/file/refusal.h"
#include "src/file/file_services.h"
#include "src/memory/alloc.h"

static_assert(std::endian::native == std::endian::little,
              "database tables are little-endian and read in place");

namespace {

using vmk::load_u32;
using vmk::load_u64;
using vmk::load_unaligned;
using vmk::s16;
using vmk::s32;
using vmk::s64;
using vmk::s8;
using vmk::u16;
using vmk::u32;
using vmk::u64;
using vmk::u8;

// Table names by index; entry 0 is the empty name.
constexpr const char* k_table_names[db::k_table_count] = {
    "",                                                      // 0
    "bat_language",                                          // 1
    "bat_soul_make_package_setting",                         // 2
    "bat_soul_product_name",                                 // 3
    "msg_replacer",                                          // 4
    "trophy",                                                // 5
    "trophy_detail",                                         // 6
    "db_unittest_test_subgroup_items",                       // 7
    "db_unittest_test",                                      // 8
    "db_unittest_test_subgroup",                             // 9
    "db_unittest_u8_field",                                  // 10
    "db_unittest_values_by_field",                           // 11
    "db_unittest_values_by_record",                          // 12
    "middle_file_reactive_obj_name",                         // 13
    "msg",                                                   // 14
    "msg_string",                                            // 15
    "db_unittest_test_subgroup_items_bar",                   // 16
    "db_unittest_test_subgroup_items_foo",                   // 17
    "bat_kelvo_make_package_setting",                        // 18
    "bat_kelvo_product_name",                                // 19
    "middle_file_minigame_billiard_cpu",                     // 20
    "middle_file_minigame_poker_computer",                   // 21
    "middle_file_minigame_poker_computer_1",                 // 22
    "middle_file_minigame_poker_computer_10",                // 23
    "middle_file_minigame_poker_computer_11",                // 24
    "middle_file_minigame_poker_computer_12",                // 25
    "middle_file_minigame_poker_computer_2",                 // 26
    "middle_file_minigame_poker_computer_3",                 // 27
    "middle_file_minigame_poker_computer_4",                 // 28
    "middle_file_minigame_poker_computer_6",                 // 29
    "middle_file_minigame_poker_computer_7",                 // 30
    "middle_file_minigame_poker_computer_8",                 // 31
    "middle_file_minigame_poker_computer_9",                 // 32
    "middle_file_reactor_name",                              // 33
    "dispose_file_scenario_csv_Ability",                     // 34
    "dispose_file_scenario_csv_AbilitySnow",                 // 35
    "dispose_file_scenario_csv_BaseBallArmItem",             // 36
    "dispose_file_scenario_csv_BaseBallPitcher",             // 37
    "dispose_file_scenario_csv_BattingPellid",               // 38
    "dispose_file_scenario_csv_BilliardsChara",              // 39
    "dispose_file_scenario_csv_CabaProfile",                 // 40
    "dispose_file_scenario_csv_CabaTsukuProfile",            // 41
    "dispose_file_scenario_csv_ChaseBase",                   // 42
    "dispose_file_scenario_csv_Coinlocker",                  // 43
    "dispose_file_scenario_csv_CompleteAcquaintance",        // 44
    "dispose_file_scenario_csv_CompleteCabaTsuku",           // 45
    "dispose_file_scenario_csv_CompleteHeat",                // 46
    "dispose_file_scenario_csv_CompleteIF7R",                // 47
    "dispose_file_scenario_csv_CompleteMachiaruki",          // 48
    "dispose_file_scenario_csv_CompleteMinigame",            // 49
    "dispose_file_scenario_csv_CompleteSelect",              // 50
    "dispose_file_scenario_csv_CompleteShisho",              // 51
    "dispose_file_scenario_csv_CompleteTougijyo",            // 52
    "dispose_file_scenario_csv_CompleteTrainSaigo",          // 53
    "dispose_file_scenario_csv_CompleteTrainSennin",         // 54
    "dispose_file_scenario_csv_ContinuePoint",               // 55
    "dispose_file_scenario_csv_CorrelationGroup",            // 56
    "dispose_file_scenario_csv_CorrelationPerson",           // 57
    "dispose_file_scenario_csv_DanceBattle",                 // 58
    "dispose_file_scenario_csv_DanceBattleSkill",            // 59
    "dispose_file_scenario_csv_DancerMaleName",              // 60
    "dispose_file_scenario_csv_DartsCustomize",              // 61
    "dispose_file_scenario_csv_DriveCityRedPen",             // 62
    "dispose_file_scenario_csv_DriveMission",                // 63
    "dispose_file_scenario_csv_DriveParts",                  // 64
    "dispose_file_scenario_csv_DriveRival",                  // 65
    "dispose_file_scenario_csv_DriveTutorial",               // 66
    "dispose_file_scenario_csv_ExplanationMainScenario",     // 67
    "dispose_file_scenario_csv_ExplanationSubStory",         // 68
    "dispose_file_scenario_csv_FishingFish",                 // 69
    "dispose_file_scenario_csv_FishingItem",                 // 70
    "dispose_file_scenario_csv_FishingRiverFish",            // 71
    "dispose_file_scenario_csv_FishingRiverItem",            // 72
    "dispose_file_scenario_csv_FishingRiverMotion",          // 73
    "dispose_file_scenario_csv_Garbage",                     // 74
    "dispose_file_scenario_csv_GiftShop",                    // 75
    "dispose_file_scenario_csv_IdolHandshakeVoice",          // 76
    "dispose_file_scenario_csv_IdolLevel",                   // 77
    "dispose_file_scenario_csv_IdolWork",                    // 78
    "dispose_file_scenario_csv_Item",                        // 79
    "dispose_file_scenario_csv_JissekiSnow",                 // 80
    "dispose_file_scenario_csv_Kiyaku",                      // 81
    "dispose_file_scenario_csv_MissionSnow",                 // 82
    "dispose_file_scenario_csv_NagoyaCochinBirdEnemy",       // 83
    "dispose_file_scenario_csv_NagoyaCochinBirdMesu",        // 84
    "dispose_file_scenario_csv_NagoyaCochinBirdMine",        // 85
    "dispose_file_scenario_csv_NagoyaCochinBreeder",         // 86
    "dispose_file_scenario_csv_NagoyaCochinCourse",          // 87
    "dispose_file_scenario_csv_OnlineShop",                  // 88
    "dispose_file_scenario_csv_ResponseArena",               // 89
    "dispose_file_scenario_csv_ResponseChase",               // 90
    "dispose_file_scenario_csv_ResponseRoulette",            // 91
    "dispose_file_scenario_csv_RestaurantMenu",              // 92
    "dispose_file_scenario_csv_RouletteNPC",                 // 93
    "dispose_file_scenario_csv_ZelMobaCabaItem",             // 94
    "dispose_file_scenario_csv_taiko_tuning",                // 95
    "dispose_file_scenario_csv_TenkeiBlog",                  // 96
    "dispose_file_scenario_csv_TipsTutorial",                // 97
    "dispose_file_scenario_csv_TougijyoMode",                // 98
    "dispose_file_scenario_csv_TougijyoParticipant",         // 99
    "dispose_file_scenario_csv_TougijyoTag",                 // 100
    "dispose_file_scenario_csv_Tsukkomi",                    // 101
    "dispose_file_scenario_csv_Ultimate",                    // 102
    "dispose_file_scenario_csv_ViewPoint",                   // 103
    "dispose_file_scenario_csv_YukiyamaMenuMission",         // 104
    "dispose_file_scenario_csv_YukiyamaMenuTitle",           // 105
    "dispose_file_scenario_csv_YukiyamaMissionExplanation",  // 106
    "middle_file_minigame_poker_computer_5",                 // 107
    "dispose_file_scenario_message_shop",                    // 108
    "dispose_file_scenario_message_telop",                   // 109
    "middle_file_battle_ctrl_type",                          // 110
    "middle_file_chase_string",                              // 111
    "middle_file_dispose_enemy_EnemyNameTemplate",           // 112
    "middle_file_minigame_baccarat_cpu",                     // 113
    "middle_file_minigame_baccarat_gallery_message",         // 114
    "middle_file_minigame_baccarat_gallery_messager",        // 115
    "middle_file_minigame_shogi_shogi",                      // 116
    "middle_file_stage_StreetName",                          // 117
    "dispose_file_scenario_message_substory_state",          // 118
    "bat_kelvo_change_info",                                 // 119
    "bat_kelvo_make_patch_setting",                          // 120
    "middle_file_auth_event_A1010",                          // 121
    "middle_file_auth_event_A1020",                          // 122
    "middle_file_auth_event_A1030",                          // 123
    "middle_file_auth_event_A1040",                          // 124
    "middle_file_auth_event_A1050",                          // 125
    "middle_file_auth_event_A1060",                          // 126
    "middle_file_auth_event_A1065",                          // 127
    "middle_file_auth_event_A1070",                          // 128
    "middle_file_auth_event_A1075",                          // 129
    "middle_file_auth_event_A1080",                          // 130
    "middle_file_auth_event_A1090",                          // 131
    "middle_file_auth_event_A1100",                          // 132
    "middle_file_auth_event_A1110",                          // 133
    "middle_file_auth_event_A1120",                          // 134
    "middle_file_auth_event_A1130",                          // 135
    "middle_file_auth_event_A1135",                          // 136
    "middle_file_auth_event_A1140",                          // 137
    "middle_file_auth_event_A1150",                          // 138
    "middle_file_auth_event_A1180",                          // 139
    "middle_file_auth_event_A1200",                          // 140
    "middle_file_auth_event_A1210",                          // 141
    "middle_file_auth_event_A1220",                          // 142
    "middle_file_auth_event_A1225",                          // 143
    "middle_file_auth_event_A1235",                          // 144
    "middle_file_auth_event_A1236",                          // 145
    "middle_file_auth_event_A1240",                          // 146
    "middle_file_auth_event_A1250",                          // 147
    "middle_file_auth_event_A1270",                          // 148
    "middle_file_auth_event_A1280",                          // 149
    "middle_file_auth_event_A1290",                          // 150
    "middle_file_auth_event_A1300",                          // 151
    "middle_file_auth_event_A1315",                          // 152
    "middle_file_auth_event_A1320",                          // 153
    "middle_file_auth_event_A1335",                          // 154
    "middle_file_auth_event_A1350",                          // 155
    "middle_file_auth_event_A1370",                          // 156
    "middle_file_auth_event_A1376",                          // 157
    "middle_file_auth_event_A1380",                          // 158
    "middle_file_auth_event_A1390",                          // 159
    "middle_file_auth_event_A1395",                          // 160
    "middle_file_auth_event_A1400",                          // 161
    "middle_file_auth_event_B2010",                          // 162
    "middle_file_auth_event_B2025",                          // 163
    "middle_file_auth_event_B2030",                          // 164
    "middle_file_auth_event_B2035",                          // 165
    "middle_file_auth_event_B2050",                          // 166
    "middle_file_auth_event_B2060",                          // 167
    "middle_file_auth_event_B2065",                          // 168
    "middle_file_auth_event_B2080",                          // 169
    "middle_file_auth_event_B2100",                          // 170
    "middle_file_auth_event_B2115",                          // 171
    "middle_file_auth_event_B2120",                          // 172
    "middle_file_auth_event_B2140",                          // 173
    "middle_file_auth_event_B2150",                          // 174
    "middle_file_auth_event_B2170",                          // 175
    "middle_file_auth_event_B2180",                          // 176
    "middle_file_auth_event_B2190",                          // 177
    "middle_file_auth_event_B2200",                          // 178
    "middle_file_auth_event_B2210",                          // 179
    "middle_file_auth_event_B2220",                          // 180
    "middle_file_auth_event_B2280",                          // 181
    "middle_file_auth_event_B2300",                          // 182
    "middle_file_auth_event_B2310",                          // 183
    "middle_file_auth_event_B2330",                          // 184
    "middle_file_auth_event_B2340",                          // 185
    "middle_file_auth_event_B2345",                          // 186
    "middle_file_auth_event_B2350",                          // 187
    "middle_file_auth_event_B2360",                          // 188
    "middle_file_auth_event_B2375",                          // 189
    "middle_file_auth_event_B2380",                          // 190
    "middle_file_auth_event_C3010",                          // 191
    "middle_file_auth_event_C3030",                          // 192
    "middle_file_auth_event_C3040",                          // 193
    "middle_file_auth_event_C3080",                          // 194
    "middle_file_auth_event_C3090",                          // 195
    "middle_file_auth_event_C3110",                          // 196
    "middle_file_auth_event_C3130",                          // 197
    "middle_file_auth_event_C3140",                          // 198
    "middle_file_auth_event_C3145",                          // 199
    "middle_file_auth_event_C3150",                          // 200
    "middle_file_auth_event_C3160",                          // 201
    "middle_file_auth_event_C3170",                          // 202
    "middle_file_auth_event_C3180",                          // 203
    "middle_file_auth_event_C3185",                          // 204
    "middle_file_auth_event_C3186",                          // 205
    "middle_file_auth_event_C3187",                          // 206
    "middle_file_auth_event_C3190",                          // 207
    "middle_file_auth_event_C3200",                          // 208
    "middle_file_auth_event_C3220",                          // 209
    "middle_file_auth_event_C3225",                          // 210
    "middle_file_auth_event_C3240",                          // 211
    "middle_file_auth_event_C3250",                          // 212
    "middle_file_auth_event_C3255",                          // 213
    "middle_file_auth_event_C3256",                          // 214
    "middle_file_auth_event_C3265",                          // 215
    "middle_file_auth_event_C3270",                          // 216
    "middle_file_auth_event_C3280",                          // 217
    "middle_file_auth_event_C3290",                          // 218
    "middle_file_auth_event_C3320",                          // 219
    "middle_file_auth_event_C3340",                          // 220
    "middle_file_auth_event_C3360",                          // 221
    "middle_file_auth_event_C3380",                          // 222
    "middle_file_auth_event_C3410",                          // 223
    "middle_file_auth_event_C3420",                          // 224
    "middle_file_auth_event_C3423",                          // 225
    "middle_file_auth_event_C3430",                          // 226
    "middle_file_auth_event_c3445",                          // 227
    "middle_file_auth_event_C3460",                          // 228
    "middle_file_auth_event_C3470",                          // 229
    "middle_file_auth_event_C3500",                          // 230
    "middle_file_auth_event_C3502",                          // 231
    "middle_file_auth_event_C3504",                          // 232
    "middle_file_auth_event_C3510",                          // 233
    "middle_file_auth_event_C3515",                          // 234
    "middle_file_auth_event_C3520",                          // 235
    "middle_file_auth_event_C3523",                          // 236
    "middle_file_auth_event_C3530",                          // 237
    "middle_file_auth_event_C3535",                          // 238
    "middle_file_auth_event_C3540",                          // 239
    "middle_file_auth_event_C3545",                          // 240
    "middle_file_auth_event_C3550",                          // 241
    "middle_file_auth_event_C3555",                          // 242
    "middle_file_auth_event_C3560",                          // 243
    "middle_file_auth_event_C3565",                          // 244
    "middle_file_auth_event_C3570",                          // 245
    "middle_file_auth_event_C3575",                          // 246
    "middle_file_auth_event_C3580",                          // 247
    "middle_file_auth_event_C3585",                          // 248
    "middle_file_auth_event_C3590",                          // 249
    "middle_file_auth_event_C3595",                          // 250
    "middle_file_auth_event_C3600",                          // 251
    "middle_file_auth_event_C3610",                          // 252
    "middle_file_auth_event_C3615",                          // 253
    "middle_file_auth_event_D4010",                          // 254
    "middle_file_auth_event_D4020",                          // 255
    "middle_file_auth_event_D4060",                          // 256
    "middle_file_auth_event_D4080",                          // 257
    "middle_file_auth_event_D4110",                          // 258
    "middle_file_auth_event_D4140",                          // 259
    "middle_file_auth_event_D4170",                          // 260
    "middle_file_auth_event_D4180",                          // 261
    "middle_file_auth_event_D4210",                          // 262
    "middle_file_auth_event_D4320",                          // 263
    "middle_file_auth_event_D4335",                          // 264
    "middle_file_auth_event_D4340",                          // 265
    "middle_file_auth_event_D4380",                          // 266
    "middle_file_auth_event_D4390",                          // 267
    "middle_file_auth_event_D4395",                          // 268
    "middle_file_auth_event_D4400",                          // 269
    "middle_file_auth_event_D4410",                          // 270
    "middle_file_auth_event_D4420",                          // 271
    "middle_file_auth_event_D4440",                          // 272
    "middle_file_auth_event_D4450",                          // 273
    "middle_file_auth_event_D4460",                          // 274
    "middle_file_auth_event_D4470",                          // 275
    "middle_file_auth_event_D4480",                          // 276
    "middle_file_auth_event_D4485",                          // 277
    "middle_file_auth_event_D4490",                          // 278
    "middle_file_auth_event_D4500",                          // 279
    "middle_file_auth_event_E5010",                          // 280
    "middle_file_auth_event_E5070",                          // 281
    "middle_file_auth_event_E5075",                          // 282
    "middle_file_auth_event_E5080",                          // 283
    "middle_file_auth_event_E5090",                          // 284
    "middle_file_auth_event_E5100",                          // 285
    "middle_file_auth_event_E5110",                          // 286
    "middle_file_auth_event_E5120",                          // 287
    "middle_file_auth_event_E5130",                          // 288
    "middle_file_auth_event_E5140",                          // 289
    "middle_file_auth_event_E5160",                          // 290
    "middle_file_auth_event_E5161",                          // 291
    "middle_file_auth_event_E5180",                          // 292
    "middle_file_auth_event_E5185",                          // 293
    "middle_file_auth_event_E5190",                          // 294
    "middle_file_auth_event_E5200",                          // 295
    "middle_file_auth_event_E5210",                          // 296
    "middle_file_auth_event_E5220",                          // 297
    "middle_file_auth_event_E5225",                          // 298
    "middle_file_auth_event_E5228",                          // 299
    "middle_file_auth_event_E5250",                          // 300
    "middle_file_auth_event_E5260",                          // 301
    "middle_file_auth_event_E5270",                          // 302
    "middle_file_auth_event_E5290",                          // 303
    "middle_file_auth_event_E5300",                          // 304
    "middle_file_auth_event_E5310",                          // 305
    "middle_file_auth_event_E5330",                          // 306
    "middle_file_auth_event_E5340",                          // 307
    "middle_file_auth_event_E5350",                          // 308
    "middle_file_auth_event_E5355",                          // 309
    "middle_file_auth_event_E5360",                          // 310
    "middle_file_auth_event_E5370",                          // 311
    "middle_file_auth_event_E5380",                          // 312
    "middle_file_auth_event_E5385",                          // 313
    "middle_file_auth_event_E5390",                          // 314
    "middle_file_auth_event_E5400",                          // 315
    "middle_file_auth_event_E5420",                          // 316
    "middle_file_auth_event_E5430",                          // 317
    "middle_file_auth_event_E5440",                          // 318
    "middle_file_auth_event_E5455",                          // 319
    "middle_file_auth_event_E5460",                          // 320
    "middle_file_auth_event_E5465",                          // 321
    "middle_file_auth_event_E5470",                          // 322
    "middle_file_auth_event_E5471",                          // 323
    "middle_file_auth_event_E5480",                          // 324
    "middle_file_auth_event_H10190",                         // 325
    "middle_file_auth_event_H10290",                         // 326
    "middle_file_auth_event_H10800",                         // 327
    "middle_file_auth_event_H10810",                         // 328
    "middle_file_qorm_H10240_VS300_s_10240",                 // 329
    "middle_file_qorm_H10240",                               // 330
    "middle_file_map_map_import",                            // 331
    "middle_file_scenario_auth_import",                      // 332
    "dispose_file_scenario_csv_Caption",                     // 333
    "dispose_file_scenario_csv_Kimihairukara",               // 334
    "dispose_file_scenario_csv_Konnanjanai",                 // 335
    "dispose_file_scenario_csv_Lonelinessloop",              // 336
    "dispose_file_scenario_csv_Extra",                       // 337
    "dispose_file_scenario_csv_chohan_bakuto",               // 338
};

// The text of an empty cell: what rewritten text cells point at when there is
// no text to point at.
constexpr const char k_empty_text[1] = {'\0'};

// Header fields.
constexpr u32 k_h_rows = 0;
constexpr u32 k_h_columns = 4;
constexpr u32 k_h_string_count = 8;
constexpr u32 k_h_not_found = 12;
constexpr u32 k_h_row_names = 16;
constexpr u32 k_h_presence = 20;
constexpr u32 k_h_column_types = 24;
constexpr u32 k_h_offsets = 28;
constexpr u32 k_h_flags = 32;
constexpr u32 k_h_strings = 36;
constexpr u32 k_h_descriptors = 72;
constexpr u32 k_h_compounds = 76;

constexpr u32 k_descriptor_size = 16;
constexpr u32 k_compound_size = 32;

// Whether `length` bytes at `offset` lie inside a block of `size` bytes.
bool fits(u64 offset, u64 length, u32 size) { return offset <= size && length <= size - offset; }

// Bytes of a column-layout cell (0: the type has no cells to read; the bit
// column is handled apart).
u32 column_cell_size(u8 type) {
    switch (type) {
        case db::k_col_u32:
        case db::k_col_s32:
        case db::k_col_f32:
        case db::k_col_u32_alt:
            return 4;
        case db::k_col_u16:
        case db::k_col_s16:
            return 2;
        case db::k_col_u8:
        case db::k_col_s8:
            return 1;
        case db::k_col_u64:
        case db::k_col_nested:
        case db::k_col_s64:
        case db::k_col_f64:
            return 8;
        default:
            return 0;
    }
}

// Bytes of a row-layout cell (0: unknown type, never read).
u32 row_cell_size(u32 type) {
    switch (type) {
        case db::k_row_u64:
        case db::k_row_s64:
        case db::k_row_f64:
        case db::k_row_text:
        case db::k_row_nested:
            return 8;
        case db::k_row_u32:
        case db::k_row_s32:
        case db::k_row_f32:
            return 4;
        case db::k_row_u16:
        case db::k_row_s16:
            return 2;
        case db::k_row_u8:
        case db::k_row_s8:
            return 1;
        case db::k_row_vector:
            return 16;
        default:
            return 0;
    }
}

// A cell read by its stored type, before conversion to the asked type.
struct cell_value {
    enum kind : u8 { none, unsigned_int, signed_int, floating };
    kind k = none;
    u64 u = 0;
    s64 s = 0;
    double f = 0.0;
};

cell_value make_unsigned(u64 v) {
    cell_value c;
    c.k = cell_value::unsigned_int;
    c.u = v;
    return c;
}

cell_value make_signed(s64 v) {
    cell_value c;
    c.k = cell_value::signed_int;
    c.s = v;
    return c;
}

cell_value make_float(double v) {
    cell_value c;
    c.k = cell_value::floating;
    c.f = v;
    return c;
}

// Toward zero; NaN gives 0 and values past the 64-bit range saturate.
u64 float_to_bits(double f) {
    if (std::isnan(f)) {
        return 0;
    }
    if (f >= 18446744073709551616.0) {
        return std::numeric_limits<u64>::max();
    }
    if (f <= -9223372036854775808.0) {
        return static_cast<u64>(std::numeric_limits<s64>::min());
    }
    if (f < 0.0) {
        return static_cast<u64>(static_cast<s64>(f));
    }
    return static_cast<u64>(f);
}

u64 as_integer(const cell_value& c) {
    switch (c.k) {
        case cell_value::unsigned_int:
            return c.u;
        case cell_value::signed_int:
            return static_cast<u64>(c.s);
        case cell_value::floating:
            return float_to_bits(c.f);
        default:
            return 0;
    }
}

float as_float(const cell_value& c) {
    switch (c.k) {
        case cell_value::unsigned_int:
            return static_cast<float>(c.u);
        case cell_value::signed_int:
            return static_cast<float>(c.s);
        case cell_value::floating:
            return static_cast<float>(c.f);
        default:
            return 0.0f;
    }
}

double as_double(const cell_value& c) {
    switch (c.k) {
        case cell_value::unsigned_int:
            return static_cast<double>(c.u);
        case cell_value::signed_int:
            return static_cast<double>(c.s);
        case cell_value::floating:
            return c.f;
        default:
            return 0.0;
    }
}

// Decodes `bytes` of a column-layout cell.
cell_value decode_column(u8 type, const u8* p) {
    switch (type) {
        case db::k_col_u32:
        case db::k_col_u32_alt:
            return make_unsigned(load_u32(p));
        case db::k_col_u16:
            return make_unsigned(load_unaligned<u16>(p));
        case db::k_col_u8:
            return make_unsigned(*p);
        case db::k_col_s32:
            return make_signed(static_cast<s32>(load_u32(p)));
        case db::k_col_s16:
            return make_signed(load_unaligned<s16>(p));
        case db::k_col_s8:
            return make_signed(static_cast<s8>(*p));
        case db::k_col_f32:
            return make_float(load_unaligned<float>(p));
        case db::k_col_u64:
            return make_unsigned(load_u64(p));
        case db::k_col_s64:
            return make_signed(static_cast<s64>(load_u64(p)));
        case db::k_col_f64:
            return make_float(load_unaligned<double>(p));
        default:
            return {};
    }
}

cell_value decode_row(u32 type, const u8* p) {
    switch (type) {
        case db::k_row_u64:
            return make_unsigned(load_u64(p));
        case db::k_row_u32:
            return make_unsigned(load_u32(p));
        case db::k_row_u16:
            return make_unsigned(load_unaligned<u16>(p));
        case db::k_row_u8:
            return make_unsigned(*p);
        case db::k_row_s64:
            return make_signed(static_cast<s64>(load_u64(p)));
        case db::k_row_s32:
            return make_signed(static_cast<s32>(load_u32(p)));
        case db::k_row_s16:
            return make_signed(load_unaligned<s16>(p));
        case db::k_row_s8:
            return make_signed(static_cast<s8>(*p));
        case db::k_row_f64:
            return make_float(load_unaligned<double>(p));
        case db::k_row_f32:
            return make_float(load_unaligned<float>(p));
        default:
            return {};
    }
}

// Where a cell lies, found with every offset checked.
struct cell_place {
    const u8* at = nullptr;  // null: no cell
    u32 type = 0;            // column-type byte or descriptor type
    bool row_layout = false;
    bool all_bits = false;  // bit column whose offset is 0xFFFFFFFF
};

}  // namespace

// ---- DbTable -------------------------------------------------------------

DbTable::DbTable(const void* data, u32 size, const void* header) {
    const auto d = reinterpret_cast<std::uintptr_t>(data);
    const auto h = reinterpret_cast<std::uintptr_t>(header);
    if (data == nullptr || header == nullptr || h < d || !fits(h - d, db::k_header_size, size)) {
        return;
    }
    data_ = static_cast<const u8*>(data);
    header_ = static_cast<const u8*>(header);
    size_ = size;
}

DbTable DbTable::Root(const void* data, u32 size) {
    if (data == nullptr || !fits(db::k_root_offset_at, 4, size)) {
        return {};
    }
    const u8* d = static_cast<const u8*>(data);
    const u32 root = load_u32(d + db::k_root_offset_at);
    if (!fits(root, db::k_header_size, size)) {
        return {};
    }
    return DbTable(d, size, d + root);
}

namespace {

// Field reads of a non-null accessor.
inline u32 field(const u8* header, u32 at) { return load_u32(header + at); }

}  // namespace

u32 DbTable::RowCount() const { return header_ ? field(header_, k_h_rows) : 0; }
u32 DbTable::ColumnCount() const { return header_ ? field(header_, k_h_columns) : 0; }
u32 DbTable::StringCount() const { return header_ ? field(header_, k_h_string_count) : 0; }
u32 DbTable::NotFoundValue() const { return header_ ? field(header_, k_h_not_found) : 0; }
u32 DbTable::Flags() const { return header_ ? field(header_, k_h_flags) : 0; }

u8 DbTable::ColumnTypeByte(u32 column) const {
    if (header_ == nullptr || column >= ColumnCount()) {
        return 0xFF;
    }
    const u32 types = field(header_, k_h_column_types);
    if (types == 0 || !fits(u64{types} + column, 1, size_)) {
        return 0xFF;
    }
    return data_[types + column];
}

bool DbTable::IsRowPresent(u32 row) const {
    if (header_ == nullptr || row >= RowCount()) {
        return false;
    }
    const u32 presence = field(header_, k_h_presence);
    if (presence == db::k_absent) {
        return true;
    }
    if (presence == 0) {
        return false;
    }
    const u64 word = u64{presence} + u64{row / 32} * 4;
    if (!fits(word, 4, size_)) {
        return false;
    }
    return ((load_u32(data_ + word) >> (row % 32)) & 1u) != 0;
}

namespace {

// The text at `offset` of the block when it is NUL-terminated inside it.
const char* text_at(const u8* data, u32 size, u64 offset) {
    if (offset >= size) {
        return nullptr;
    }
    const void* nul = std::memchr(data + offset, 0, size - offset);
    return nul != nullptr ? reinterpret_cast<const char*>(data + offset) : nullptr;
}

// A stored text address when it points at a NUL-terminated text inside the
// block.
const char* text_address(const u8* data, u32 size, u64 address) {
    const auto d = reinterpret_cast<std::uintptr_t>(data);
    if (address < d) {
        return nullptr;
    }
    return text_at(data, size, address - d);
}

}  // namespace

const char* DbTable::GetRowName(u32 row) const {
    if (header_ == nullptr || row >= RowCount()) {
        return nullptr;
    }
    const u32 names = field(header_, k_h_row_names);
    const u64 entry = u64{names} + u64{row} * 4;
    if (names == 0 || !fits(entry, 4, size_)) {
        return nullptr;
    }
    return text_at(data_, size_, load_u32(data_ + entry));
}

const u8* DbTable::RowRecord(u32 row, u32 bytes) const {
    if (header_ == nullptr || row >= RowCount() || !IsRowLayout()) {
        return nullptr;
    }
    const u32 offsets = field(header_, k_h_offsets);
    const u64 entry = u64{offsets} + u64{row} * 4;
    if (offsets == 0 || !fits(entry, 4, size_)) {
        return nullptr;
    }
    const u32 record = load_u32(data_ + entry);
    return fits(record, bytes, size_) ? data_ + record : nullptr;
}

namespace {

// Finds the cell of (row, column) with every offset checked.
cell_place locate(const u8* data, u32 size, const u8* header, u32 row, u32 column) {
    cell_place place;
    if (header == nullptr || row >= field(header, k_h_rows) ||
        column >= field(header, k_h_columns)) {
        return place;
    }
    const u32 offsets = field(header, k_h_offsets);
    if ((field(header, k_h_flags) & db::k_flag_row_layout) != 0) {
        place.row_layout = true;
        const u32 descriptors = field(header, k_h_descriptors);
        const u64 d = u64{descriptors} + u64{column} * k_descriptor_size;
        if (descriptors == 0 || !fits(d, k_descriptor_size, size)) {
            return place;
        }
        const u32 type = load_u32(data + d);
        const u32 cell = load_u32(data + d + 4);
        const u32 bytes = row_cell_size(type);
        const u64 entry = u64{offsets} + u64{row} * 4;
        if (cell == db::k_absent || bytes == 0 || offsets == 0 || !fits(entry, 4, size)) {
            return place;
        }
        const u64 at = u64{load_u32(data + entry)} + cell;
        if (!fits(at, bytes, size)) {
            return place;
        }
        place.type = type;
        place.at = data + at;
        return place;
    }
    const u32 types = field(header, k_h_column_types);
    const u64 entry = u64{offsets} + u64{column} * 4;
    if (types == 0 || offsets == 0 || !fits(u64{types} + column, 1, size) ||
        !fits(entry, 4, size)) {
        return place;
    }
    const u8 type = data[types + column];
    const u32 cells = load_u32(data + entry);
    place.type = type;
    if (type == db::k_col_bit) {
        if (cells == db::k_absent) {
            place.all_bits = true;
            return place;
        }
        const u64 word = u64{cells} + u64{row / 32} * 4;
        if (cells != 0 && fits(word, 4, size)) {
            place.at = data + word;
        }
        return place;
    }
    const u32 bytes = column_cell_size(type);
    const u64 at = u64{cells} + u64{row} * bytes;
    if (bytes == 0 || cells == db::k_absent || !fits(at, bytes, size)) {
        return place;
    }
    place.at = data + at;
    return place;
}

// The numeric value of a cell by its stored type.
cell_value read_value(const cell_place& place, u32 row) {
    if (place.row_layout) {
        return place.at != nullptr ? decode_row(place.type, place.at) : cell_value{};
    }
    if (place.type == db::k_col_bit) {
        if (place.all_bits) {
            return make_unsigned(1);
        }
        return make_unsigned(place.at != nullptr ? (load_u32(place.at) >> (row % 32)) & 1u : 0);
    }
    if (place.at == nullptr || place.type == db::k_col_nested) {
        return {};
    }
    return decode_column(static_cast<u8>(place.type), place.at);
}

}  // namespace

u8 DbTable::GetU8(u32 row, u32 column) const {
    return static_cast<u8>(as_integer(read_value(locate(data_, size_, header_, row, column), row)));
}

u16 DbTable::GetU16(u32 row, u32 column) const {
    return static_cast<u16>(
        as_integer(read_value(locate(data_, size_, header_, row, column), row)));
}

u32 DbTable::GetU32(u32 row, u32 column) const {
    return static_cast<u32>(
        as_integer(read_value(locate(data_, size_, header_, row, column), row)));
}

u64 DbTable::GetU64(u32 row, u32 column) const {
    return as_integer(read_value(locate(data_, size_, header_, row, column), row));
}

float DbTable::GetFloat(u32 row, u32 column) const {
    return as_float(read_value(locate(data_, size_, header_, row, column), row));
}

double DbTable::GetDouble(u32 row, u32 column) const {
    return as_double(read_value(locate(data_, size_, header_, row, column), row));
}

bool DbTable::GetBool(u32 row, u32 column) const {
    const cell_place place = locate(data_, size_, header_, row, column);
    if (!place.row_layout && place.type != db::k_col_bit) {
        return false;
    }
    return static_cast<u8>(as_integer(read_value(place, row))) != 0;
}

const char* DbTable::GetString(u32 row, u32 column) const {
    const cell_place place = locate(data_, size_, header_, row, column);
    if (place.at == nullptr) {
        return k_empty_text;
    }
    if (place.row_layout) {
        if (place.type != db::k_row_text) {
            return k_empty_text;
        }
        const char* text = text_address(data_, size_, load_u64(place.at));
        return text != nullptr ? text : k_empty_text;
    }
    switch (place.type) {
        case db::k_col_u32:
        case db::k_col_u16:
        case db::k_col_u8:
        case db::k_col_s32:
        case db::k_col_s16:
        case db::k_col_s8:
        case db::k_col_u64:
        case db::k_col_s64:
        case db::k_col_u32_alt:
            break;
        default:
            return k_empty_text;
    }
    const u64 index = as_integer(read_value(place, row));
    const u32 strings = field(header_, k_h_strings);
    if (strings == 0 || index >= StringCount()) {
        return k_empty_text;
    }
    const u64 entry = u64{strings} + index * 4;
    if (!fits(entry, 4, size_)) {
        return k_empty_text;
    }
    const u32 offset = load_u32(data_ + entry);
    const char* text = offset != 0 ? text_at(data_, size_, offset) : nullptr;
    return text != nullptr ? text : k_empty_text;
}

u32 DbTable::ComponentColumn(u32 column, u32 component) const {
    if (header_ == nullptr || column >= ColumnCount()) {
        return 0;
    }
    const u32 records = field(header_, k_h_compounds);
    const u64 record = u64{records} + u64{column} * k_compound_size;
    if (records == 0 || !fits(record, k_compound_size, size_)) {
        return 0;
    }
    const u32 count = load_u32(data_ + record);
    const u32 indices = load_u32(data_ + record + 4);
    const u64 entry = u64{indices} + u64{component} * 4;
    if (component >= count || indices == 0 || !fits(entry, 4, size_)) {
        return 0;
    }
    return load_u32(data_ + entry);
}

u8 DbTable::GetComponent(u32 row, u32 column, u32 component) const {
    return GetU8(row, ComponentColumn(column, component));
}

DbVector DbTable::GetVector(u32 row, u32 column) const {
    DbVector v;
    if (header_ == nullptr) {
        return v;
    }
    if (IsRowLayout()) {
        const cell_place place = locate(data_, size_, header_, row, column);
        if (place.at != nullptr && place.type == db::k_row_vector) {
            const u8* f = place.at;
            v = {load_unaligned<float>(f), load_unaligned<float>(f + 4),
                 load_unaligned<float>(f + 8), load_unaligned<float>(f + 12)};
        }
        return v;
    }
    v.x = GetFloat(row, ComponentColumn(column, 0));
    v.y = GetFloat(row, ComponentColumn(column, 1));
    v.z = GetFloat(row, ComponentColumn(column, 2));
    v.w = GetFloat(row, ComponentColumn(column, 3));
    return v;
}

DbColor DbTable::GetColor(u32 row, u32 column) const {
    DbColor c;
    if (header_ == nullptr) {
        return c;
    }
    if (IsRowLayout()) {
        const u32 v = GetU32(row, column);
        vmk::store_u32(c.bytes, v);
        return c;
    }
    for (u32 k = 0; k < 4; ++k) {
        c.bytes[k] = GetU8(row, ComponentColumn(column, k));
    }
    return c;
}

DbTable DbTable::GetNested(u32 row, u32 column) const {
    const cell_place place = locate(data_, size_, header_, row, column);
    if (place.at == nullptr) {
        return {};
    }
    if (place.row_layout) {
        if (place.type != db::k_row_nested) {
            return {};
        }
        const u64 address = load_u64(place.at);
        if (address == 0) {
            return {};
        }
        return DbTable(data_, size_, reinterpret_cast<const void*>(address));
    }
    if (place.type != db::k_col_nested) {
        return {};
    }
    const u64 offset = load_u64(place.at);
    if (offset == 0 || !fits(offset, db::k_header_size, size_)) {
        return {};
    }
    return DbTable(data_, size_, data_ + offset);
}

// ---- the fix-up ----------------------------------------------------------

namespace {

// Work allowed per fix-up, in visited headers, columns and rows: enough for
// any table whose structures are not shared many times over, bounded so that
// a file whose counts all lead to the same few bytes cannot spin for long.
u64 work_budget(u32 size) { return u64{size} * 8 + 65536; }

// Rewrites are planned first and applied only when the whole table checked
// out, so a corrupt table is left exactly as it was loaded.
class fixer {
public:
    fixer(u8* data, u32 size)
        : data_(data), size_(size), budget_(work_budget(size)), claimed_(size, false) {}

    bool run(u32 root) {
        // The root offset and every header reached are kept clear of
        // rewrites, so the fixed-up table is the one that was checked.
        if (size_ >= db::k_root_offset_at + 4 && !claim(db::k_root_offset_at, 4)) {
            return false;
        }
        seen_.insert(root);
        work_.push_back(root);
        while (!work_.empty()) {
            const u32 header = work_.back();
            work_.pop_back();
            if (!table(header, header == root)) {
                return false;
            }
        }
        return true;
    }

    void apply() {
        const auto base = reinterpret_cast<std::uintptr_t>(data_);
        const auto empty = reinterpret_cast<std::uintptr_t>(k_empty_text);
        for (const auto& [cell, target] : cells_) {
            const u64 address = target == k_to_empty ? empty : base + target;
            vmk::store_u64(data_ + cell, address);
        }
        for (const auto& [at, flags] : flags_) {
            vmk::store_u32(data_ + at, flags);
        }
    }

    const char* fault() const { return fault_; }
    u32 fault_offset() const { return fault_offset_; }

private:
    static constexpr u64 k_to_empty = ~u64{0};

    bool fail(const char* why, u64 at) {
        fault_ = why;
        fault_offset_ = static_cast<u32>(at);
        return false;
    }

    bool spend(u64 units, u32 at) {
        if (units > budget_) {
            return fail("more structure than the file can hold", at);
        }
        budget_ -= units;
        return true;
    }

    // Marks bytes as rewritten (or as a header, whose flags are rewritten and
    // whose fields must stay as checked); a byte marked twice means two
    // structures share it, and a rewrite would corrupt the other.
    bool claim(u32 at, u32 length) {
        for (u32 i = 0; i < length; ++i) {
            if (claimed_[at + i]) {
                return fail("a rewritten cell overlaps another cell or a header", at);
            }
        }
        for (u32 i = 0; i < length; ++i) {
            claimed_[at + i] = true;
        }
        return true;
    }

    // Whether a string at `offset` is NUL-terminated inside the block: true
    // exactly when it starts at or before the block's last NUL.
    bool string_ok(u32 offset) {
        if (!last_nul_known_) {
            last_nul_known_ = true;
            for (u32 i = size_; i > 0; --i) {
                if (data_[i - 1] == 0) {
                    last_nul_ = i;  // one past the NUL
                    break;
                }
            }
        }
        return offset < last_nul_;
    }

    bool schema_matches(u32 flags, u32 columns, u32 descriptors) {
        const u32 id = flags & db::k_flag_schema_mask;
        if (id == 0 || descriptors == 0) {
            return false;
        }
        const DbSchemaFn schema = db::get_schema(id);
        if (schema == nullptr) {
            return false;
        }
        std::vector<DbSchemaEntry> expected;
        schema(expected);
        for (const DbSchemaEntry& e : expected) {
            if (e.column >= columns) {
                return false;
            }
            const u8* d = data_ + descriptors + u64{e.column} * k_descriptor_size;
            const u32 offset = load_u32(d + 4);
            if (offset == db::k_absent) {
                continue;
            }
            if (load_u32(d) != e.type || offset != e.offset || load_u32(d + 8) != e.third) {
                return false;
            }
        }
        return true;
    }

    bool table(u32 h, bool root) {
        if (!fits(h, db::k_header_size, size_)) {
            return fail("table header outside the file", h);
        }
        if (!spend(1, h)) {
            return false;
        }
        if (!claim(h, db::k_header_size)) {
            return false;
        }
        const u8* header = data_ + h;
        const u32 rows = field(header, k_h_rows);
        const u32 columns = field(header, k_h_columns);
        const u32 string_count = field(header, k_h_string_count);
        const u32 row_names = field(header, k_h_row_names);
        const u32 presence = field(header, k_h_presence);
        const u32 types = field(header, k_h_column_types);
        const u32 offsets = field(header, k_h_offsets);
        const u32 flags = field(header, k_h_flags);
        const u32 strings = field(header, k_h_strings);
        const u32 descriptors = field(header, k_h_descriptors);
        const u32 compounds = field(header, k_h_compounds);
        const bool row_layout = (flags & db::k_flag_row_layout) != 0;

        if (!root && (flags & db::k_flag_fixed) != 0) {
            return fail("nested table marked fixed up before its fix-up", h);
        }
        if (strings != 0 && !fits(strings, u64{string_count} * 4, size_)) {
            return fail("string table outside the file", h);
        }
        if (row_names != 0 && !fits(row_names, u64{rows} * 4, size_)) {
            return fail("row-name table outside the file", h);
        }
        if (presence != 0 && presence != db::k_absent &&
            !fits(presence, (u64{rows} + 31) / 32 * 4, size_)) {
            return fail("row-presence set outside the file", h);
        }
        if (types != 0 && !fits(types, columns, size_)) {
            return fail("column types outside the file", h);
        }

        if (!row_layout) {
            if (offsets != 0 && !fits(offsets, u64{columns} * 4, size_)) {
                return fail("column offsets outside the file", h);
            }
            if (compounds != 0 && !fits(compounds, u64{columns} * k_compound_size, size_)) {
                return fail("compound-column records outside the file", h);
            }
            if (types != 0 && offsets != 0) {
                if (!spend(columns, h)) {
                    return false;
                }
                for (u32 c = 0; c < columns; ++c) {
                    const u8 type = data_[types + c];
                    const u32 cells = load_u32(data_ + offsets + u64{c} * 4);
                    if (cells == db::k_absent || (type == db::k_col_bit && cells == 0)) {
                        continue;
                    }
                    const u64 bytes = type == db::k_col_bit ? (u64{rows} + 31) / 32 * 4
                                                            : u64{rows} * column_cell_size(type);
                    if (!fits(cells, bytes, size_)) {
                        return fail("column data outside the file", h);
                    }
                }
            }
            // Column-layout tables need no rewriting; a stored schema bit
            // is not trusted.
            flags_.emplace_back(h + k_h_flags, (flags | db::k_flag_fixed) & ~db::k_flag_schema_ok);
            return true;
        }

        if (offsets != 0 && !fits(offsets, u64{rows} * 4, size_)) {
            return fail("row offsets outside the file", h);
        }
        if (descriptors != 0 && !fits(descriptors, u64{columns} * k_descriptor_size, size_)) {
            return fail("column descriptors outside the file", h);
        }
        // The cells to rewrite, and how far into a record the present
        // columns reach.
        std::vector<std::pair<u32, u32>> rewrites;  // (cell offset, type)
        u64 extent = 0;
        if (descriptors != 0) {
            if (!spend(columns, h)) {
                return false;
            }
            for (u32 c = 0; c < columns; ++c) {
                const u8* d = data_ + descriptors + u64{c} * k_descriptor_size;
                const u32 type = load_u32(d);
                const u32 cell = load_u32(d + 4);
                const u32 bytes = row_cell_size(type);
                if (cell == db::k_absent || bytes == 0) {
                    continue;
                }
                extent = std::max(extent, u64{cell} + bytes);
                if (type == db::k_row_text || type == db::k_row_nested) {
                    rewrites.emplace_back(cell, type);
                }
            }
        }
        const bool schema_ok = schema_matches(flags, columns, descriptors);

        if (rows != 0 && extent != 0) {
            if (offsets == 0) {
                if (!rewrites.empty()) {
                    return fail("rows to fix up without row records", h);
                }
            } else {
                if (!spend(rows, h)) {
                    return false;
                }
                for (u32 r = 0; r < rows; ++r) {
                    if (!fits(load_u32(data_ + offsets + u64{r} * 4), extent, size_)) {
                        return fail("row record outside the file", h);
                    }
                }
            }
        }
        for (u32 r = 0; r < rows && !rewrites.empty(); ++r) {
            if (!spend(rewrites.size(), h)) {
                return false;
            }
            const u32 record = load_u32(data_ + offsets + u64{r} * 4);
            for (const auto& [cell_offset, type] : rewrites) {
                const u32 cell = record + cell_offset;  // inside the file: checked above
                if (!claim(cell, 8)) {
                    return false;
                }
                const u64 value = load_u64(data_ + cell);
                if (type == db::k_row_text) {
                    // An index past the string table reads as the empty text,
                    // as in the column layout.
                    u64 target = k_to_empty;
                    if (strings != 0 && value < string_count) {
                        const u32 text = load_u32(data_ + strings + value * 4);
                        if (text != 0) {
                            if (!string_ok(text)) {
                                return fail("text outside the file or not terminated", cell);
                            }
                            target = text;
                        }
                    }
                    cells_.emplace_back(cell, target);
                    continue;
                }
                if (value == 0) {
                    continue;
                }
                if (!fits(value, db::k_header_size, size_)) {
                    return fail("nested table outside the file", cell);
                }
                cells_.emplace_back(cell, value);
                if (seen_.insert(static_cast<u32>(value)).second) {
                    work_.push_back(static_cast<u32>(value));
                }
            }
        }
        const u32 fixed = (flags | db::k_flag_fixed) & ~db::k_flag_schema_ok;
        flags_.emplace_back(h + k_h_flags, schema_ok ? fixed | db::k_flag_schema_ok : fixed);
        return true;
    }

    u8* data_;
    u32 size_;
    u64 budget_;
    std::vector<bool> claimed_;
    std::vector<std::pair<u32, u64>> cells_;
    std::vector<std::pair<u32, u32>> flags_;
    std::vector<u32> work_;
    std::unordered_set<u32> seen_;
    bool last_nul_known_ = false;
    u32 last_nul_ = 0;
    const char* fault_ = nullptr;
    u32 fault_offset_ = 0;
};

}  // namespace

namespace db {

vmk::result fixup(void* data, u32 size, void* header, const char* name) {
    const auto report = [&](const char* why, u32 at) {
        vmk::report_refusal(k_db_what, {why, at}, size, name, data);
    };
    const auto d = reinterpret_cast<std::uintptr_t>(data);
    const auto h = reinterpret_cast<std::uintptr_t>(header);
    if (data == nullptr || header == nullptr || h < d || !fits(h - d, k_header_size, size)) {
        report("table header outside the block", 0);
        return vmk::k_fail;
    }
    u8* block = static_cast<u8*>(data);
    const u32 root = static_cast<u32>(h - d);
    if ((load_u32(block + root + k_h_flags) & k_flag_fixed) != 0) {
        return vmk::k_ok;  // fixed up already
    }
    fixer f(block, size);
    if (!f.run(root)) {
        report(f.fault(), f.fault_offset());
        return vmk::k_fail;
    }
    f.apply();
    return vmk::k_ok;
}

vmk::result fixup_loaded(void* data, u32 size, const char* name) {
    const auto report = [&](const char* why, u32 at) {
        vmk::report_refusal(k_db_what, {why, at}, size, name, data);
    };
    if (data == nullptr || !fits(k_root_offset_at, 4, size)) {
        report("too short for a table", 0);
        return vmk::k_fail;
    }
    u8* block = static_cast<u8*>(data);
    const u32 root = load_u32(block + k_root_offset_at);
    if (!fits(root, k_header_size, size)) {
        report("root header outside the file", db::k_root_offset_at);
        return vmk::k_fail;
    }
    if ((load_u32(block + root + k_h_flags) & k_flag_fixed) != 0) {
        report("stored root header is marked fixed up", root);
        return vmk::k_fail;
    }
    return fixup(block, size, block + root, name);
}

// ---- names, paths and the registry calls --------------------------------

const char* table_name(u32 table) {
    return table < k_table_count ? k_table_names[table] : k_table_names[0];
}

const char* language_code() {
    const char* suffix = file_services()->GetLanguageSuffix();
    if (suffix == nullptr || suffix[0] == '\0') {
        return k_empty_text;
    }
    return suffix + 1;
}

int format_path(char* out, std::size_t capacity, u32 table) {
    // Names are arguments, never the format.
    return vmk::str_nprintf(out, capacity, "data/db.%s/%s/%s.bin", k_code_word, language_code(),
                            table_name(table));
}

void load(u32 table, const DbLoadCallback& callback, u64 value, int heap) {
    CDbRegistry* r = registry();
    if (r == nullptr) {
        return;
    }
    mem_push_heap(k_heap_instance, 0, 0);
    char path[260];
    format_path(path, sizeof path, table);
    r->Load(table, path, callback, value, heap);
    mem_pop_heap();
}

void load(u32 table, const DbLoadCallback& callback, u64 value, int heap, u8) {
    load(table, callback, value, heap);
}

void release(u32 table, u8 flag) {
    if (CDbRegistry* r = registry()) {
        r->Release(table, flag);
    }
}

void release(u32 table) { release(table, 0); }

bool is_loaded(u32 table) {
    CDbRegistry* r = registry();
    return r == nullptr || r->IsLoaded(table);
}

const void* get_data(u32 table, u32* size) {
    u32 bytes = 0;
    CDbRegistry* r = registry();
    const void* data = r != nullptr ? r->GetData(table, &bytes) : nullptr;
    if (data == nullptr) {
        bytes = 0;
    }
    if (size != nullptr) {
        *size = bytes;
    }
    return data;
}

DbTable get_table(u32 table) {
    u32 size = 0;
    const void* data = get_data(table, &size);
    return DbTable::Root(data, size);
}

void register_schema(u32 table, DbSchemaFn schema) {
    if (CDbRegistry* r = registry()) {
        r->RegisterSchema(table, schema);
    }
}

DbSchemaFn get_schema(u32 table) {
    CDbRegistry* r = registry();
    return r != nullptr ? r->GetSchema(table) : nullptr;
}

namespace {

void schema_db_unittest_test(std::vector<DbSchemaEntry>& out) {
    out.push_back({1, k_row_u32, 0, 0, 0});
    out.push_back({2, k_row_u16, 4, 0, 0});
}

void schema_text_first(std::vector<DbSchemaEntry>& out) { out.push_back({1, k_row_text, 0, 0, 0}); }

void schema_nested_first(std::vector<DbSchemaEntry>& out) {
    out.push_back({1, k_row_nested, 0, 0, 0});
}

void ignore_loaded(void*, u32, u64) {}

}  // namespace

DbSchemaFn resident_schema(u32 table) {
    switch (table) {
        case k_table_db_unittest_test:
            return schema_db_unittest_test;
        case k_table_reactor_name:
            return schema_text_first;
        case k_table_msg:
        case k_table_msg_replacer:
            return schema_nested_first;
        default:
            return nullptr;
    }
}

void load_resident() {
    static constexpr u32 k_resident[] = {k_table_db_unittest_test, k_table_reactor_name,
                                         k_table_msg, k_table_msg_replacer};
    for (const u32 table : k_resident) {
        register_schema(table, resident_schema(table));
        DbLoadCallback callback;
        if (table == k_table_msg) {
            callback.function = ignore_loaded;
        }
        load(table, callback, 0, k_heap_instance);
    }
}

void init() {
    if (CDbRegistry* r = registry()) {
        r->Resize(k_table_count);
    }
    load_resident();
}

u32 find_row_by_name(const char* name) {
    CDbResidentData* resident = resident_data();
    u32 size = 0;
    const void* data = resident != nullptr ? resident->GetPuidDatabase(&size) : nullptr;
    if (data == nullptr) {
        return 0;
    }
    const DbTable table = DbTable::Root(data, size);
    if (table.IsNull()) {
        return 0;
    }
    if (name != nullptr) {
        // Only rows whose name entries lie inside the block can match.
        const u32 names = load_u32(table.Header() + k_h_row_names);
        const u64 room = names != 0 && names < size ? (size - names) / 4 : 0;
        const u64 rows = std::min<u64>(table.RowCount(), room);
        for (u32 r = 0; r < rows; ++r) {
            const char* row_name = table.GetRowName(r);
            if (row_name != nullptr && std::strcmp(row_name, name) == 0) {
                return r;
            }
        }
    }
    return table.NotFoundValue();
}

const char* message_text(const DbTable& messages, u32 row, u32 element, const char* default_text) {
    if (messages.IsNull() || row >= messages.RowCount() || !messages.IsRowPresent(row)) {
        return default_text;
    }
    DbTable list;
    if ((messages.Flags() & k_flag_schema_ok) != 0 && messages.IsRowLayout()) {
        if (const u8* record = messages.RowRecord(row, 8)) {
            list = DbTable(messages.Data(), messages.Size(),
                           reinterpret_cast<const void*>(load_u64(record)));
        }
    } else if (messages.ColumnCount() > 1 && messages.ColumnTypeByte(1) == k_col_nested) {
        list = messages.GetNested(row, 1);
    }
    if (list.IsNull() || element >= list.RowCount()) {
        return k_empty_text;
    }
    if ((list.Flags() & k_flag_schema_ok) != 0 && list.IsRowLayout()) {
        const u8* record = list.RowRecord(element, 8);
        const char* text =
            record != nullptr ? text_address(list.Data(), list.Size(), load_u64(record)) : nullptr;
        return text != nullptr ? text : k_empty_text;
    }
    return list.GetString(element, 1);
}

const char* message_text(u32 row, u32 element, const char* default_text) {
    return message_text(get_table(k_table_msg), row, element, default_text);
}

}  // namespace db
